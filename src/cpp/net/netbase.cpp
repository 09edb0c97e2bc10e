#include "net/netbase.h"

#include "data/accountinfo.h"
#include "bridge/bridge.h"
#include "data/datamgr.h"
#include "net/interface/checklogin.h"
#include "wire/jsonhelpers.h"
#include "kxnet/kxmd5.h"
#include "kxnet/kxnet.h"
#include "net/networkstate.h"
#include "data/versioninfo.h"

#include <QDebug>
#include <QString>

#include <algorithm>
#include <atomic>
#include <locale>
#include <sstream>
#include <vector>

namespace proto = kx::proto;

namespace {

// Set by the first version check whose reply was accepted; never cleared in a run.
std::atomic<bool> g_serverConfigLoaded{false};

// True on a thread while it signs in again for an expired login and repeats the post. An
// expired login met meanwhile (by the re-posted request, or by the login itself) is final:
// without this the two would call each other for as long as the service keeps answering -123.
thread_local bool t_inRelogin = false;

constexpr int kMaxPosts = 3;

// Every reply is outside input: the shared parser refuses what would make jsoncpp throw.
using kx2::jsonfields::parseJson;
constexpr auto member = kx2::jsonfields::find;

std::string settingText(const char *key, const char *def)
{
    if (!CD)
        return def;
    bool found = false;
    std::string text = CD->settings()->getText(key, &found);
    return found ? text : std::string(def);
}

// A number as the signature writes it: whole numbers that fit 64 bits as decimal digits
// (7.0 too), anything else in general notation with six significant digits (2.5, 1.23457e+06).
// A stream with the classic locale, so that a user's locale never turns the point into a comma.
std::string numberText(const Json::Value &v)
{
    if (v.isInt64())
        return std::to_string(static_cast<long long>(v.asInt64()));
    std::ostringstream out;
    out.imbue(std::locale::classic());
    out.precision(6);
    out << v.asDouble();
    return out.str();
}

} // namespace

NetBase::NetBase() = default;
NetBase::~NetBase() = default;

// ---------------------------------------------------------------------------------------------
// Signing

std::string NetBase::signingValue(const Json::Value &value)
{
    switch (value.type()) {
    case Json::stringValue:
        return value.asString();
    case Json::intValue:
    case Json::uintValue:
    case Json::realValue:
        return numberText(value);
    case Json::booleanValue:
        return value.asBool() ? "1" : "0";
    case Json::arrayValue: {
        std::string out;
        for (Json::ArrayIndex i = 0; i < value.size(); ++i) {
            if (i > 0)
                out += ',';
            const Json::Value &e = value[i];
            if (e.isString())
                out += e.asString();
            else if (e.isNumeric() && !e.isBool())
                out += numberText(e);
            // booleans, nulls and nested values write nothing between the commas
        }
        return out;
    }
    default: // null and objects
        return std::string();
    }
}

std::string NetBase::signingText(const Json::Value &body)
{
    if (!body.isObject())
        return std::string();
    std::vector<std::string> names = body.getMemberNames();
    std::sort(names.begin(), names.end()); // byte order: "Z..." before "a..."
    std::string text;
    for (const std::string &name : names) {
        text += name;
        text += '=';
        text += signingValue(body[name]);
        text += '&';
    }
    return text;
}

std::string NetBase::signParams(const std::string &body, bool versionCheck)
{
    Json::Value root;
    if (!parseJson(body, &root) || !root.isObject())
        return std::string();

    const int64_t stamp = CD ? CD->util()->now(1) / 1000000 : 0;
    const int64_t stamp2 = CD ? CD->util()->now(1) / 1000000 : 0;
    root[proto::kMemberTimestamp] = Json::Int64(stamp);
    root[proto::kMemberRequestTime] = Json::Int64(stamp2);
    root[proto::kMemberAppType] = proto::kAppTypeValue;
    root[proto::kMemberClientType] = proto::kClientTypeValue;
    root[proto::kMemberPlatform] = proto::kPlatformValue;
    root[proto::kMemberVersion] = CD ? CD->appInfo()->version() : "";
    root[proto::kMemberAppName] = CD ? CD->appInfo()->name() : "";
    root[proto::kMemberApiLevel] = proto::kApiLevelValue;

    const std::string secret = versionCheck ? settingText(proto::kSettingVersionSalt, proto::kDefaultVersionSalt)
                                            : configText(proto::kCfgSignKey);
    const std::string text = signingText(root) + "&" + secret;
    root[proto::kMemberSign] = kx_crypt::MD5::md5Data(text);
    return root.toStyledString();
}

// ---------------------------------------------------------------------------------------------
// Posting

