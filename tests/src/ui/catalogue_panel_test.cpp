// The catalogue panel against the stand-in catalogue: the reload cycle, the three sort orders
// and the path texts, the category dialog, selection and the refresh controls, signed-out
// answers, cut and paste, and the create button's looks.
#include "catalogueformsfixture.h"

#include "ui/others/addcoursebutton.h"

#include "wire/cataloguenames.h"
#include "net/interface/deletecoursedata.h"

#include <QLabel>
#include <QLineEdit>
#include <QSignalSpy>
#include <QSpinBox>
#include <QStackedWidget>

#include <functional>

namespace cat = kx::proto::catalogue;

namespace {

using kxtest::CourseCatalogue;

// Counts how often a widget turns from disabled to enabled.
class EnableCounter : public QObject {
public:
    explicit EnableCounter(QWidget *w) : widget_(w) { w->installEventFilter(this); }
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched == widget_ && event->type() == QEvent::EnabledChange && widget_->isEnabled())
            ++enablings;
        return false;
    }
    int enablings = 0;

private:
    QWidget *widget_;
};

class CataloguePanelTest : public kxtest::CatalogueFormsTest {
protected:
    void addNode(int kind, int id, const char *uuid, const char *name, const char *parent, int order)
    {
        catalogue->addNode(CourseCatalogue::makeNode(kind, id, uuid, name, parent, order, kind == 8 ? 1 : 0));
    }

    kx2::CourseData *course(const QString &uuid) const
    {
        return kx2::DataMgr::instance()->account()->treeData()->courseMap().value(uuid);
    }

    QString selectedTitle() const { return panel->clickedRow() ? panel->clickedRow()->title() : QString(); }

    QStackedWidget *stack() const { return panel->findChild<QStackedWidget *>("stackedWidget"); }
};

TEST_F(CataloguePanelTest, ReloadShowsTheSeededTreeWithItsPathsAndAnEmptyTreeWhenAllIsGone)
{
    panel->show();
    EXPECT_EQ(stack()->currentWidget()->objectName(), QStringLiteral("page_empty"));
    QSignalSpy cleared(panel.get(), &LeftForm::sig_clearAllInfo);
    QSignalSpy refreshed(panel.get(), &LeftForm::sig_refresh);
    ASSERT_TRUE(reload());
    EXPECT_EQ(cleared.count(), 1);
    EXPECT_EQ(refreshed.count(), 1);
    EXPECT_EQ(stack()->currentWidget()->objectName(), QStringLiteral("page_tree"));
    EXPECT_EQ(titlesUnder(nullptr), QStringList{QStringLiteral("根分类")});
    EXPECT_EQ(titlesUnder(rowFor("root-1")->item()), (QStringList{"普通课程", "切片课程"}));
    EXPECT_EQ(course("course-1")->pathText(), QStringLiteral("根分类/普通课程"));
    // A sliced course wears its own mark; every row starts with its edit pair hidden.
    EXPECT_TRUE(rowFor("sliced-1")->findChild<QLabel *>("label_image")->styleSheet().contains("course_hls.png"));
    EXPECT_TRUE(rowFor("course-1")->findChild<QLabel *>("label_image")->styleSheet().contains("/course.png"));
    EXPECT_FALSE(rowFor("root-1")->findChild<QPushButton *>("pushButton_species_edit")->isVisibleTo(rowFor("root-1")));
    EXPECT_TRUE(rowFor("root-1")->findChild<QPushButton *>("pushButton_species_add")->isVisibleTo(rowFor("root-1")));
    EXPECT_TRUE(sortBox()->isEnabled());

    // With nothing left in the catalogue the tree page stays, empty, and the controls return.
    std::string reply;
    ASSERT_TRUE(DeleteCourseData().request("root-1", &reply));
    ASSERT_TRUE(reload());
    EXPECT_EQ(stack()->currentWidget()->objectName(), QStringLiteral("page_tree"));
    EXPECT_EQ(tree()->topLevelItemCount(), 0);
    EXPECT_TRUE(refreshButton()->isEnabled());

    // Logout shows the empty page and keeps the rest.
    panel->showEmptyPage();
    EXPECT_EQ(stack()->currentWidget()->objectName(), QStringLiteral("page_empty"));
}

