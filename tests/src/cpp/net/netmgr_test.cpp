// The request dispatcher against the stand-in course service: the catalogue is edited through
// NetMgr with each reply arriving in the named slot of a test receiver on the GUI thread, the
// box cases go through the prompt interface, and receivers that are gone are skipped.

#include "cataloguefixture.h"
#include "keptnode.h"
#include "netfixturefile.h"

#include "data/coursetree.h"
#include "net/interface/addfiledata.h"
#include "net/netmgr.h"
#include "data/videodata.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFuture>
#include <QObject>
#include <QThread>
#include <QtConcurrent/QtConcurrentRun>

#include <atomic>
#include <new>
#include <set>

namespace cat = kx::proto::catalogue;
using kxtest::CatalogueTest;
using kxtest::ServiceReply;

namespace {

QString q(const char *text)
{
    return QString::fromUtf8(text);
}

struct Delivery {
    QString slot;
    QString result;
    QString errMsg;
    bool onGuiThread = false;
    kx2::LeftTreeData *tree = nullptr; // the account's tree when the slot ran
};

} // namespace

// A window's stand-in: reply slots under the names the forms use.
class Receiver : public QObject {
    Q_OBJECT

public:
    std::vector<Delivery> deliveries;

public Q_SLOTS:
    void slot_callBack(QString result, QString errMsg) { record("slot_callBack", result, errMsg); }
    void slot_deleteCallBack(const QString &result, const QString &errMsg)
    {
        record("slot_deleteCallBack", result, errMsg);
    }
    void slot_fileCallBack(QString result, QString errMsg) { record("slot_fileCallBack", result, errMsg); }
    void slot_queryCourseDetailCallBack(QString result, QString errMsg)
    {
        record("slot_queryCourseDetailCallBack", result, errMsg);
    }
    void slot_moveCallBack(QString result, QString errMsg) { record("slot_moveCallBack", result, errMsg); }
    void slot_orderFileCallBack(QString result, QString errMsg) { record("slot_orderFileCallBack", result, errMsg); }
    void slot_updateCallBack(QString result, QString errMsg) { record("slot_updateCallBack", result, errMsg); }
    void slot_checkNumberCallBack(QString result, QString errMsg)
    {
        record("slot_checkNumberCallBack", result, errMsg);
    }

private:
    void record(const char *slot, const QString &result, const QString &errMsg)
    {
        Delivery d;
        d.slot = slot;
        d.result = result;
        d.errMsg = errMsg;
        d.onGuiThread = QThread::currentThread() == QCoreApplication::instance()->thread();
        d.tree = kx2::DataMgr::instance()->account()->treeData();
        deliveries.push_back(d);
    }
};

namespace {

// A dispatcher with one request of its own that throws, as a request that meets a fault of a
// library would.
class ThrowingNetMgr : public NetMgr {
public:
    enum class Throw { JsonLimit, OutOfMemory, NonStandard };

    int throwing(QObject *receiver, const char *slot, Throw kind, bool box = false)
    {
        return dispatch(receiver, slot, box ? Failure::Box : Failure::Slot,
                        [kind](std::string *reply, std::string *) -> bool {
                            *reply = "{\"half\":"; // half-written when the fault came
                            switch (kind) {
                            case Throw::JsonLimit:
                                throw Json::RuntimeError("Exceeded stackLimit in readValue().");
                            case Throw::OutOfMemory:
                                throw std::bad_alloc();
                            case Throw::NonStandard:
                                throw 42;
                            }
                            return true;
                        });
    }
};

class NetMgrTest : public CatalogueTest {
protected:
    // Runs the event loop until done() holds; a guard of 15 s keeps a broken build from
    // hanging the run, it is not a measured time.
    template <typename Done>
    bool spinUntil(Done done)
    {
        QElapsedTimer guard;
        guard.start();
        while (!done()) {
            if (guard.elapsed() > 15000)
                return false;
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
            QThread::yieldCurrentThread();
        }
        return true;
    }

