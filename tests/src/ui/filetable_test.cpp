// The file table, its operation cell and the file list page, driven with QTest against the
// stand-in course service and its catalogue: rows and state texts, the row operations as the
// catalogue sees them, the add-video road, the refresh, and the cases where rows go away
// while something still refers to them.

#include "cataloguefixture.h"
#include "keptnode.h"
#include "ui_test_support.h"

#include "ui/others/addpartform.h"
#include "ui/others/movevideoform.h"
#include "ui/others/operateform.h"
#include "ui/others/selectenctypttypedialog.h"
#include "ui/others/studenthlsvideolistdialog.h"
#include "ui/others/tablewidgetitem.h"
#include "ui/others/uploadvideoform.h"
#include "ui/others/videotableform.h"
#include "ui/others/videotablewidget.h"

#include "data/coursetree.h"
#include "data/videodata.h"
#include "uploadVideo/addvideomgr.h"
#include "uploadVideo/kxs_addvideo.h"

#include <QApplication>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QAbstractSpinBox>
#include <QLineEdit>
#include <QThreadPool>
#include <QTimer>
#include <QToolButton>

#include <deque>
#include <memory>
#include <thread>

namespace cat = kx::proto::catalogue;
using kxtest::CourseCatalogue;
using kxtest::ServiceReply;

namespace {

// Generous: only a safety net for replies that come from another thread.
constexpr int kWaitMs = 30000;

// Spins the event loop until pred holds, so replies queued from request threads get delivered. It
// gives up after kWaitMs and returns false.
template <class Pred>
bool waitUntil(Pred pred)
{
    return QTest::qWaitFor(pred, kWaitMs);
}

// A state cell is either a bare QLabel or a widget holding one. The first QLabel child found
// supplies the text. A null cell gives an empty string.
QString labelText(QWidget *cell)
{
    if (auto *label = qobject_cast<QLabel *>(cell))
        return label->text();
    if (!cell)
        return QString();
    auto *label = cell->findChild<QLabel *>();
    return label ? label->text() : QString();
}

// An open cell editor (text or number) in the table.
bool editing(VideoTableWidget *table)
{
    // Only the viewport's children are searched, because that is where an open cell editor lives.
    // An editor that is still there but hidden does not count as editing.
    for (QWidget *w : table->viewport()->findChildren<QWidget *>()) {
        if ((qobject_cast<QLineEdit *>(w) || qobject_cast<QAbstractSpinBox *>(w)) && !w->isHidden())
            return true;
    }
    return false;
}

// The item is heap-built so a caller can hand it to a node's files map, later freed through
// kx2::retire, or wrap it in a unique_ptr. The size is always 1 MiB. The kind is 0 unless given;
// the .mp3 items below pass 1.
kx2::VideoData *localItem(const QString &name, int sequence, int kind = 0)
{
    auto *item = new kx2::VideoData;
    item->fileName = name;
    item->sequence = sequence;
    item->kind = kind;
    item->sourceSize = 1024 * 1024;
    return item;
}

class FileTableTest : public kxtest::CatalogueTest {
protected:
    void SetUp() override
    {
        // The GUI application is made before the base fixture's SetUp, so everything that follows
        // runs with one in place.
        kxtest::ensureGuiApplication();
        CatalogueTest::SetUp();
        if (HasFatalFailure())
            return;
        // Prompts answered from a queue (the first button when it is empty) and recorded.
        promptScript.install();
        // A second chapter and three files directly under the ordinary course (shown keys 5,
        // 10 and 20), an audio file among them.
        CourseCatalogue::Node chapter;
        // Kind 9 is the same kind that ordinaryCourse() gives its chapter nodes. This one is added
        // to the catalogue under course-1.
        chapter.kind = 9;
        chapter.id = 31;
        chapter.uuid = "chapter-2";
        chapter.name = "第二章";
        chapter.parentUuid = "course-1";
        chapter.order = 998;
        chapter.courseType = 1;
        catalogue->addNode(chapter);
        const struct {
            int id;
            const char *name;
            int order;
            int64_t size;
            const char *type;
        } files[] = {
            {71, "甲.mp4", 990, 3000, "video"}, {72, "乙.mp3", 995, 5000, "audio"}, {73, "丙.mp4", 980, 7000, "video"}};
        // Each file sits directly under course-1, with the same node and course uuid, state 1 and
        // encryptKind 1. Per the comment above, the orders 990, 995 and 980 show as keys 10, 5 and
        // 20, that is 1000 minus the order. So 乙 (995) lists first and 丙 (980) last.
        for (const auto &f : files) {
            CourseCatalogue::File file;
            file.id = f.id;
            file.uuid = std::string("uuid-") + std::to_string(f.id);
            file.nodeUuid = "course-1";
            file.courseUuid = "course-1";
            file.name = f.name;
            file.order = f.order;
            file.size = f.size;
            file.type = f.type;
            file.state = 1;
            file.encryptKind = 1;
            catalogue->addFile(file);
        }
        // Seeds the used space that the delete test later compares free space against.
        catalogue->setUsedSpace(100000);
    }

    void TearDown() override
    {
        // The upload window is one process-wide instance. Hiding it here keeps one test's window
        // state from reaching the next.
        UploadVideoForm::instance()->hide();
        // Destroying the pages before the base TearDown leaves no page alive once the fixture's
        // services go.
        pages.clear();
        // Move dialogs show up as top-level windows, so they are found by search and hidden, not
        // reached through a page.
        for (QWidget *w : QApplication::topLevelWidgets()) {
            if (qobject_cast<MoveVideoForm *>(w))
                w->hide();
        }
        CatalogueTest::TearDown();
    }

    // The ordinary course with its two chapters (no files yet: the page loads them).
    kx2::CourseData *ordinaryCourse()
    {
        // The course takes kind 8 and its own id as course id (see node()). Its chapters take kind
        // 9 and are keyed by order 1 and 2, so chapter-1 comes before chapter-2.
        auto *course = node<kx2::CourseData>(8, kCourseId, "course-1", "普通课程", 1);
        for (auto [id, uuid, name, order] :
             {std::tuple{kChapterId, "chapter-1", "第一章", 1}, std::tuple{31, "chapter-2", "第二章", 2}}) {
            auto *chapter = node<kx2::ChapterData>(9, id, uuid, name, 1);
            chapter->order = order;
            chapter->path = QStringLiteral("普通课程/") + QString::fromUtf8(name);
            course->chapters.insert(order, chapter);
        }
        return course;
    }

    // The sliced course without its chapter (the stand-in lists a sliced course's files by
    // course).
    kx2::CourseData *slicedCourse() { return node<kx2::CourseData>(8, kSlicedCourseId, "sliced-1", "切片课程", 3); }

