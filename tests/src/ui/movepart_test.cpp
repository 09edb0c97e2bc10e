// The move and copy dialog and the part dialog against the stand-in course service with its
// catalogue: the account's tree is read from the service as the catalogue panel and the course
// pages read it, the dialogs' requests are real round trips, prompts are answered and recorded.
#include "cataloguefixture.h"
#include "ui_test_support.h"

#include "ui/others/addpartform.h"
#include "ui/others/movevideoform.h"

#include "data/accountinfo.h"
#include "data/coursetree.h"
#include "data/datamgr.h"
#include "data/videodata.h"
#include "wire/cataloguenames.h"
#include "net/interface/querycourse.h"
#include "net/interface/querycoursedetaildata.h"
#include "net/kxs_api/kxs_querycoursedetaildata.h"
#include "uploadVideo/addvideomgr.h"

#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTest>

#include <memory>

namespace {

namespace cat = kx::proto::catalogue;
using kxtest::CourseCatalogue;
using kxtest::ServiceReply;

// Polls the condition while running the event loop, so queued replies and signals are delivered
// during the wait. It gives up after 20000 ms and returns false, which is why every caller wraps
// it in an assertion.
template <class Pred>
bool waitUntil(Pred pred)
{
    return QTest::qWaitFor(pred, 20000);
}

// The fixture adds nodes to the base catalogue, so course-1 has two chapters and chapter-1 has two
// parts. It also adds a second sliced course with one chapter and a second ordinary course. It
// then reads the tree and both courses' details as the application would, so the dialogs see
// realistic data.
class DialogsTest : public kxtest::CatalogueTest {
protected:
    // These identifiers are given to the seeded nodes, so tests can compare them with the numeric
    // fields of request bodies. Example: a copy into sliced2-ch must send 61.
    static constexpr int kChapter2Id = 31;
    static constexpr int kPart2Id = 41;
    static constexpr int kPart3Id = 42;
    static constexpr int kSliced2Id = 51;
    static constexpr int kSliced2ChapterId = 61;
    static constexpr int kOrdinary2Id = 21;

    // A GUI application must exist before the base fixture or any widget is built. The prompt
    // script must be installed before any dialog can show a message box, so prompts are answered
    // and recorded instead of blocking.
    void SetUp() override
    {
        kxtest::ensureGuiApplication();
        CatalogueTest::SetUp();
        // An assertion that fails inside the base SetUp only ends that call, so the result is
        // checked here before seeding on top of a broken fixture.
        if (HasFatalFailure())
            return;
        promptScript.install();
        // A short alias for the static node factory, used to keep the seeding lines readable.
        const auto node = &CourseCatalogue::makeNode;
        catalogue->addNode(node(9, kChapter2Id, "chapter-2", "第二章", "course-1", 998, 1));
        catalogue->addNode(node(10, kPart2Id, "part-2", "第二节", "chapter-1", 998, 1));
        catalogue->addNode(node(10, kPart3Id, "part-3", "第三节", "chapter-2", 999, 1));
        catalogue->addNode(node(8, kSliced2Id, "sliced-2", "切片课程二", "root-1", 4, 3));
        catalogue->addNode(node(9, kSliced2ChapterId, "sliced2-ch", "切片章二", "sliced-2", 999, 3));
        catalogue->addNode(node(8, kOrdinary2Id, "course-2", "普通课程二", "root-1", 5, 1));
        // The tree is read after all nodes are added, so it contains them. The details are read
        // after the tree, because loadDetail finds its course through the tree.
        ASSERT_TRUE(loadTree());
        ASSERT_TRUE(loadDetail("course-1"));
        ASSERT_TRUE(loadDetail("sliced-1"));
        // Setup's own queries are dropped here, so moves() and every requestCount in a test count
        // only what the test caused.
        service.clearRequests();
    }

    // The part dialog is a process-wide instance that outlives the test, so it is hidden here to
    // stop it staying open into the next test.
    void TearDown() override
    {
        for (QWidget *w : {static_cast<QWidget *>(AddPartForm::instance())})
            w->hide();
        // The move dialog is destroyed while the prompt script is still installed, in case closing
        // it shows a prompt, and before the base fixture tears down the service.
        dialog.reset();
        kxtest::PromptScript::uninstall();
        CatalogueTest::TearDown();
    }

    // The course list into the account's tree, as the catalogue panel's reload does.
    bool loadTree()
    {
        // The request fills the reply string. processEvents then runs whatever the reply queued,
        // and the result is judged only by whether the account now has a tree. A course with no
        // chapters makes loadDetail fail, but an empty tree object still passes here.
        QueryCourse q;
        std::string reply;
        if (!q.request(account()->accountId(), &reply))
            return false;
        QCoreApplication::processEvents();
        return account()->treeData() != nullptr;
    }

