// The tree rows and the chapter dialog against the stand-in catalogue: deleting through a row
// (confirmation, refusal, the space warning, the title data signal), the rows' buttons and add
// menu, the chapter dialog's create and rename, and screenshots of the panel and the dialogs.
#include "catalogueformsfixture.h"

#include "ui/others/addpartform.h"

#include "wire/cataloguenames.h"
#include "net/interface/querycoursedetaildata.h"
#include "uploadVideo/addvideomgr.h"

#include <QLabel>
#include <QLineEdit>
#include <QSignalSpy>
#include <QSpinBox>

#include <optional>

namespace cat = kx::proto::catalogue;

namespace {

class CatalogueRowsTest : public kxtest::CatalogueFormsTest {
protected:
    kx2::CourseData *course(const QString &uuid) const
    {
        return kx2::DataMgr::instance()->account()->treeData()->courseMap().value(uuid);
    }

    // The course's chapters as the detail request brings them.
    kx2::ChapterData *chapterOf(kx2::CourseData *c, const QString &uuid)
    {
        std::string reply;
        QueryCourseDetailData detail;
        EXPECT_TRUE(detail.request(c->uuid, &reply)) << detail.errorText;
        c->parseDetail(QString::fromStdString(reply));
        for (kx2::ChapterData *ch : c->chapters)
            if (ch->uuid == uuid)
                return ch;
        return nullptr;
    }
};

TEST_F(CatalogueRowsTest, DeletingThroughARowAsksSendsAndReloads)
{
    struct Case {
        const char *name;
        const char *uuid;
        const char *button;
        int answer; // 0 "删除", 1 "取消"
        std::optional<kxtest::ServiceReply> reply;
        bool sent;
        bool gone;
        QString message;
        bool reloads;
    };
    const std::vector<Case> cases = {
        {"cancelled", "course-1", "pushButton_course_delete", 1, std::nullopt, false, false, QString(), false},
        {"refused", "course-1", "pushButton_course_delete", 0, kxtest::ServiceReply::error(-404, "节点不存在"), true,
         false, QStringLiteral("节点不存在"), false},
        {"space not updated", "sliced-1", "pushButton_course_delete", 0,
         kxtest::ServiceReply::enciphered(Json::Value("0")), true, false,
         QStringLiteral("空间数据更新失败，请重新启动程序！"), true},
        {"course deleted", "course-1", "pushButton_course_delete", 0, std::nullopt, true, true,
         QStringLiteral("删除成功"), true},
        {"category deleted", "root-1", "pushButton_species_delete", 0, std::nullopt, true, true,
         QStringLiteral("删除成功"), true},
    };
    panel->show();
    ASSERT_TRUE(reload());
    // The signal comes from a request thread: it is counted here on this thread, queued.
    QObject receiver;
    int titleData = 0;
    QObject::connect(
        AddVideoMgr::instance(), &AddVideoMgr::sig_updateTitleData, &receiver, [&] { ++titleData; },
        Qt::QueuedConnection);
    int deletes = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        shown.clear();
        service.clearRequests();
        service.clearQueuedReplies();
        if (c.reply)
            service.queueReply(cat::kPathDeleteCourse, *c.reply);
        answers = {c.answer};
        const int generation = panel->generation();
        TreeItemWidget *row = rowFor(c.uuid);
        ASSERT_NE(row, nullptr);
        clickRowButton(row, c.button);
        ASSERT_FALSE(shown.empty());
        EXPECT_EQ(shown[0].title, QStringLiteral("提示"));
        EXPECT_EQ(shown[0].text, QStringLiteral("将清除该目录下所有数据！"));
        EXPECT_EQ(shown[0].buttons, (QStringList{"删除", "取消"}));
        if (!c.sent) {
            QCoreApplication::processEvents();
            EXPECT_EQ(service.requestCount(cat::kPathDeleteCourse), 0u);
            EXPECT_EQ(shown.size(), 1u);
            continue;
        }
        EXPECT_FALSE(row->findChild<QPushButton *>(c.button)->isEnabled());
        ASSERT_TRUE(QTest::qWaitFor([&] { return shown.size() == 2; }, kWaitMs));
        EXPECT_EQ(shown[1].text, c.message);
        EXPECT_EQ(lastBody(cat::kPathDeleteCourse)[cat::kNodeUuidRef].asString(), c.uuid);
        EXPECT_EQ(catalogue->node(c.uuid).has_value(), !c.gone);
        if (c.reloads) {
            ++deletes;
            EXPECT_GT(panel->generation(), generation);
            ASSERT_TRUE(waitFilled());
            EXPECT_EQ(rowFor(c.uuid) == nullptr, c.gone);
            // The title bar hears of every delete the service accepted.
            ASSERT_TRUE(QTest::qWaitFor([&] { return titleData == deletes; }, kWaitMs));
        } else {
            EXPECT_EQ(panel->generation(), generation);
            EXPECT_TRUE(row->findChild<QPushButton *>(c.button)->isEnabled());
        }
    }
    EXPECT_EQ(titleData, deletes);
}