TEST_F(CataloguePanelTest, SortOrdersPlaceEachLevelByItselfAndCoursesGetTheirPaths)
{
    addNode(6, 15, "t-a", "甲", "0", 2);
    addNode(6, 16, "t-b", "乙", "0", 1);
    addNode(7, 21, "s-0", "子10", "t-a", 1);
    addNode(7, 21, "s-1", "子2", "t-a", 2);
    addNode(8, 31, "c-1", "课程2", "t-a", 1);
    addNode(8, 32, "c-2", "课程10", "t-a", 1);
    addNode(8, 30, "c-9", "abc", "t-a", 0);
    addNode(8, 30, "c-8", "Abc", "t-a", 3);
    addNode(8, 33, "cs-1", "深课", "s-1", 1);
    addNode(8, 5, "c-o", "孤课", "missing", 1);
    addNode(7, 40, "s-x", "无主", "gone", 1);
    addNode(8, 41, "c-x", "迷课", "s-x", 1);

    struct Case {
        int mode;
        QStringList top;
        QStringList underA;
    };
    // Mode 0: order number, ties by larger node id. Mode 1: larger node id first, equal ids
    // in uuid order. Mode 2: Chinese collation with digits by value and case ignored (the
    // two names that differ in case only keep their uuid order: "Abc" is c-8; the Chinese
    // collation puts Han names before Latin ones).
    const std::vector<Case> cases = {
        {1, {"乙", "甲", "根分类", "孤课"}, {"子10", "子2", "课程10", "课程2", "Abc", "abc"}},
        {2, {"根分类", "甲", "乙", "孤课"}, {"子2", "子10", "课程2", "课程10", "Abc", "abc"}},
        {0, {"乙", "根分类", "甲", "孤课"}, {"子10", "子2", "abc", "课程10", "课程2", "Abc"}},
    };
    panel->show();
    ASSERT_TRUE(reload());
    for (const Case &c : cases) {
        SCOPED_TRACE(c.mode);
        // A new sort order fetches the list again.
        const size_t queries = service.requestCount(cat::kPathQueryCourse);
        sortBox()->setCurrentIndex(c.mode);
        ASSERT_TRUE(waitFilled());
        EXPECT_EQ(service.requestCount(cat::kPathQueryCourse), queries + 1);
        EXPECT_EQ(panel->sortMode(), c.mode);
        EXPECT_EQ(titlesUnder(nullptr), c.top);
        ASSERT_NE(rowFor("t-a"), nullptr);
        EXPECT_EQ(titlesUnder(rowFor("t-a")->item()), c.underA);
        EXPECT_EQ(titlesUnder(rowFor("s-1")->item()), QStringList{QStringLiteral("深课")});
        // A sub-category whose top category is unknown is left out, with its courses.
        EXPECT_EQ(rowFor("s-x"), nullptr);
        EXPECT_EQ(rowFor("c-x"), nullptr);
    }
    EXPECT_EQ(course("c-1")->pathText(), QStringLiteral("甲/课程2"));
    EXPECT_EQ(course("cs-1")->pathText(), QStringLiteral("甲/子2/深课"));
    EXPECT_EQ(course("c-o")->pathText(), QStringLiteral("孤课"));
    EXPECT_EQ(course("c-x")->pathText(), QStringLiteral("无主/迷课"));

    const QCollator collator = LeftForm::nameCollator();
    EXPECT_EQ(collator.compare("abc", "ABC"), 0);
    EXPECT_LT(collator.compare("课程2", "课程10"), 0);
}