    // A course's chapters and parts, as its page reads them.
    bool loadDetail(const QString &uuid)
    {
        // loadDetail returns false when the course is not in the tree.
        kx2::CourseData *c = course(uuid);
        if (!c)
            return false;
        std::string reply;
        // Sliced courses (course type 3, as sliced-2 is seeded) are asked for by numeric course id
        // and parsed with the sliced parser. All other courses are asked for by uuid. Success
        // means at least one chapter was parsed, so a course that came back with none counts as a
        // failure.
        if (c->courseType == 3) {
            KXS_QueryCourseDetailData q;
            if (!q.request(c->courseId(), &reply))
                return false;
            c->parseKxsDetail(QString::fromStdString(reply));
        } else {
            QueryCourseDetailData q;
            if (!q.request(c->uuid, &reply))
                return false;
            c->parseDetail(QString::fromStdString(reply));
        }
        return !c->chapters.isEmpty();
    }

    // The account is read from the data manager on each call, so a test sees whichever account
    // object is current.
    AccountInfo *account() const { return kx2::DataMgr::instance()->account(); }

    // This returns null when no tree has been loaded or the uuid is not in the course map.
    kx2::CourseData *course(const QString &uuid) const
    {
        kx2::LeftTreeData *tree = account()->treeData();
        return tree ? tree->courseMap().value(uuid) : nullptr;
    }
    // Precondition: the course must be in the tree, because its pointer is used without a check. A
    // missing chapter uuid yields null.
    kx2::ChapterData *chapter(const char *courseUuid, const char *uuid) const
    {
        for (kx2::ChapterData *c : course(QString::fromLatin1(courseUuid))->chapters)
            if (c->uuid == QLatin1String(uuid))
                return c;
        return nullptr;
    }
    // Only chapters of course-1 are searched. A missing chapter makes chapter() return null, which
    // is then dereferenced, so callers must pass a chapter that exists.
    kx2::PartData *part(const char *chapterUuid, const char *uuid) const
    {
        for (kx2::PartData *p : chapter("course-1", chapterUuid)->parts)
            if (p->uuid == QLatin1String(uuid))
                return p;
        return nullptr;
    }

    // A file of the catalogue, listed under the node with that identifier.
    std::unique_ptr<kx2::VideoData> file(int recordId, const char *nodeUuid, const char *name)
    {
        // The returned object is what the dialog receives. courseId holds the uuid of whatever
        // node the file sits under, which may be a chapter or a part. recordId is the id the
        // dialog later sends as the file id.
        auto f = std::make_unique<kx2::VideoData>();
        f->recordId = recordId;
        f->courseId = QString::fromLatin1(nodeUuid);
        f->fileName = QString::fromUtf8(name);
        return f;
    }

    // This adds a real file to the catalogue under the node and returns the id the catalogue gave
    // it. Tests pass that id as recordId so a move request can find the file. The file's uuid is
    // built from the node's uuid.
    int addFile(const char *nodeUuid, int hlsId = 0)
    {
        CourseCatalogue::File f;
        f.uuid = std::string("file-of-") + nodeUuid;
        f.nodeUuid = nodeUuid;
        f.name = "课.mp4";
        f.order = 3;
        f.size = 500;
        f.hlsId = hlsId;
        f.type = "video";
        return catalogue->addFile(f);
    }

    // These look up the dialog's widgets by object name and return null if the name is absent. The
    // dialog must already exist.
    QComboBox *combo(const char *name) const { return dialog->findChild<QComboBox *>(QString::fromLatin1(name)); }
    QPushButton *moveButton() const { return dialog->findChild<QPushButton *>(QStringLiteral("pushButton_move")); }

    // Item texts are collected in index order, so comparing with an expected list checks the order
    // as well as the entries.
    static QStringList texts(const QComboBox *box)
    {
        QStringList t;
        for (int i = 0; i < box->count(); ++i)
            t << box->itemText(i);
        return t;
    }

    // Three request paths count as a move: an ordinary move, a sliced move and a sliced copy. This
    // lets one helper wait for either dialog mode.
    size_t moves() const
    {
        return service.requestCount(cat::kPathMoveFile) + service.requestCount(cat::kPathKxsMoveFile)
               + service.requestCount(cat::kPathKxsCopyFile);
    }