    // Shared builder for tree nodes. The course id is the node's own id for kind 8 and kCourseId
    // for every other kind, so parts and chapters belong to the ordinary course.
    template <class Node>
    Node *node(int kind, int id, const char *uuid, const char *name, int courseType)
    {
        auto *n = new Node;
        n->kind = kind;
        n->id = id;
        n->uuid = QString::fromUtf8(uuid);
        n->name = QString::fromUtf8(name);
        n->courseType = courseType;
        n->setCourseId(kind == 8 ? id : kCourseId);
        // Kept to the end of the process (pages may point to it).
        return kxtest::keptNode(n);
    }

    // A page for the node, shown, with its files loaded from the catalogue.
    VideoTableForm *loadedPage(kx2::CourseDataBase *n, int kind, int rows)
    {
        // The page is shown, then told to load. The unique_ptr in pages keeps it alive until
        // TearDown or pages.clear(), so the returned raw pointer is valid until then.
        auto page = std::make_unique<VideoTableForm>(n, kind);
        page->resize(900, 500);
        page->show();
        page->slot_updateVideo();
        VideoTableForm *raw = page.get();
        pages.push_back(std::move(page));
        // EXPECT, not ASSERT, because ASSERT cannot be used in a function that returns a value. A
        // wrong row count fails the test but still hands back the page.
        EXPECT_TRUE(waitUntil([raw, rows] { return raw->table()->rowCount() == rows; }));
        return raw;
    }

    // A button of the cell or of its floating panel.
    struct Cell {
        OperateForm *form;
        OperateForm *operator->() const { return form; }
        operator OperateForm *() const { return form; }
        // The cell is searched first, then its floating panel when one exists. Null means neither
        // holds a button of that name.
        QToolButton *button(const char *name) const
        {
            QToolButton *b = form->findChild<QToolButton *>(name);
            if (!b && form->panel())
                b = form->panel()->findChild<QToolButton *>(name);
            return b;
        }
    };

    // Null when the row has no operation widget, as for chapter rows, or when the widget is not an
    // OperateForm.
    static Cell operateCell(VideoTableWidget *table, int row)
    {
        return {qobject_cast<OperateForm *>(table->cellWidget(row, VideoTableWidget::ColOperate))};
    }

    // Lists row names top to bottom from column 0, in the table's current sort order.
    static QStringList names(VideoTableWidget *table)
    {
        QStringList out;
        for (int r = 0; r < table->rowCount(); ++r)
            out << table->item(r, 0)->text();
        return out;
    }

    // Gives -1 when no row has the name; tests use that to check that a row is gone.
    int rowNamed(VideoTableWidget *table, const QString &name)
    {
        for (int r = 0; r < table->rowCount(); ++r) {
            if (table->item(r, 0)->text() == name)
                return r;
        }
        return -1;
    }

    // Looks through every prompt recorded since SetUp, not just the last one.
    bool promptShown(const QString &text) const
    {
        for (const auto &p : shown) {
            if (p.text == text)
                return true;
        }
        return false;
    }