bool NetBase::isRetryableError(int code)
{
    switch (code) {
    case -56:
    case -35:
    case -28:
    case -7:
    case -6:
    case -5:
    case -3:
        return true;
    default:
        return false;
    }
}

void NetBase::setJsonHeader(KX_Client::KXNet &net, const std::string &baseUrl)
{
    net.appendHeader("Content-Type", "application/json");
    // The Windows client switched peer verification off for https. That hands the session
    // token and the password digest to anybody on the path, so verification stays on here.
    (void)baseUrl;
}

bool NetBase::do_post(const std::string &path, const std::string &signedBody, std::string *reply, std::string baseUrl,
                      const std::string &cipherKey, std::string token, int scheme)
{
    // With no key the body (token and password digest included) would be sealed under a key
    // anyone can derive: nothing is sent.
    if (cipherKey.empty()) {
        errorCode = proto::kCodeNoCipherKey;
        errorText = proto::kNoCipherKeyMessage;
        BG_LOGE("not posted, no cipher key: %s", path.c_str());
        return false;
    }

    KX_Client::KXNet net(baseUrl);
    setJsonHeader(net, baseUrl);
    qDebug() << "token==" << BG_SECRET(token);
    if (!token.empty())
        net.appendHeader(proto::kTokenHeader, proto::kTokenPrefix + token);
    // The upload proxy the user chose carries the service requests of the run too; without a
    // choice the system proxy does.
    const std::string proxy = pipelineProxy();
    if (!proxy.empty())
        net.SetProxy(proxy);

    const std::string cipherText = CD ? CD->crypto()->encryptText(signedBody, cipherKey) : std::string();
    Json::Value wrapper(Json::objectValue);
    wrapper[proto::kWrapCipherText] = cipherText;
    wrapper[proto::kWrapScheme] = scheme;
    const std::string posted = wrapper.toStyledString();

    BG_LOGD("=============do_post===============");
    BG_LOGD("param:%s", BG_SECRET(signedBody));
    BG_LOGD("user_req:%s", path.c_str());
    BG_LOGD("host:%s", baseUrl.c_str());

    KX_Client::KXResponse response;
    for (int posts = 1;; ++posts) {
        response = net.post(path, posted);
        BG_LOGD("try post result: %d, %s", response.code, BG_SECRET(response.body));
        if (!(isRetryableError(-response.code) && posts < kMaxPosts))
            break;
    }

    errorCode = 0;
    if (response.code == 200)
        return decodeReply(Post{path, signedBody, baseUrl, cipherKey, token, scheme}, response.body, reply);

    errorCode = -response.code;
    const QString text = NetworkState::instance()->errorText(errorCode);
    errorText = text.isEmpty() ? response.body : utf8FromQString(text);
    BG_LOGD("错误报文: %s, 错误码: %d.", response.body.c_str(), errorCode);
    return errorCode == 0;
}

void NetBase::failUnreadable()
{
    errorCode = proto::kCodeUnreadableReply;
    errorText = proto::kUnreadableReplyMessage;
}

void NetBase::textForEmptyFailure()
{
    // An HTTP result without a known text and without a body leaves the post's text empty; a
    // request that fails must still tell the user something, and nothing readable came back.
    if (errorText.empty())
        errorText = proto::kUnreadableReplyMessage;
}

bool NetBase::decodeReply(const Post &post, const std::string &body, std::string *reply)
{
    const std::string &path = post.path;
    Json::Value root;
    if (!parseJson(body, &root)) {
        failUnreadable();
        return false;
    }

    std::string replyText = root.toStyledString();
    const std::string uuid = jsonGetString(root, proto::kReplyUuid);
    // Replies carry tokens and keys: the debug line shows the size, not the text.
    qDebug() << "reply:" << BG_SECRET(replyText) << "uuid:" << uuid.c_str();
    BG_LOGE("请求网址接口及uuid：%s, %s", path.c_str(), uuid.c_str());

    const Json::Value *code = member(root, proto::kReplyCode);
    if (code && code->isInt())
        errorCode = code->asInt();

    refusedReplyText.clear();
    if (errorCode != 0) {
        qDebug() << "errCode" << errorCode;
        refusedReplyText = replyText;
        if (errorCode == proto::kCodeLoginExpired)
            return relogin(post, reply);
        const Json::Value *message = member(root, proto::kReplyMessage);
        errorText = message && message->isString() ? message->asString() : std::string("unknow error !");
        return false;
    }

    const Json::Value *flag = member(root, proto::kReplyEncrypted);
    const bool enciphered = flag && flag->isInt() && flag->asInt() > 0;
    const Json::Value *data = member(root, proto::kReplyData);
    if (data && !data->isNull()) {
        if (enciphered) {
            // A data member that does not decipher is an unreadable reply, not an empty success.
            bool ok = false;
            if (data->isString() && CD)
                replyText = CD->crypto()->decryptText(data->asString(), post.cipherKey, &ok);
            if (!ok) {
                failUnreadable();
                return false;
            }
        } else {
            const Json::Value *result = member(root, proto::kReplyResult);
            replyText = result ? result->toStyledString() : Json::Value().toStyledString();
        }
    }
    *reply = replyText;
    return true;
}

