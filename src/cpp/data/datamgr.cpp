#include "data/datamgr.h"

#include "data/accountinfo.h"
#include "bridge/bridge.h"
#include "os/diskspace.h"
#include "wire/jsonhelpers.h"
#include "os/programpath.h"
#include "data/prompt.h"
#include "wire/protocolnames.h"
#include "os/proxy.h"
#include "bridge/settinghelpers.h"
#include "data/versioninfo.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QStandardPaths>
#include <QFileInfo>
#include <QMetaObject>
#include <QTemporaryFile>

#include <functional>

namespace proto = kx::proto;

namespace kx2 {

namespace {

std::mutex g_instanceMutex;
DataMgr *g_instance = nullptr;

std::mutex g_freeSpaceMutex;
std::function<qint64(const QString &)> g_freeSpaceSource;

std::string otherCredentialsEntryName(const std::string &name)
{
    return name == proto::kSettingCredentials ? proto::kSettingCredentialsOld : proto::kSettingCredentials;
}

// The stored credentials text, "" when there is none.
std::string storedCredentials(const std::string &chosenName)
{
    // The flag that names the entry comes with the version check, which runs after this
    // load: at start-up it is normally unset. Saving keeps only the entry it wrote, so the
    // one entry on disk is the one the last session chose, whichever its name. Both are
    // found only in files written before saving removed the other one; the new name is the
    // later choice of the service then, and the old entry may hold an earlier account that
    // must not sign in by itself.
    const std::string first =
        CD->config()->contains(proto::kCfgNewSave) ? chosenName : std::string(proto::kSettingCredentials);
    bool found = false;
    std::string stored = CD->settings()->getText(first, &found);
    if (found && !stored.empty())
        return stored;
    found = false;
    stored = CD->settings()->getText(otherCredentialsEntryName(first), &found);
    return found ? stored : std::string();
}

} // namespace

DataMgr *DataMgr::instance()
{
    // Request threads may ask too (the re-login reads the credentials); the lock makes sure
    // only one manager is ever made.
    std::lock_guard<std::mutex> lock(g_instanceMutex);
    if (!g_instance)
        g_instance = new DataMgr(nullptr);
    return g_instance;
}

DataMgr::DataMgr(QObject *parent) : QObject(parent), account_(new AccountInfo), version_(new VersionInfo)
{
    loadSettings();
    // The caller is on this object's thread, so this runs the probe start right away.
    QMetaObject::invokeMethod(this, "slot_ProbeHardwareCodec", Qt::AutoConnection);
}

DataMgr::~DataMgr()
{
    if (probe_) {
        probe_->disconnect(this);
        probe_->kill();
        probe_->waitForFinished(1000);
    }
    delete account_;
    delete version_;
}

// ---------------------------------------------------------------------------------------------
// Credentials and settings

QString DataMgr::passwordDigest() const
{
    std::lock_guard<std::mutex> lock(credentialsMutex_);
    return passwordDigest_;
}

QString DataMgr::accountName() const
{
    std::lock_guard<std::mutex> lock(credentialsMutex_);
    return accountName_;
}

qint64 DataMgr::accountNumber() const
{
    std::lock_guard<std::mutex> lock(credentialsMutex_);
    return accountNumber_;
}

int DataMgr::autoLogin() const
{
    std::lock_guard<std::mutex> lock(credentialsMutex_);
    return autoLogin_;
}

void DataMgr::setCredentials(const QString &account, const QString &digest, int autoLogin)
{
    {
        std::lock_guard<std::mutex> lock(credentialsMutex_);
        accountName_ = account;
        passwordDigest_ = digest;
        autoLogin_ = autoLogin;
    }
    saveSettings();
}

void DataMgr::setCredentialsById(qint64 account, const QString &digest, int autoLogin)
{
    setCredentials(QString::number(account), digest, autoLogin);
}

QString DataMgr::storagePath() const
{
    return storagePath_;
}

bool DataMgr::setStoragePath(const QString &folder)
{
    if (!checkFolderUsable(folder))
        return false;
    storagePath_ = folder;
    saveSettings();
    return true;
}

void DataMgr::setProxyAddress(const std::string &address)
{
    std::lock_guard<std::mutex> lock(proxyMutex_);
    proxyAddress_ = address;
}

std::string DataMgr::proxyAddress() const
{
    std::lock_guard<std::mutex> lock(proxyMutex_);
    return proxyAddress_;
}

QString DataMgr::lastPickedFile() const
{
    return lastPickedFile_;
}

void DataMgr::setLastPickedFile(const QString &path)
{
    lastPickedFile_ = path;
    saveSettings();
}

std::string DataMgr::credentialsEntryName()
{
    const bool newName = CD && CD->config()->getValue(proto::kCfgNewSave, bg::Value(false)).toBool(false);
    return newName ? proto::kSettingCredentials : proto::kSettingCredentialsOld;
}

std::string DataMgr::credentialsKey()
{
    if (!CD)
        return proto::kDefaultCredentialsKey;
    return CD->config()
        ->getValue(proto::kCfgCredentialsKey, bg::Value(proto::kDefaultCredentialsKey))
        .toString(proto::kDefaultCredentialsKey);
}

void DataMgr::loadSettings()
{
    if (!CD)
        return;
    const std::string stored = storedCredentials(credentialsEntryName());
    if (stored.empty())
        return;
    bool ok = false;
    const std::string plain = CD->crypto()->decryptText(stored, credentialsKey(), &ok);
    if (!ok)
        return; // changed by hand or written under another key: start as if nothing was saved
    Json::Value root;
    if (!jsonfields::parseJson(plain, &root))
        return;

    const Json::Value *account = jsonfields::find(root, proto::kCredAccount);
    const Json::Value *digest = jsonfields::find(root, proto::kCredDigest);
    const Json::Value *option = jsonfields::find(root, proto::kCredAutoLogin);
    if (account && digest && digest->isString() && option && option->isInt()) {
        std::lock_guard<std::mutex> lock(credentialsMutex_);
        autoLogin_ = option->asInt();
        if (autoLogin_ != 0) {
            if (account->isInt64()) {
                accountNumber_ = account->asInt64();
                accountName_ = QString::number(accountNumber_);
            } else if (account->isString()) {
                accountName_ = qstringFromUtf8(account->asString());
            }
            passwordDigest_ = qstringFromUtf8(digest->asString());
        }
    }

    storagePath_ = QString::fromUtf8(getSettingText(proto::kSettingStoragePath, ""));
    lastPickedFile_ = QString::fromUtf8(getSettingText(proto::kSettingLastPickedFile, ""));
    serverSplit = getSettingNumber(proto::kSettingServerSplit, 1);
}

void DataMgr::saveSettings()
{
    if (!CD)
        return;
    Json::Value root(Json::objectValue);
    {
        std::lock_guard<std::mutex> lock(credentialsMutex_);
        root[proto::kCredAccount] = utf8FromQString(accountName_);
        // The digest signs the user in without the password: keep it on disk only when the user
        // asked for automatic sign-in (loading ignores it otherwise anyway).
        root[proto::kCredDigest] = autoLogin_ != 0 ? utf8FromQString(passwordDigest_) : std::string();
        root[proto::kCredAutoLogin] = autoLogin_;
    }
    bool ok = false;
    const std::string cipher = CD->crypto()->encryptText(root.toStyledString(), credentialsKey(), &ok);
    if (ok) {
        const std::string name = credentialsEntryName();
        CD->settings()->setText(name, cipher);
        // One entry only: a copy under the other name would be read by a start that has not
        // yet heard the flag, and may hold another account.
        CD->settings()->remove(otherCredentialsEntryName(name));
    }

    setSettingText(proto::kSettingStoragePath, storagePath_);
    setSettingText(proto::kSettingLastPickedFile, lastPickedFile_);
    setSettingNumber(proto::kSettingServerSplit, serverSplit);
    CD->settings()->save();
}

// ---------------------------------------------------------------------------------------------
// Folder check

void DataMgr::setFreeSpaceSource(std::function<qint64(const QString &)> source)
{
    std::lock_guard<std::mutex> lock(g_freeSpaceMutex);
    g_freeSpaceSource = std::move(source);
}

qint64 DataMgr::freeDiskSpaceMiB(const QString &folder)
{
    std::function<qint64(const QString &)> source;
    {
        std::lock_guard<std::mutex> lock(g_freeSpaceMutex);
        source = g_freeSpaceSource;
    }
    if (source)
        return source(folder);
    // The file system's free bytes (reserved blocks included, as the drive figure the check
    // was made for), in MiB; 0 when nothing can be measured.
    return qint64(kx::os::freeDiskBytes(folder)) >> 20;
}

bool DataMgr::checkFolderUsable(const QString &folder)
{
    const QString title = tr("提示");
    const QStringList ok{tr("确定")};
    // An empty text would mean the current folder, which nobody chose.
    if (folder.isEmpty() || !(QDir(folder).exists() || QDir().mkdir(folder))) {
        prompt(title, tr("存储路径无效, 请重新选择 '文件夹' 路径!"), ok);
        return false;
    }

    // Write test under a fresh name: a file the user keeps in the folder is never opened,
    // truncated or removed by it.
    {
        QTemporaryFile probe(QDir(folder).filePath(QStringLiteral("1.txt.XXXXXX")));
        probe.setAutoRemove(true);
        if (!probe.open()) {
            prompt(title, tr("当前路径没有读写权限,请以管理员权限运行软件 \n %1").arg(folder), ok);
            return false;
        }
    }

    if (freeDiskSpaceMiB(folder) > 99)
        return true;
    const int choice = prompt(title, tr("保存位置%1分区空间不足%2M, 可能会导致保存视频失败！ ").arg(folder).arg(100),
                              QStringList{tr("继续"), tr("取消")});
    return choice == 0;
}

// ---------------------------------------------------------------------------------------------
// Hardware probe

QString DataMgr::hardwareEncoderLabel() const
{
    if (hardwareEncoder_ == QLatin1String("h264_nvenc"))
        return QStringLiteral("[英伟达]");
    if (hardwareEncoder_ == QLatin1String("h264_amf"))
        return QStringLiteral("[AMD]");
    if (hardwareEncoder_ == QLatin1String("h264_qsv"))
        return QStringLiteral("[Intel]");
    return QStringLiteral("[默认]");
}

void DataMgr::slot_ProbeHardwareCodec()
{
    startProbe(kx::os::programPath(QStringLiteral("accelprobe")));
}

bool DataMgr::startProbe(const QString &program)
{
    if (probe_)
        return false;
    hardwareEncoder_ = QStringLiteral("");
    hardwareDecoder_ = QStringLiteral("");

    QProcess *process = new QProcess(this);
    probe_ = process;
    connect(process, &QProcess::started, this, [] { qDebug() << "accelprobe started"; });
    connect(process, &QProcess::errorOccurred, this, [this, process](QProcess::ProcessError error) {
        qDebug() << "accelprobe error occurred" << error;
        // A process that never started sends no finished signal: nothing else will clean up.
        if (error == QProcess::FailedToStart) {
            process->deleteLater();
            if (probe_ == process)
                probe_ = nullptr;
        }
    });
    connect(process, QOverload<int, QProcess::ExitStatus>::of(&QProcess::finished), this,
            [this](int exitCode, QProcess::ExitStatus status) { onProbeFinished(exitCode, status); });

    qDebug() << "executing accelprobe" << program;
    process->setWorkingDirectory(kx::os::applicationDir());
    process->setProgram(program);
    process->setArguments(QStringList());
    process->start(QIODevice::ReadWrite);
    return true;
}

void DataMgr::onProbeFinished(int exitCode, QProcess::ExitStatus status)
{
    QProcess *process = probe_;
    if (!process)
        return;
    const QByteArray output = process->readAllStandardOutput();
    const QByteArray errors = process->readAllStandardError();
    BG_LOGI("accelprobe stderrr: %s", errors.constData());
    BG_LOGI("probe hardware codec: %s", output.constData());
    qDebug() << "[accelprobe stderrr]:" << errors;
    qDebug() << "[probe hardware codec]:" << output;

    // A killed or crashed probe reports its signal number as the code on Linux: only a normal
    // exit with 0 counts.
    if (exitCode == 0 && status == QProcess::NormalExit) {
        const QList<QByteArray> pieces = output.split('|');
        if (pieces.size() == 2) {
            hardwareEncoder_ = QString::fromUtf8(pieces.at(0));
            hardwareDecoder_ = QString::fromUtf8(pieces.at(1));
        }
        if (hardwareEncoder_ == QLatin1String("null"))
            hardwareEncoder_ = QStringLiteral("");
        if (hardwareDecoder_ == QLatin1String("null"))
            hardwareDecoder_ = QStringLiteral("");

        const QByteArray encoder = hardwareEncoder_.toUtf8();
        const QByteArray decoder = hardwareDecoder_.toUtf8();
        if (!encoder.isEmpty())
            BG_LOGI("hardware encoder: %s is avaliable", encoder.constData());
        if (!decoder.isEmpty())
            BG_LOGI("hardware decoder: %s is avaliable", decoder.constData());
        BG_LOGE("hardware decoder: %s, encoder: %s.", decoder.constData(), encoder.constData());
    }
    // The probe runs once; its process is not needed after it has reported.
    process->deleteLater();
    probe_ = nullptr;
}

} // namespace kx2

// ---------------------------------------------------------------------------------------------
// Free functions

std::string systemProxyServer()
{
    return kx::os::proxyFromEnvironment();
}

std::string chosenUploadProxy()
{
    return kx2::DataMgr::instance()->proxyAddress();
}

std::string pipelineProxy()
{
    const std::string chosen = chosenUploadProxy();
    return chosen.empty() ? systemProxyServer() : chosen;
}

QString formatSize(qint64 bytes)
{
    const double mib = double(bytes) / 1024 / 1024;
    if (bytes < 1073741824LL)
        return QString::asprintf("%.2fM", mib);
    return QString::asprintf("%.2fG", mib / 1024);
}

QString homePath()
{
    return QDir::homePath();
}

QString defaultStoragePath()
{
    QString base = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    if (base.isEmpty())
        base = QDir::homePath() + QStringLiteral("/.KXEncrypt2");
    const QString folder = base + QStringLiteral("/output");
    QDir().mkpath(folder);
    return folder;
}