    // Installed in SetUp. shown and answers alias its record and its queue: tests fill answers
    // before an action and read shown after it.
    kxtest::PromptScript promptScript;
    std::vector<kxtest::PromptScript::Shown> &shown = promptScript.shown;
    std::deque<int> &answers = promptScript.answers;
    // Owns every page made by loadedPage. Clearing it destroys them, which one test does early to
    // leave replies without a receiver.
    std::vector<std::unique_ptr<VideoTableForm>> pages;
};

// ---------------------------------------------------------------------------------------------
// Rows and texts

TEST_F(FileTableTest, CoursePageListsChaptersFirstThenFilesByOrderKey)
{
    // Two chapters plus the three files from SetUp give 5 rows.
    VideoTableForm *page = loadedPage(ordinaryCourse(), 8, 5);
    VideoTableWidget *table = page->table();
    // Chapters come first. Files follow by shown key: 乙 (5), 甲 (10), 丙 (20).
    EXPECT_EQ(names(table), QStringList({"第一章", "第二章", "乙.mp3", "甲.mp4", "丙.mp4"}));
    // Chapter rows carry no file and no operation cell, and their order-column sort key is -1.
    // That keeps them out of the file ordering.
    for (int r = 0; r < 2; ++r) {
        EXPECT_EQ(table->fileAt(r), nullptr);
        EXPECT_EQ(table->cellWidget(r, VideoTableWidget::ColOperate), nullptr);
        EXPECT_EQ(static_cast<TableWidgetItem *>(table->item(r, 10))->sortKey(), -1);
    }
    for (int r = 2; r < 5; ++r)
        ASSERT_NE(table->fileAt(r), nullptr);
    // Column 3 keeps the whole address, also above 32 bits.
    EXPECT_EQ(table->item(2, 3)->data(Qt::UserRole).value<quintptr>(), reinterpret_cast<quintptr>(table->fileAt(2)));
    // Row 2 is 乙: catalogue order 995 shows as 5.
    EXPECT_EQ(table->item(2, 10)->data(Qt::DisplayRole).toInt(), 5);
    // The largest shown key, 丙's 20.
    EXPECT_EQ(table->lastOrderKey(), 20);
    EXPECT_EQ(table->horizontalHeaderItem(9)->text(), QStringLiteral("上传状态"));
    EXPECT_TRUE(table->isColumnHidden(7));
    EXPECT_EQ(page->pathTitle(), QStringLiteral("普通课程"));

    // A chapter row's order cell opens no editor.
    table->slot_cellClicked(0, 10);
    // Row 0 is a chapter, and clicking its order cell opens nothing. Row 3 is 甲, a file, and its
    // order cell does open an editor.
    EXPECT_FALSE(editing(table));
    table->slot_cellClicked(3, 10);
    EXPECT_EQ(editing(table), true);
}

TEST_F(FileTableTest, StateTextsFollowCourseTypeKindAndState)
{
    // Columns 8 and 9 show the encryption and upload texts. They depend on the course type (3
    // versus 1), the file kind, the state and encryptKind. For example, type 3, kind 0, state 7
    // gives 已加密/已上传, while kind 5 with the same state gives 未加密/已上传.
    const struct {
        int courseType, kind, state, encryptKind;
        const char *encrypt, *upload;
    } cases[] = {
        {3, 0, -4, 1, "已加密", "上传失败"},  {3, 0, 7, 1, "已加密", "已上传"},   {3, 5, 7, 1, "未加密", "已上传"},
        {3, 0, -2, 1, "加密失败", "已解压"},  {3, 0, 1, 1, "准备中", "解压中"},   {1, 1, 1, 0, "未加密", "已上传"},
        {1, 1, 5, 0, "未加密", "云同步失败"}, {1, 0, 0, 1, "已加密", "云同步中"}, {1, 5, -1, 1, "未加密", "云同步失败"},
    };
    // Each case builds a part with one file under key 3. The rows are cleared before the item is
    // retired, so no cell keeps a pointer to freed data.
    for (const auto &c : cases) {
        auto *part = node<kx2::PartData>(10, kPartId, "part-1", "第一节", c.courseType);
        kx2::VideoData *item = localItem(QStringLiteral("x.mp4"), 3, c.kind);
        item->state = c.state;
        item->encryptKind = c.encryptKind;
        part->files.insert(3, item);
        VideoTableWidget table;
        table.setCourseData(part, 10);
        ASSERT_EQ(table.rowCount(), 1);
        EXPECT_EQ(labelText(table.cellWidget(0, 8)), QString::fromUtf8(c.encrypt)) << c.courseType << " " << c.state;
        EXPECT_EQ(labelText(table.cellWidget(0, 9)), QString::fromUtf8(c.upload)) << c.courseType << " " << c.state;
        // Course type 3 renames column 9 to 状态; other types keep 上传状态.
        EXPECT_EQ(table.horizontalHeaderItem(9)->text(),
                  c.courseType == 3 ? QStringLiteral("状态") : QStringLiteral("上传状态"));
        table.clearRows();
        kx2::retire(item);
    }
}

TEST_F(FileTableTest, LocalAndStudentListsAndTheirLayouts)
{
    // Owned by the test, not by a node. clearRows at the end drops the table's references before
    // the unique_ptrs free the items.
    std::unique_ptr<kx2::VideoData> a(localItem(QStringLiteral("a.mp4"), 2));
    std::unique_ptr<kx2::VideoData> b(localItem(QStringLiteral("b.mp3"), 1, 1));
    VideoTableWidget table;
    table.setUploadLayout();
    table.setVideoList({a.get(), b.get()});
    // A second setVideoList appends rather than replaces, so two items listed twice give 4 rows.
    // They sort by sequence, putting b (1) before a (2).
    table.setVideoList({a.get(), b.get()});
    ASSERT_EQ(table.rowCount(), 4);
    EXPECT_EQ(table.listKind(), VideoTableWidget::LocalList);
    EXPECT_EQ(names(&table), QStringList({"b.mp3", "b.mp3", "a.mp4", "a.mp4"}));
    EXPECT_EQ(labelText(table.cellWidget(0, 7)), QStringLiteral("未转码"));
    EXPECT_EQ(labelText(table.cellWidget(0, 8)), QStringLiteral("未加密"));
    EXPECT_EQ(labelText(table.cellWidget(0, 9)), QStringLiteral("未上传"));
    Cell cell = operateCell(&table, 0);
    ASSERT_NE(cell, nullptr);
    // In a local list the cell offers remove and hides the more button; a course page does the
    // reverse.
    EXPECT_TRUE(cell.button("toolButton_more")->isHidden());
    EXPECT_FALSE(cell.button("toolButton_remove")->isHidden());
    EXPECT_EQ(table.columnWidth(9), 150);

    // Copy is refused in a table that never showed a sliced course.
    table.slot_copy(table.item(0, 12));
    // The refusal comes as a prompt, which promptScript records.
    EXPECT_TRUE(promptShown(QStringLiteral("复制功能仅支持最新的切片课程视频")));

    // Per-student copies: 4 and above read as uploaded.
    a->state = -4;
    a->userName = QStringLiteral("学员甲");
    a->createTime = QStringLiteral("2024-01-02");
    // Switching layout and loading the student list replaces the four local rows with one.
    table.setStudentListLayout();
    table.setStudentHlsList({a.get()});
    ASSERT_EQ(table.rowCount(), 1);
    EXPECT_EQ(table.listKind(), VideoTableWidget::StudentList);
    EXPECT_EQ(labelText(table.cellWidget(0, 9)), QStringLiteral("已上传"));
    EXPECT_EQ(table.item(0, 1)->text(), QStringLiteral("学员甲"));
    EXPECT_EQ(table.item(0, 11)->text(), QStringLiteral("2024-01-02"));
    // The student layout shows the user column 1 and the create-time column 11, and hides columns
    // 7 and 10.
    for (int c : {1, 11})
        EXPECT_FALSE(table.isColumnHidden(c));
    for (int c : {7, 10})
        EXPECT_TRUE(table.isColumnHidden(c));
    EXPECT_EQ(table.columnWidth(0), 300);
    table.clearRows();
}

TEST_F(FileTableTest, LastOrderKeySurvivesAReloadWithoutFiles)
{
    // The table keeps the last file's key, 17, after the files go. A reload of the now empty part
    // still reports 17 and lists no rows.
    auto *part = node<kx2::PartData>(10, kPartId, "part-1", "第一节", 1);
    kx2::VideoData *item = localItem(QStringLiteral("x.mp4"), 17);
    part->files.insert(17, item);
    VideoTableWidget table;
    table.setCourseData(part, 10);
    EXPECT_EQ(table.lastOrderKey(), 17);
    // The file is removed from the map before it is retired, so the second setCourseData sees an
    // empty part.
    part->files.clear();
    kx2::retire(item);
    table.setCourseData(part, 10);
    EXPECT_EQ(table.rowCount(), 0);
    EXPECT_EQ(table.lastOrderKey(), 17);
}

TEST_F(FileTableTest, LongPathTitleIsElidedInTheMiddleWithTheFullPathInItsToolTip)
{
    auto *part = node<kx2::PartData>(10, kPartId, "part-1", "第一节", 1);
    // The path is a long course name, 40 copies of one character and a last segment. That is too
    // wide for a 700-pixel page.
    part->path = QStringLiteral("一门名字很长很长的课程/") + QString(40, QChar(0x7AE0)) + QStringLiteral("/最后一节");
    VideoTableForm page(part, 10);
    page.resize(700, 400);
    page.show();
    auto *label = page.findChild<QLabel *>("label_path");
    EXPECT_EQ(label->toolTip(), part->path);
    EXPECT_EQ(page.pathTitle(), part->path);
    // Middle elision keeps both ends and puts U+2026 in between. The tooltip and pathTitle keep
    // the full path.
    EXPECT_TRUE(label->text().contains(QChar(0x2026))) << label->text().toStdString();
    EXPECT_TRUE(label->text().startsWith(QStringLiteral("一门")));
    EXPECT_TRUE(label->text().endsWith(QStringLiteral("最后一节")));

    // Room enough: the whole path.
    part->path = QStringLiteral("短课/章/节");
    // This page is never resized, and its short path fits whole.
    VideoTableForm shortPage(part, 10);
    shortPage.show();
    EXPECT_EQ(shortPage.findChild<QLabel *>("label_path")->text(), part->path);
}

// ---------------------------------------------------------------------------------------------
// Row operations at the catalogue

TEST_F(FileTableTest, RenameSendsTheTrimmedNameAndBlanksRestoreTheOldOne)
{
    VideoTableWidget *table = loadedPage(ordinaryCourse(), 8, 5)->table();
    const int row = rowNamed(table, QStringLiteral("甲.mp4"));
    kx2::VideoData *file = table->fileAt(row);

    // Opens the name editor on the row through its operation item.
    table->slot_rename(table->item(row, 12));
    EXPECT_EQ(editing(table), true);
    // A blank name is refused. Both the cell and the file keep 甲.mp4, and no update request goes
    // out.
    table->item(row, 0)->setText(QStringLiteral("   "));
    EXPECT_EQ(table->item(row, 0)->text(), QStringLiteral("甲.mp4"));
    EXPECT_EQ(file->fileName, QStringLiteral("甲.mp4"));

    // The spaces around the name are trimmed before it is stored on the file and sent.
    table->item(row, 0)->setText(QStringLiteral("  新名字.mp4 "));
    EXPECT_EQ(file->fileName, QStringLiteral("新名字.mp4"));
    // The update goes out asynchronously, so the catalogue is polled until it holds the new name.
    ASSERT_TRUE(waitUntil([&] { return catalogue->file(71)->name == "新名字.mp4"; }));
    EXPECT_EQ(lastBody(cat::kPathUpdateFile)[cat::kNodeName].asString(), "新名字.mp4");
}

TEST_F(FileTableTest, OrderEditsSendOnlyRealChangesAndResortAtOnce)
{
    VideoTableWidget *table = loadedPage(ordinaryCourse(), 8, 5)->table();
    // 乙 starts with shown key 5.
    int row = rowNamed(table, QStringLiteral("乙.mp3"));
    QTableWidgetItem *order = table->item(row, 10);

    // Setting the current value 5 is no change. 0 is refused and put back to 5. Neither one sends
    // an order request.
    order->setData(Qt::DisplayRole, 5);
    order->setData(Qt::DisplayRole, 0);
    EXPECT_EQ(order->data(Qt::DisplayRole).toInt(), 5);
    EXPECT_EQ(static_cast<TableWidgetItem *>(order)->sortKey(), 5);
    EXPECT_EQ(service.requestCount(cat::kPathOrderFile), 0u);

    // 12 moves 乙 between 甲 (10) and 丙 (20) at once, before any reply. The catalogue receives 1000
    // − 12 = 988.
    order->setData(Qt::DisplayRole, 12);
    EXPECT_EQ(names(table), QStringList({"第一章", "第二章", "甲.mp4", "乙.mp3", "丙.mp4"}));
    ASSERT_TRUE(waitUntil([&] { return catalogue->file(72)->order == 988; }));
    EXPECT_EQ(lastBody(cat::kPathOrderFile)[cat::kOrderNum].asInt(), 988);
    // The accepted order reloads the page, which then lists the service's order.
    ASSERT_TRUE(waitUntil([&] { return service.requestCount(cat::kPathQueryCourseFiles) >= 2; }));
    ASSERT_TRUE(waitUntil([&] {
        const int r = rowNamed(table, QStringLiteral("乙.mp3"));
        return r >= 0 && table->fileAt(r)->sequence == 12;
    }));
}

TEST_F(FileTableTest, OrderEditInALocalListIsCappedInTheItem)
{
    std::unique_ptr<kx2::VideoData> a(localItem(QStringLiteral("a.mp4"), 2));
    VideoTableWidget table;
    // A local list sends nothing to the service. The edit only writes the item's sequence, capped
    // at kMaxLocalOrderKey, while the cell keeps the typed 50000.
    table.setVideoList({a.get()});
    table.item(0, 10)->setData(Qt::DisplayRole, 50000);
    EXPECT_EQ(a->sequence, VideoTableWidget::kMaxLocalOrderKey);
    EXPECT_EQ(table.item(0, 10)->data(Qt::DisplayRole).toInt(), 50000);
    EXPECT_EQ(service.requestCount(cat::kPathOrderFile), 0u);
    table.clearRows();
}

TEST_F(FileTableTest, ConfirmedDeleteRemovesRecordRowAndFollowsTheUsedSpace)
{
    VideoTableWidget *table = loadedPage(ordinaryCourse(), 8, 5)->table();
    // Counts title updates; a completed delete emits exactly one.
    QSignalSpy titleData(AddVideoMgr::instance(), &AddVideoMgr::sig_updateTitleData);
    AccountInfo *info = account();
    const qint64 total = info->totalSpace();
    // After the delete, free space must equal total minus reserved minus the catalogue's used
    // space as it then stands.
    const qint64 reserved = info->quota(AccountInfo::QuotaStorage).reserved;

    // "否" emits and sends nothing.
    answers = {1};
    // Answer 1 picks the second button, 否. The spy checks that no sig_delete is emitted.
    QSignalSpy deletes(operateCell(table, rowNamed(table, QStringLiteral("甲.mp4"))).form, &OperateForm::sig_delete);
    operateCell(table, rowNamed(table, QStringLiteral("甲.mp4"))).button("tb_delete")->click();
    EXPECT_EQ(deletes.count(), 0);
    ASSERT_FALSE(shown.empty());
    EXPECT_EQ(shown.back().text, QStringLiteral("是否确认删除该视频？"));
    EXPECT_EQ(shown.back().buttons, QStringList({"是", "否"}));
    EXPECT_TRUE(table->isEnabled());
    EXPECT_EQ(service.requestCount(cat::kPathDeleteFile), 0u);

    // The answers queue is now empty, so the prompt takes its first button, 是.
    operateCell(table, rowNamed(table, QStringLiteral("甲.mp4"))).button("tb_delete")->click();
    // The table is disabled while the delete is in flight and enabled again once the row is gone.
    EXPECT_FALSE(table->isEnabled());
    ASSERT_TRUE(waitUntil([&] { return table->rowCount() == 4; }));
    EXPECT_EQ(rowNamed(table, QStringLiteral("甲.mp4")), -1);
    EXPECT_FALSE(catalogue->file(71).has_value());
    EXPECT_TRUE(table->isEnabled());
    EXPECT_EQ(info->freeSpace(), total - reserved - catalogue->usedSpace());
    EXPECT_EQ(titleData.count(), 1);
}

TEST_F(FileTableTest, DeleteWithoutReplyEnablesTheTableAfter200Ms)
{
    VideoTableWidget *table = loadedPage(ordinaryCourse(), 8, 5)->table();
    // The reply is held for kWaitMs, so re-enabling must come from the table's own timer, not from
    // the reply. releaseDelays lets the held reply go at the end.
    service.queueReply(cat::kPathDeleteFile, ServiceReply::noData().delayed(kWaitMs));
    Cell cell = operateCell(table, rowNamed(table, QStringLiteral("甲.mp4")));
    cell.button("tb_delete")->click();
    EXPECT_FALSE(table->isEnabled());
    ASSERT_TRUE(waitUntil([&] { return table->isEnabled(); }));
    // With no reply nothing is removed, and the row stays.
    EXPECT_EQ(table->rowCount(), 5);
    service.releaseDelays();
}

TEST_F(FileTableTest, FailedRequestsShowTheServiceTextAndKeepTheRow)
{
    VideoTableWidget *table = loadedPage(ordinaryCourse(), 8, 5)->table();
    const qint64 free = account()->freeSpace();
    // An error reply's text is shown as the prompt. The row and the catalogue file both stay.
    service.queueReply(cat::kPathDeleteFile, ServiceReply::error(-7, "文件正在使用"));
    table->slot_delete(table->item(rowNamed(table, QStringLiteral("甲.mp4")), 12));
    ASSERT_TRUE(waitUntil([&] { return promptShown(QStringLiteral("文件正在使用")); }));
    EXPECT_EQ(table->rowCount(), 5);
    EXPECT_TRUE(catalogue->file(71).has_value());

    // A delete reply that is not JSON keeps the row and the free space.
    service.queueReply(cat::kPathDeleteFile, ServiceReply::notJson());
    table->slot_delete(table->item(rowNamed(table, QStringLiteral("甲.mp4")), 12));
    // Waits for the second request and its prompt, two prompts in all. Then a non-JSON body goes
    // straight to the callback, which must enable the table and leave rows and free space alone.
    ASSERT_TRUE(waitUntil([&] { return service.requestCount(cat::kPathDeleteFile) == 2 && shown.size() == 2; }));
    table->slot_deleteCallBack(QStringLiteral("<html>502</html>"), QString());
    EXPECT_TRUE(table->isEnabled());
    EXPECT_EQ(table->rowCount(), 5);
    EXPECT_EQ(account()->freeSpace(), free);

    // A refused rename shows the service's text and leaves the catalogue name unchanged.
    service.queueReply(cat::kPathUpdateFile, ServiceReply::error(-8, "名称重复"));
    table->item(rowNamed(table, QStringLiteral("丙.mp4")), 0)->setText(QStringLiteral("丁.mp4"));
    ASSERT_TRUE(waitUntil([&] { return promptShown(QStringLiteral("名称重复")); }));
    EXPECT_EQ(catalogue->file(73)->name, "丙.mp4");
}

TEST_F(FileTableTest, MoveDropsTheRowOnlyAfterTheDialogReportsAndCopyNeedsASlicedCourse)
{
    VideoTableForm *page = loadedPage(ordinaryCourse(), 8, 5);
    VideoTableWidget *table = page->table();
    const int row = rowNamed(table, QStringLiteral("甲.mp4"));
    kx2::VideoData *file = table->fileAt(row);
    Cell cell = operateCell(table, row);
    // Move opens a MoveVideoForm, found among top-level windows by its mode. The row stays until
    // the dialog reports.
    cell.button("tb_move")->click();
    MoveVideoForm *dialog = nullptr;
    for (QWidget *w : QApplication::topLevelWidgets()) {
        if (auto *m = qobject_cast<MoveVideoForm *>(w); m && m->isVisible() && m->mode() == MoveVideoForm::Move)
            dialog = m;
    }
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->video(), file);
    EXPECT_EQ(dialog->nodeUuid(), page->node()->uuid);
    EXPECT_EQ(table->rowCount(), 5);
    // The emitted sig_move is the dialog's report. The row is removed synchronously when it
    // arrives.
    emit dialog->sig_move();
    EXPECT_EQ(table->rowCount(), 4);
    EXPECT_EQ(rowNamed(table, QStringLiteral("甲.mp4")), -1);

