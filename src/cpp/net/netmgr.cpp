/*
 * Runs each service request a window asks for on Qt's global thread pool and hands the outcome
 * back as a queued call. Every operation wraps one request class in a Work closure. dispatch
 * registers the receiver and slot under a new id, counts the task as running and starts runTask.
 * runTask turns the closure's result, or any exception, into a queued slot_callBack on the
 * dispatcher's thread, which removes the registration and either shows a box or calls the
 * receiver's slot by name. The request table is shared under mutex_; the running count under
 * runningMutex_ is what the destructor waits on.
 */
#include "net/netmgr.h"

#include "bridge/bridge.h"
#include "net/interface/addcoursedata.h"
#include "wire/cataloguenames.h"
#include "net/interface/checkcoursefilenumber.h"
#include "net/interface/checklogin.h"
#include "net/interface/checkloginen2back.h"
#include "net/interface/deletecoursedata.h"
#include "net/interface/deletefiledata.h"
#include "net/interface/querycourse.h"
#include "net/interface/querycoursedetaildata.h"
#include "net/interface/querycoursefilesdata.h"
#include "net/interface/updatecoursedata.h"
#include "net/interface/updatefiledata.h"
#include "net/interface/updateorderfile.h"
#include "net/interface/versioncheck.h"
#include "net/kxs_api/kxs_deletefile.h"
#include "net/kxs_api/kxs_deletestudentkxsfile.h"
#include "net/kxs_api/kxs_getstudenthlsfile.h"
#include "net/kxs_api/kxs_orderfile.h"
#include "net/kxs_api/kxs_querycoursedetaildata.h"
#include "net/kxs_api/kxs_querycoursefiles.h"
#include "net/kxs_api/kxs_updatefile.h"
#include "data/prompt.h"
#include "encrypt/debuglines.h"
#include "wire/jsonhelpers.h"
#include "wire/protocolnames.h"

#include <QMetaObject>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <cstdio>
#include <exception>

namespace {

// Guards only the first-use construction in instance(), which may also be reached from a pool
// thread.
std::mutex g_instanceMutex;
// Made once and never deleted, so the destructor's wait only ever runs for dispatchers that tests
// make themselves.
NetMgr *g_instance = nullptr;

// Decides, in the operations that take a course type, whether the sliced request class and the
// numeric id are used instead of the uuid.
bool isSliced(int courseType)
{
    return courseType == kx::proto::catalogue::kCourseTypeSliced;
}

// Runs one request object of type R on the calling (pool) thread: call does the request,
// the error text is taken over before the object goes.
template <typename R, typename Call>
bool runRequest(std::string *error, Call call)
{
    // The object lives only for this call, on the pool thread that runs the task.
    R request;
    // *error is overwritten whatever call returns, success included.
    const bool ok = call(request);
    *error = request.errorText;
    return ok;
}

// A failed request's place for the reply gets the service's refusal text (when the service
// answered with an error code); the request stays failed.
bool keepRefusedReply(const NetBase &request, std::string *reply)
{
    *reply = request.refusedReplyText;
    // Always false, so `move(...) || keepRefusedReply(...)` runs only after a failed call and
    // still reports failure; the reply becomes "" unless the service itself refused.
    return false;
}

// A request that threw: a failure, and what it left half-written in the reply place is not a
// reply. Its error text, if it wrote one before throwing, is kept.
void endedByException(bool *ok, std::string *reply, std::string *error)
{
    *ok = false;
    // runTask sends the reply text even on failure, so anything half-written must not reach the
    // receiver.
    reply->clear();
    // Only an empty text is replaced, so a message written before the throw survives.
    if (error->empty())
        *error = kx::proto::kUnreadableReplyMessage;
}

} // namespace

NetMgr *NetMgr::instance()
{
    // Two threads calling first at once both wait here, and only the first one creates the
    // dispatcher.
    std::lock_guard<std::mutex> lock(g_instanceMutex);
    if (!g_instance)
        g_instance = new NetMgr;
    return g_instance;
}

NetMgr::NetMgr() = default;

NetMgr::~NetMgr()
{
    std::unique_lock<std::mutex> lock(runningMutex_);
    // Each task's RunningGuard decrements running_ and notifies, so this returns once the last
    // started task has left runTask.
    runningCond_.wait(lock, [this] { return running_ == 0; });
}

int NetMgr::registerRequest(QObject *receiver, const char *slot)
{
    PendingRequest pending;
    // A null slot becomes an empty name, which slot_callBack treats as "deliver to nobody" (a box
    // can still appear).
    pending.slotName = QString::fromUtf8(slot ? slot : "");
    pending.receiver = receiver;
    std::lock_guard<std::mutex> lock(mutex_);
    // The increment and the insert happen under the same lock, so concurrent callers get distinct
    // ids: 1, 2, 3… for a new dispatcher.
    const int id = ++counter_;
    requests_.insert(id, pending);
    return id;
}

