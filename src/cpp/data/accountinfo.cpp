/*
 * Fills the shared account record from the service's login replies and hands it out through
 * getters and setters that each take the one mutex. parseAccountReply must run before
 * parseLoginReply: the login pass checks the upload way that the account pass stores, and while
 * that way is still empty it returns the unsupported-way error. Both parseAccountReply and
 * parseConfig reach the config fields through parseConfigLocked, so the config is read inside
 * whichever lock is already held. The space figures come from quota 4000 or from the flow figures,
 * depending on the upload way. A new course tree is built on the calling thread and swapped in on
 * the GUI thread.
 */
#include "data/accountinfo.h"

#include "data/coursetree.h"
#include "wire/jsonhelpers.h"
#include "wire/protocolnames.h"

#include <QDebug>
#include <QMetaObject>
#include <QThread>

namespace proto = kx::proto;
using namespace kx2::jsonfields;

namespace {

// Absolute value of a used amount (0 when missing); the service reports some used amounts as
// negative counts.
int64_t absInt64Or0(const Json::Value &object, const char *name)
{
    // A missing field gives 0, so the result is 0; a used amount of -1200 comes back as 1200.
    const int64_t v = int64Or(object, name, 0);
    // INT64_MIN has no positive counterpart; treat it as the largest amount instead of wrapping.
    return v < 0 ? (v == INT64_MIN ? INT64_MAX : -v) : v;
}

bool isFlowWay(const QString &way)
{
    // "ty" alone is not a flow way; only the reserved rule for quota 4000 depends on this.
    return way == QLatin1String("flow") || way == QLatin1String("flow_ty");
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Parsers

void AccountInfo::parseAccountReply(const Json::Value &root)
{
    // The lock covers the config pass as well, so no reader sees new identifiers beside the old
    // config.
    std::lock_guard<std::mutex> lock(mutex_);
    accountId_ = intOr(root, proto::kAccountId, 0);
    token_ = jsonQString(root, proto::kAccountToken);
    secondAccountNumber_ = intOr(root, proto::kAccountBusiId, 0);
    level_ = intOr(root, proto::kAccountLevel, 0);
    storageId_ = intOr(root, "oss_id", 0);
    userName_ = jsonQString(root, "up_name");
    uploadWay_ = jsonQString(root, "utype");
    // The unlocked helper is needed here: std::mutex is not recursive, so calling parseConfig
    // would deadlock on the lock already held.
    parseConfigLocked(root);
    // The flag is set only after every field of the pass has been written.
    loggedIn_ = true;
}

void AccountInfo::parseConfig(const Json::Value &root)
{
    std::lock_guard<std::mutex> lock(mutex_);
    parseConfigLocked(root);
}

void AccountInfo::parseConfigLocked(const Json::Value &root)
{
    const Json::Value config = jsonGetObject(root, "config");
    // Cleared first, so a config without up_proxy leaves an empty list rather than the previous
    // one.
    uploadProxies_.clear();
    serverSplit_ = intOr(config, "server_split", 0);
    // A size the sliced upload can cut by: a missing, zero or negative size (which would never
    // advance through a file) falls back to the default.
    const qint64 upsize = int64Or(config, "split_upsize", 0);
    // For example, a split_upsize of -1 or 0 gives 0x500000 bytes.
    splitUploadSize_ = upsize > 0 ? upsize : kDefaultSplitUploadSize;
    tyProxy_ = jsonQString(config, "ty_proxy");
    const QString upProxy = jsonQString(config, "up_proxy");
    if (!upProxy.isEmpty())
        uploadProxies_ = upProxy.split(QLatin1Char(','), Qt::KeepEmptyParts, Qt::CaseSensitive);
    // Any nonzero value turns the flag on; a value of 2 counts the same as 1.
    audioEncryption_ = intOr(config, "audio_enc", 0) != 0;
    kxxOpen_ = intOr(config, "kxx_open", 0) != 0;
    objectStorageSettings_ = jsonQString(config, "kxx_ecsup");
}

QString AccountInfo::parseLoginReply(const std::string &replyText)
{
    Json::Value root;
    // The text is parsed before the lock is taken, so unreadable text changes no field.
    if (!parseJson(replyText, &root))
        return QString::fromUtf8(proto::kUnreadableReplyMessage);

    std::lock_guard<std::mutex> lock(mutex_);
    loginText_ = jsonQString(root, proto::kAccountLoginText);
    secondAccountNumber_ = intOr(root, proto::kAccountBusiId, 0);
    upWayText_ = jsonQString(root, "up_way");
    const Json::Value flow = jsonGetObject(root, proto::kFlowQuota);

    // These three fields are already written when the way is rejected, and they keep their new
    // values after the error is returned.
    if (uploadWay_ != QLatin1String("flow") && uploadWay_ != QLatin1String("flow_ty")
        && uploadWay_ != QLatin1String("ty")) {
        return tr("上传参数配置 up_type %1 不支持!").arg(jsonQString(root, "up_name"));
    }

    // Reset here so that only a matching flow server sets it below.
    flowUploadServer_ = QStringLiteral("");
    flowTotal_ = int64Or(flow, proto::kFlowQuotaTotal, 0);
    flowUsed_ = absInt64Or0(flow, proto::kFlowQuotaUsed);
    // No clamp is applied: a total of 100 with 150 used gives -50.
    flowFree_ = flowTotal_ - flowUsed_;
    qDebug() << "Flow FreeSpace: " << flowFree_;
    const int flowServerId = intOr(flow, "server_id", 0);

    const Json::Value server = jsonGetObject(root, proto::kFlowServer);
    flowServerText_[0] = jsonQString(server, proto::kFlowServerText1);
    flowServerText_[1] = jsonQString(server, proto::kFlowServerText2);
    flowServerText_[2] = jsonQString(server, proto::kFlowServerText3);
    flowServerText_[3] = jsonQString(server, proto::kFlowServerText4);
    flowServerText5_ = jsonQString(server, proto::kFlowServerText5);
    flowServerText5Copy_ = flowServerText5_;
    const int serverId = intOr(server, "id", 0);
    // Only "flow" gets an upload server, not "flow_ty". If both ids are missing they are both 0,
    // and they count as a match.
    if (uploadWay_ == QLatin1String("flow") && serverId == flowServerId)
        flowUploadServer_ = flowServerText5_;

    // Free amounts are recomputed from this reply; totals and used amounts of a type that the
    // reply leaves out keep what an earlier login stored.
    quota3000_.free = 0;
    quota4000_.free = 0;
    quota4000_.reserved = 0;
    quota5000_.free = 0;
    quota7000_.free = 0;
    // Quota 20000 is reset in full, unlike the other types, so a reply without it leaves the whole
    // block at zero.
    quota20000_ = QuotaBlock();
    // Becomes true only when the list holds an entry of type 20000.
    multiSplitAvailable_ = false;

    const Json::Value list = jsonGetObject(root, proto::kQuotaList);
    // If the list is not an array, no block is updated, and the frees stay at the zeros set above.
    if (list.isArray()) {
        for (Json::ArrayIndex i = 0; i < list.size(); ++i) {
            const Json::Value &item = list[i];
            // An item without a type is skipped. A type of 0 or an unknown type reaches blockFor,
            // gets null back and is dropped.
            if (!has(item, proto::kQuotaType))
                continue;
            const int type = intOr(item, proto::kQuotaType, 0);
            QuotaBlock block;
            block.total = int64Or(item, proto::kQuotaTotal, 0);
            block.used = absInt64Or0(item, proto::kQuotaUsed);
            block.reserved = absInt64Or0(item, proto::kQuotaReserved);
            // Example: a total of 1000, used -300 and reserved 200 give used 300 and free 500.
            block.free = block.total - block.used - block.reserved;
            if (type == QuotaStorage && isFlowWay(uploadWay_))
                block.reserved = 0; // the flow ways keep nothing back; free keeps its value
            if (type == QuotaMultiSplit)
                multiSplitAvailable_ = true;
            // If the list has two entries of the same type, the later one overwrites the earlier.
            if (QuotaBlock *target = blockFor(type))
                *target = block;
        }
    }

    displayMode_ = intOr(root, proto::kAccountDisplayMode, 0);
    return QString();
}

// Returns a pointer into the guarded fields, so the caller must already hold mutex_.
AccountInfo::QuotaBlock *AccountInfo::blockFor(int type)
{
    switch (type) {
    case QuotaEPoints:
        return &quota3000_;
    case QuotaStorage:
        return &quota4000_;
    case QuotaBytes:
        return &quota5000_;
    case QuotaStudents:
        return &quota7000_;
    case QuotaMultiSplit:
        return &quota20000_;
    default:
        return nullptr;
    }
}

// ---------------------------------------------------------------------------------------------
// Accessors

#define KX_LOCKED_GET(type, name, field)          \
    type AccountInfo::name() const                \
    {                                             \
        std::lock_guard<std::mutex> lock(mutex_); \
        return field;                             \
    }

// Each getter returns a copy made under the lock. For treeData only the pointer is copied, and the
// tree it points to is not guarded once the getter returns.
KX_LOCKED_GET(int, accountId, accountId_)
KX_LOCKED_GET(QString, token, token_)
KX_LOCKED_GET(bool, isLoggedIn, loggedIn_)
KX_LOCKED_GET(int, secondAccountNumber, secondAccountNumber_)
KX_LOCKED_GET(int, uploadOption, uploadOption_)
KX_LOCKED_GET(QString, upWayText, upWayText_)
KX_LOCKED_GET(QString, loginText, loginText_)
KX_LOCKED_GET(int, level, level_)
KX_LOCKED_GET(int, storageId, storageId_)
KX_LOCKED_GET(QString, userName, userName_)
KX_LOCKED_GET(QString, uploadWay, uploadWay_)
KX_LOCKED_GET(int, displayMode, displayMode_)
KX_LOCKED_GET(kx2::LeftTreeData *, treeData, tree_)
KX_LOCKED_GET(QString, flowServerText5Copy, flowServerText5Copy_)
KX_LOCKED_GET(QString, flowUploadServer, flowUploadServer_)
KX_LOCKED_GET(qint64, flowTotal, flowTotal_)
KX_LOCKED_GET(qint64, flowUsed, flowUsed_)
KX_LOCKED_GET(qint64, flowFree, flowFree_)
KX_LOCKED_GET(bool, multiSplitAvailable, multiSplitAvailable_)
KX_LOCKED_GET(qint64, studentAccountCount, quota7000_.free)
KX_LOCKED_GET(int, serverSplit, serverSplit_)
KX_LOCKED_GET(QString, tyProxy, tyProxy_)
KX_LOCKED_GET(QStringList, uploadProxies, uploadProxies_)
KX_LOCKED_GET(qint64, splitUploadSize, splitUploadSize_)
KX_LOCKED_GET(bool, audioEncryption, audioEncryption_)
KX_LOCKED_GET(bool, kxxOpen, kxxOpen_)
KX_LOCKED_GET(QString, backOfficeUrl, backOfficeUrl_)
KX_LOCKED_GET(QString, objectStorageSettings, objectStorageSettings_)

#undef KX_LOCKED_GET

std::string AccountInfo::tokenUtf8() const
{
    // This goes through token(), which takes the lock itself, so this function must not lock as
    // well.
    const QByteArray bytes = token().toUtf8();
    return std::string(bytes.constData(), size_t(bytes.size()));
}

void AccountInfo::setToken(const QString &token)
{
    std::lock_guard<std::mutex> lock(mutex_);
    token_ = token;
}

void AccountInfo::setLoggedIn(bool loggedIn)
{
    std::lock_guard<std::mutex> lock(mutex_);
    loggedIn_ = loggedIn;
}

void AccountInfo::setUploadOption(int option)
{
    std::lock_guard<std::mutex> lock(mutex_);
    uploadOption_ = option;
}

bool AccountInfo::levelAtLeast8() const
{
    // level() takes the lock. A level of 9 passes this check but fails levelAtLeast10.
    return level() >= 8;
}

bool AccountInfo::levelAtLeast10() const
{
    return level() >= 10;
}

void AccountInfo::setTreeData(kx2::LeftTreeData *tree)
{
    std::lock_guard<std::mutex> lock(mutex_);
    tree_ = tree;
}

void AccountInfo::buildCourseTree(const Json::Value &courseList)
{
    // The tree is built without the lock. It is null when courseList is not an array, and then the
    // swap installs null and retires the old tree.
    kx2::LeftTreeData *tree = kx2::LeftTreeData::fromCourseList(courseList);
    QCoreApplication *app = QCoreApplication::instance();
    // The lock is held only for the pointer exchange; retire runs after it is released.
    auto swap = [this, tree] {
        kx2::LeftTreeData *old = nullptr;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            old = tree_;
            tree_ = tree;
        }
        kx2::retire(old);
    };
    // With no application object, or when called on the GUI thread, the swap runs at once.
    if (!app || QThread::currentThread() == app->thread()) {
        swap();
        return;
    }
    // The tree is moved to the GUI thread before the queued swap, so that it belongs to the thread
    // that will own it.
    if (tree)
        tree->moveToThread(app->thread());
    QMetaObject::invokeMethod(app, swap, Qt::QueuedConnection);
}

QString AccountInfo::flowServerText(int index) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    // Indexes 1 to 4 map to array slots 0 to 3; 0, 6 and negative indexes give an empty string.
    if (index >= 1 && index <= 4)
        return flowServerText_[index - 1];
    return index == 5 ? flowServerText5_ : QString();
}