    // With 甲 gone, row 2 is 乙. Copy on an ordinary course is refused with the sliced-course
    // prompt.
    operateCell(table, 2).button("tb_copy")->click();
    EXPECT_TRUE(promptShown(QStringLiteral("复制功能仅支持最新的切片课程视频")));
}

TEST_F(FileTableTest, SlicedFileOpensItsCopyDialogAndPerStudentList)
{
    // Two per-student copies under the sliced file, so the per-student list shows 2 rows.
    catalogue->addStudentCopy(kHlsId, 5, "学员甲");
    catalogue->addStudentCopy(kHlsId, 6, "学员乙");
    VideoTableForm *page = loadedPage(slicedCourse(), 8, 1);
    VideoTableWidget *table = page->table();
    EXPECT_EQ(table->horizontalHeaderItem(9)->text(), QStringLiteral("状态"));
    // Copy is offered on the row's floating panel, opened with its "more" button.
    Cell cell = operateCell(table, 0);
    ASSERT_NE(cell.form, nullptr);
    QToolButton *more = cell.button("toolButton_more");
    ASSERT_TRUE(more->isVisible());
    // Copy is only reachable on the panel, after more has opened it.
    QTest::mouseClick(more, Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return cell->panel()->isVisible(); }));
    QToolButton *copy = cell.button("tb_copy");
    ASSERT_TRUE(copy->isVisible());
    QTest::mouseClick(copy, Qt::LeftButton);
    bool copyShown = false;
    for (QWidget *w : QApplication::topLevelWidgets()) {
        if (auto *m = qobject_cast<MoveVideoForm *>(w); m && m->isVisible() && m->mode() == MoveVideoForm::Copy)
            copyShown = m->video() == table->fileAt(0);
    }
    EXPECT_TRUE(copyShown);

    int listed = -1;
    // The per-student list is modal, so its check is queued to run inside the dialog's exec loop.
    // It waits for both rows, records the count and rejects, which lets the click below return.
    QTimer::singleShot(0, [&] {
        auto *dialog = qobject_cast<StudentHlsVideoListDialog *>(QApplication::activeModalWidget());
        if (!dialog) {
            ADD_FAILURE() << "no per-student list";
            return;
        }
        EXPECT_TRUE(waitUntil([&] { return dialog->table()->rowCount() == 2; }));
        listed = dialog->table()->rowCount();
        dialog->reject();
    });
    // The row's per-student button is kept hidden in a course table; pressed, it reaches the
    // list through the cell's signal.
    QToolButton *perStudent = cell.button("tb_uploadHlsVideo");
    // The button is hidden, but click() still runs and reaches the list through the cell's signal.
    ASSERT_NE(perStudent, nullptr);
    EXPECT_TRUE(perStudent->isHidden());
    perStudent->click();
    // listed stays -1 if the dialog never opened.
    EXPECT_EQ(listed, 2);
}

