#include "data/versioninfo.h"

#include "bridge/bridge.h"
#include "wire/jsonhelpers.h"
#include "wire/protocolnames.h"
#include "wire/valueqt.h"

#include <QVersionNumber>

namespace proto = kx::proto;
using namespace kx2::jsonfields;

namespace {

void storeText(const char *entry, const QString &text)
{
    if (CD)
        CD->config()->setValue(entry, bg::ValueQt(text));
}

// The nested document of the version object, parsed; false when there is none or it is not
// JSON. It carries the cipher key of every later request.
bool parseExtra(const Json::Value &version, Json::Value *extra)
{
    const QString extraText = jsonQString(version, proto::kVersionInfoExtra);
    if (extraText.isEmpty() || !extraText.contains(QLatin1Char('{')))
        return false;
    const QByteArray extraBytes = extraText.toUtf8();
    return parseJson(std::string(extraBytes.constData(), size_t(extraBytes.size())), extra);
}

} // namespace

bool VersionInfo::parseReply(const QString &replyText)
{
    const QByteArray bytes = replyText.toUtf8();
    Json::Value root;
    if (!parseJson(std::string(bytes.constData(), size_t(bytes.size())), &root))
        return false;
    // Without a cipher key every later request would be sealed under the key of the empty
    // text, which anyone can derive: such a reply is refused before anything is stored, and
    // the next request asks again.
    const Json::Value version = jsonGetObject(root, proto::kVersionInfo);
    Json::Value extra;
    const bool hasExtra = parseExtra(version, &extra);
    if (!hasExtra || jsonQString(extra, proto::kExtraCipherKey).trimmed().isEmpty())
        return false;

    const Json::Value server = jsonGetObject(root, proto::kVersionServer);
    storeText(proto::kCfgApiHost, jsonQString(server, proto::kVersionServerApiHost).trimmed());
    storeText(proto::kCfgUpHost, jsonQString(server, proto::kVersionServerUpHost).trimmed());
    // Without a wrapper integer in the reply the requests keep their default (200); storing 0
    // would make every later request unreadable to the service.
    const Json::Value *scheme = find(server, proto::kVersionServerScheme);
    if (CD && scheme && scheme->isInt())
        CD->config()->setValue(proto::kCfgScheme, bg::Value(scheme->asInt()));
    storeText(proto::kCfgSignKey, jsonQString(server, proto::kVersionServerSignKey).trimmed());

    const QString env = jsonQString(server, proto::kVersionServerEnv);
    if (env == QLatin1String("prod"))
        storeText(proto::kCfgEnvSuffix, QStringLiteral(""));
    else if (env == QLatin1String("test"))
        storeText(proto::kCfgEnvSuffix, QStringLiteral("(测试)"));
    else if (env == QLatin1String("local"))
        storeText(proto::kCfgEnvSuffix, QStringLiteral("(本地)"));

    {
        std::lock_guard<std::mutex> lock(mutex_);
        downloadUrl_ = jsonQString(version, proto::kVersionInfoUrl);
        forced_ = intOr(version, proto::kVersionInfoForce, 0);
        latestVersion_ = jsonQString(version, proto::kVersionInfoVersion).trimmed();
        updateText_ = jsonQString(version, proto::kVersionInfoContent);
        currentVersion_ = CD ? QString::fromUtf8(CD->appInfo()->version()) : QString();
    }

    const Json::Value *flag = find(extra, proto::kExtraNewSave);
    if (CD)
        CD->config()->setValue(proto::kCfgNewSave, bg::Value(flag && flag->isBool() ? flag->asBool() : false));
    storeText(proto::kCfgCipherKey, jsonQString(extra, proto::kExtraCipherKey));
    storeText(proto::kCfgOssEndpoint, jsonQString(extra, proto::kExtraOssEndpoint));
    storeText(proto::kCfgHelpUrl, jsonQString(extra, proto::kExtraHelpUrl));
    return true;
}

bool VersionInfo::hasNewerVersion() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return QVersionNumber::fromString(currentVersion_) < QVersionNumber::fromString(latestVersion_);
}

QString VersionInfo::latestVersion() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return latestVersion_;
}

QString VersionInfo::currentVersion() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return currentVersion_;
}

QString VersionInfo::downloadUrl() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return downloadUrl_;
}

QString VersionInfo::updateText() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return updateText_;
}

int VersionInfo::forced() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return forced_;
}