PendingRequest NetMgr::pendingRequest(int id) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    // QMap::value gives a default-constructed PendingRequest for a missing id: empty name, null
    // receiver.
    return requests_.value(id);
}

// ---------------------------------------------------------------------------------------------
// Dispatch

int NetMgr::dispatch(QObject *receiver, const char *slot, Failure failure, Work work)
{
    // Registered before the task starts, so even a task that ends at once finds its registration
    // in slot_callBack.
    const int id = registerRequest(receiver, slot);
    {
        std::lock_guard<std::mutex> lock(runningMutex_);
        // Counted before the task is queued, so a destructor that starts in between still waits
        // for it.
        ++running_;
    }
    // work is copied into the closure, so it outlives this call while the pool runs it.
    QtConcurrent::run(QThreadPool::globalInstance(), [this, id, failure, work] { runTask(id, failure, work); });
    return id;
}

void NetMgr::runTask(int id, Failure failure, const Work &work)
{
    // The running count goes down however this task ends, or the destructor would wait for
    // it for ever.
    struct RunningGuard {
        NetMgr *mgr;
        ~RunningGuard()
        {
            std::lock_guard<std::mutex> lock(mgr->runningMutex_);
            // The decrement and the notify happen under runningMutex_, so the destructor's
            // predicate cannot miss them.
            --mgr->running_;
            mgr->runningCond_.notify_all();
        }
    } running{this};

    std::string reply;
    std::string error;
    bool ok = false;
    // The pool would swallow an exception and the receiver would never hear back: a request
    // that throws ends as a failure of its own, like any other.
    try {
        // The work fills reply and error through these pointers, whatever it returns.
        ok = work(&reply, &error);
    } catch (const std::exception &e) {
        // Library exception texts name the fault, never the data it was met in.
        BG_LOGE("request %d ended by an exception: %s", id, e.what());
        endedByException(&ok, &reply, &error);
    } catch (...) {
        BG_LOGE("request %d ended by an exception of unknown type", id);
        endedByException(&ok, &reply, &error);
    }
    if (ok) {
        // From a pool thread AutoConnection queues the call to the dispatcher's thread. The
        // three-argument form leaves isMessage true, but with an empty errMsg the receiver's slot
        // is still called.
        QMetaObject::invokeMethod(this, "slot_callBack", Qt::AutoConnection,
                                  Q_ARG(int, id), Q_ARG(QString, qstringFromUtf8(reply)), Q_ARG(QString, QString()));
        return;
    }
    // Box: a non-empty error is shown in a box and the receiver hears nothing. If the text is
    // empty, the receiver gets (reply, "") as on success.
    if (failure == Failure::Box)
        QMetaObject::invokeMethod(this, "slot_callBack", Qt::AutoConnection,
                                  Q_ARG(int, id),
                                        Q_ARG(QString, qstringFromUtf8(reply)), Q_ARG(QString, qstringFromUtf8(error)));
    else
        QMetaObject::invokeMethod(this, "slot_callBack", Qt::AutoConnection,
                                  Q_ARG(int, id),
                                        Q_ARG(QString, qstringFromUtf8(reply)), Q_ARG(QString, qstringFromUtf8(error)),
                                                                                      Q_ARG(bool, false));
}

void NetMgr::slot_callBack(int id, QString result, QString errMsg, bool isMessage)
{
    PendingRequest pending;
    {
        // Delivered once: the registration is not needed afterwards.
        std::lock_guard<std::mutex> lock(mutex_);
        // take removes the entry, so a second callback for the same id would find an empty
        // registration and deliver nothing.
        pending = requests_.take(id);
    }
    if (isMessage && !errMsg.isEmpty()) {
        // The registration is already gone at this point, so in the box case the receiver is never
        // called later.
        slot_errMsg(errMsg);
        return;
    }
    QObject *receiver = pending.receiver.data();
    // The QPointer reads null once the receiver is destroyed, so a closed window is skipped.
    if (!receiver || pending.slotName.isEmpty())
        return;

    const QByteArray slotName = pending.slotName.toUtf8();
    // With debug lines wanted, the name of each slot that is about to be called goes to stdout.
    if (kx::debugLinesWanted()) {
        fprintf(stdout, "%s\n", slotName.constData());
        fflush(stdout);
    }
    // Looked up by name with two QString arguments. If the receiver has no such slot, Qt's
    // invokeMethod just returns false and nothing is delivered.
    QMetaObject::invokeMethod(receiver, slotName.constData(), Qt::AutoConnection,
                              Q_ARG(QString, result), Q_ARG(QString, errMsg));
}