bool NetBase::relogin(const Post &post, std::string *reply)
{
    const std::string expired = "登入信息失效，请重新登入";
    if (t_inRelogin) {
        errorCode = proto::kCodeLoginExpired;
        errorText = expired;
        return false;
    }

    struct Guard {
        Guard() { t_inRelogin = true; }
        ~Guard() { t_inRelogin = false; }
    } guard;

    kx2::DataMgr *dm = kx2::DataMgr::instance();
    const std::string account = utf8FromQString(dm->accountName());
    const std::string digest = utf8FromQString(dm->passwordDigest());
    bool loggedIn = false;
    {
        std::string loginReply;
        CheckLogin login;
        loggedIn = login.request(account, digest, &loginReply);
    }
    if (!loggedIn) {
        errorCode = proto::kCodeLoginExpired;
        errorText = expired;
        return false;
    }
    const std::string newToken = post.token.empty() ? std::string() : dm->account()->tokenUtf8();
    return do_post(post.path, post.signedBody, reply, post.baseUrl, post.cipherKey, newToken, post.scheme);
}

// ---------------------------------------------------------------------------------------------
// The request family and the version bootstrap

std::string NetBase::configText(const char *entry)
{
    if (!CD)
        return std::string();
    return CD->config()->getValue(entry, bg::Value("")).toString("");
}

int NetBase::configScheme()
{
    if (!CD)
        return proto::kWrapSchemeDefault;
    return CD->config()
        ->getValue(proto::kCfgScheme, bg::Value(proto::kWrapSchemeDefault))
        .toInt(proto::kWrapSchemeDefault);
}

std::string NetBase::currentToken()
{
    return kx2::DataMgr::instance()->account()->tokenUtf8();
}

bool NetBase::postRequest(const std::string &path, const Json::Value &body, std::string *reply, const char *hostEntry,
                          bool withToken)
{
    const std::string signedBody = signParams(body.toStyledString(), false);
    return do_post(path, signedBody, reply, configText(hostEntry), configText(proto::kCfgCipherKey),
                   withToken ? currentToken() : std::string(), configScheme());
}

bool NetBase::postParsed(const std::string &path, const Json::Value &body, std::string *reply, Json::Value *root,
                         const char *hostEntry, bool withToken)
{
    if (!postRequest(path, body, reply, hostEntry, withToken)) {
        textForEmptyFailure();
        return false;
    }
    Json::Value parsed;
    if (!parseJson(*reply, &parsed)) {
        failUnreadable();
        return false;
    }
    if (root)
        *root = std::move(parsed);
    return true;
}

bool NetBase::serverConfigLoaded()
{
    return g_serverConfigLoaded.load();
}

void NetBase::resetServerConfig()
{
    g_serverConfigLoaded = false;
}

bool NetBase::ensureServerConfig()
{
    if (g_serverConfigLoaded.load())
        return true;
    return checkVersion();
}

bool NetBase::checkVersion()
{
    Json::Value body(Json::objectValue);
    body[proto::kMemberVersionCheck] = proto::kVersionCheckValue;
    const std::string signedBody = signParams(body.toStyledString(), true);

    const std::string baseUrl = settingText(proto::kSettingVersionBaseUrl, proto::kDefaultVersionBaseUrl);
    const std::string path = settingText(proto::kSettingVersionPath, proto::kPathVersionCheck);
    const std::string key = settingText(proto::kSettingVersionCipherKey, proto::kDefaultVersionCipherKey);
    std::string reply;
    if (!do_post(path, signedBody, &reply, baseUrl, key, std::string(), proto::kWrapSchemeVersionCheck)) {
        textForEmptyFailure();
        return false;
    }

    // The reply holds the signing and cipher keys of the session.
    qDebug() << "[VersionCheck]json_result:" << BG_SECRET(reply);
    BG_LOGD("version_check_result: %s", BG_SECRET(reply));
    // A deciphered text that is not JSON: the post itself went well, so the code stays 0.
    Json::Value root;
    if (!parseJson(reply, &root)) {
        errorText = proto::kUnreadableReplyMessage;
        return false;
    }
    const bool accepted = kx2::DataMgr::instance()->version()->parseReply(qstringFromUtf8(reply));
    if (accepted)
        g_serverConfigLoaded = true;
    else
        errorText = utf8FromQString(tr("版本参数配置错误！"));
    return true;
}
