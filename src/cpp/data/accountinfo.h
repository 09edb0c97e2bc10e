#pragma once
// The signed-in account as the service describes it: identifiers and session token, the upload
// way, cloud space and other quotas, upload configuration and (later) the course tree.
//
// Owned by kx2::DataMgr and never replaced. The login request fills it on a pool thread, the
// automatic re-login rewrites it on whatever thread met the expired login, while the windows
// and other requests read it. Every access therefore goes through one mutex: getters return
// copies, and each parser holds the lock for the whole pass, so a reader sees a pass either
// before or after it, never half of one.

#include <QCoreApplication>
#include <QString>
#include <QStringList>
#include <json/json.h>

#include <cstdint>
#include <mutex>
#include <string>

namespace kx2 {
class LeftTreeData;
}

class AccountInfo {
    Q_DECLARE_TR_FUNCTIONS(AccountInfo)

public:
    // Four amounts of one quota; free = total - used - reserved.
    struct QuotaBlock {
        qint64 total = 0;
        qint64 used = 0;
        qint64 reserved = 0;
        qint64 free = 0;
    };

    // Quota types of the login reply's quota list.
    enum QuotaType {
        QuotaEPoints = 3000,     // E-point balance (a count)
        QuotaStorage = 4000,     // object-storage space in bytes
        QuotaBytes = 5000,       // a byte quota shown when the way is not "flow"
        QuotaStudents = 7000,    // student accounts
        QuotaMultiSplit = 20000, // multi-split count
    };

    // Used when the service gives no (or a zero) split upload size: 5 MiB.
    static constexpr qint64 kDefaultSplitUploadSize = 0x500000;

    AccountInfo() = default;
    AccountInfo(const AccountInfo &) = delete;
    AccountInfo &operator=(const AccountInfo &) = delete;

    // --- parsers (request threads) ---
    // Account pass over the login reply's root object: identifiers, token, level, storage id,
    // user name, upload way, the "config" object; sets the logged-in flag.
    void parseAccountReply(const Json::Value &root);
    // The "config" object of root.
    void parseConfig(const Json::Value &root);
    // Login pass over the same reply as text: flow quota and server, quota list, display mode.
    // Returns the error text, "" on success.
    QString parseLoginReply(const std::string &replyText);

    // --- identifiers and session ---
    int accountId() const;
    QString token() const;
    std::string tokenUtf8() const;
    void setToken(const QString &token);
    bool isLoggedIn() const;
    void setLoggedIn(bool loggedIn);
    // The second account number ("busi_id").
    int secondAccountNumber() const;
    // Reported by the upload engine's file interface; no reply fills it.
    int uploadOption() const;
    void setUploadOption(int option);
    QString upWayText() const;
    QString loginText() const;
    int level() const;
    bool levelAtLeast8() const;
    bool levelAtLeast10() const;
    int storageId() const;
    QString userName() const;
    // "flow", "flow_ty" or "ty".
    QString uploadWay() const;
    int displayMode() const;

    // --- course tree (filled by the course query) ---
    kx2::LeftTreeData *treeData() const;
    void setTreeData(kx2::LeftTreeData *tree);
    // Replaces the tree with one built from the course-list array (no tree when the value is
    // not an array). The new tree is built on the calling thread and swapped in on the GUI
    // thread: at once when called there, else by a queued call that runs before any reply
    // queued later from the same thread. The old tree is retired, never freed under a reader.
    void buildCourseTree(const Json::Value &courseList);

    // --- flow server ---
    // Texts 1 to 5 of the flow-server object (1-based); "" for another index.
    QString flowServerText(int index) const;
    // The second copy of text 5, kept apart because callers may change one of them.
    QString flowServerText5Copy() const;
    QString flowUploadServer() const;
    void setFlowUploadServer(const QString &url);
    qint64 flowTotal() const;
    qint64 flowUsed() const;
    qint64 flowFree() const;

    // --- quotas ---
    QuotaBlock quota(int type) const;
    bool multiSplitAvailable() const;
    // Quota 4000 when the way is "ty", else the flow figures.
    qint64 totalSpace() const;
    qint64 freeSpace() const;
    void setFreeSpace(qint64 bytes);
    qint64 studentAccountCount() const;
    // The multi-split copies still available: the free figure of quota 20000, which a
    // sliced-course upload session replaces with its reply's count.
    qint64 availableSplitCount() const;
    void setAvailableSplitCount(qint64 count);

    // --- configuration ---
    int serverSplit() const;
    QString tyProxy() const;
    QStringList uploadProxies() const;
    qint64 splitUploadSize() const;
    bool audioEncryption() const;
    bool kxxOpen() const;
    QString backOfficeUrl() const;
    void setBackOfficeUrl(const QString &url);
    QString objectStorageSettings() const;
    // The "ty" way goes through the HTTP block uploader when the settings text is longer than
    // 10 characters.
    bool useObjectStorage() const;

private:
    void parseConfigLocked(const Json::Value &root);
    QuotaBlock *blockFor(int type);

    mutable std::mutex mutex_;

    int accountId_ = 0;
    QString token_ = QStringLiteral("");
    bool loggedIn_ = false;
    kx2::LeftTreeData *tree_ = nullptr;
    int serverSplit_ = 0;
    int secondAccountNumber_ = 0;
    int uploadOption_ = 0;
    QString upWayText_;
    QString loginText_;
    int level_ = 0;
    int storageId_ = 0;
    QString userName_;
    QString uploadWay_;
    QString flowServerText_[4];
    QString flowServerText5_;
    QString flowServerText5Copy_;
    QString flowUploadServer_;
    qint64 flowTotal_ = 0;
    qint64 flowUsed_ = 0;
    qint64 flowFree_ = 0;
    QuotaBlock quota4000_;
    QuotaBlock quota3000_;
    QuotaBlock quota5000_;
    QuotaBlock quota20000_;
    bool multiSplitAvailable_ = false;
    QuotaBlock quota7000_;
    int displayMode_ = 0;
    QString tyProxy_;
    QStringList uploadProxies_;
    qint64 splitUploadSize_ = 0;
    bool audioEncryption_ = false;
    bool kxxOpen_ = false;
    QString backOfficeUrl_ = QStringLiteral("");
    QString objectStorageSettings_;
};