    // One request through the dispatcher, answered: the receiver's single new delivery.
    template <typename Start>
    Delivery roundTrip(Receiver &receiver, Start start)
    {
        const size_t before = receiver.deliveries.size();
        start();
        EXPECT_TRUE(spinUntil([&] { return receiver.deliveries.size() > before; }));
        EXPECT_EQ(receiver.deliveries.size(), before + 1);
        return receiver.deliveries.empty() ? Delivery() : receiver.deliveries.back();
    }

    // Waits until the dispatcher has delivered id (its registration is then gone).
    bool waitDelivered(NetMgr *mgr, int id)
    {
        return spinUntil([&] { return mgr->pendingRequest(id).slotName.isEmpty(); });
    }

    NetMgr *mgr() { return NetMgr::instance(); }
};

TEST_F(NetMgrTest, CatalogueIsEditedThroughTheDispatcher)
{
    Receiver r;
    auto ok = [](const Delivery &d, const char *slot) {
        EXPECT_EQ(d.slot, slot);
        EXPECT_TRUE(d.errMsg.isEmpty()) << d.errMsg.toStdString();
        EXPECT_TRUE(d.onGuiThread);
    };

    // Create a category, a course in it, a chapter and a part.
    ok(roundTrip(r, [&] { mgr()->addCourseData(&r, "slot_callBack", "cat-a", "0", 6, 0, "", 1, q("分类甲")); }),
       "slot_callBack");
    ok(roundTrip(r, [&] { mgr()->addCourseData(&r, "slot_callBack", "cat-b", "0", 6, 0, "", 2, q("分类乙")); }),
       "slot_callBack");
    ok(roundTrip(r,
                 [&] { mgr()->addCourseData(&r, "slot_callBack", "c-new", "cat-a", 8, 1, q("描述"), 4, q("新课程")); }),
       "slot_callBack");
    ok(roundTrip(r, [&] { mgr()->addCourseData(&r, "slot_callBack", "ch-new", "c-new", 9, 1, "", 1, q("章一")); }),
       "slot_callBack");
    ok(roundTrip(r, [&] { mgr()->addCourseData(&r, "slot_callBack", "ch-two", "c-new", 9, 1, "", 2, q("章二")); }),
       "slot_callBack");
    ok(roundTrip(r, [&] { mgr()->addCourseData(&r, "slot_callBack", "p-new", "ch-new", 10, 1, "", 1, q("节一")); }),
       "slot_callBack");
    EXPECT_EQ(lastBody(cat::kPathAddCourse)[cat::kNodeOrder], 999);

    // List: the tree is in the account record when the slot runs.
    Delivery listed = roundTrip(r, [&] { mgr()->queryCourse(&r, "slot_callBack", account()->accountId()); });
    ok(listed, "slot_callBack");
    ASSERT_NE(listed.tree, nullptr);
    ASSERT_TRUE(listed.tree->courseMap().contains("c-new"));
    kx2::CourseData *course = listed.tree->courseMap().value("c-new");
    EXPECT_EQ(course->parentUuid, "cat-a");
    EXPECT_EQ(course->order, 4);
    EXPECT_EQ(listed.tree->rootMap().size(), 3);

    Delivery detail = roundTrip(r, [&] {
        mgr()->queryCourseDetail(&r, "slot_queryCourseDetailCallBack", course->uuid, course->courseType, course->id);
    });
    ok(detail, "slot_queryCourseDetailCallBack");
    course->parseDetail(detail.result);
    ASSERT_EQ(course->chapters.size(), 2);
    // Shown 1 (service 999) iterates before shown 2 (service 998).
    EXPECT_EQ(course->chapters.first()->name, q("章一"));
    kx2::ChapterData *chapter = course->chapters.value(1);
    ASSERT_NE(chapter, nullptr);
    ASSERT_EQ(chapter->parts.size(), 1);
    kx2::PartData *part = chapter->parts.first();
    EXPECT_EQ(part->path, q("新课程/章一/节一"));

    // Rename and re-order the chapter (shown 5: the service keeps 995), move the course under
    // the other category (the tree's paste).
    ok(roundTrip(r,
                 [&] {
                     mgr()->updateCourseData(&r, "slot_callBack", 9, chapter->id, chapter->parentUuid, "", 5,
                                             q("第一章"));
                 }),
       "slot_callBack");
    EXPECT_EQ(catalogue->node("ch-new")->name, "第一章");
    EXPECT_EQ(catalogue->node("ch-new")->order, 995);
    ok(roundTrip(r,
                 [&] {
                     mgr()->updateCourseData(&r, "slot_noSuchSlot", 8, course->id, "cat-b", course->description,
                                             course->order, course->name);
                     mgr()->updateCourseData(&r, "slot_callBack", 8, course->id, "cat-b", course->description,
                                             course->order, course->name);
                 }),
       "slot_callBack");
    EXPECT_TRUE(spinUntil([&] { return catalogue->node("c-new")->parentUuid == "cat-b"; }));

    detail = roundTrip(r, [&] { mgr()->queryCourseDetail(&r, "slot_queryCourseDetailCallBack", "c-new", 1, 0); });
    course->parseDetail(detail.result);
    chapter = course->chapters.value(5);
    ASSERT_NE(chapter, nullptr);
    EXPECT_EQ(chapter->name, q("第一章"));
    EXPECT_EQ(course->chapters.first()->name, q("章二"));
    part = chapter->parts.first();

    // Register a file on the part (the job posts this directly), list it, rename, re-order,
    // move it to the chapter, check the course's file count, delete it.
    kx2::VideoData local;
    local.uuid = "f-new";
    local.fileName = q("课时.mp4");
    local.courseId = part->uuid;
    local.storedName = "1001-f-new.kx";
    local.sequence = 1;
    local.uploadSize = 4096;
    std::string reply;
    AddFileData add;
    ASSERT_TRUE(add.request(&local, false, &reply)) << add.errorText;

    Delivery files = roundTrip(r, [&] { mgr()->queryCourseFiles(&r, "slot_fileCallBack", part->uuid, 1, part->id); });
    ok(files, "slot_fileCallBack");
    part->parseVideoList(files.result);
    ASSERT_EQ(part->files.size(), 1);
    kx2::VideoData *file = part->files.first();
    EXPECT_EQ(file->sequence, 1);

    ok(roundTrip(r,
                 [&] {
                     mgr()->updateFile(&r, "slot_updateCallBack", file->recordId, file->courseId, file->sequence,
                                       q("改名.mp4"), 1, course->id);
                 }),
       "slot_updateCallBack");
    ok(roundTrip(
           r, [&] { mgr()->orderFile(&r, "slot_orderFileCallBack", file->recordId, course->uuid, 10, 1, course->id); }),
       "slot_orderFileCallBack");
    EXPECT_EQ(catalogue->file(file->recordId)->name, "改名.mp4");
    EXPECT_EQ(catalogue->file(file->recordId)->order, 990);
    ok(roundTrip(r,
                 [&] {
                     mgr()->moveFile(&r, "slot_moveCallBack", file->recordId, chapter->uuid, file->sequence,
                                     file->fileName, 1, chapter->id);
                 }),
       "slot_moveCallBack");
    EXPECT_EQ(catalogue->file(file->recordId)->nodeUuid, chapter->uuid.toStdString());

    Delivery count = roundTrip(r, [&] { mgr()->checkCourseFileNumber(&r, "slot_checkNumberCallBack", course->id); });
    ok(count, "slot_checkNumberCallBack");
    EXPECT_EQ(json(count.result.toStdString())["file_num"], 1);

    Delivery deleted =
        roundTrip(r, [&] { mgr()->deleteFile(&r, "slot_deleteCallBack", file->recordId, 1, course->id); });
    ok(deleted, "slot_deleteCallBack");
    EXPECT_TRUE(json(deleted.result.toStdString()).isMember(cat::kUsedSpace));
    EXPECT_FALSE(catalogue->file(file->recordId));

    // Delete the part, then the whole course.
    ok(roundTrip(r, [&] { mgr()->deleteCourseData(&r, "slot_deleteCallBack", part->uuid); }), "slot_deleteCallBack");
    EXPECT_FALSE(catalogue->node("p-new"));
    ok(roundTrip(r, [&] { mgr()->deleteCourseData(&r, "slot_deleteCallBack", course->uuid); }), "slot_deleteCallBack");
    EXPECT_FALSE(catalogue->node("ch-new"));
    listed = roundTrip(r, [&] { mgr()->queryCourse(&r, "slot_callBack", account()->accountId()); });
    EXPECT_FALSE(listed.tree->courseMap().contains("c-new"));
    EXPECT_TRUE(prompts().empty());
    EXPECT_EQ(state->badSignatures(), 0) << state->lastSignatureError();
}

TEST_F(NetMgrTest, CourseTypeChoosesTheSlicedRequests)
{
    Receiver r;
    // Type 3: the sliced detail with the course id, even with an empty uuid.
    Delivery d =
        roundTrip(r, [&] { mgr()->queryCourseDetail(&r, "slot_queryCourseDetailCallBack", "", 3, kSlicedCourseId); });
    EXPECT_TRUE(d.errMsg.isEmpty()) << d.errMsg.toStdString();
    EXPECT_EQ(service.requestCount(cat::kPathKxsCourseDetail), 1u);
    EXPECT_EQ(service.requestCount(cat::kPathQueryCourseDetail), 0u);
    // Kept to the end of the process, so what the parsers hang below stays reachable.
    auto &sliced = *kxtest::keptNode(new kx2::CourseData);
    sliced.fromJson(json(R"({"node_kind":8,"id":50,"name":"切片课程","uuid":"sliced-1","course_type":3})"));
    sliced.parseKxsDetail(d.result);
    ASSERT_EQ(sliced.chapters.size(), 1);
    EXPECT_EQ(sliced.chapters.first()->order, 2);

    d = roundTrip(r, [&] { mgr()->queryCourseFiles(&r, "slot_fileCallBack", "ignored", 3, kSlicedCourseId); });
    auto &chapter = *kxtest::keptNode(new kx2::ChapterData);
    chapter.parseVideoList(d.result);
    ASSERT_EQ(chapter.files.size(), 1);
    EXPECT_EQ(chapter.files.first()->fileName, q("切片课.mp4"));
    EXPECT_EQ(chapter.files.first()->hlsId, kHlsId);

    // Any other type: the ordinary classes with the uuid.
    roundTrip(r, [&] { mgr()->queryCourseDetail(&r, "slot_queryCourseDetailCallBack", "course-1", 1, 999); });
    EXPECT_EQ(lastBody(cat::kPathQueryCourseDetail)[cat::kNodeUuidRef], "course-1");

    // The copy is always the sliced request, also for an ordinary course.
    d = roundTrip(
        r, [&] { mgr()->copyFile(&r, "slot_moveCallBack", kFileId, "part-1", 999, q("第一课.mp4"), 1, kPartId); });
    EXPECT_TRUE(d.errMsg.isEmpty()) << d.errMsg.toStdString();
    EXPECT_EQ(styled(ownMembers(lastBody(cat::kPathKxsCopyFile))),
              styled(json(R"({"uid":1001,"file_id":70,"to_cid":40})")));

    // Sliced move, rename, order, delete; per-student copies.
    roundTrip(r, [&] { mgr()->moveFile(&r, "slot_moveCallBack", kSlicedFileId, "", 1, "", 3, kSlicedCourseId); });
    EXPECT_EQ(lastBody(cat::kPathKxsMoveFile)[cat::kKxsMoveTarget], kSlicedCourseId);
    roundTrip(r, [&] {
        mgr()->updateFile(&r, "slot_updateCallBack", kSlicedFileId, "sliced-1", 7, q("切片改名"), 3, kSlicedCourseId);
    });
    EXPECT_EQ(catalogue->file(kSlicedFileId)->name, "切片改名");
    EXPECT_EQ(catalogue->file(kSlicedFileId)->order, 993);
    roundTrip(r, [&] { mgr()->orderFile(&r, "slot_orderFileCallBack", kSlicedFileId, "", 4, 3, kSlicedCourseId); });
    EXPECT_EQ(catalogue->file(kSlicedFileId)->order, 996);
    EXPECT_EQ(service.requestCount(cat::kPathOrderFile), 0u);

    catalogue->addStudentCopy(kHlsId, 7, "张三");
    catalogue->addStudentCopy(kHlsId, 8, "李四");
    d = roundTrip(r, [&] { mgr()->getStudentHlsFiles(&r, "slot_fileCallBack", kHlsId); });
    QMap<int, kx2::VideoData *> copies;
    kx2::parseStudentHlsVideoList(d.result, copies);
    ASSERT_EQ(copies.size(), 2);
    const int copyId = copies.value(8)->recordId;
    qDeleteAll(copies);
    d = roundTrip(r, [&] { mgr()->deleteStudentHlsFile(&r, "slot_deleteCallBack", copyId); });
    EXPECT_TRUE(d.errMsg.isEmpty());
    EXPECT_EQ(catalogue->studentCopies().size(), 1u);

    d = roundTrip(r, [&] { mgr()->deleteFile(&r, "slot_deleteCallBack", kSlicedFileId, 3, kSlicedCourseId); });
    EXPECT_TRUE(d.errMsg.isEmpty());
    EXPECT_EQ(service.requestCount(cat::kPathKxsDeleteFile), 1u);
    EXPECT_EQ(service.requestCount(cat::kPathDeleteFile), 0u);
    EXPECT_TRUE(prompts().empty());
}

TEST_F(NetMgrTest, FailuresGoToTheSlotOrToTheBoxAsTabled)
{
    Receiver r;
    NetMgr *m = mgr();

    // Box operations: the text is shown, the receiver hears nothing.
    struct BoxCase {
        const char *what;
        std::function<int()> start;
        const char *text;
    };
    const BoxCase boxes[] = {
        {"delete a missing file", [&] { return m->deleteFile(&r, "slot_deleteCallBack", 999999, 1, 0); }, "文件不存在"},
        {"rename a missing file",
         [&] { return m->updateFile(&r, "slot_updateCallBack", 999999, "x", 1, q("名"), 1, 0); }, "文件不存在"},
        {"order a missing sliced file", [&] { return m->orderFile(&r, "slot_orderFileCallBack", 999999, "", 1, 3, 0); },
         "文件不存在"},
    };
    for (const BoxCase &c : boxes) {
        SCOPED_TRACE(c.what);
        const size_t shown = prompts().size();
        const int id = c.start();
        ASSERT_TRUE(waitDelivered(m, id));
        ASSERT_EQ(prompts().size(), shown + 1);
        EXPECT_EQ(prompts().back().title, q("提示"));
        EXPECT_EQ(prompts().back().text, q(c.text));
        EXPECT_EQ(prompts().back().buttons, QStringList{q("确定")});
    }
    EXPECT_TRUE(r.deliveries.empty());

    // Slot operations: the receiver gets an empty reply and the text; no box.
    const size_t shown = prompts().size();
    Delivery d = roundTrip(r, [&] { m->deleteCourseData(&r, "slot_deleteCallBack", "no-such-node"); });
    EXPECT_EQ(d.slot, "slot_deleteCallBack");
    EXPECT_TRUE(d.result.isEmpty());
    EXPECT_EQ(d.errMsg, q("节点不存在"));
    d = roundTrip(r, [&] { m->moveFile(&r, "slot_moveCallBack", kFileId, "nowhere", 1, "", 1, 0); });
    EXPECT_EQ(d.errMsg, q("目标节点不存在"));
    EXPECT_EQ(prompts().size(), shown);

    // A reply that is not JSON is a failure with a text, never an empty success.
    service.queueReply(cat::kPathQueryCourseFiles, ServiceReply::enciphered(Json::Value("<html>oops")));
    d = roundTrip(r, [&] { m->queryCourseFiles(&r, "slot_fileCallBack", "chapter-1", 1, kChapterId); });
    EXPECT_EQ(d.errMsg, q(kx::proto::kUnreadableReplyMessage));
    service.queueReply(cat::kPathDeleteFile, ServiceReply::enciphered(Json::Value("<html>oops")));
    const int id = m->deleteFile(&r, "slot_deleteCallBack", kFileId, 1, kCourseId);
    ASSERT_TRUE(waitDelivered(m, id));
    ASSERT_EQ(prompts().size(), shown + 1);
    EXPECT_EQ(prompts().back().text, q(kx::proto::kUnreadableReplyMessage));

    // Transport failure of a box operation: the transport's own text in the box.
    service.queueReply(cat::kPathOrderFile, ServiceReply::httpError(502));
    const int order = m->orderFile(&r, "slot_orderFileCallBack", kFileId, "course-1", 1, 1, kCourseId);
    ASSERT_TRUE(waitDelivered(m, order));
    ASSERT_EQ(prompts().size(), shown + 2);
    EXPECT_FALSE(prompts().back().text.isEmpty());
    EXPECT_EQ(r.deliveries.size(), 3u);
}

TEST_F(NetMgrTest, GoneReceiversAreLeftOut)
{
    NetMgr *m = mgr();
    auto *gone = new Receiver;
    const int first = m->queryCourse(gone, "slot_callBack", account()->accountId());
    const int second = m->deleteCourseData(gone, "slot_deleteCallBack", "no-such-node");
    delete gone; // closed before either reply could arrive: the GUI thread has not run since
    ASSERT_TRUE(waitDelivered(m, first));
    ASSERT_TRUE(waitDelivered(m, second));

    // The dispatcher still serves others afterwards.
    Receiver r;
    Delivery d = roundTrip(r, [&] { m->checkCourseFileNumber(&r, "slot_checkNumberCallBack", kCourseId); });
    EXPECT_TRUE(d.errMsg.isEmpty());
    EXPECT_TRUE(prompts().empty());
}

TEST_F(NetMgrTest, IdsCountUpAndRepliesAreAnsweredSeparately)
{
    NetMgr own;
    Receiver r;
    const int a = own.checkCourseFileNumber(&r, "slot_checkNumberCallBack", kCourseId);
    const int b = own.queryCourseFiles(&r, "slot_checkNumberCallBack", "chapter-1", 1, kChapterId);
    EXPECT_EQ(a, 1);
    EXPECT_EQ(b, 2);
    EXPECT_EQ(own.pendingRequest(a).slotName, "slot_checkNumberCallBack");
    EXPECT_EQ(own.pendingRequest(a).receiver.data(), &r);
    ASSERT_TRUE(spinUntil([&] { return r.deliveries.size() == 2; }));
    EXPECT_TRUE(own.pendingRequest(a).receiver.isNull());
    EXPECT_TRUE(own.pendingRequest(12345).slotName.isEmpty());
    std::set<bool> kinds;
    for (const Delivery &d : r.deliveries)
        kinds.insert(json(d.result.toStdString()).isMember(cat::kFileList));
    EXPECT_EQ(kinds, (std::set<bool>{false, true}));

    // A version check after the first accepted one asks the service again (a release may
    // have come out since) and answers with an empty reply text.
    const int checks = state->versionChecks();
    Delivery v = roundTrip(r, [&] { own.versionCheck(&r, "slot_callBack"); });
    EXPECT_TRUE(v.result.isEmpty());
    EXPECT_TRUE(v.errMsg.isEmpty());
    EXPECT_EQ(state->versionChecks(), checks + 1);
}

TEST_F(NetMgrTest, AnOperationStartedOnAPoolThreadAnswersOnTheGuiThread)
{
    // The course dialog's cover upload saves the course from a pool thread.
    Receiver r;
    Delivery d = roundTrip(r, [&] {
        QtConcurrent::run([this, &r] {
            mgr()->updateCourseData(&r, "slot_callBack", 8, kCourseId, "root-1", q("封面已换"), 2, q("普通课程"));
        });
    });
    EXPECT_TRUE(d.errMsg.isEmpty()) << d.errMsg.toStdString();
    EXPECT_TRUE(d.onGuiThread);
    EXPECT_EQ(catalogue->node("course-1")->description, "封面已换");
}

TEST_F(NetMgrTest, RegistrationsFromPoolThreadsStayUnique)
{
    NetMgr own;
    Receiver r;
    constexpr int kPerThread = 200;
    std::vector<int> pool[4];
    QFuture<void> futures[4];
    for (int t = 0; t < 4; ++t)
        futures[t] = QtConcurrent::run([&own, &r, &pool, t] {
            for (int i = 0; i < kPerThread; ++i)
                pool[t].push_back(own.registerRequest(&r, "slot_callBack"));
        });
    std::vector<int> gui;
    for (int i = 0; i < kPerThread; ++i) {
        gui.push_back(own.registerRequest(&r, "slot_callBack"));
        own.pendingRequest(gui.back());
    }
    for (auto &f : futures)
        f.waitForFinished();
    std::set<int> all(gui.begin(), gui.end());
    for (const auto &ids : pool)
        all.insert(ids.begin(), ids.end());
    EXPECT_EQ(all.size(), size_t(5 * kPerThread));
    EXPECT_EQ(*all.begin(), 1);
    EXPECT_EQ(*all.rbegin(), 5 * kPerThread);
    for (int id : all)
        EXPECT_EQ(own.pendingRequest(id).slotName, "slot_callBack");
}

TEST_F(NetMgrTest, ARequestThatThrowsEndsAsAFailureInItsSlot)
{
    Receiver r;
    {
        ThrowingNetMgr own;
        for (auto kind : {ThrowingNetMgr::Throw::JsonLimit, ThrowingNetMgr::Throw::OutOfMemory,
                          ThrowingNetMgr::Throw::NonStandard}) {
            SCOPED_TRACE(int(kind));
            int id = 0;
            Delivery d = roundTrip(r, [&] { id = own.throwing(&r, "slot_callBack", kind); });
            EXPECT_EQ(d.slot, "slot_callBack");
            EXPECT_EQ(d.errMsg.toStdString(), kx::proto::kUnreadableReplyMessage);
            EXPECT_TRUE(d.result.isEmpty()) << d.result.toStdString();
            EXPECT_TRUE(own.pendingRequest(id).slotName.isEmpty());
        }

        // A box operation that throws shows its text like any other failure.
        const size_t shown = prompts().size();
        const int id = own.throwing(&r, "slot_deleteCallBack", ThrowingNetMgr::Throw::JsonLimit, true);
        ASSERT_TRUE(waitDelivered(&own, id));
        ASSERT_EQ(prompts().size(), shown + 1);
        EXPECT_EQ(prompts().back().text.toStdString(), kx::proto::kUnreadableReplyMessage);
    }
    // Leaving the block ran ~NetMgr: it returned, so every task counted itself out.
    EXPECT_EQ(r.deliveries.size(), 3u);
}

TEST_F(NetMgrTest, DeeplyNestedReplyIsAnsweredAsUnreadable)
{
    Receiver r;
    NetMgr own;
    service.queueReply(cat::kPathQueryCourse, ServiceReply::notJson(kxtest::netFixture("deep_nesting_reply.json")));
    Delivery d = roundTrip(r, [&] { own.queryCourse(&r, "slot_callBack", account()->accountId()); });
    EXPECT_EQ(d.errMsg.toStdString(), kx::proto::kUnreadableReplyMessage);
    EXPECT_TRUE(d.result.isEmpty());

    // The dispatcher and the service go on as before.
    Delivery next = roundTrip(r, [&] { own.checkCourseFileNumber(&r, "slot_checkNumberCallBack", kCourseId); });
    EXPECT_TRUE(next.errMsg.isEmpty()) << next.errMsg.toStdString();
}

} // namespace

#include "netmgr_test.moc"
