#pragma once
// The one process-wide store of the client's state: the signed-in account, the version-check
// result, the saved credentials, the storage folder and other choices of the upload dialogs,
// and the hardware H.264 encoder and decoder that the probe program reported.
//
// Lives on the GUI thread from its first use (the main window's construction) to the end of
// the process. Request threads read the credentials through the locked getters and the
// account and version records through their own locks; the dialogs write the plain choices
// (atomics, so the job managers' workers may read them) on the GUI thread.

#include <QObject>
#include <QPointer>
#include <QProcess>
#include <QString>

#include <atomic>
#include <functional>
#include <mutex>
#include <string>

class AccountInfo;
class VersionInfo;

namespace kx2 {

class DataMgr : public QObject {
    Q_OBJECT

public:
    // The process-wide manager, created on first use with no parent and never deleted. The
    // first call is expected on the GUI thread; a call from another thread before that would
    // give the manager (and its probe) a thread without an event loop.
    static DataMgr *instance();

    // Loads the settings and starts the hardware probe. Only instance() makes the process-wide
    // one; tests construct their own to see a fresh load.
    explicit DataMgr(QObject *parent = nullptr);
    ~DataMgr() override;

    AccountInfo *account() const { return account_; }
    VersionInfo *version() const { return version_; }

    // --- credentials (any thread) ---
    QString passwordDigest() const;
    QString accountName() const;
    qint64 accountNumber() const;
    int autoLogin() const;
    // Keeps the account, the password digest and the auto-login option and saves the settings.
    // The digest reaches the settings file only while auto-login is on; the re-login of this
    // session still has it in memory.
    void setCredentials(const QString &account, const QString &digest, int autoLogin);
    void setCredentialsById(qint64 account, const QString &digest, int autoLogin);

    // --- folders (GUI thread) ---
    QString storagePath() const;
    // Checks the folder (creates it, tries a write, asks on low space) and keeps it when
    // usable. False leaves the stored folder as it was.
    bool setStoragePath(const QString &folder);
    QString lastPickedFile() const;
    void setLastPickedFile(const QString &path);
    // Creates a missing folder, tries to write a file in it and asks the user when less than
    // 100 MiB are free. False when the folder is unusable or the user cancels.
    bool checkFolderUsable(const QString &folder);
    // Free space of the file system holding the folder, in MiB; 0 when it cannot be measured.
    static qint64 freeDiskSpaceMiB(const QString &folder);
    // Replaces where freeDiskSpaceMiB gets its figure (tests); empty restores the file system.
    static void setFreeSpaceSource(std::function<qint64(const QString &)> source);

    void loadSettings();
    void saveSettings();

    // --- hardware probe ---
    QString hardwareEncoder() const { return hardwareEncoder_; }
    QString hardwareDecoder() const { return hardwareDecoder_; }
    // "[英伟达]", "[AMD]", "[Intel]" or "[默认]" after the probed encoder.
    QString hardwareEncoderLabel() const;
    // Starts the probe with an explicit program (the slot uses the installed accelprobe). A
    // probe already running is left alone and false returned.
    bool startProbe(const QString &program);
    bool probeRunning() const { return probe_ != nullptr; }

    // --- choices that the course tree and the dialogs write directly ---
    QString currentCourseUuid;
    QString selectedNodeUuid;
    std::atomic<bool> hardwareAccel{false};
    std::atomic<int> serverSplit{0};
    std::atomic<bool> useProxy{false};
    std::atomic<bool> multiSplit{false};
    std::atomic<bool> ignoreUploadErrors{false};
    // The upload proxy chosen in the add-videos window (UTF-8), "" for none. Kept for this
    // session only: the list it comes from is the account's and changes with each login.
    void setProxyAddress(const std::string &address);
    std::string proxyAddress() const;

private Q_SLOTS:
    void slot_ProbeHardwareCodec();

private:
    void onProbeFinished(int exitCode, QProcess::ExitStatus status);
    static std::string credentialsEntryName();
    static std::string credentialsKey();

    AccountInfo *account_ = nullptr;
    mutable std::mutex credentialsMutex_;
    mutable std::mutex proxyMutex_;
    std::string proxyAddress_;
    QString passwordDigest_ = QStringLiteral("");
    qint64 accountNumber_ = 0;
    QString accountName_;
    int autoLogin_ = 0;
    QString storagePath_;
    QString lastPickedFile_;
    VersionInfo *version_ = nullptr;
    QPointer<QProcess> probe_;
    QString hardwareEncoder_;
    QString hardwareDecoder_;
};

} // namespace kx2

// The proxy of the current connection as "host:port" (the https_proxy/http_proxy environment
// on Linux), "" when there is none. Any thread.
std::string systemProxyServer();
// The proxy the pipelines' traffic takes (service requests, the sliced-course jobs, the upload
// engine's flow transfers, object storage): the upload proxy the user chose in the upload
// window when there is one, else the system proxy. Read at every use, so a choice made while
// the program runs applies to the next transfer. Any thread.
std::string pipelineProxy();
// The upload proxy the user chose, "" when none (the transfers that otherwise go direct
// take only this one). Any thread.
std::string chosenUploadProxy();
// "%.2fM" below 1 GiB, else "%.2fG". Any thread.
QString formatSize(qint64 bytes);
// The user's home folder. Any thread.
QString homePath();