    // Presses the button and waits until the dialog has handled the reply.
    void pressAndWait()
    {
        // The count alone can rise before the reply is handled. The dialog re-enables the button
        // only after handling the reply, so both conditions together mark the end. A failed
        // assertion here only returns from this helper, not from the test.
        const size_t before = moves();
        moveButton()->click();
        ASSERT_TRUE(waitUntil([&] { return moves() == before + 1 && moveButton()->isEnabled(); }));
    }

    // The fixture owns the dialog, so reassigning it in a test destroys the previous one and
    // TearDown destroys the last.
    std::unique_ptr<MoveVideoForm> dialog;
    kxtest::PromptScript promptScript;
    // This member is declared after promptScript, so the reference binds to an already constructed
    // record list.
    std::vector<kxtest::PromptScript::Shown> &shown = promptScript.shown;
};

TEST_F(DialogsTest, MoveBoxesOfAFileInACourseAChapterAndAPart)
{
    // Each case gives the node the dialog is opened from and the boxes it should show. The entry
    // at index 0 is the file's present place. Example: opened from part-1, the chapter box starts
    // with 第一章 and the part box starts with 第一节 and ends with 无节. Opened from the course, 无章 comes
    // first and the only part entry is 无节.
    const struct Case {
        const char *what;
        std::function<kx2::CourseDataBase *()> node;
        QStringList chapters, parts;
    } cases[] = {
        {"course", [this] { return course("course-1"); }, {"无章", "第一章", "第二章"}, {"无节"}},
        {"chapter",
         [this] { return chapter("course-1", "chapter-1"); },
         {"第一章", "第二章", "无章"},
         {"无节", "第一节", "第二节"}},
        {"part",
         [this] { return part("chapter-1", "part-1"); },
         {"第一章", "第二章", "无章"},
         {"第一节", "第二节", "无节"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh dialog is made for each case, so the state left by one case cannot leak into the
        // next.
        dialog = std::make_unique<MoveVideoForm>(MoveVideoForm::Move);
        // The file always names chapter-1, yet the boxes differ per case. They follow the node
        // given to setVideo, not the file's courseId.
        auto f = file(kFileId, "chapter-1", "第一课.mp4");
        dialog->setVideo(f.get(), c.node());
        EXPECT_TRUE(dialog->isVisible());
        EXPECT_EQ(dialog->windowTitle(), QStringLiteral("移动视频"));
        EXPECT_EQ(moveButton()->text(), QStringLiteral("移动"));
        EXPECT_EQ(dialog->size(), QSize(510, 210));
        // isVisibleTo is measured relative to the dialog, so the check does not depend on the
        // window being mapped. Move mode hides the course row.
        EXPECT_FALSE(dialog->findChild<QWidget *>("widget_course")->isVisibleTo(dialog.get()));
        EXPECT_EQ(texts(combo("comboBox_first")), c.chapters);
        EXPECT_EQ(texts(combo("comboBox_second")), c.parts);
        EXPECT_EQ(combo("comboBox_first")->currentIndex(), 0);
        EXPECT_EQ(combo("comboBox_second")->currentIndex(), 0);
        // The course box: the file's course, then the sliced courses.
        EXPECT_EQ(texts(combo("comboBox_course")), QStringList({"普通课程", "切片课程", "切片课程二"}));
        // Even when the dialog is opened from a chapter or a part, it reports the course the node
        // belongs to.
        EXPECT_EQ(dialog->courseUuid(), QStringLiteral("course-1"));
    }
}

TEST_F(DialogsTest, PressingWithoutAChangeOnlyHides)
{
    // Each start point leaves both boxes at index 0, which is where the file already is. So a
    // press has nothing to do.
    for (const char *where : {"course-1", "chapter-1", "part-1"}) {
        SCOPED_TRACE(where);
        dialog = std::make_unique<MoveVideoForm>(MoveVideoForm::Move);
        // The casts give all branches of the conditional one common pointer type.
        kx2::CourseDataBase *node = QLatin1String(where) == QLatin1String("course-1")
                                        ? static_cast<kx2::CourseDataBase *>(course("course-1"))
                                    : QLatin1String(where) == QLatin1String("chapter-1")
                                        ? static_cast<kx2::CourseDataBase *>(chapter("course-1", "chapter-1"))
                                        : part("chapter-1", "part-1");
        auto f = file(kFileId, where, "第一课.mp4");
        QSignalSpy moved(dialog.get(), &MoveVideoForm::sig_move);
        dialog->setVideo(f.get(), node);
        // The checks run straight after the click without waiting, so the hide happens
        // synchronously. No request or move signal is expected for an unchanged place.
        moveButton()->click();
        EXPECT_FALSE(dialog->isVisible());
        EXPECT_EQ(moves(), 0u);
        EXPECT_EQ(moved.count(), 0);
    }
}

TEST_F(DialogsTest, NoChapterMovesTheFileOfAPartToTheCourseItself)
{
    // A real catalogue file is used so the service can carry out the move and the test can read
    // back its new node.
    const int id = addFile("part-1");
    dialog = std::make_unique<MoveVideoForm>(MoveVideoForm::Move);
    auto f = file(id, "part-1", "课.mp4");
    QSignalSpy moved(dialog.get(), &MoveVideoForm::sig_move);
    QSignalSpy title(AddVideoMgr::instance(), &AddVideoMgr::sig_updateTitleData);
    dialog->setVideo(f.get(), part("chapter-1", "part-1"));
    // Choosing 无章 refills the part box with only 无节. That leaves the course itself as the target.
    combo("comboBox_first")->setCurrentIndex(combo("comboBox_first")->findText(QStringLiteral("无章")));
    EXPECT_EQ(texts(combo("comboBox_second")), QStringList({"无节"}));
    // The flag is cleared first, so its being set afterwards proves the successful move marked the
    // destination course for refresh.
    course("course-1")->setNeedsRefresh(false);
    pressAndWait();
    // The body names the destination node by uuid and the file by the id the catalogue assigned.
    EXPECT_EQ(lastBody(cat::kPathMoveFile)[cat::kNodeUuidRef].asString(), "course-1");
    EXPECT_EQ(lastBody(cat::kPathMoveFile)[cat::kFileId].asInt(), id);
    EXPECT_EQ(catalogue->file(id)->nodeUuid, "course-1");
    EXPECT_TRUE(course("course-1")->needsRefresh());
    EXPECT_EQ(moved.count(), 1);
    // The title-bar refresh signal fires once per handled reply, so the account figures are reread
    // after the move.
    EXPECT_EQ(title.count(), 1);
    EXPECT_FALSE(dialog->isVisible());
}

TEST_F(DialogsTest, AnotherChapterListsOnlyItsOwnParts)
{
    const int id = addFile("part-1");
    dialog = std::make_unique<MoveVideoForm>(MoveVideoForm::Move);
    auto f = file(id, "part-1", "课.mp4");
    dialog->setVideo(f.get(), part("chapter-1", "part-1"));
    // Choosing 第二章 lists only part-3, which SetUp seeded under chapter-2, after 无节. Neither of
    // chapter-1's parts appears.
    combo("comboBox_first")->setCurrentIndex(combo("comboBox_first")->findText(QStringLiteral("第二章")));
    EXPECT_EQ(texts(combo("comboBox_second")), QStringList({"无节", "第三节"}));
    // Index 1 is part-3.
    combo("comboBox_second")->setCurrentIndex(1);
    // The file lands in part-3, but it is the chapter that gets marked for refresh, which the
    // later check relies on.
    chapter("course-1", "chapter-2")->setNeedsRefresh(false);
    pressAndWait();
    EXPECT_EQ(catalogue->file(id)->nodeUuid, "part-3");
    EXPECT_TRUE(chapter("course-1", "chapter-2")->needsRefresh());
}

TEST_F(DialogsTest, CopyListsSlicedCoursesAndRefillsAfterTheDetailReply)
{
    // Copy mode changes the title and button text and shows the course row.
    dialog = std::make_unique<MoveVideoForm>(MoveVideoForm::Copy);
    EXPECT_EQ(dialog->windowTitle(), QStringLiteral("复制视频"));
    EXPECT_EQ(moveButton()->text(), QStringLiteral("复制"));
    auto f = file(kSlicedFileId, "sliced-ch", "切片课.mp4");
    f->hlsId = kHlsId;
    dialog->setVideo(f.get(), chapter("sliced-1", "sliced-ch"));
    EXPECT_TRUE(dialog->findChild<QWidget *>("widget_course")->isVisibleTo(dialog.get()));
    // Unlike the move case, the ordinary course is not listed. The file's own course comes first,
    // then the other sliced course.
    EXPECT_EQ(texts(combo("comboBox_course")), QStringList({"切片课程", "切片课程二"}));
    // The file's chapter comes first and 无章 last, mirroring the move dialog's ordering for a
    // chapter start.
    EXPECT_EQ(texts(combo("comboBox_first")), QStringList({"切片章", "无章"}));

    // Choosing a course locks the boxes until its detail reply is in.
    const size_t details = service.requestCount(cat::kPathKxsCourseDetail);
    // Index 1 is 切片课程二. Choosing it sends a detail request, and both boxes stay locked until the
    // reply arrives.
    combo("comboBox_course")->setCurrentIndex(1);
    EXPECT_TRUE(dialog->isBusy());
    EXPECT_FALSE(combo("comboBox_course")->isEnabled());
    EXPECT_FALSE(combo("comboBox_first")->isEnabled());
    ASSERT_TRUE(waitUntil([&] { return !dialog->isBusy(); }));
    EXPECT_EQ(service.requestCount(cat::kPathKxsCourseDetail), details + 1);
    EXPECT_TRUE(combo("comboBox_first")->isEnabled());
    // Once the detail has been read, the chosen course moves to the front of the course box. The
    // chapter box then starts with 无章, because the file has no chapter in that course.
    EXPECT_EQ(texts(combo("comboBox_course")), QStringList({"切片课程二", "切片课程"}));
    EXPECT_EQ(texts(combo("comboBox_first")), QStringList({"无章", "切片章二"}));
    EXPECT_EQ(texts(combo("comboBox_second")), QStringList({"无节"}));

    // Index 1 is sliced2-ch.
    combo("comboBox_first")->setCurrentIndex(1);
    const size_t before = catalogue->files().size();
    pressAndWait();
    // The copy target is the chapter's numeric id (61), not its uuid. The file count grows by one
    // because a copy leaves the original in place.
    EXPECT_EQ(lastBody(cat::kPathKxsCopyFile)[cat::kKxsCopyTarget].asInt(), kSliced2ChapterId);
    EXPECT_EQ(lastBody(cat::kPathKxsCopyFile)[cat::kFileId].asInt(), kSlicedFileId);
    EXPECT_EQ(catalogue->files().size(), before + 1);
    EXPECT_FALSE(dialog->isVisible());
}

TEST_F(DialogsTest, FailedCopyDetailLeavesTheChosenCourseAsTarget)
{
    dialog = std::make_unique<MoveVideoForm>(MoveVideoForm::Copy);
    auto f = file(kSlicedFileId, "sliced-ch", "切片课.mp4");
    dialog->setVideo(f.get(), chapter("sliced-1", "sliced-ch"));
    // The queued error is used for the next detail request only, which is the one the course
    // choice triggers.
    service.queueReply(cat::kPathKxsCourseDetail, ServiceReply::error(-6, "详情失败"));
    combo("comboBox_course")->setCurrentIndex(1);
    ASSERT_TRUE(waitUntil([&] { return !dialog->isBusy(); }));
    ASSERT_FALSE(shown.empty());
    EXPECT_TRUE(combo("comboBox_course")->isEnabled());
    // After the failure, the course box is usable again and the chapter box is left empty.
    EXPECT_EQ(combo("comboBox_first")->count(), 0);
    pressAndWait();
    // With no chapter to choose, the target is the chosen course's own id (51).
    EXPECT_EQ(lastBody(cat::kPathKxsCopyFile)[cat::kKxsCopyTarget].asInt(), kSliced2Id);
}

TEST_F(DialogsTest, ErrorRepliesKeepTheDialogOpenAndSetTheFreeSpace)
{
    const int id = addFile("chapter-1");
    dialog = std::make_unique<MoveVideoForm>(MoveVideoForm::Move);
    auto f = file(id, "chapter-1", "课.mp4");
    dialog->setVideo(f.get(), chapter("course-1", "chapter-1"));
    // Index 1 is 第二章, so this is a real change of place that will send a request.
    combo("comboBox_first")->setCurrentIndex(1); // 第二章
    QSignalSpy moved(dialog.get(), &MoveVideoForm::sig_move);
    QSignalSpy title(AddVideoMgr::instance(), &AddVideoMgr::sig_updateTitleData);

    ServiceReply refused = ServiceReply::error(-7, "移动失败");
    // The refusal carries a used-space figure that the dialog applies to the account even though
    // the move failed.
    refused.payload[cat::kUsedSpace] = Json::Int64(5000);
    service.queueReply(cat::kPathMoveFile, refused);
    // The free space is set to a value the reply cannot produce, so the later check proves it was
    // recomputed. Example: with a total of 10000 and a reserved storage quota of 1000, the reply's
    // 5000 leaves 4000.
    account()->setFreeSpace(1);
    pressAndWait();
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_TRUE(moveButton()->isEnabled());
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].text, QStringLiteral("移动失败"));
    EXPECT_EQ(account()->freeSpace(),
              account()->totalSpace() - account()->quota(AccountInfo::QuotaStorage).reserved - 5000);
    // The title refresh fires on a failed reply as well, but sig_move does not, and the file stays
    // in chapter-1.
    EXPECT_EQ(title.count(), 1);
    EXPECT_EQ(moved.count(), 0);
    EXPECT_EQ(catalogue->file(id)->nodeUuid, "chapter-1");

    // A reply that is not JSON only gives the button back.
    shown.clear();
    // The button is disabled by hand, so re-enabling can only come from the callback.
    moveButton()->setEnabled(false);
    // The callback is invoked by name with a reply that is not JSON. Such a reply only re-enables
    // the button: no prompt is shown and no title refresh is made.
    QMetaObject::invokeMethod(dialog.get(), "slot_moveCallBack",
                              Q_ARG(QString, QStringLiteral("<html>")), Q_ARG(QString, QStringLiteral("坏的回复")));
    EXPECT_TRUE(moveButton()->isEnabled());
    EXPECT_TRUE(shown.empty());
    EXPECT_EQ(title.count(), 1);

    // Pressed again, the move goes through.
    pressAndWait();
    EXPECT_EQ(catalogue->file(id)->nodeUuid, "chapter-2");
    EXPECT_EQ(moved.count(), 1);
    EXPECT_FALSE(dialog->isVisible());
}

TEST_F(DialogsTest, ReloadsWhileTheDialogIsOpenSendNothing)
{
    // The page's list went (its file with it).
    dialog = std::make_unique<MoveVideoForm>(MoveVideoForm::Move);
    auto f = file(kFileId, "chapter-1", "第一课.mp4");
    dialog->setVideo(f.get(), chapter("course-1", "chapter-1"));
    // Index 1 selects a different chapter, so a press would otherwise send a move.
    combo("comboBox_first")->setCurrentIndex(1);
    // The file object is destroyed before the press. The dialog then hides on the click and sends
    // nothing.
    f.reset();
    moveButton()->click();
    EXPECT_FALSE(dialog->isVisible());

    // The catalogue reloaded: the course is new and its chapters not read yet.
    f = file(kFileId, "chapter-1", "第一课.mp4");
    dialog->setVideo(f.get(), chapter("course-1", "chapter-1"));
    combo("comboBox_first")->setCurrentIndex(1);
    // The tree is reread after setVideo, so the nodes the dialog was given are no longer the
    // account's current ones.
    ASSERT_TRUE(loadTree());
    moveButton()->click();
    EXPECT_FALSE(dialog->isVisible());
    // A zero wait lets any queued request go out before the count is read, so a late send would
    // still be caught.
    QTest::qWait(0);
    EXPECT_EQ(moves(), 0u);
}

// ---------------------------------------------------------------------------------------------
// The part dialog

class PartDialogTest : public DialogsTest {
protected:
    // The part dialog is a single shared instance. These accessors look up its widgets by object
    // name.
    AddPartForm *form() const { return AddPartForm::instance(); }
    QLineEdit *nameEdit() const { return form()->findChild<QLineEdit *>(QStringLiteral("lineEdit_partname")); }
    QSpinBox *orderBox() const { return form()->findChild<QSpinBox *>(QStringLiteral("spinBox_part_order")); }
    QPushButton *button() const { return form()->findChild<QPushButton *>(QStringLiteral("pushButton_partadd")); }
    QComboBox *chapters() const { return form()->findChild<QComboBox *>(QStringLiteral("comboBox_chapters")); }