TEST_F(CatalogueRowsTest, RowButtonsOpenTheirDialogs)
{
    kxtest::CourseCatalogue::Node sub;
    sub.kind = 7;
    sub.id = 77;
    sub.uuid = "sub-1";
    sub.name = "子分类";
    sub.parentUuid = "root-1";
    sub.order = 1;
    catalogue->addNode(sub);
    panel->show();
    ASSERT_TRUE(reload());

    // A sub-category's add button opens the course dialog at once with a copy of it.
    clickRowButton(rowFor("sub-1"), "pushButton_species_add");
    ASSERT_EQ(openedCourses.size(), 1u);
    EXPECT_EQ(openedCourses[0]->uuid, QStringLiteral("sub-1"));
    EXPECT_EQ(openedCourses[0]->courseId(), 0);
    // A top category's add button shows the menu; "创建课程" opens the course dialog.
    PopupAnswer menu;
    answerPopup(QStringLiteral("创建课程"), true, &menu);
    clickRowButton(rowFor("root-1"), "pushButton_species_add");
    EXPECT_TRUE(menu.seen);
    ASSERT_EQ(openedCourses.size(), 2u);
    EXPECT_EQ(openedCourses[1]->uuid, QStringLiteral("root-1"));
    // A course row's edit button opens the course itself.
    clickRowButton(rowFor("course-1"), "pushButton_course_edit");
    ASSERT_EQ(openedCourses.size(), 3u);
    EXPECT_EQ(openedCourses[2], course("course-1"));

    // Hover shows and hides the edit pair; the title is elided to the room left.
    TreeItemWidget *row = rowFor("course-1");
    auto *edit = row->findChild<QPushButton *>("pushButton_course_edit");
    QEvent enter(QEvent::Enter);
    QApplication::sendEvent(row, &enter);
    EXPECT_TRUE(edit->isVisibleTo(row));
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(row, &leave);
    EXPECT_FALSE(edit->isVisibleTo(row));
    tree()->scrollToItem(row->item());
    ASSERT_TRUE(QTest::qWaitFor([&] { return row->isVisible() && row->width() > 100; }, kWaitMs));
    row->setTitle(QString(80, QChar(0x957F)));
    EXPECT_TRUE(row->findChild<QLabel *>("label_title")->text().endsWith(QChar(0x2026)));
    EXPECT_EQ(row->findChild<QLabel *>("label_title")->toolTip(), QString(80, QChar(0x957F)));

    // Chapter and part rows in a chapter tree: the chapter always shows its add button, a part
    // none. Their buttons open the part dialog, first the program's own, then through a
    // recording opener.
    kx2::ChapterData *chapter = chapterOf(course("course-1"), "chapter-1");
    ASSERT_NE(chapter, nullptr);
    ASSERT_FALSE(chapter->parts.isEmpty());
    kx2::PartData *part = chapter->parts.first();
    TreeWidget chapters;
    TreeItemWidget *chapterRow = chapters.addTopItem(chapter, 9);
    TreeItemWidget *partRow = chapters.addChildItem(chapter->treeItem, part, 10);
    ASSERT_NE(partRow, nullptr);
    EXPECT_TRUE(chapterRow->findChild<QPushButton *>("pushButton_chapter_add")->isVisibleTo(chapterRow));
    EXPECT_FALSE(partRow->findChild<QPushButton *>("pushButton_chapter_add")->isVisibleTo(partRow));
    EXPECT_EQ(chapterRow->chapterUuid(), QStringLiteral("chapter-1"));
    clickRowButton(chapterRow, "pushButton_chapter_add");
    EXPECT_TRUE(AddPartForm::instance()->isVisible());
    EXPECT_EQ(AddPartForm::instance()->chapterUuid(), chapter->uuid);
    EXPECT_TRUE(AddPartForm::instance()->partUuid().isEmpty());
    AddPartForm::instance()->hide();
    std::vector<std::pair<kx2::ChapterData *, kx2::PartData *>> partOpens;
    dialoglinks::setPartDialogOpener([&](kx2::ChapterData *c, kx2::PartData *p) { partOpens.emplace_back(c, p); });
    clickRowButton(chapterRow, "pushButton_chapter_add");
    clickRowButton(partRow, "pushButton_chapter_edit");
    ASSERT_EQ(partOpens.size(), 2u);
    EXPECT_EQ(partOpens[0], std::make_pair(chapter, static_cast<kx2::PartData *>(nullptr)));
    EXPECT_EQ(partOpens[1], std::make_pair(static_cast<kx2::ChapterData *>(nullptr), part));
    clickRowButton(chapterRow, "pushButton_chapter_edit");
    EXPECT_TRUE(AddChapterForm::instance()->isVisible());
    EXPECT_EQ(AddChapterForm::instance()->chapter(), chapter);

    // Expanded chapters open again after the tree is cleared and refilled.
    chapter->treeItem->setExpanded(true);
    chapters.rememberExpanded();
    EXPECT_EQ(chapters.expandedList(), QStringList{QStringLiteral("chapter-1")});
    chapters.clear();
    kx2::ChapterData *again = chapterOf(course("course-1"), "chapter-1");
    chapters.addTopItem(again, 9);
    EXPECT_TRUE(again->treeItem->isExpanded());
}