// ---------------------------------------------------------------------------------------------
// Rows that go while something still refers to them

TEST_F(FileTableTest, StatePostAfterTheRowWasClearedChangesNothing)
{
    std::unique_ptr<kx2::VideoData> a(localItem(QStringLiteral("a.mp4"), 2));
    auto table = std::make_unique<VideoTableWidget>();
    table->setVideoList({a.get()});
    // Listing the item gives it an upload label, and clearing the rows nulls it. State posts after
    // that have no label and must change nothing.
    ASSERT_NE(a->uploadLabel, nullptr);
    table->clearRows();
    EXPECT_EQ(a->uploadLabel, nullptr);
    a->postUploadState(QStringLiteral("已加密"), QStringLiteral("50%"), QStringLiteral("已转码"));
    a->postUploadErrMsg(QStringLiteral("失败"));

    // A job's update queued from its worker before the rows were cleared arrives afterwards.
    table->setVideoList({a.get()});
    // This post from another thread is queued before clearRows. Deferred deletes run first, then
    // the queued call reaches a after its label has gone.
    std::thread worker([&] { a->postUploadState(QStringLiteral("已加密"), QStringLiteral("80%"), QString()); });
    worker.join();
    table->clearRows();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::sendPostedEvents(a.get(), QEvent::MetaCall);

    // Rows dropped behind the table's back: the guarded labels read null once they are gone.
    table->setVideoList({a.get()});
    // setRowCount(0) drops the rows without clearRows. The guarded pointers turn null only once
    // the deferred deletions destroy the widgets.
    table->setRowCount(0);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(a->uploadLabel, nullptr);
    EXPECT_EQ(a->tipWidget, nullptr);
    a->postUploadState(QStringLiteral("已加密"), QStringLiteral("60%"), QString());
    a->postUploadErrMsg(QStringLiteral("失败"));

    // And after the whole table has gone.
    table->setVideoList({a.get()});
    // With the whole table destroyed, the slots are called directly, both before and after pending
    // deletions are run.
    table.reset();
    a->slot_setUploadState(QStringLiteral("已加密"), QStringLiteral("70%"));
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    a->slot_setUploadErrMsg(QStringLiteral("失败"));
}

