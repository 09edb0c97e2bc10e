// Reloads of the catalogue panel that overlap: started by a dialog's finish signal and by a
// row's delete inside the pause between the two fill stages, and a course-list reply that
// arrives after a newer reload began. One copy of the newest tree remains, and nothing freed
// is touched (this file also runs against a sanitizer build of the forms).
#include "catalogueformsfixture.h"

#include "wire/cataloguenames.h"
#include "net/interface/querycoursedetaildata.h"
#include "ui/others/addcourseform.h"
#include "ui/others/movevideoform.h"
#include "ui/others/videotableform.h"
#include "ui/others/videotablewidget.h"

#include "data/accountinfo.h"
#include "data/videodata.h"

#include <QComboBox>
#include <QLineEdit>
#include <QPointer>
#include <QSet>

#include <condition_variable>
#include <mutex>

namespace cat = kx::proto::catalogue;

namespace {

class CatalogueStormTest : public kxtest::CatalogueFormsTest {
protected:
    // Every item of the tree, counted by the uuid of the node its row shows.
    QMap<QString, int> rowsByUuid() const
    {
        QMap<QString, int> out;
        std::function<void(QTreeWidgetItem *)> walk = [&](QTreeWidgetItem *item) {
            if (TreeItemWidget *row = tree()->rowOf(item))
                if (row->node())
                    ++out[row->node()->uuid];
            for (int i = 0; i < item->childCount(); ++i)
                walk(item->child(i));
        };
        for (int i = 0; i < tree()->topLevelItemCount(); ++i)
            walk(tree()->topLevelItem(i));
        return out;
    }

    void expectOneCopyOf(const QStringList &uuids)
    {
        const QMap<QString, int> rows = rowsByUuid();
        EXPECT_EQ(rows.size(), uuids.size());
        for (const QString &u : uuids)
            EXPECT_EQ(rows.value(u), 1) << u.toStdString();
    }