void NetMgr::slot_errMsg(QString errMsg)
{
    // A modal prompt with a fixed title and one confirm button, shown on the GUI thread.
    kx2::prompt(tr("提示"), errMsg, QStringList{tr("确定")});
}

// ---------------------------------------------------------------------------------------------
// Request operations

int NetMgr::checkLogin(QObject *receiver, const char *slot, std::string account, std::string digest)
{
    // Failure::Slot because the login dialog handles failures itself, from the code left in the
    // reply.
    return dispatch(receiver, slot, Failure::Slot, [account, digest](std::string *reply, std::string *error) {
        // On failure the login dialog reads the service's result code from the reply text
        // (-3 sends the user to the back office).
        return runRequest<CheckLogin>(error, [&](CheckLogin &r) {
            const bool ok = r.request(account, digest, reply);
            if (!ok)
                *reply = std::to_string(r.errorCode);
            return ok;
        });
    });
}

int NetMgr::checkLoginEn2Back(QObject *receiver, const char *slot)
{
    return dispatch(receiver, slot, Failure::Slot, [](std::string *reply, std::string *error) {
        return runRequest<CheckLoginEn2BackData>(error, [&](CheckLoginEn2BackData &r) { return r.request(reply); });
    });
}

int NetMgr::versionCheck(QObject *receiver, const char *slot)
{
    return dispatch(receiver, slot, Failure::Slot, [](std::string *reply, std::string *error) {
        return runRequest<VersionCheck>(error, [&](VersionCheck &r) { return r.request(reply); });
    });
}

int NetMgr::queryCourse(QObject *receiver, const char *slot, int accountId)
{
    return dispatch(receiver, slot, Failure::Slot, [accountId](std::string *reply, std::string *error) {
        return runRequest<QueryCourse>(error, [&](QueryCourse &r) { return r.request(accountId, reply); });
    });
}

int NetMgr::queryCourseDetail(QObject *receiver, const char *slot, QString courseUuid, int courseType, int courseId)
{
    // Captured by value, so the closure holds its own copies of the QStrings and ints when it runs
    // on the pool thread.
    return dispatch(receiver, slot, Failure::Slot, [=](std::string *reply, std::string *error) {
        // Sliced courses are asked by courseId, all others by courseUuid; the other identifier is
        // ignored.
        if (isSliced(courseType))
            return runRequest<KXS_QueryCourseDetailData>(
                error, [&](KXS_QueryCourseDetailData &r) { return r.request(courseId, reply); });
        return runRequest<QueryCourseDetailData>(
            error, [&](QueryCourseDetailData &r) { return r.request(courseUuid, reply); });
    });
}

int NetMgr::queryCourseFiles(QObject *receiver, const char *slot, QString itemUuid, int courseType, int itemId)
{
    return dispatch(receiver, slot, Failure::Slot, [=](std::string *reply, std::string *error) {
        // Same choice as for the detail: itemId for sliced courses, itemUuid otherwise.
        if (isSliced(courseType))
            return runRequest<KXS_QueryCourseFiles>(error,
                                                    [&](KXS_QueryCourseFiles &r) { return r.request(itemId, reply); });
        return runRequest<QueryCourseFilesData>(error,
                                                [&](QueryCourseFilesData &r) { return r.request(itemUuid, reply); });
    });
}

int NetMgr::addCourseData(QObject *receiver, const char *slot, QString uuid, QString parentUuid, int kind,
                          int courseType, QString description, int order, QString name)
{
    // Sent with the course type as a value; no sliced request class is used for adding.
    return dispatch(receiver, slot, Failure::Slot, [=](std::string *reply, std::string *error) {
        return runRequest<AddCourseData>(error, [&](AddCourseData &r) {
            return r.request(uuid, parentUuid, kind, courseType, description, order, name, reply);
        });
    });
}

int NetMgr::updateCourseData(QObject *receiver, const char *slot, int kind, int nodeId, QString parentUuid,
                             QString description, int order, QString name)
{
    return dispatch(receiver, slot, Failure::Slot, [=](std::string *reply, std::string *error) {
        return runRequest<UpdateCourseData>(error, [&](UpdateCourseData &r) {
            return r.request(kind, nodeId, parentUuid, description, order, name, reply);
        });
    });
}

int NetMgr::deleteCourseData(QObject *receiver, const char *slot, QString itemUuid)
{
    return dispatch(receiver, slot, Failure::Slot, [=](std::string *reply, std::string *error) {
        return runRequest<DeleteCourseData>(error, [&](DeleteCourseData &r) { return r.request(itemUuid, reply); });
    });
}