TEST_F(CatalogueRowsTest, ChapterDialogCreatesAndRenamesChapters)
{
    panel->show();
    ASSERT_TRUE(reload());
    AddChapterForm *dialog = AddChapterForm::instance();
    auto *name = dialog->findChild<QLineEdit *>("lineEdit_chaptername");
    auto *order = dialog->findChild<QSpinBox *>("spinBox_chapter_order");
    auto *add = dialog->findChild<QPushButton *>("pushButton_chapteradd");
    EXPECT_EQ(name->maxLength(), 50);
    EXPECT_EQ(order->minimum(), 1);
    EXPECT_EQ(order->maximum(), 999);
    EXPECT_EQ(dialog->width(), 510);
    QSignalSpy finished(dialog, &AddChapterForm::sig_finish);

    kx2::CourseData *c = course("course-1");
    dialog->openFor(c, nullptr);
    EXPECT_EQ(dialog->windowTitle(), QStringLiteral("创建章"));
    name->setText(QStringLiteral("  "));
    add->click();
    EXPECT_TRUE(promptShown(QStringLiteral("请输入章名!")));
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_EQ(service.requestCount(cat::kPathAddCourse), 0u);

    std::vector<std::string> uuids;
    for (const char *title : {"第二章", "第三章"}) {
        dialog->openFor(c, nullptr);
        EXPECT_EQ(name->text(), QString());
        EXPECT_EQ(order->value(), 1);
        name->setText(QString::fromUtf8(title));
        order->setValue(3);
        add->click();
        // The dialog closes at once; the reply gives the button back.
        EXPECT_FALSE(dialog->isVisible());
        EXPECT_FALSE(add->isEnabled());
        ASSERT_TRUE(QTest::qWaitFor([&] { return add->isEnabled(); }, kWaitMs));
        const Json::Value body = lastBody(cat::kPathAddCourse);
        EXPECT_EQ(body[cat::kNodeKind].asInt(), 9);
        EXPECT_EQ(body[cat::kNodeParentUuid].asString(), "course-1");
        EXPECT_EQ(body[cat::kNodeCourseType].asInt(), 1);
        EXPECT_EQ(body[cat::kNodeOrder].asInt(), 997);
        uuids.push_back(body[cat::kNodeUuid].asString());
        EXPECT_EQ(uuids.back().size(), 36u);
        auto made = catalogue->node(uuids.back());
        ASSERT_TRUE(made);
        EXPECT_EQ(made->name, title);
    }
    EXPECT_NE(uuids[0], uuids[1]);
    EXPECT_EQ(finished.count(), 2);

    // Renaming keeps the chapter's node id and parent and is sent as a chapter.
    kx2::ChapterData *chapter = chapterOf(c, "chapter-1");
    ASSERT_NE(chapter, nullptr);
    dialog->openFor(nullptr, chapter);
    EXPECT_EQ(dialog->windowTitle(), QStringLiteral("修改章"));
    EXPECT_EQ(name->text(), QStringLiteral("第一章"));
    EXPECT_EQ(order->value(), 1);
    name->setText(QStringLiteral("改名章"));
    order->setValue(2);
    add->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return finished.count() == 3; }, kWaitMs));
    const Json::Value renamed = lastBody(cat::kPathUpdateCourse);
    EXPECT_EQ(renamed[cat::kNodeId].asInt(), kChapterId);
    EXPECT_EQ(renamed[cat::kNodeParentUuid].asString(), "course-1");
    EXPECT_EQ(renamed[cat::kNodeOrder].asInt(), 998);
    EXPECT_EQ(catalogue->node("chapter-1")->name, "改名章");

    // A refusal shows the service's text and tells nobody to reload.
    service.queueReply(cat::kPathUpdateCourse, kxtest::ServiceReply::error(-400, "章名不合法"));
    dialog->openFor(nullptr, chapter);
    add->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return promptShown(QStringLiteral("章名不合法")); }, kWaitMs));
    EXPECT_TRUE(add->isEnabled());
    EXPECT_EQ(finished.count(), 3);

    // With neither a course nor a chapter nothing is sent and the button stays usable.
    service.clearRequests();
    dialog->openFor(nullptr, nullptr);
    name->setText(QStringLiteral("无处可去"));
    add->click();
    QCoreApplication::processEvents();
    EXPECT_TRUE(add->isEnabled());
    EXPECT_EQ(service.requestCount(cat::kPathAddCourse) + service.requestCount(cat::kPathUpdateCourse), 0u);
}

