#pragma once
// How the windows talk to the course service without blocking. A window calls one operation
// with itself as receiver, the name of one of its reply slots and the request's values; the
// operation registers the pair under a new request id, runs the request on Qt's global thread
// pool and returns the id at once. When the request ends, the pool thread queues
// slot_callBack into the GUI thread, which either shows the error text itself (through the
// prompt interface) or calls the receiver's slot by name with (reply text, error text).
//
// The process-wide instance lives on the GUI thread. Operations may be called from any thread
// (the course dialog's cover upload saves the course from a pool thread): the request table
// is locked. Receivers are held as guarded pointers, so a window closed before its reply
// arrives is skipped rather than called.

#include <QMap>
#include <QObject>
#include <QPointer>
#include <QString>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>

struct PendingRequest {
    QString slotName;
    QPointer<QObject> receiver;
};

class NetMgr : public QObject {
    Q_OBJECT

public:
    // The process-wide dispatcher, made on first use (expected on the GUI thread) and kept.
    static NetMgr *instance();

    // Tests may make their own (its ids start from 1). Lives on the thread that makes it; the
    // destructor waits for the requests it started, so none posts to a dispatcher that is gone.
    NetMgr();
    ~NetMgr() override;

    // Registers receiver and slot under a new id (the last id plus one). Any thread.
    int registerRequest(QObject *receiver, const char *slot);
    // A copy of the registration of id; an empty one (no slot name, null receiver) when there
    // is none or it has been delivered. Any thread.
    PendingRequest pendingRequest(int id) const;

    // --- request operations: each returns the request id at once ---
    // Course type 3 is a sliced course: the operations that take it run the sliced class then.
    int checkLogin(QObject *receiver, const char *slot, std::string account, std::string digest);
    int checkLoginEn2Back(QObject *receiver, const char *slot);
    int versionCheck(QObject *receiver, const char *slot);
    int queryCourse(QObject *receiver, const char *slot, int accountId);
    int queryCourseDetail(QObject *receiver, const char *slot, QString courseUuid, int courseType, int courseId);
    int queryCourseFiles(QObject *receiver, const char *slot, QString itemUuid, int courseType, int itemId);
    int addCourseData(QObject *receiver, const char *slot, QString uuid, QString parentUuid, int kind, int courseType,
                      QString description, int order, QString name);
    int updateCourseData(QObject *receiver, const char *slot, int kind, int nodeId, QString parentUuid,
                         QString description, int order, QString name);
    int deleteCourseData(QObject *receiver, const char *slot, QString itemUuid);
    int checkCourseFileNumber(QObject *receiver, const char *slot, int courseId);
    int deleteFile(QObject *receiver, const char *slot, int fileId, int courseType, int courseId);
    int updateFile(QObject *receiver, const char *slot, int fileId, QString nodeUuid, int order, QString name,
                   int courseType, int courseId);
    int orderFile(QObject *receiver, const char *slot, int fileId, QString courseUuid, int order, int courseType,
                  int parentCourseId);
    int moveFile(QObject *receiver, const char *slot, int fileId, QString targetUuid, int order, QString fileName,
                 int courseType, int targetId);
    int copyFile(QObject *receiver, const char *slot, int fileId, QString targetUuid, int order, QString fileName,
                 int courseType, int targetId);
    int getStudentHlsFiles(QObject *receiver, const char *slot, int hlsId);
    int deleteStudentHlsFile(QObject *receiver, const char *slot, int copyId);

public Q_SLOTS:
    // GUI thread. isMessage with a non-empty errMsg: the error is shown in a box and the
    // receiver hears nothing. Otherwise the receiver's slot gets (result, errMsg), unless the
    // receiver is gone.
    void slot_callBack(int id, QString result, QString errMsg, bool isMessage = true);
    void slot_errMsg(QString errMsg);

protected:
    // What a request task runs: the request with the reply place; false with the error text.
    // Whatever it throws ends the request as a failure with a text; it is never lost.
    using Work = std::function<bool(std::string *reply, std::string *error)>;
    enum class Failure { Slot, Box };

    // Registers receiver and slot and runs work on the global pool; every operation above is
    // this with its own request. Open to subclasses for requests of their own.
    int dispatch(QObject *receiver, const char *slot, Failure failure, Work work);

private:
    void runTask(int id, Failure failure, const Work &work);

    mutable std::mutex mutex_;
    QMap<int, PendingRequest> requests_;
    int counter_ = 0;

    // Requests still running; the destructor waits for them, so no task posts to a dead
    // dispatcher.
    std::mutex runningMutex_;
    std::condition_variable runningCond_;
    int running_ = 0;
};
