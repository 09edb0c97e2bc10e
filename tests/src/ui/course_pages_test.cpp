// The centre area's course pages: detail and file lists from the stand-in course service,
// cached pages and the refresh-pending flag, reloads of the course tree and of a page's
// chapter tree, replies that arrive after another course or node was clicked, and the header
// with its elided texts and downloaded cover.

#include "courseformsfixture.h"

#include "echo_server.h"
#include "mediatestutil.h"
#include "ui/others/addchapterform.h"
#include "ui/others/centerdetailform.h"
#include "ui/others/centerform.h"
#include "ui/others/centertopform.h"
#include "ui/others/chapterpartform.h"
#include "ui/others/imagewidget.h"
#include "ui/others/replyticket.h"
#include "ui/others/treeitemwidget.h"
#include "ui/others/treewidget.h"
#include "ui/others/videotableform.h"

#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QStackedWidget>

#include <memory>

namespace cat = kx::proto::catalogue;

namespace {

class CoursePagesTest : public kxtest::CourseFormsTest {
protected:
    // The base fixture's SetUp runs first; when it failed fatally, returning here skips building
    // the form on a fixture that is not ready.
    void SetUp() override
    {
        CourseFormsTest::SetUp();
        if (HasFatalFailure())
            return;
        // The form is sized and shown, and the wait for exposure follows, so that later mouse
        // clicks and visualItemRect work on a mapped window.
        center = std::make_unique<CenterForm>();
        center->resize(1000, 700);
        center->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(center.get()));
    }

    void TearDown() override
    {
        // The form is destroyed before the base TearDown, so it goes while everything the base
        // fixture set up still exists.
        center.reset();
        CourseFormsTest::TearDown();
    }

    // Clicks a course and waits for its page with the course's own file page.
    CenterDetailForm *open(const QString &uuid)
    {
        // EXPECT rather than ASSERT is used here, because gtest's ASSERT macros only compile in
        // functions returning void; a null course is reported and null is returned instead.
        kx2::CourseData *c = course(uuid);
        EXPECT_NE(c, nullptr) << uuid.toStdString();
        if (!c)
            return nullptr;
        center->slot_showChapter(c);
        // Course pages are keyed by the course's id at the centre level, and by node uuid inside a
        // page. The wait ends only when the page exists, holds the file page for the course's own
        // uuid and is the one shown.
        EXPECT_TRUE(waitFor([&] {
            CenterDetailForm *p = center->pageFor(c->id);
            return p && p->pageFor(uuid) && center->shownPage() == p;
        }));
        return center->pageFor(c->id);
    }

    // The iterator walks every item, nested ones included, in tree order. The first row whose node
    // has the uuid is returned, or null when none matches or an item has no row widget.
    TreeItemWidget *rowOf(CenterDetailForm *page, const QString &uuid)
    {
        TreeWidget *tree = page->chapterForm()->treeWidget();
        QTreeWidgetItemIterator it(tree);
        for (; *it; ++it)
            if (TreeItemWidget *row = tree->rowOf(*it))
                if (row->node() && row->node()->uuid == uuid)
                    return row;
        return nullptr;
    }

    void clickRow(CenterDetailForm *page, const QString &uuid)
    {
        TreeItemWidget *row = rowOf(page, uuid);
        ASSERT_NE(row, nullptr) << uuid.toStdString();
        TreeWidget *tree = page->chapterForm()->treeWidget();
        // Scrolling first puts the item's rectangle inside the viewport, so the click at its
        // centre lands on the row as a user's would.
        tree->scrollToItem(row->item());
        QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, tree->visualItemRect(row->item()).center());
    }

    // Owned by the fixture and reset in TearDown.
    std::unique_ptr<CenterForm> center;
};