TEST_F(CataloguePanelTest, CategoryDialogCreatesTopAndSubCategoriesAndRenames)
{
    addNode(7, 77, "sub-old", "旧子类", "root-1", -1);
    panel->show();
    ASSERT_TRUE(reload());
    AddCategoryForm *dialog = AddCategoryForm::instance();
    auto *name = dialog->findChild<QLineEdit *>("lineEdit");
    auto *order = dialog->findChild<QSpinBox *>("spinBox_orderNum");
    auto *create = dialog->findChild<QPushButton *>("pushButton_category_create");

    // A new top category.
    panel->findChild<QPushButton *>("pushButton_createcategory")->click();
    ASSERT_TRUE(dialog->isVisible());
    EXPECT_EQ(dialog->windowTitle(), QStringLiteral("创建分类"));
    EXPECT_EQ(dialog->width(), 470);
    EXPECT_TRUE(dialog->windowFlags() & Qt::FramelessWindowHint);
    EXPECT_EQ(dialog->windowModality(), Qt::ApplicationModal);
    EXPECT_EQ(name->maxLength(), 50);
    EXPECT_EQ(order->minimum(), 1);
    EXPECT_EQ(order->maximum(), 10000);
    name->setText(QStringLiteral("   "));
    create->click();
    EXPECT_TRUE(promptShown(QStringLiteral("请输入分类名称！")));
    EXPECT_EQ(service.requestCount(cat::kPathAddCourse), 0u);
    name->clear();
    QTest::keyClicks(name, QString(60, QLatin1Char('x')));
    EXPECT_EQ(name->text().size(), 50);
    name->setText(QStringLiteral(" 新分类 "));
    order->setValue(5);
    create->click();
    EXPECT_FALSE(create->isEnabled());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !dialog->isVisible(); }, kWaitMs));
    ASSERT_TRUE(waitFilled());
    const Json::Value first = lastBody(cat::kPathAddCourse);
    const std::string firstUuid = first[cat::kNodeUuid].asString();
    EXPECT_EQ(firstUuid.size(), 36u);
    EXPECT_EQ(firstUuid.find_first_of("{} "), std::string::npos);
    auto top = catalogue->node(firstUuid);
    ASSERT_TRUE(top);
    EXPECT_EQ(top->kind, 6);
    EXPECT_EQ(top->name, "新分类");
    EXPECT_EQ(top->parentUuid, "0");
    EXPECT_EQ(top->order, 5);
    EXPECT_EQ(first[cat::kNodeCourseType].asInt(), 0);
    EXPECT_EQ(first[cat::kNodeDescription].asString(), "");
    // A new top category is not selected again.
    EXPECT_EQ(panel->clickedRow(), nullptr);
    ASSERT_NE(rowFor(QString::fromStdString(firstUuid)), nullptr);

    // A sub-category through the top category row's add menu; it is selected after the reload.
    PopupAnswer menu;
    answerPopup(QStringLiteral("创建子分类"), true, &menu);
    clickRowButton(rowFor("root-1"), "pushButton_species_add");
    EXPECT_EQ(menu.texts, (QStringList{"创建子分类", "创建课程"}));
    ASSERT_TRUE(dialog->isVisible());
    EXPECT_EQ(dialog->windowTitle(), QStringLiteral("创建子分类"));
    EXPECT_EQ(name->text(), QString());
    EXPECT_EQ(order->value(), 1);
    name->setText(QStringLiteral("子类"));
    create->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !dialog->isVisible(); }, kWaitMs));
    ASSERT_TRUE(waitFilled());
    const std::string secondUuid = lastBody(cat::kPathAddCourse)[cat::kNodeUuid].asString();
    EXPECT_EQ(secondUuid.size(), 36u);
    EXPECT_NE(secondUuid, firstUuid);
    auto sub = catalogue->node(secondUuid);
    ASSERT_TRUE(sub);
    EXPECT_EQ(sub->kind, 7);
    EXPECT_EQ(sub->parentUuid, "root-1");
    EXPECT_EQ(selectedTitle(), QStringLiteral("子类"));
    EXPECT_TRUE(refreshButton()->isEnabled());

    // Renaming a sub-category without an order number: the box shows 1 and 1 is sent, with its
    // node id, its parent and an empty description.
    clickRowButton(rowFor("sub-old"), "pushButton_species_edit");
    ASSERT_TRUE(dialog->isVisible());
    EXPECT_EQ(dialog->windowTitle(), QStringLiteral("修改分类名称"));
    EXPECT_EQ(create->text(), QStringLiteral("确定修改"));
    EXPECT_EQ(name->text(), QStringLiteral("旧子类"));
    EXPECT_EQ(order->value(), 1);
    name->setText(QStringLiteral("改名子类"));
    create->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !dialog->isVisible(); }, kWaitMs));
    ASSERT_TRUE(waitFilled());
    const Json::Value renamed = lastBody(cat::kPathUpdateCourse);
    EXPECT_EQ(renamed[cat::kNodeId].asInt(), 77);
    EXPECT_EQ(renamed[cat::kNodeParentUuid].asString(), "root-1");
    EXPECT_EQ(renamed[cat::kNodeDescription].asString(), "");
    EXPECT_EQ(renamed[cat::kNodeOrder].asInt(), 1);
    EXPECT_EQ(catalogue->node("sub-old")->name, "改名子类");
    EXPECT_EQ(rowFor("sub-old")->title(), QStringLiteral("改名子类"));

    // Opening for a new category after a rename starts empty.
    dialog->openFor(QStringLiteral("0"), 6, nullptr, nullptr);
    EXPECT_EQ(name->text(), QString());
    EXPECT_EQ(order->value(), 1);

    // A refusal keeps the dialog open with its fields and reloads nothing.
    name->setText(QStringLiteral("重复"));
    service.queueReply(cat::kPathAddCourse, kxtest::ServiceReply::error(-409, "节点已存在"));
    const int generation = panel->generation();
    create->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return create->isEnabled(); }, kWaitMs));
    EXPECT_TRUE(promptShown(QStringLiteral("节点已存在")));
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_EQ(name->text(), QStringLiteral("重复"));
    EXPECT_EQ(panel->generation(), generation);
}