void AccountInfo::setFlowUploadServer(const QString &url)
{
    std::lock_guard<std::mutex> lock(mutex_);
    flowUploadServer_ = url;
}

AccountInfo::QuotaBlock AccountInfo::quota(int type) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    switch (type) {
    case QuotaEPoints:
        return quota3000_;
    case QuotaStorage:
        return quota4000_;
    case QuotaBytes:
        return quota5000_;
    case QuotaStudents:
        return quota7000_;
    case QuotaMultiSplit:
        return quota20000_;
    default:
        return QuotaBlock();
    }
}

qint64 AccountInfo::totalSpace() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    // Only the exact way "ty" uses quota 4000; "flow", "flow_ty" and an empty way use the flow
    // total.
    return uploadWay_ == QLatin1String("ty") ? quota4000_.total : flowTotal_;
}

qint64 AccountInfo::freeSpace() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return uploadWay_ == QLatin1String("ty") ? quota4000_.free : flowFree_;
}

void AccountInfo::setFreeSpace(qint64 bytes)
{
    std::lock_guard<std::mutex> lock(mutex_);
    // Writes the same field that freeSpace reads for the current way.
    if (uploadWay_ == QLatin1String("ty"))
        quota4000_.free = bytes;
    else
        flowFree_ = bytes;
}

qint64 AccountInfo::availableSplitCount() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return quota20000_.free;
}

void AccountInfo::setAvailableSplitCount(qint64 count)
{
    std::lock_guard<std::mutex> lock(mutex_);
    quota20000_.free = count;
}

void AccountInfo::setBackOfficeUrl(const QString &url)
{
    std::lock_guard<std::mutex> lock(mutex_);
    backOfficeUrl_ = url;
}

bool AccountInfo::useObjectStorage() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    // Both conditions must hold: an 11-character settings text gives true under "ty" but false
    // under "flow_ty".
    return objectStorageSettings_.size() > 10 && uploadWay_ == QLatin1String("ty");
}