TEST_F(CoursePagesTest, ClickShowsThePageAndASecondClickTheCachedOne)
{
    CenterDetailForm *page = open("course-1");
    ASSERT_NE(page, nullptr);
    // The first click on a course costs exactly one detail request and one file-list request.
    EXPECT_EQ(requests(cat::kPathQueryCourseDetail), 1u);
    EXPECT_EQ(requests(cat::kPathQueryCourseFiles), 1u);
    EXPECT_EQ(page->course(), course("course-1"));
    EXPECT_EQ(page->topForm()->findChild<QLabel *>("label_title")->toolTip(), "普通课程");
    EXPECT_NE(rowOf(page, "chapter-1"), nullptr);
    EXPECT_NE(rowOf(page, "part-1"), nullptr);
    EXPECT_EQ(page->chapterForm()->shownPage(), "page_chapters");
    EXPECT_EQ(page->pageStack()->currentWidget(), page->pageFor("course-1"));

    // Another course and back: the cached page, no request.
    ASSERT_NE(open("sliced-1"), nullptr);
    // The sliced course's detail goes through its own path, so the plain detail count stays at
    // one.
    EXPECT_EQ(requests(cat::kPathKxsCourseDetail), 1u);
    // The file count is taken after opening the sliced course, because that open added a file
    // request of its own.
    const size_t files = requests(cat::kPathQueryCourseFiles);
    // Switching back to a cached page is synchronous; qWait(0) then lets queued events run, so a
    // stray request would show up in the counts.
    center->slot_showChapter(course("course-1"));
    EXPECT_EQ(center->shownPage(), page);
    QTest::qWait(0);
    EXPECT_EQ(requests(cat::kPathQueryCourseDetail), 1u);
    EXPECT_EQ(requests(cat::kPathQueryCourseFiles), files);

    // With the refresh-pending flag the file page is loaded again, once.
    QWidget *before = page->pageFor("course-1");
    // slot_showChapter clears the flag at once. The new file page replaces the old one, while the
    // course detail is not asked for again.
    course("course-1")->setNeedsRefresh(true);
    center->slot_showChapter(course("course-1"));
    EXPECT_FALSE(course("course-1")->needsRefresh());
    ASSERT_TRUE(waitFor([&] { return page->pageFor("course-1") && page->pageFor("course-1") != before; }));
    EXPECT_EQ(requests(cat::kPathQueryCourseFiles), files + 1);
    EXPECT_EQ(requests(cat::kPathQueryCourseDetail), 1u);
}

TEST_F(CoursePagesTest, TreeReloadDropsThePagesAndClearDetachesThem)
{
    CenterDetailForm *page = open("course-1");
    ASSERT_NE(page, nullptr);
    // Clearing detaches the course from the form and from the page but keeps the page cached under
    // the course id; only slot_refresh drops every page and falls back to "page_none".
    center->slot_clearAllInfo();
    EXPECT_EQ(center->currentCourse(), nullptr);
    EXPECT_EQ(page->course(), nullptr);
    EXPECT_EQ(center->pageFor(kCourseId), page);
    center->slot_refresh();
    EXPECT_EQ(center->pageCount(), 0);
    EXPECT_EQ(center->shownPage()->objectName(), "page_none");
}

TEST_F(CoursePagesTest, FailedDetailShowsTheServiceTextAndGivesTheButtonBack)
{
    // The spy counts how often the form hands the left refresh button back, on failure as well as
    // on success.
    QSignalSpy enable(center.get(), &CenterForm::sig_enableLeftRefleshButton);
    // The next detail reply is queued as an error with code -7, and the prompt must show exactly
    // the service's text. No page is cached for the failed course.
    service.queueReply(cat::kPathQueryCourseDetail, kxtest::ServiceReply::error(-7, "课程详情获取失败"));
    center->slot_showChapter(course("course-1"));
    ASSERT_TRUE(waitFor([&] { return enable.count() == 1; }));
    EXPECT_TRUE(promptSeen("课程详情获取失败"));
    EXPECT_EQ(center->pageCount(), 0);
    EXPECT_EQ(center->shownPage()->objectName(), "page_none");

    // A success emits it as well.
    ASSERT_NE(open("course-1"), nullptr);
    EXPECT_EQ(enable.count(), 2);
}