TEST_F(CataloguePanelTest, SelectionComesBackAfterAReloadAndTheControlsAfterTheCentre)
{
    addNode(7, 77, "sub-1", "子分类", "root-1", 1);
    panel->show();
    ASSERT_TRUE(reload());
    QSignalSpy chapters(panel.get(), &LeftForm::sig_showChapter);
    QSignalSpy empties(panel.get(), &LeftForm::sig_showEmpty);

    // "创建课程" with nothing clicked since the reload opens the course dialog with no node.
    panel->findChild<QPushButton *>("pushButton_createcourse")->click();
    ASSERT_EQ(openedCourses.size(), 1u);
    EXPECT_EQ(openedCourses.back(), nullptr);

    // A clicked sub-category: the dialog gets a copy of it with course id 0.
    clickRow("sub-1");
    EXPECT_EQ(empties.count(), 1);
    ASSERT_NE(panel->templateNode(), nullptr);
    EXPECT_EQ(panel->templateNode()->uuid, QStringLiteral("sub-1"));
    EXPECT_EQ(panel->templateNode()->courseId(), 0);
    emit panel->findChild<QLabel *>("label_empty_text")->linkActivated(QStringLiteral("#create"));
    ASSERT_EQ(openedCourses.size(), 2u);
    EXPECT_EQ(openedCourses.back(), panel->templateNode());

    // A clicked course opens, is coloured and is selected again after the next reload; the
    // controls then wait for the centre pane's word and 500 ms more.
    clickRow("course-1");
    TreeItemWidget *row = rowFor("course-1");
    ASSERT_EQ(chapters.count(), 1);
    EXPECT_EQ(chapters.last().at(0).value<kx2::CourseData *>()->uuid, QStringLiteral("course-1"));
    EXPECT_EQ(kx2::DataMgr::instance()->currentCourseUuid, QStringLiteral("course-1"));
    EXPECT_TRUE(row->findChild<QLabel *>("label_title")->styleSheet().contains("#4C9DFF"));
    ASSERT_TRUE(reload());
    EXPECT_EQ(selectedTitle(), QStringLiteral("普通课程"));
    EXPECT_EQ(chapters.count(), 2);
    EXPECT_FALSE(refreshButton()->isEnabled());
    EXPECT_FALSE(sortBox()->isEnabled());
    // Two calls inside 500 ms give one enabling: the older timer finds a newer call and
    // does nothing.
    EnableCounter counter(refreshButton());
    panel->slot_updateRefleshButton();
    panel->slot_updateRefleshButton();
    ASSERT_TRUE(QTest::qWaitFor([&] { return refreshButton()->isEnabled(); }, kWaitMs));
    EXPECT_EQ(counter.enablings, 1);
    EXPECT_TRUE(sortBox()->isEnabled());

    // A category click clears the choice (the next reload selects nothing) and opens or
    // closes the category.
    QTreeWidgetItem *rootItem = rowFor("root-1")->item();
    ASSERT_TRUE(rootItem->isExpanded());
    clickRow("root-1");
    EXPECT_FALSE(rootItem->isExpanded());
    EXPECT_EQ(kx2::DataMgr::instance()->selectedNodeUuid, QString());
    ASSERT_TRUE(reload());
    EXPECT_EQ(panel->clickedRow(), nullptr);
}