// Names are shown as typed: a name that looks like markup is its characters in the row and in
// its tool tip, never bold text and an "&".
TEST_F(CatalogueRowsTest, NamesThatLookLikeMarkupShowAsTyped)
{
    const QString categoryName = QString::fromUtf8("😀\"q'\\<b>x</b>&amp;");
    const QString courseName = QStringLiteral("<b>Bold</b> &amp; T");
    kxtest::CourseCatalogue::Node sub;
    sub.kind = 7;
    sub.id = 78;
    sub.uuid = "sub-markup";
    sub.name = categoryName.toStdString();
    sub.parentUuid = "root-1";
    sub.order = 1;
    catalogue->addNode(sub);
    kxtest::CourseCatalogue::Node named = sub;
    named.kind = 8;
    named.id = 79;
    named.uuid = "course-markup";
    named.name = courseName.toStdString();
    named.parentUuid = "sub-markup";
    named.courseType = 1;
    catalogue->addNode(named);
    panel->resize(400, 600);
    panel->show();
    ASSERT_TRUE(reload());
    tree()->expandAll();
    for (const auto &[uuid, name] : {std::pair<const char *, QString>{"sub-markup", categoryName},
                                     std::pair<const char *, QString>{"course-markup", courseName}}) {
        SCOPED_TRACE(uuid);
        TreeItemWidget *row = rowFor(uuid);
        ASSERT_NE(row, nullptr);
        ASSERT_TRUE(QTest::qWaitFor([&] { return row->isVisible() && row->width() > 100; }, kWaitMs));
        EXPECT_EQ(row->title().toStdString(), name.toStdString());
        // The row shows the name's characters, or as many of them as fit and an ellipsis.
        auto *title = row->findChild<QLabel *>("label_title");
        const QString shown = kxtest::shownText(title);
        EXPECT_EQ(shown.toStdString(), title->text().toStdString());
        EXPECT_TRUE(shown == name || (shown.endsWith(QChar(0x2026)) && name.startsWith(shown.chopped(1))))
            << shown.toStdString();
        EXPECT_EQ(kxtest::shownToolTip(title).toStdString(), name.toStdString());
    }
}

TEST_F(CatalogueRowsTest, ScreenshotsOfThePanelAndTheDialogs)
{
    panel->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(panel.get()));
    {
        kxtest::Shot shot(panel.get(), QStringLiteral("catalogue_empty"));
        kxtest::expectDrawn(shot, panel->findChild<QLabel *>("label"), 0.02);
        kxtest::expectDrawn(shot, refreshButton());
    }

    ASSERT_TRUE(reload());
    tree()->expandAll();
    TreeItemWidget *row = rowFor("course-1");
    ASSERT_NE(row, nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return row->isVisible() && row->width() > 100; }, kWaitMs));
    tree()->setCurrentItem(row->item());
    QEvent enter(QEvent::Enter);
    QApplication::sendEvent(row, &enter);
    // The row's layout follows the re-elided title on its next pass.
    auto *title = row->findChild<QLabel *>("label_title");
    ASSERT_TRUE(QTest::qWaitFor([&] { return title->width() >= title->sizeHint().width(); }, kWaitMs));
    {
        kxtest::Shot shot(panel.get(), QStringLiteral("catalogue_tree"));
        kxtest::expectDrawn(shot, title, 0.02);
        // The chosen row stands out from the tree's background.
        EXPECT_NE(shot.mainColour(row), shot.mainColour(tree()->viewport()));
    }

    AddCategoryForm::instance()->openFor(QStringLiteral("0"), 6, nullptr, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(AddCategoryForm::instance()));
    {
        kxtest::Shot shot(AddCategoryForm::instance(), QStringLiteral("category_dialog"));
        kxtest::expectTitleBar(shot, AddCategoryForm::instance(), QColor("#399BFF"));
    }
    AddChapterForm::instance()->openFor(course("course-1"), nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(AddChapterForm::instance()));
    kxtest::Shot shot(AddChapterForm::instance(), QStringLiteral("chapter_dialog"));
    kxtest::expectTitleBar(shot, AddChapterForm::instance(), QColor("#399BFF"));
}

} // namespace