    // Stage 1 of the reload under way has placed the categories (the courses still wait).
    bool waitCategoriesOnly()
    {
        return QTest::qWaitFor([&] { return rowFor("root-1") && !rowFor("course-1"); }, kWaitMs);
    }
};

TEST_F(CatalogueStormTest, ReloadsBetweenTheStagesLeaveOneCopyOfTheNewestTree)
{
    panel->show();
    const QStringList seeded = {"root-1", "course-1", "sliced-1"};

    // A dialog's finish signal in the pause between the stages.
    panel->on_pushButton_refresh_clicked();
    ASSERT_TRUE(waitCategoriesOnly());
    emit AddCategoryForm::instance()->sig_addCategoryFinish();
    ASSERT_TRUE(waitFilled());
    // Any stage left over from the first reload has had its time to fire.
    ASSERT_TRUE(QTest::qWaitFor([&] { return rowsByUuid().size() == seeded.size(); }, kWaitMs));
    expectOneCopyOf(seeded);

    // A row's delete in the pause: the deleted course is gone and the rest shows once.
    panel->on_pushButton_refresh_clicked();
    ASSERT_TRUE(waitCategoriesOnly());
    emit tree()->sig_finish();
    ASSERT_TRUE(waitFilled());
    expectOneCopyOf(seeded);
    answers = {0};
    TreeItemWidget *row = rowFor("sliced-1");
    ASSERT_NE(row, nullptr);
    clickRowButton(row, "pushButton_course_delete");
    ASSERT_TRUE(QTest::qWaitFor([&] { return !catalogue->node("sliced-1"); }, kWaitMs));
    ASSERT_TRUE(QTest::qWaitFor([&] { return rowsByUuid().size() == 2 && refreshButton()->isEnabled(); }, kWaitMs));
    expectOneCopyOf({"root-1", "course-1"});
}

TEST_F(CatalogueStormTest, AReplyOfAnEarlierReloadIsIgnored)
{
    panel->show();
    // The first course list is held at the service until a second reload has been sent.
    struct Hold {
        explicit Hold(kxtest::CourseService &s) : service(s) {}
        kxtest::CourseService &service;
        std::mutex m;
        std::condition_variable cv;
        bool release = false;
        int seen = 0;
        void open()
        {
            {
                std::lock_guard<std::mutex> lock(m);
                release = true;
            }
            cv.notify_all();
        }
        ~Hold()
        {
            open();
            service.setGate(nullptr);
        }
    } hold(service);
    service.setGate([&hold](const kxtest::ServiceRequest &r) -> std::optional<kxtest::ServiceReply> {
        if (r.path != cat::kPathQueryCourse)
            return std::nullopt;
        std::unique_lock<std::mutex> lock(hold.m);
        if (hold.seen++ == 0)
            hold.cv.wait(lock, [&] { return hold.release; });
        return std::nullopt;
    });
    panel->on_pushButton_refresh_clicked();
    ASSERT_TRUE(QTest::qWaitFor([&] { return service.requestCount(cat::kPathQueryCourse) >= 1; }, kWaitMs));

    // The catalogue grows, and a newer reload fetches it.
    kxtest::CourseCatalogue::Node n;
    n.kind = 8;
    n.id = 99;
    n.uuid = "course-new";
    n.name = "新课程";
    n.parentUuid = "root-1";
    n.order = 9;
    n.courseType = 1;
    catalogue->addNode(n);
    panel->on_pushButton_refresh_clicked();
    ASSERT_TRUE(waitFilled());
    const QStringList newest = {"root-1", "course-1", "sliced-1", "course-new"};
    expectOneCopyOf(newest);

    // Now the older reply comes; it places nothing.
    const int generation = panel->generation();
    hold.open();
    ASSERT_TRUE(QTest::qWaitFor([&] { return panel->findChildren<CourseListReply *>().isEmpty(); }, kWaitMs));
    EXPECT_EQ(panel->generation(), generation);
    expectOneCopyOf(newest);
}

// The catalogue and the open course replaced while forms still show their nodes: the panel's
// rows, its course template and its cut course, the course dialog with its category boxes, a
// chapter's file page and the move dialog on one of its files. What nobody holds any more is
// freed after the round; the forms then go on working on what they hold (this file also runs
// against a sanitizer build of the forms, which reports any touch of a freed node).
TEST_F(CatalogueStormTest, FormsShowingReplacedNodesWorkAfterTheCatalogueIsReloaded)
{
    AccountInfo *account = kx2::DataMgr::instance()->account();
    panel->show();
    ASSERT_TRUE(reload());
    clickRow("course-1");
    ASSERT_NE(panel->templateNode(), nullptr);
    contextMenu("course-1", QStringLiteral("剪切"));
    ASSERT_NE(panel->cutNode(), nullptr);

    // The course's detail and its chapter's files, as the centre pane reads them.
    kx2::CourseData *course = account->treeData()->courseMap().value("course-1");
    ASSERT_NE(course, nullptr);
    QueryCourseDetailData detail;
    std::string detailReply;
    ASSERT_TRUE(detail.request(course->uuid, &detailReply)) << detail.errorText;
    course->parseDetail(QString::fromStdString(detailReply));
    ASSERT_EQ(course->chapters.size(), 1);
    kx2::ChapterData *chapter = course->chapters.first();
    VideoTableForm page(chapter, 9);
    page.resize(900, 500);
    page.show();
    page.slot_updateVideo();
    // The part's row, then the file's.
    ASSERT_TRUE(QTest::qWaitFor([&] { return page.table()->rowCount() == 2; }, kWaitMs));
    ASSERT_EQ(chapter->files.size(), 1);
    MoveVideoForm move(MoveVideoForm::Move);
    move.setVideo(chapter->files.first(), chapter);

    // The course dialog on a new course in the course's category: its boxes offer the
    // categories of this tree.
    AddCourseForm *dialog = AddCourseForm::instance();
    dialog->openFor(panel->templateNode());
    auto *big = dialog->findChild<QComboBox *>("comboBox_big_category");
    ASSERT_NE(big, nullptr);
    ASSERT_EQ(big->currentText(), QStringLiteral("根分类"));

    // Replaced: the catalogue twice (the panel selects the course again each time), the
    // course's detail once more. The replaced trees go after the round.
    const QPointer<kx2::LeftTreeData> firstTree(account->treeData());
    ASSERT_TRUE(reload());
    ASSERT_TRUE(reload());
    course->parseDetail(QString::fromStdString(detailReply));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !firstTree; }, kWaitMs));
    QTest::qWait(10);

    // The page reloads its chapter's files, the dialogs act on what they show.
    const QPointer<kx2::VideoData> shownFile(chapter->files.first());
    page.slot_updateVideo();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !shownFile && page.table()->rowCount() == 2; }, kWaitMs));
    EXPECT_EQ(chapter->files.first()->fileName, QStringLiteral("第一课.mp4"));
    auto *first = move.findChild<QComboBox *>("comboBox_first");
    ASSERT_NE(first, nullptr);
    first->setCurrentIndex(first->count() - 1);
    move.findChild<QPushButton *>("pushButton_move")->click();

    const size_t listsBeforeSave = service.requestCount(cat::kPathQueryCourse);
    dialog->findChild<QLineEdit *>("lineEdit_title")->setText(QStringLiteral("重载后的课程"));
    dialog->findChild<QPushButton *>("pushButton_create_course")->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return service.requestCount(cat::kPathAddCourse) == 1; }, kWaitMs));
    EXPECT_EQ(lastBody(cat::kPathAddCourse)[cat::kNodeParentUuid].asString(), "root-1");
    ASSERT_TRUE(QTest::qWaitFor([&] { return !dialog->isVisible(); }, kWaitMs));
    // The saved course reloads the catalogue once more.
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return service.requestCount(cat::kPathQueryCourse) > listsBeforeSave; }, kWaitMs));
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return rowFor("root-1") && rowFor("course-1") && panel->clickedRow(); }, kWaitMs));

    // The course cut before the reloads goes into the category as the catalogue has it now.
    contextMenu("root-1", QStringLiteral("粘贴"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return service.requestCount(cat::kPathUpdateCourse) == 1; }, kWaitMs));
    EXPECT_EQ(lastBody(cat::kPathUpdateCourse)[cat::kNodeId].asInt(), kCourseId);
    EXPECT_EQ(lastBody(cat::kPathUpdateCourse)[cat::kNodeParentUuid].asString(), "root-1");
    ASSERT_TRUE(waitFilled());
}

} // namespace