TEST_F(FileTableTest, DeleteInALocalListThatRebuildsAtOnce)
{
    // The items are owned here; items is the list the receiver rebuilds from.
    std::vector<std::unique_ptr<kx2::VideoData>> owned;
    QList<kx2::VideoData *> items;
    for (int i = 0; i < 3; ++i) {
        owned.emplace_back(localItem(QStringLiteral("f%1.mp4").arg(i), i + 1));
        items << owned.back().get();
    }
    VideoTableWidget table;
    table.setVideoList(items);
    // As the add-videos window does: drop the item and rebuild the whole list in the receiver.
    QObject::connect(&table, &VideoTableWidget::sig_deleteFile, &table, [&](kx2::VideoData *item) {
        items.removeAll(item);
        table.clearRows();
        table.setVideoList(items);
    });
    // Row 1 is f1 (sequence 2); removing it leaves f0 and f2.
    operateCell(&table, 1).button("toolButton_remove")->click();
    EXPECT_EQ(table.rowCount(), 2);
    EXPECT_EQ(names(&table), QStringList({"f0.mp4", "f2.mp4"}));
    // The click disables the table, and the form's re-enable timer enables it again.
    EXPECT_FALSE(table.isEnabled());
    ASSERT_TRUE(waitUntil([&] { return table.isEnabled(); }));

    // The timer goes with a table that is destroyed before it fires.
    auto *gone = new VideoTableWidget;
    gone->setVideoList({items.first()});
    QObject::connect(gone, &VideoTableWidget::sig_deleteFile, gone, [gone] { gone->clearRows(); });
    operateCell(gone, 0).button("toolButton_remove")->click();
    // The table is deleted before the form's re-enable timer fires.
    delete gone;
    // A timer started now with the same delay fires after the form's would have.
    bool passed = false;
    // A same-delay timer started later fires after the form's would have. Reaching passed shows
    // that the deleted table's timer did no harm.
    QTimer::singleShot(OperateForm::kReenableDelayMs, [&] { passed = true; });
    ASSERT_TRUE(waitUntil([&] { return passed; }));
    table.clearRows();
}

TEST_F(FileTableTest, RefreshWhileTheMoveDialogIsOpenRemovesTheMovedFilesRow)
{
    VideoTableForm *page = loadedPage(ordinaryCourse(), 8, 5);
    VideoTableWidget *table = page->table();
    const int row = rowNamed(table, QStringLiteral("丙.mp4"));
    // Opens the move dialog for 丙, then reloads. The reload creates new file objects, so before is
    // no longer a row while the dialog still holds it.
    page->slot_moveFile(table->fileAt(row), table->item(row, 12));
    kx2::VideoData *before = table->fileAt(row);
    page->slot_updateVideo();
    ASSERT_TRUE(waitUntil([&] { return table->rowCount() == 5 && table->rowOfFile(before) < 0; }));
    MoveVideoForm *dialog = nullptr;
    for (QWidget *w : QApplication::topLevelWidgets()) {
        if (auto *m = qobject_cast<MoveVideoForm *>(w); m && m->isVisible() && m->mode() == MoveVideoForm::Move)
            dialog = m;
    }
    ASSERT_NE(dialog, nullptr);
    // sig_move still removes 丙's new row, leaving 乙 and 甲 after the chapters.
    emit dialog->sig_move();
    EXPECT_EQ(names(table), QStringList({"第一章", "第二章", "乙.mp3", "甲.mp4"}));
}

TEST_F(FileTableTest, PageGoneBeforeItsRepliesIsLeftAlone)
{
    VideoTableForm *page = loadedPage(ordinaryCourse(), 8, 5);
    VideoTableWidget *table = page->table();
    // Baseline number of file-list requests, compared after the page is gone.
    const size_t lists = service.requestCount(cat::kPathQueryCourseFiles);
    table->slot_delete(table->item(rowNamed(table, QStringLiteral("甲.mp4")), 12));
    page->slot_updateVideo();
    // The upload window is pointed at the page just before the page is destroyed. Its caller must
    // then read null.
    UploadVideoForm::instance()->setCourse(page->node(), page);
    pages.clear();
    EXPECT_EQ(UploadVideoForm::instance()->caller(), nullptr);
    // Both replies come back to receivers that are gone (a request's worker queues its reply
    // before it ends), and the end of a batch finds no page.
    ASSERT_TRUE(waitUntil([&] {
        return service.requestCount(cat::kPathDeleteFile) == 1
               && service.requestCount(cat::kPathQueryCourseFiles) == lists + 1
               && QThreadPool::globalInstance()->activeThreadCount() == 0;
    }));
    QCoreApplication::processEvents();
    // A batch end with no page must start no new file-list request.
    emit AddVideoMgr::instance()->sig_finished(true, QString());
    EXPECT_EQ(service.requestCount(cat::kPathQueryCourseFiles), lists + 1);
}

TEST_F(FileTableTest, TwoDeletesWithin200MsRemoveTheirOwnRows)
{
    // The catalogue no longer reports used space. Free space then rises by the deleted files'
    // sizes: 5000 for 乙 and 3000 for 甲.
    catalogue->setReportUsedSpace(false);
    VideoTableWidget *table = loadedPage(ordinaryCourse(), 8, 5)->table();
    const qint64 free = account()->freeSpace();
    // The first request to arrive is answered late, after the other one's reply.
    service.queueReply(cat::kPathDeleteFile, ServiceReply::noData().delayed(300));
    operateCell(table, rowNamed(table, QStringLiteral("乙.mp3"))).button("tb_delete")->click();
    table->slot_delete(table->item(rowNamed(table, QStringLiteral("甲.mp4")), 12));
    // Both rows go whichever reply comes first, each delete removing its own row.
    ASSERT_TRUE(waitUntil([&] { return table->rowCount() == 3; }));
    EXPECT_EQ(names(table), QStringList({"第一章", "第二章", "丙.mp4"}));
    EXPECT_EQ(account()->freeSpace(), free + 5000 + 3000);
    // Whichever request came first got the late queued reply, which deleted nothing there.
    EXPECT_NE(catalogue->file(71).has_value(), catalogue->file(72).has_value());
}