TEST_F(CataloguePanelTest, SignedOutActionsAskForTheLoginAndASortChoiceIsOnlyKept)
{
    panel->show();
    ASSERT_TRUE(reload());
    const QStringList before = titlesUnder(nullptr);
    kx2::DataMgr::instance()->account()->setLoggedIn(false);
    QSignalSpy login(panel.get(), &LeftForm::sig_showLoginDialog);
    service.clearRequests();

    const std::vector<std::function<void()>> actions = {
        [&] { panel->on_pushButton_refresh_clicked(); },
        [&] { panel->findChild<QPushButton *>("pushButton_createcourse")->click(); },
        [&] { panel->findChild<QPushButton *>("pushButton_createcategory")->click(); },
    };
    for (size_t i = 0; i < actions.size(); ++i) {
        SCOPED_TRACE(i);
        shown.clear();
        actions[i]();
        ASSERT_EQ(shown.size(), 1u);
        EXPECT_EQ(shown[0].title, QStringLiteral("提示"));
        EXPECT_EQ(shown[0].text, QStringLiteral("请先登录！"));
        EXPECT_EQ(login.count(), int(i) + 1);
    }
    EXPECT_TRUE(openedCourses.empty());
    EXPECT_FALSE(AddCategoryForm::instance()->isVisible());
    EXPECT_EQ(titlesUnder(nullptr), before);
    EXPECT_TRUE(refreshButton()->isEnabled());

    shown.clear();
    sortBox()->setCurrentIndex(2);
    EXPECT_EQ(panel->sortMode(), 2);
    EXPECT_TRUE(shown.empty());
    EXPECT_EQ(login.count(), 3);
    EXPECT_EQ(service.requestCount(cat::kPathQueryCourse), 0u);
}

TEST_F(CataloguePanelTest, CutAndPasteMovesWithinTheCatalogue)
{
    addNode(7, 77, "sub-1", "子分类", "root-1", 4);
    addNode(7, 78, "sub-2", "子分类二", "root-1", 5);
    addNode(6, 12, "root-2", "第二分类", "0", 2);
    CourseCatalogue::Node described = CourseCatalogue::makeNode(8, 88, "course-d", "带简介课程", "root-2", 6, 1);
    described.description = "课程简介";
    catalogue->addNode(described);
    panel->show();
    ASSERT_TRUE(reload());
    QSignalSpy chapters(panel.get(), &LeftForm::sig_showChapter);

    // Nothing cut: a top category offers "粘贴" disabled; a course offers no paste at all.
    PopupAnswer a = contextMenu("root-2", QStringLiteral("粘贴"), false);
    EXPECT_TRUE(a.seen);
    EXPECT_EQ(a.texts, (QStringList{"粘贴", "取消"}));
    EXPECT_FALSE(a.enabled);
    a = contextMenu("course-d", QStringLiteral("剪切"), false);
    EXPECT_EQ(a.texts, (QStringList{"剪切", "取消"}));

    // A cut sub-category cannot go onto another sub-category, only onto a top category, and
    // goes as a category with an empty description.
    contextMenu("sub-1", QStringLiteral("剪切"));
    ASSERT_NE(panel->cutNode(), nullptr);
    a = contextMenu("sub-2", QStringLiteral("粘贴"), false);
    EXPECT_EQ(a.texts, (QStringList{"剪切", "粘贴", "取消"}));
    EXPECT_FALSE(a.enabled);
    int generation = panel->generation();
    contextMenu("root-2", QStringLiteral("粘贴"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return panel->generation() > generation; }, kWaitMs));
    ASSERT_TRUE(waitFilled());
    Json::Value moved = lastBody(cat::kPathUpdateCourse);
    EXPECT_EQ(moved[cat::kNodeId].asInt(), 77);
    EXPECT_EQ(moved[cat::kNodeParentUuid].asString(), "root-2");
    EXPECT_EQ(moved[cat::kNodeDescription].asString(), "");
    EXPECT_EQ(moved[cat::kNodeOrder].asInt(), 4);
    EXPECT_EQ(moved[cat::kNodeName].asString(), "子分类");
    EXPECT_EQ(catalogue->node("sub-1")->parentUuid, "root-2");
    EXPECT_EQ(panel->cutNode(), nullptr);
    EXPECT_EQ(selectedTitle(), QStringLiteral("子分类"));
    EXPECT_EQ(rowFor("sub-1")->item()->parent(), rowFor("root-2")->item());

    // A course onto a sub-category keeps its description; it is selected and opens.
    contextMenu("course-d", QStringLiteral("剪切"));
    a = contextMenu("sub-2", QStringLiteral("粘贴"));
    EXPECT_TRUE(a.enabled);
    ASSERT_TRUE(QTest::qWaitFor([&] { return selectedTitle() == QStringLiteral("带简介课程"); }, kWaitMs));
    moved = lastBody(cat::kPathUpdateCourse);
    EXPECT_EQ(moved[cat::kNodeId].asInt(), 88);
    EXPECT_EQ(moved[cat::kNodeParentUuid].asString(), "sub-2");
    EXPECT_EQ(moved[cat::kNodeDescription].asString(), "课程简介");
    EXPECT_EQ(catalogue->node("course-d")->parentUuid, "sub-2");
    ASSERT_GE(chapters.count(), 1);
    EXPECT_EQ(chapters.last().at(0).value<kx2::CourseData *>()->uuid, QStringLiteral("course-d"));
    EXPECT_EQ(course("course-d")->pathText(), QStringLiteral("根分类/子分类二/带简介课程"));
    panel->slot_updateRefleshButton();
    ASSERT_TRUE(QTest::qWaitFor([&] { return refreshButton()->isEnabled(); }, kWaitMs));

    // A refused move keeps the node cut and reloads nothing; "取消" forgets the cut.
    contextMenu("course-1", QStringLiteral("剪切"));
    service.queueReply(cat::kPathUpdateCourse, kxtest::ServiceReply::error(-400, "不能移动"));
    generation = panel->generation();
    contextMenu("root-2", QStringLiteral("粘贴"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return promptShown(QStringLiteral("不能移动")); }, kWaitMs));
    EXPECT_EQ(panel->generation(), generation);
    ASSERT_NE(panel->cutNode(), nullptr);
    EXPECT_EQ(panel->cutNode()->uuid, QStringLiteral("course-1"));
    contextMenu("root-2", QStringLiteral("取消"));
    EXPECT_EQ(panel->cutNode(), nullptr);
}