    // This works like the move fixture's helper, but counts one given path. It waits for both the
    // request and the button being enabled again.
    void pressAndWait(const char *path)
    {
        const size_t before = service.requestCount(path);
        button()->click();
        ASSERT_TRUE(waitUntil([&] { return service.requestCount(path) == before + 1 && button()->isEnabled(); }));
    }
};

TEST_F(PartDialogTest, AddSendsTheChosenChapterANewIdentifierAndCloses)
{
    // Opened with a chapter and no part, the dialog is in add mode and lists that course's
    // chapters.
    form()->setData(chapter("course-1", "chapter-1"), nullptr);
    EXPECT_TRUE(form()->isVisible());
    EXPECT_EQ(form()->windowTitle(), QStringLiteral("创建节"));
    EXPECT_EQ(button()->text(), QStringLiteral("创建节"));
    EXPECT_EQ(form()->size(), QSize(510, 240));
    EXPECT_TRUE(form()->findChild<QWidget *>("widget_checkChapter")->isVisibleTo(form()));
    EXPECT_EQ(texts(chapters()), QStringList({"第一章", "第二章"}));
    EXPECT_TRUE(nameEdit()->text().isEmpty());

    QSignalSpy finished(form(), &AddPartForm::sig_finish);
    // The leading and trailing spaces here are trimmed before sending.
    nameEdit()->setText(QStringLiteral("  新的一节 "));
    orderBox()->setValue(5);
    // The part goes under the chapter picked in the box (chapter-2), not the one passed to
    // setData.
    chapters()->setCurrentIndex(1);
    pressAndWait(cat::kPathAddCourse);
    // The finish signal is awaited separately, because it can arrive after the request count and
    // the enabled button.
    ASSERT_TRUE(waitUntil([&] { return finished.count() == 1; }));
    EXPECT_FALSE(form()->isVisible());
    const Json::Value body = lastBody(cat::kPathAddCourse);
    EXPECT_EQ(body[cat::kNodeName].asString(), "新的一节");
    EXPECT_EQ(body[cat::kNodeParentUuid].asString(), "chapter-2");
    // Kind 10 matches the kind SetUp gives the seeded parts. The description is sent as an empty
    // string.
    EXPECT_EQ(body[cat::kNodeKind].asInt(), 10);
    EXPECT_EQ(body[cat::kNodeCourseType].asInt(), 1);
    EXPECT_EQ(body[cat::kNodeDescription].asString(), "");
    const std::string uuid = body[cat::kNodeUuid].asString();
    // 36 characters with no braces or spaces means the bare hyphenated uuid form: 32 hex digits
    // and 4 hyphens.
    EXPECT_EQ(uuid.size(), 36u);
    EXPECT_EQ(uuid.find_first_of("{} "), std::string::npos);
    ASSERT_TRUE(catalogue->node(uuid).has_value());
    EXPECT_EQ(catalogue->node(uuid)->parentUuid, "chapter-2");

    // Twenty ids each have the same length and hyphen count, so the format holds from call to call
    // and not just once.
    for (int i = 0; i < 20; ++i) {
        const QString id = AddPartForm::newUuid();
        EXPECT_EQ(id.size(), 36);
        EXPECT_EQ(id.count(QLatin1Char('-')), 4);
    }
}

TEST_F(PartDialogTest, EditSendsThePartsIdAndChapter)
{
    kx2::PartData *p = part("chapter-1", "part-2");
    // Opened with only a part, the dialog edits that part. It hides the chapter box and fills the
    // fields from the part.
    form()->setData(nullptr, p);
    EXPECT_EQ(form()->windowTitle(), QStringLiteral("修改节"));
    EXPECT_EQ(button()->text(), QStringLiteral("修改节"));
    EXPECT_FALSE(form()->findChild<QWidget *>("widget_checkChapter")->isVisibleTo(form()));
    EXPECT_EQ(nameEdit()->text(), QStringLiteral("第二节"));
    EXPECT_EQ(orderBox()->value(), p->order);
    QSignalSpy finished(form(), &AddPartForm::sig_finish);
    nameEdit()->setText(QStringLiteral("改名的节"));
    orderBox()->setValue(7);
    pressAndWait(cat::kPathUpdateCourse);
    ASSERT_TRUE(waitUntil([&] { return finished.count() == 1; }));
    const Json::Value body = lastBody(cat::kPathUpdateCourse);
    // The edit names the part by its numeric id. It keeps the part's chapter as parent, because
    // the chapter box is hidden.
    EXPECT_EQ(body[cat::kNodeId].asInt(), kPart2Id);
    EXPECT_EQ(body[cat::kNodeParentUuid].asString(), "chapter-1");
    EXPECT_EQ(body[cat::kNodeName].asString(), "改名的节");
    EXPECT_EQ(catalogue->node("part-2")->name, "改名的节");
    EXPECT_FALSE(form()->isVisible());
}

TEST_F(PartDialogTest, WidgetsBoundTheValuesAndABlankNameIsRefused)
{
    form()->setData(chapter("course-1", "chapter-1"), nullptr);
    nameEdit()->clear();
    // Typing is used so the length limit applies as a user would meet it: 60 keys leave 50
    // characters.
    QTest::keyClicks(nameEdit(), QString(60, QLatin1Char('x')));
    EXPECT_EQ(nameEdit()->text().size(), 50);
    // Each pair is a value set and the value the box then holds. The range is clamped to 1 to 999,
    // so 0 and -5 become 1 and 1000 becomes 999.
    const struct {
        int set, shown;
    } orders[] = {{0, 1}, {-5, 1}, {1, 1}, {999, 999}, {1000, 999}, {500, 500}};
    for (auto o : orders) {
        orderBox()->setValue(o.set);
        EXPECT_EQ(orderBox()->value(), o.shown) << o.set;
    }
    orderBox()->setValue(998);
    // Two steps up from 998 stop at 999 rather than wrapping.
    QTest::keyClick(orderBox(), Qt::Key_Up);
    QTest::keyClick(orderBox(), Qt::Key_Up);
    EXPECT_EQ(orderBox()->value(), 999);

    // A name of only spaces counts as blank and is refused with a prompt. The button stays
    // enabled.
    nameEdit()->setText(QStringLiteral("   "));
    button()->click();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].text, QStringLiteral("请输入节名称!"));
    EXPECT_EQ(shown[0].title, QStringLiteral("提示"));
    EXPECT_TRUE(button()->isEnabled());
    // A zero wait gives any queued request a chance to be sent before the count is checked.
    QTest::qWait(0);
    EXPECT_EQ(service.requestCount(cat::kPathAddCourse), 0u);
}