TEST_F(CoursePagesTest, LateDetailReplyChangesNothingOfTheCourseClickedSince)
{
    QSignalSpy enable(center.get(), &CenterForm::sig_enableLeftRefleshButton);
    // Only the detail request whose node uuid is course-1 is held, so the sliced course's request
    // is answered at once. heldWaiting counts requests parked this way.
    hold(cat::kPathQueryCourseDetail, cat::kNodeUuidRef, "course-1");
    center->slot_showChapter(course("course-1"));
    ASSERT_TRUE(waitFor([&] { return heldWaiting() == 1; }));
    CenterDetailForm *sliced = open("sliced-1");
    ASSERT_NE(sliced, nullptr);
    // The sliced course's chapter count is taken before the release, so a late reply that touched
    // it would show up.
    const int chapters = course("sliced-1")->chapters.size();
    releaseAll();
    // Waiting for the ReplyTicket children to vanish makes sure the late reply has been handled,
    // and not only sent, before the checks below.
    ASSERT_TRUE(waitFor([&] { return heldWaiting() == 0 && center->findChildren<ReplyTicket *>().isEmpty(); }));
    EXPECT_EQ(enable.count(), 1); // the sliced course's own reply only
    // The late reply builds no page for course-1, leaves the shown page and the current course
    // alone, and fills no chapters into either course.
    EXPECT_EQ(center->pageFor(kCourseId), nullptr);
    EXPECT_EQ(center->shownPage(), sliced);
    EXPECT_EQ(center->currentCourse(), course("sliced-1"));
    EXPECT_EQ(course("sliced-1")->chapters.size(), chapters);
    EXPECT_TRUE(course("course-1")->chapters.isEmpty());
}

TEST_F(CoursePagesTest, LateFileListChangesNothingOfTheNodeClickedSince)
{
    CenterDetailForm *page = open("course-1");
    ASSERT_NE(page, nullptr);
    // Only the file list for chapter-1 is held; part-1's request goes through and builds its page.
    hold(cat::kPathQueryCourseFiles, cat::kNodeUuidRef, "chapter-1");
    clickRow(page, "chapter-1");
    ASSERT_TRUE(waitFor([&] { return heldWaiting() == 1; }));
    clickRow(page, "part-1");
    ASSERT_TRUE(waitFor([&] { return page->pageFor("part-1") != nullptr; }));
    QWidget *partPage = page->pageFor("part-1");
    kx2::PartData *part = rowOf(page, "part-1")->part();
    ASSERT_NE(part, nullptr);
    EXPECT_TRUE(part->files.isEmpty());
    // The chapter's list would fill the part's page with the chapter's file.
    const size_t done = requests(cat::kPathQueryCourseFiles);
    releaseAll();
    ASSERT_TRUE(waitFor([&] { return heldWaiting() == 0; }));
    // Each request's receiver goes once its reply has been handled.
    ASSERT_TRUE(waitFor([&] { return page->findChildren<ReplyTicket *>().isEmpty(); }));
    // The chapter's late list creates no page of its own, and it neither replaces nor fills the
    // part's page.
    EXPECT_EQ(page->pageFor("chapter-1"), nullptr);
    EXPECT_EQ(page->pageFor("part-1"), partPage);
    EXPECT_EQ(page->pageStack()->currentWidget(), partPage);
    EXPECT_TRUE(part->files.isEmpty());
    EXPECT_EQ(requests(cat::kPathQueryCourseFiles), done);
}

TEST_F(CoursePagesTest, ChapterTreeShowsTheHintAndReloadsOnlyTheVisiblePage)
{
    CenterDetailForm *empty = open("course-empty");
    ASSERT_NE(empty, nullptr);
    // An empty course shows the empty-tree page with its creation hint instead of the chapter
    // tree.
    EXPECT_EQ(empty->chapterForm()->shownPage(), "page_emtpy");
    EXPECT_EQ(empty->chapterForm()->findChild<QLabel *>("label_txt_empty")->text(), "暂无章节，创建章");
    CenterDetailForm *page = open("course-1");
    ASSERT_NE(page, nullptr);

    // Chapter 1 expanded; a new chapter saved in the visible course.
    rowOf(page, "chapter-1")->item()->setExpanded(true);
    // The detail count is taken after both courses are open, so the single increase below belongs
    // to the visible course's reload.
    const size_t details = requests(cat::kPathQueryCourseDetail);
    // The shared AddChapterForm is opened for course-1 with a null second argument; typing a name
    // and clicking the add button saves a chapter.
    AddChapterForm::instance()->openFor(course("course-1"), nullptr);
    AddChapterForm::instance()->findChild<QLineEdit *>("lineEdit_chaptername")->setText("第二章");
    AddChapterForm::instance()->findChild<QPushButton *>("pushButton_chapteradd")->click();
    // The tree is rebuilt after the save. The wait lasts until chapter-1's row is found again, the
    // tree has two top-level items and the course's file page is back.
    ASSERT_TRUE(waitFor([&] {
        return rowOf(page, "chapter-1") && page->chapterForm()->treeWidget()->topLevelItemCount() == 2
               && page->pageFor("course-1");
    }));
    EXPECT_EQ(requests(cat::kPathQueryCourseDetail), details + 1); // the hidden page did not ask
    // The expansion of chapter-1 survives the rebuild.
    EXPECT_TRUE(rowOf(page, "chapter-1")->item()->isExpanded());
    // After the reload the page holds only the course's own file page.
    EXPECT_EQ(page->pageCount(), 1);

    // The hidden course page learns of it only when it is reloaded itself.
    EXPECT_EQ(empty->chapterForm()->shownPage(), "page_emtpy");
}