int NetMgr::checkCourseFileNumber(QObject *receiver, const char *slot, int courseId)
{
    return dispatch(receiver, slot, Failure::Slot, [=](std::string *reply, std::string *error) {
        return runRequest<CheckCourseFileNumber>(error,
                                                 [&](CheckCourseFileNumber &r) { return r.request(courseId, reply); });
    });
}

int NetMgr::deleteFile(QObject *receiver, const char *slot, int fileId, int courseType, int courseId)
{
    (void)courseId;
    // Box: a failed delete is reported in a box by the dispatcher, and the receiver's slot is not
    // called.
    return dispatch(receiver, slot, Failure::Box, [=](std::string *reply, std::string *error) {
        if (isSliced(courseType))
            return runRequest<Kxs_DeleteFile>(error, [&](Kxs_DeleteFile &r) { return r.request(fileId, reply); });
        return runRequest<DeleteFileData>(error, [&](DeleteFileData &r) { return r.request(fileId, reply); });
    });
}

int NetMgr::updateFile(QObject *receiver, const char *slot, int fileId, QString nodeUuid, int order, QString name,
                       int courseType, int courseId)
{
    return dispatch(receiver, slot, Failure::Box, [=](std::string *reply, std::string *error) {
        // Only the sliced update takes courseId as well.
        if (isSliced(courseType))
            return runRequest<KXS_UpdateFile>(
                error, [&](KXS_UpdateFile &r) { return r.update(fileId, nodeUuid, order, name, reply, courseId); });
        return runRequest<UpdateFileData>(
            error, [&](UpdateFileData &r) { return r.update(fileId, nodeUuid, order, name, reply); });
    });
}

int NetMgr::orderFile(QObject *receiver, const char *slot, int fileId, QString courseUuid, int order, int courseType,
                      int parentCourseId)
{
    // Sliced courses are ordered by parentCourseId, the others by courseUuid.
    return dispatch(receiver, slot, Failure::Box, [=](std::string *reply, std::string *error) {
        if (isSliced(courseType))
            return runRequest<KXS_OrderFile>(
                error, [&](KXS_OrderFile &r) { return r.request(fileId, parentCourseId, order, reply); });
        return runRequest<UpdateOrderFile>(
            error, [&](UpdateOrderFile &r) { return r.request(fileId, courseUuid, order, reply); });
    });
}

int NetMgr::moveFile(QObject *receiver, const char *slot, int fileId, QString targetUuid, int order, QString fileName,
                     int courseType, int targetId)
{
    (void)order;
    (void)fileName;
    // Slot, unlike update and order, so the receiver gets the refused reply with the error text.
    return dispatch(receiver, slot, Failure::Slot, [=](std::string *reply, std::string *error) {
        // A refused move still carries the account's used space: its reply goes to the
        // receiver with the error text.
        if (isSliced(courseType))
            return runRequest<KXS_UpdateFile>(error, [&](KXS_UpdateFile &r) {
                // A refused move's reply text replaces the reply place, and the task still counts
                // as failed.
                return r.move(fileId, reply, targetId) || keepRefusedReply(r, reply);
            });
        return runRequest<UpdateFileData>(
            error, [&](UpdateFileData &r) { return r.move(fileId, targetUuid, reply) || keepRefusedReply(r, reply); });
    });
}

int NetMgr::copyFile(QObject *receiver, const char *slot, int fileId, QString targetUuid, int order, QString fileName,
                     int courseType, int targetId)
{
    (void)targetUuid;
    (void)order;
    (void)fileName;
    (void)courseType;
    return dispatch(receiver, slot, Failure::Slot, [=](std::string *reply, std::string *error) {
        // Copies always go through the sliced class and targetId, whatever the course type.
        return runRequest<KXS_UpdateFile>(
            error, [&](KXS_UpdateFile &r) { return r.copy(fileId, reply, targetId) || keepRefusedReply(r, reply); });
    });
}

int NetMgr::getStudentHlsFiles(QObject *receiver, const char *slot, int hlsId)
{
    return dispatch(receiver, slot, Failure::Slot, [=](std::string *reply, std::string *error) {
        // hlsId goes straight to the request; no course type is involved.
        return runRequest<KXS_GetStudentHlsFile>(error,
                                                 [&](KXS_GetStudentHlsFile &r) { return r.request(hlsId, reply); });
    });
}

int NetMgr::deleteStudentHlsFile(QObject *receiver, const char *slot, int copyId)
{
    return dispatch(receiver, slot, Failure::Slot, [=](std::string *reply, std::string *error) {
        // Failure::Slot: the receiver's slot gets the error text of a failed delete.
        return runRequest<KXS_DeleteStudentKxsFile>(
            error, [&](KXS_DeleteStudentKxsFile &r) { return r.request(copyId, reply); });
    });
}