TEST_F(PartDialogTest, FailureKeepsTheValuesAndGoneNodesSendNothing)
{
    form()->setData(chapter("course-1", "chapter-1"), nullptr);
    nameEdit()->setText(QStringLiteral("重复的节"));
    orderBox()->setValue(12);
    QSignalSpy finished(form(), &AddPartForm::sig_finish);
    // The queued error answers the next add request, so the service refuses this one.
    service.queueReply(cat::kPathAddCourse, ServiceReply::error(-9, "名称重复"));
    pressAndWait(cat::kPathAddCourse);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].text, QStringLiteral("名称重复"));
    EXPECT_TRUE(form()->isVisible());
    // On failure the dialog stays open with what was typed, so the user can correct it.
    EXPECT_EQ(nameEdit()->text(), QStringLiteral("重复的节"));
    EXPECT_EQ(orderBox()->value(), 12);
    EXPECT_EQ(finished.count(), 0);

    // The catalogue reloaded while the dialog was open: the chapter is not in the new tree.
    ASSERT_TRUE(loadTree());
    button()->click();
    EXPECT_FALSE(form()->isVisible());
    QTest::qWait(0);
    // The count stays at the one failed request from before the reload.
    EXPECT_EQ(service.requestCount(cat::kPathAddCourse), 1u);
}