TEST_F(CoursePagesTest, ChapterClickWithThePendingFlagReloadsItsPageOnce)
{
    CenterDetailForm *page = open("course-1");
    ASSERT_NE(page, nullptr);
    const size_t files = requests(cat::kPathQueryCourseFiles);
    clickRow(page, "chapter-1");
    ASSERT_TRUE(waitFor([&] { return page->pageFor("chapter-1") != nullptr; }));
    QWidget *first = page->pageFor("chapter-1");
    // The first click on a chapter costs one file request and builds a VideoTableForm page for it.
    EXPECT_EQ(requests(cat::kPathQueryCourseFiles), files + 1);
    auto *table = qobject_cast<VideoTableForm *>(first);
    EXPECT_NE(table, nullptr);

    clickRow(page, "part-1");
    ASSERT_TRUE(waitFor([&] { return page->pageFor("part-1") != nullptr; }));
    clickRow(page, "chapter-1"); // cached: no request
    EXPECT_EQ(page->pageStack()->currentWidget(), first);
    // The extra request is part-1's; the second click on chapter-1 added none.
    EXPECT_EQ(requests(cat::kPathQueryCourseFiles), files + 2);

    TreeItemWidget *row = rowOf(page, "chapter-1");
    row->chapter()->setNeedsRefresh(true);
    // The old page may be gone by then and its memory given to the new one: a pointer that
    // turned null says it was replaced as surely as a different address does.
    const QPointer<QWidget> firstAlive(first);
    clickRow(page, "chapter-1");
    ASSERT_TRUE(waitFor([&] {
        QWidget *now = page->pageFor("chapter-1");
        // Either the old page is gone or the page under the key differs; both prove a new page was
        // built.
        return now && (firstAlive.isNull() || now != first);
    }));
    // The flag is cleared by the click, and exactly one file request reloads the page.
    EXPECT_FALSE(row->chapter()->needsRefresh());
    EXPECT_EQ(requests(cat::kPathQueryCourseFiles), files + 3);
    // A further click, now without the flag, shows the cached page and sends nothing.
    clickRow(page, "chapter-1");
    QTest::qWait(0);
    EXPECT_EQ(requests(cat::kPathQueryCourseFiles), files + 3);
}

TEST_F(CoursePagesTest, ScreenshotOfACoursePage)
{
    kxtest::EchoServer images;
    std::string error;
    ASSERT_TRUE(images.start(&error)) << error;
    // The echo server serves the test picture under this name; the catalogue file below points at
    // its URL, so the header downloads it as the course cover.
    images.setFile("cover.png", mediatest::readFile(pictureFile()));
    kxtest::CourseCatalogue::File cover;
    cover.uuid = "cover-of-course-1";
    cover.nodeUuid = "course-1";
    cover.name = "cover.png";
    cover.url = images.baseUrl() + "/files/cover.png";
    cover.kind = 3;
    cover.size = 100;
    catalogue->addFile(cover);
    course("course-1")->setPathText("根分类/普通课程");
    course("course-1")->description = "从入门到进阶：第一章讲基础，第一节带你动手。";
    CenterDetailForm *page = open("course-1");
    ASSERT_NE(page, nullptr);
    ImageWidget *image = page->topForm()->imageWidget();
    // The screenshot is taken only once every pending cover download is done and an image is
    // shown.
    ASSERT_TRUE(waitFor([&] { return image->pendingDownloads() == 0; }));
    EXPECT_TRUE(image->hasImage());
    rowOf(page, "chapter-1")->item()->setExpanded(true);
    QTest::qWait(0);
    // Chapter 1 is expanded before the screenshot so that the part row shows in it.
    kxtest::saveScreenshot(center.get(), "course_page");
}