// ---------------------------------------------------------------------------------------------
// The add-video road

TEST_F(FileTableTest, FileCountRepliesThatOpenNothing)
{
    VideoTableForm *page = loadedPage(ordinaryCourse(), 8, 5);
    auto *add = page->findChild<QPushButton *>("pushButton_addVideo");
    UploadVideoForm::instance()->hide();

    // The count check fails. The add button is disabled while it runs and enabled again after the
    // prompt.
    service.queueReply(cat::kPathCheckCourseFile, ServiceReply::error(-9, "课程不存在"));
    QTest::mouseClick(add, Qt::LeftButton);
    EXPECT_FALSE(add->isEnabled());
    ASSERT_TRUE(waitUntil([&] { return promptShown(QStringLiteral("课程不存在")); }));
    EXPECT_TRUE(add->isEnabled());

    // A non-JSON count reply, delivered by slot name, leaves the button enabled and opens nothing.
    QMetaObject::invokeMethod(page, "slot_checkNumberCallBack",
                              Q_ARG(QString, QStringLiteral("not json")), Q_ARG(QString, QString()));
    EXPECT_TRUE(add->isEnabled());

    // A file limit of 4 is reached by the course, so the limit prompt appears and the upload
    // window stays hidden.
    catalogue->setFileLimit(4);
    QTest::mouseClick(add, Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return promptShown(QStringLiteral("本课程下文件数量已达到上限")); }));
    EXPECT_FALSE(UploadVideoForm::instance()->isVisible());
}

TEST_F(FileTableTest, AddVideoRoadHandsTheWindowItsModeCountNodeAndPath)
{
    // Accounts are registered with the MD5 digest of the fixture password and then logged in,
    // which sets the level the page reads.
    const std::string digest = kx_crypt::MD5::md5Data(kPassword);
    auto loginAt = [&](const std::string &name, int level) {
        Json::Value reply = kxtest::CourseServiceState::defaultLoginReply();
        reply[kx::proto::kAccountLevel] = level;
        state->addAccount(name, digest, reply);
        CheckLogin login;
        std::string text;
        ASSERT_TRUE(login.request(name, digest, &text)) << login.errorText;
    };
    UploadVideoForm *window = UploadVideoForm::instance();
    // Hides the window, clicks add and waits for the window to show; false on timeout.
    auto open = [&](VideoTableForm *page) {
        window->hide();
        QTest::mouseClick(page->findChild<QPushButton *>("pushButton_addVideo"), Qt::LeftButton);
        return waitUntil([&] { return window->isVisible(); });
    };

    // Sliced course: no question, mode -1, the sliced manager targets the node.
    loginAt("level8", 8);
    VideoTableForm *sliced = loadedPage(slicedCourse(), 8, 1);
    ASSERT_TRUE(open(sliced));
    EXPECT_EQ(window->encryptMode(), -1);
    EXPECT_EQ(window->titleText(), QStringLiteral("添加视频(kxs方式加密)"));
    EXPECT_EQ(window->course(), sliced->node());
    EXPECT_EQ(window->caller(), sliced);
    EXPECT_EQ(window->coursePathText(), QStringLiteral("切片课程"));
    EXPECT_FALSE(window->transcodeEnabled());
    EXPECT_TRUE(window->transcodeChecked());
    // The sliced manager is aimed at the sliced course's uuid and id.
    EXPECT_EQ(KXS_AddVideoMgr::instance()->courseText, QStringLiteral("sliced-1"));
    EXPECT_EQ(KXS_AddVideoMgr::instance()->parentId, kSlicedCourseId);
    EXPECT_EQ(KXS_AddVideoMgr::instance()->courseId, kSlicedCourseId);

    // Level 8 on an ordinary course: the dialog answered with KX8.
    VideoTableForm *page = loadedPage(ordinaryCourse(), 8, 5);
    // Queues the answer for the encryption dialog that the click opens.
    kxtest::answerNextDialog(QStringLiteral("pushButton_kx8"));
    ASSERT_TRUE(open(page));
    EXPECT_EQ(window->encryptMode(), 1);
    EXPECT_EQ(AddVideoMgr::instance()->encryptMode.load(), 1);
    EXPECT_EQ(window->titleText(), QStringLiteral("添加视频(kx8方式加密)"));
    // The free count is the limit less the files already there: 50 − 4.
    EXPECT_EQ(window->freeCount(), 50 - 4);
    EXPECT_TRUE(window->transcodeEnabled());
    EXPECT_EQ(AddVideoMgr::instance()->targetUuid, QStringLiteral("course-1"));
    EXPECT_EQ(AddVideoMgr::instance()->targetId, kCourseId);
    EXPECT_EQ(window->coursePathText(), QStringLiteral("普通课程"));

    // The dialog closed without a choice opens nothing.
    kxtest::answerNextDialog(QStringLiteral("toolButton_close"));
    window->hide();
    QTest::mouseClick(page->findChild<QPushButton *>("pushButton_addVideo"), Qt::LeftButton);
    // This is the third count check. The wait ends once the request was made and the button is
    // enabled again, with no window shown.
    ASSERT_TRUE(waitUntil([&] {
        return service.requestCount(cat::kPathCheckCourseFile) == 3
               && page->findChild<QPushButton *>("pushButton_addVideo")->isEnabled();
    }));
    EXPECT_FALSE(window->isVisible());

    // Below level 8: mode 0 without a question; the count is not clamped.
    loginAt("level5", 5);
    // A count of 7 against a limit of 5 gives a free count of 5 − 7 = −2, passed to the window as
    // is.
    service.queueReply(cat::kPathCheckCourseFile,
                       ServiceReply::plain(json(R"({"file_num":7,"limit_num":5,"is_limit":false})")));
    ASSERT_TRUE(open(page));
    EXPECT_EQ(window->encryptMode(), 0);
    EXPECT_EQ(window->freeCount(), -2);
    EXPECT_EQ(window->titleText(), QStringLiteral("添加视频(kx6方式加密)"));

    // The window reloads the page that opened it when a run of its own ends; the end of a
    // run it did not start (the manager also serves the per-student window) reloads nothing.
    EXPECT_EQ(window->caller(), page);
    const size_t queries = service.requestCount(cat::kPathQueryCourseFiles);
    // A run end that this window did not start must not reload its caller page.
    emit AddVideoMgr::instance()->sig_finished(false, QString());
    QCoreApplication::processEvents();
    EXPECT_EQ(service.requestCount(cat::kPathQueryCourseFiles), queries);
}

// ---------------------------------------------------------------------------------------------
// Refresh