TEST_F(DialogsTest, Screenshot)
{
    dialog = std::make_unique<MoveVideoForm>(MoveVideoForm::Copy);
    auto f = file(kSlicedFileId, "sliced-ch", "切片课.mp4");
    dialog->setVideo(f.get(), chapter("sliced-1", "sliced-ch"));
    // A zero wait lets the dialog lay out and paint before it is captured.
    QTest::qWait(0);
    {
        kxtest::Shot shot(dialog.get(), QStringLiteral("copy_dialog"));
        kxtest::expectTitleBar(shot, dialog.get(), QColor("#399BFF"));
        for (const char *box : {"comboBox_course", "comboBox_first"})
            kxtest::expectDrawn(shot, dialog->findChild<QComboBox *>(box), 0.02);
        kxtest::expectDrawn(shot, dialog->findChild<QPushButton *>("pushButton_move"), 0.02);
    }
    // Moving a file of a part: the boxes show the part's chapter and the part, named in full
    // however the dialog was sized when it was first shown.
    dialog = std::make_unique<MoveVideoForm>(MoveVideoForm::Move);
    // The dialog is shown and sized before it gets a node, so the longer name has to fit a size
    // chosen without it.
    dialog->show();
    QTest::qWait(0);
    kx2::PartData *overview = part("chapter-1", "part-1");
    // The name is changed in the loaded tree only. The dialog reads it from the node, while the
    // catalogue keeps its own name.
    overview->name = QStringLiteral("第一节 概览");
    auto moved = file(kFileId, "part-1", "第一课.mp4");
    dialog->setVideo(moved.get(), overview);
    QTest::qWait(0);
    EXPECT_EQ(combo("comboBox_second")->currentText(), QStringLiteral("第一节 概览"));
    {
        kxtest::Shot shot(dialog.get(), QStringLiteral("move_dialog_part"));
        kxtest::expectTitleBar(shot, dialog.get(), QColor("#399BFF"));
    }
    AddPartForm::instance()->setData(chapter("course-1", "chapter-1"), nullptr);
    QTest::qWait(0);
    kxtest::Shot shot(AddPartForm::instance(), QStringLiteral("part_dialog"));
    kxtest::expectTitleBar(shot, AddPartForm::instance(), QColor("#399BFF"));
    // The shared part dialog is hidden again, so it does not stay up after the test.
    AddPartForm::instance()->hide();
}

} // namespace