// Names and briefs are shown as typed: the course header's path, title and brief, the file
// list's heading and their tool tips show the characters, never bold or italic text and "&".
TEST_F(CoursePagesTest, NamesAndBriefsThatLookLikeMarkupShowAsTyped)
{
    // The texts mix tags, an entity, an emoji, quotes and a backslash; each must come out
    // character for character.
    const QString title = QStringLiteral("<b>Bold</b> &amp; T");
    const QString path = QString::fromUtf8("😀\"q'\\<b>x</b>&amp;/") + title;
    const QString brief = QStringLiteral("<i>it</i>");
    kx2::CourseData *c = course("course-1");
    c->name = title;
    c->setPathText(path);
    c->description = brief;
    CenterDetailForm *page = open("course-1");
    ASSERT_NE(page, nullptr);
    QTest::qWait(0);

    CenterTopForm *top = page->topForm();
    // Header labels to check. Only the title and the path carry the text as a tool tip as well;
    // the brief is checked for its shown text alone.
    const struct {
        const char *label;
        QString text;
        bool tip;
    } header[] = {{"label_title", title, true}, {"label_path", path, true}, {"label_brief", brief, false}};
    for (const auto &h : header) {
        SCOPED_TRACE(h.label);
        auto *label = top->findChild<QLabel *>(QLatin1String(h.label));
        ASSERT_NE(label, nullptr);
        EXPECT_EQ(kxtest::shownText(label).toStdString(), h.text.toStdString());
        if (h.tip)
            EXPECT_EQ(kxtest::shownToolTip(label).toStdString(), h.text.toStdString());
    }
    // The file list's heading names the course.
    auto *files = qobject_cast<VideoTableForm *>(page->pageFor(QStringLiteral("course-1")));
    ASSERT_NE(files, nullptr);
    auto *heading = files->findChild<QLabel *>(QStringLiteral("label_path"));
    ASSERT_NE(heading, nullptr);
    EXPECT_EQ(kxtest::shownText(heading).toStdString(), title.toStdString());
    EXPECT_EQ(kxtest::shownToolTip(heading).toStdString(), title.toStdString());
    // pathTitle keeps the raw title too.
    EXPECT_EQ(files->pathTitle(), title);
}

TEST_F(CoursePagesTest, HeaderElidesItsTextsAndDownloadsTheCover)
{
    kxtest::EchoServer images;
    std::string error;
    ASSERT_TRUE(images.start(&error)) << error;
    images.setFile("cover.jpg", mediatest::readFile(pictureFile()));

    kx2::CourseData *c = course("course-1");
    // Twelve repeats make the title far wider than the 500-pixel header, so both labels must end
    // in U+2026 while their tool tips keep the full texts.
    const QString longTitle = QString("很长的课程标题").repeated(12);
    const QString longPath = QString("分类/子分类/").repeated(10) + longTitle;
    c->name = longTitle;
    c->setPathText(longPath);
    c->setCoverImage(QString::fromStdString(images.baseUrl() + "/files/cover.jpg"));

    CenterTopForm top;
    top.resize(500, 205);
    top.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&top));
    // setCourse is called on a standalone header, without any course page around it.
    top.setCourse(c);
    auto *title = top.findChild<QLabel *>("label_title");
    auto *path = top.findChild<QLabel *>("label_path");
    EXPECT_EQ(title->toolTip(), longTitle);
    EXPECT_EQ(path->toolTip(), longPath);
    EXPECT_TRUE(title->text().endsWith(QChar(0x2026))) << title->text().toStdString();
    EXPECT_TRUE(path->text().endsWith(QChar(0x2026))) << path->text().toStdString();
    // The creation-time label stays hidden.
    EXPECT_FALSE(top.findChild<QLabel *>("label_course_createtime")->isVisible());
    ASSERT_TRUE(waitFor([&] { return top.imageWidget()->pendingDownloads() == 0; }));
    EXPECT_TRUE(top.imageWidget()->hasImage());

    // An address that answers 404 shows the default picture.
    c->setCoverImage(QString::fromStdString(images.baseUrl() + "/files/missing.jpg"));
    top.setCourse(c);
    ASSERT_TRUE(waitFor([&] { return top.imageWidget()->pendingDownloads() == 0; }));
    EXPECT_FALSE(top.imageWidget()->hasImage());

    // A local file is loaded directly.
    c->setCoverImage(QString::fromStdString(pictureFile()));
    top.setCourse(c);
    EXPECT_TRUE(top.imageWidget()->hasImage());
}

} // namespace