TEST_F(CataloguePanelTest, CreateButtonLooksFollowThePointerAndTheMouseButton)
{
    AddCourseButton button;
    button.setLabel(QStringLiteral("创建课程"), true);
    button.resize(160, 40);
    button.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&button));
    auto *image = button.findChild<QLabel *>("label_img");
    auto *text = button.findChild<QLabel *>("label_text");
    EXPECT_EQ(image->size(), QSize(18, 18));
    EXPECT_EQ(text->text(), QStringLiteral("创建课程"));

    auto enter = [&] {
        QEvent e(QEvent::Enter);
        QApplication::sendEvent(&button, &e);
    };
    auto leave = [&] {
        QEvent e(QEvent::Leave);
        QApplication::sendEvent(&button, &e);
    };
    auto press = [&] { QTest::mousePress(&button, Qt::LeftButton, {}, QPoint(5, 5)); };
    auto release = [&] { QTest::mouseRelease(&button, Qt::LeftButton, {}, QPoint(5, 5)); };
    auto relabel = [&] { button.setLabel(QStringLiteral("创建课程"), true); };
    struct Step {
        const char *what;
        std::function<void()> act;
        int state;
    };
    struct Case {
        const char *name;
        std::vector<Step> steps;
    };
    const std::vector<Case> cases = {
        {"press inside, drag out, release outside",
         {{"enter", enter, 1}, {"press", press, 1}, {"leave", leave, 1}, {"release", release, 0}}},
        {"press and release inside",
         {{"enter", enter, 1}, {"press", press, 1}, {"release", release, 1}, {"leave", leave, 0}}},
        {"setLabel while hovered",
         {{"enter", enter, 1},
          {"setLabel", relabel, 0},
          {"press", press, 1},
          {"release", release, 1},
          {"leave", leave, 0}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        for (const Step &s : c.steps) {
            SCOPED_TRACE(s.what);
            s.act();
            EXPECT_EQ(button.shownState(), s.state);
            const bool hover = s.state == 1;
            EXPECT_TRUE(image->styleSheet().contains(hover ? "add_course_hover.png" : "add_course.png"));
            EXPECT_TRUE(text->styleSheet().contains(hover ? "#FFFFFF" : "#4C9DFF"));
        }
    }
    button.setLabel(QStringLiteral("创建分类"), false);
    EXPECT_TRUE(image->styleSheet().contains("add_category.png"));
}

} // namespace