TEST_F(FileTableTest, RefreshClicksReloadOncePerPage)
{
    VideoTableForm *a = loadedPage(ordinaryCourse(), 8, 5);
    VideoTableForm *b = loadedPage(slicedCourse(), 8, 1);
    // The two pages list through different paths, so both paths are summed.
    auto clicks = [&] {
        return service.requestCount(cat::kPathQueryCourseFiles) + service.requestCount(cat::kPathKxsCourseFiles);
    };
    const size_t before = clicks();
    auto *refreshA = a->findChild<QPushButton *>("pushButton_refresh_course");
    // The second click lands while the first reload has the table disabled and adds no request.
    // With b's one click the total grows by exactly 2.
    QTest::mouseClick(refreshA, Qt::LeftButton);
    QTest::mouseClick(refreshA, Qt::LeftButton);
    EXPECT_FALSE(a->table()->isEnabled());
    QTest::mouseClick(b->findChild<QPushButton *>("pushButton_refresh_course"), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return a->table()->isEnabled() && b->table()->isEnabled(); }));
    EXPECT_EQ(clicks(), before + 2);
    EXPECT_EQ(a->table()->rowCount(), 5);
}

// ---------------------------------------------------------------------------------------------
// The operation cell

TEST_F(FileTableTest, OperationPanelOpensBesideTheCursorAndTogglesAndCloses)
{
    // The 120×170 panel opens at the cursor unless it would cross the desktop's right or bottom
    // edge; then it shifts back by its width or height. For example, 1850 + 120 > 1920 gives x =
    // 1850 − 120 = 1730, and 1000 + 170 > 1080 gives y = 830.
    const QRect desktop(0, 0, 1920, 1080);
    const struct {
        QPoint cursor, expected;
    } cases[] = {
        {{100, 100}, {100, 100}}, {{1850, 100}, {1730, 100}}, {{100, 1000}, {100, 830}}, {{1900, 1050}, {1780, 880}}};
    for (const auto &c : cases)
        EXPECT_EQ(operatePanelPosition(c.cursor, QSize(120, 170), desktop), c.expected) << c.cursor.x();

    VideoTableWidget *table = loadedPage(ordinaryCourse(), 8, 5)->table();
    Cell cell = operateCell(table, 2);
    EXPECT_FALSE(cell.button("toolButton_more")->isHidden());
    EXPECT_TRUE(cell.button("toolButton_remove")->isHidden());
    QWidget *panel = cell->panel();
    ASSERT_NE(panel, nullptr);
    EXPECT_TRUE(panel->isWindow());
    // The panel is its own window; only the low 12 bits of its flags are compared.
    EXPECT_EQ(panel->windowFlags() & 0xFFF, Qt::WindowFlags(0x80B));
    auto *more = cell.button("toolButton_more");
    // more toggles the panel: the first click shows it, the second hides it.
    more->click();
    EXPECT_TRUE(panel->isVisible());
    more->click();
    EXPECT_FALSE(panel->isVisible());

    more->click();
    // Choosing an action hides the panel and runs it; rename opens the name editor.
    cell.button("tb_rename")->click();
    EXPECT_FALSE(panel->isVisible());
    EXPECT_EQ(editing(table), true);
    more->click();
    QWheelEvent wheel(QPointF(5, 5), QPointF(5, 5), QPoint(), QPoint(0, 120), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    // A wheel event sent to the open panel hides it.
    QApplication::sendEvent(panel, &wheel);
    EXPECT_FALSE(panel->isVisible());

    // The QPointer turns null when the panel is destroyed.
    QPointer<QWidget> guarded(panel);
    table->clearRows();
    // A second pass runs any deferred deletion posted during the first.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(guarded.isNull());
}

TEST_F(FileTableTest, EncryptionModeDialogReturnsTheChosenScheme)
{
    const struct {
        const char *button;
        int result, choice;
    } cases[] = {{"pushButton_kx5_kx6", QDialog::Accepted, 0},
                 {"pushButton_kx8", QDialog::Accepted, 1},
                 {"toolButton_close", QDialog::Rejected, -1}};
    for (const auto &c : cases) {
        SelectEnctyptTypeDialog dialog;
        EXPECT_EQ(dialog.windowTitle(), QStringLiteral("请选择加密方式"));
        EXPECT_EQ(dialog.size(), QSize(440, 220));
        // The answer is queued before exec, so the button is pressed inside the modal loop.
        kxtest::answerNextDialog(QString::fromLatin1(c.button));
        EXPECT_EQ(dialog.exec(), c.result) << c.button;
        EXPECT_EQ(dialog.choice(), c.choice) << c.button;
    }
}

TEST_F(FileTableTest, PartDialogIsOneWindowReTargetedPerUse)
{
    auto *chapter = node<kx2::ChapterData>(9, kChapterId, "chapter-1", "第一章", 1);
    // The single dialog is re-targeted per use by setData, here with a chapter and no caller.
    AddPartForm::instance()->setData(chapter, nullptr);
    EXPECT_EQ(AddPartForm::instance()->chapterUuid(), chapter->uuid);
    EXPECT_EQ(AddPartForm::instance(), AddPartForm::instance());
    AddPartForm::instance()->hide();
}

// ---------------------------------------------------------------------------------------------
// Screenshots (saved under Xvfb)

// The page's picture: header and the name of every row in view drawn.
void expectRowsDrawn(VideoTableForm *page, const QString &name)
{
    kxtest::Shot shot(page, name);
    VideoTableWidget *table = page->table();
    kxtest::expectDrawn(shot, table->horizontalHeader());
    int shown = 0;
    for (int r = 0; r < table->rowCount(); ++r) {
        // A row counts only when its name cell lies wholly inside the viewport. Rows cut off at
        // the edge are skipped.
        const QRect cell = table->visualItemRect(table->item(r, 0)).intersected(table->viewport()->rect());
        if (cell.height() < table->rowHeight(r))
            continue;
        ++shown;
        // Each fully visible name must be drawn in its cell's area of the shot, with 0.02 passed
        // as the tolerance.
        kxtest::expectDrawn(shot, shot.area(table->viewport(), cell), QStringLiteral("name of row %1").arg(r), 0.02);
    }
    EXPECT_GT(shown, 0) << "no row in view";
}

TEST_F(FileTableTest, ScreenshotOfTheFileListPages)
{
    VideoTableForm *page = loadedPage(ordinaryCourse(), 8, 5);
    // A short wait gives the page a chance to paint before the shot.
    QTest::qWait(50);
    expectRowsDrawn(page, QStringLiteral("filelist_ordinary_course"));
    VideoTableForm *sliced = loadedPage(slicedCourse(), 8, 1);
    QTest::qWait(50);
    expectRowsDrawn(sliced, QStringLiteral("filelist_sliced_course"));

    Cell cell = operateCell(page->table(), 2);
    cell.button("toolButton_more")->click();
    ASSERT_TRUE(cell->panel()->isVisible());
    QTest::qWait(50);
    kxtest::Shot shot(cell->panel(), QStringLiteral("filelist_operation_panel"));
    // Every action button on the open panel must be drawn in the panel's shot.
    for (const char *button : {"tb_order", "tb_rename", "tb_move", "tb_copy", "tb_delete"})
        kxtest::expectDrawn(shot, cell.button(button), 0.02);
    cell->panel()->hide();
}

} // namespace
