#include "ui/others/leftform.h"

#include "ui/frameless/skinmgr.h"
#include "ui/others/addcategoryform.h"
#include "ui/others/addcourseform.h"
#include "ui/others/dialoglinks.h"
#include "ui/others/treeitemwidget.h"
#include "ui/others/treewidget.h"
#include "ui_leftform.h"

#include "data/accountinfo.h"
#include "data/coursetree.h"
#include "data/datamgr.h"
#include "data/dpiscale.h"
#include "data/prompt.h"
#include "net/netmgr.h"

#include <QAction>
#include <QCursor>
#include <QDebug>
#include <QListView>
#include <QMenu>
#include <QSignalBlocker>
#include <QTimer>

#include <algorithm>

namespace {

constexpr int kPanelStyle = 2;
// Between the categories and the courses of a fill, so the categories show at once.
constexpr int kCourseStageDelayMs = 100;
// The refresh controls come back this long after the centre pane has opened a course.
constexpr int kRefreshReenableDelayMs = 500;

// The cut, paste and cancel actions and the three context menus, one set for the run, made
// on first use (after the application object exists).
struct ContextMenus {
    QAction *cut = nullptr;
    QAction *paste = nullptr;
    QAction *cancel = nullptr;
    QList<QMenu *> menus;
    // The actions answer the panel that showed the menu last.
    QList<QMetaObject::Connection> links;
};

ContextMenus &contextMenus()
{
    static ContextMenus shared = [] {
        ContextMenus m;
        m.cut = new QAction(QObject::tr("剪切"));
        m.paste = new QAction(QObject::tr("粘贴"));
        m.cancel = new QAction(QObject::tr("取消"));
        return m;
    }();
    return shared;
}

// Which reload last asked for the refresh controls to come back; only the newest timer acts.
int g_refreshTicket = 0;

AccountInfo *account()
{
    return kx2::DataMgr::instance()->account();
}

template <typename Map>
QList<kx2::CourseDataBase *> nodesOf(const Map &map)
{
    QList<kx2::CourseDataBase *> out;
    for (auto it = map.begin(); it != map.end(); ++it)
        out.append(it.value());
    return out;
}

} // namespace

CourseListReply::CourseListReply(LeftForm *panel, int generation)
    : QObject(panel), panel_(panel), generation_(generation)
{
}

void CourseListReply::slot_callBack(QString json_result, QString errmsg)
{
    if (panel_->generation() == generation_)
        panel_->slot_callBack(json_result, errmsg);
    else
        qDebug() << "[课程目录]: 忽略过期的课程列表" << generation_;
    deleteLater();
}

LeftForm::LeftForm(QWidget *parent) : QWidget(parent), ui(new Ui::LeftForm), collator_(nameCollator())
{
    ui->setupUi(this);
    SkinMgr::instance()->setStyle(kPanelStyle, this);
    ui->stackedWidget->setCurrentWidget(ui->page_empty);

    connect(ui->treeWidget, SIGNAL(sig_showCenter(QTreeWidgetItem *)), this,
                                   SLOT(on_treeWidget_itemClicked(QTreeWidgetItem *)));
    connect(ui->treeWidget, &TreeWidget::sig_finish, this, &LeftForm::on_pushButton_refresh_clicked);
    connect(AddCategoryForm::instance(), &AddCategoryForm::sig_addCategoryFinish, this,
            &LeftForm::on_pushButton_refresh_clicked);
    connect(AddCourseForm::instance(), &AddCourseForm::sig_addFinish, this, &LeftForm::on_pushButton_refresh_clicked);
    connect(ui->label_empty_text, &QLabel::linkActivated, this, &LeftForm::slot_createCourse);

    const double d = dpiScale();
    setMinimumWidth(int(250 * d));
    ui->horizontalLayout_2->setContentsMargins(int(20 * d), int(15 * d), int(20 * d), int(15 * d));

    ui->pushButton_createcourse->setLabel(tr("创建课程"), true);
    ui->pushButton_createcategory->setLabel(tr("创建分类"), false);

    ui->comboBox_list_sort_type->setView(new QListView);
    {
        // Filling the box selects its first item; that is no choice of the user's.
        const QSignalBlocker blocker(ui->comboBox_list_sort_type);
        ui->comboBox_list_sort_type->addItem(tr("序号排序"), 0);
        ui->comboBox_list_sort_type->addItem(tr("时间排序"), 1);
        ui->comboBox_list_sort_type->addItem(tr("名称排序"), 2);
        for (int i = 0; i < ui->comboBox_list_sort_type->count(); ++i)
            ui->comboBox_list_sort_type->setItemData(i, int(Qt::AlignCenter), Qt::TextAlignmentRole);
    }
}

LeftForm::~LeftForm()
{
    delete ui;
}

TreeWidget *LeftForm::treeWidget() const
{
    return ui->treeWidget;
}

TreeItemWidget *LeftForm::clickedRow() const
{
    return clickedRow_;
}

QCollator LeftForm::nameCollator()
{
    QCollator collator{QLocale(QLocale::Chinese, QLocale::AnyCountry)};
    collator.setNumericMode(true);
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    return collator;
}

QList<kx2::CourseDataBase *> LeftForm::sortedNodes(QList<kx2::CourseDataBase *> nodes, int mode,
                                                   const QCollator &collator)
{
    switch (mode) {
    case 0:
        std::stable_sort(nodes.begin(), nodes.end(), [](const kx2::CourseDataBase *a, const kx2::CourseDataBase *b) {
            return a->order != b->order ? a->order < b->order : a->id > b->id;
        });
        break;
    case 1:
        // Stable: equal ids keep the order of the map, ascending uuid.
        std::stable_sort(nodes.begin(), nodes.end(),
                         [](const kx2::CourseDataBase *a, const kx2::CourseDataBase *b) { return a->id > b->id; });
        break;
    case 2:
        std::stable_sort(nodes.begin(), nodes.end(), [&](const kx2::CourseDataBase *a, const kx2::CourseDataBase *b) {
            return collator.compare(a->name, b->name) < 0;
        });
        break;
    default:
        break;
    }
    return nodes;
}

bool LeftForm::requireLogin()
{
    if (account()->isLoggedIn())
        return true;
    kx2::prompt(tr("提示"), tr("请先登录！"), {tr("确定")});
    emit sig_showLoginDialog();
    return false;
}

void LeftForm::setRefreshEnabled(bool enabled)
{
    ui->pushButton_refresh->setEnabled(enabled);
    ui->comboBox_list_sort_type->setEnabled(enabled);
}

void LeftForm::showEmptyPage()
{
    ui->stackedWidget->setCurrentWidget(ui->page_empty);
}

// ---------------------------------------------------------------------------------------------
// Reload and fill

void LeftForm::on_pushButton_refresh_clicked()
{
    if (!requireLogin())
        return;
    emit sig_clearAllInfo();
    setRefreshEnabled(false);
    templateNode_ = nullptr;
    // From here on, replies and fill stages of earlier reloads are stale.
    ++generation_;
    shownTree_ = nullptr;
    menuNode_ = nullptr;
    ui->treeWidget->clear();
    clickedRow_ = nullptr;
    NetMgr::instance()->queryCourse(new CourseListReply(this, generation_), "slot_callBack", account()->accountId());
}

void LeftForm::slot_callBack(QString json_result, QString errmsg)
{
    if (!errmsg.isEmpty()) {
        kx2::prompt(tr("提示"), errmsg, {tr("确定")});
        return;
    }
    emit sig_refresh();
    rebuildTree();
}

void LeftForm::rebuildTree()
{
    switch (sortMode_) {
    case 0:
        buildTreeByOrder();
        break;
    case 1:
        buildTreeByTime();
        break;
    case 2:
        buildTreeByName();
        break;
    default:
        break;
    }
}

void LeftForm::buildTreeByOrder()
{
    fillCategories(0);
}

void LeftForm::buildTreeByTime()
{
    fillCategories(1);
}

void LeftForm::buildTreeByName()
{
    fillCategories(2);
}

void LeftForm::addCoursesByOrder(kx2::LeftTreeData *tree)
{
    fillCourses(tree, 0);
}

void LeftForm::addCoursesByTime(kx2::LeftTreeData *tree)
{
    fillCourses(tree, 1);
}

void LeftForm::addCoursesByName(kx2::LeftTreeData *tree)
{
    fillCourses(tree, 2);
}

void LeftForm::fillCategories(int mode)
{
    ui->stackedWidget->setCurrentWidget(ui->page_tree);
    kx2::LeftTreeData *tree = account()->treeData();
    if (!tree) {
        ui->stackedWidget->setCurrentWidget(ui->page_empty);
        return;
    }
    shownTree_ = tree;
    collator_ = nameCollator();

    const QMap<QString, kx2::Category *> roots = tree->rootMap();
    for (kx2::CourseDataBase *node : sortedNodes(nodesOf(roots), mode, collator_))
        ui->treeWidget->addTopItem(node, node->kind);
    for (kx2::CourseDataBase *node : sortedNodes(nodesOf(tree->categoryMap()), mode, collator_)) {
        // A sub-category whose top category is not in the tree is left out.
        if (kx2::Category *parent = roots.value(node->parentUuid))
            ui->treeWidget->addChildItem(parent->treeItem, node, node->kind);
    }

    const int generation = generation_;
    const QPointer<kx2::LeftTreeData> guarded(tree);
    QTimer::singleShot(kCourseStageDelayMs, Qt::PreciseTimer, this, [this, generation, guarded, mode] {
        // A reload since stage 1 has cleared the items this stage would hang the courses on;
        // a tree replaced meanwhile is gone.
        kx2::LeftTreeData *tree = guarded;
        if (generation != generation_ || !tree)
            return;
        switch (mode) {
        case 0:
            addCoursesByOrder(tree);
            break;
        case 1:
            addCoursesByTime(tree);
            break;
        default:
            addCoursesByName(tree);
            break;
        }
    });
}

void LeftForm::fillCourses(kx2::LeftTreeData *tree, int mode)
{
    const QMap<QString, kx2::Category *> roots = tree->rootMap();
    const QMap<QString, kx2::Category *> categories = tree->categoryMap();
    for (kx2::CourseDataBase *node : sortedNodes(nodesOf(tree->courseMap()), mode, collator_)) {
        auto *course = static_cast<kx2::CourseData *>(node);
        kx2::Category *parent = roots.value(course->parentUuid);
        if (!parent)
            parent = categories.value(course->parentUuid);
        QString path;
        if (!parent) {
            ui->treeWidget->addTopItem(course, course->kind);
            path = course->name;
        } else {
            if (kx2::Category *top = roots.value(parent->parentUuid))
                path = top->name + QLatin1Char('/');
            path += parent->name + QLatin1Char('/') + course->name;
            // Under a sub-category that is not shown the course is not shown either.
            ui->treeWidget->addChildItem(parent->treeItem, course, course->kind);
        }
        course->setPathText(path);
    }
    restoreSelection();
}

void LeftForm::restoreSelection()
{
    const QString uuid = kx2::DataMgr::instance()->selectedNodeUuid;
    kx2::LeftTreeData *tree = shownTree_;
    if (uuid.isEmpty() || !tree) {
        setRefreshEnabled(true);
        return;
    }
    // Only nodes that stand in the tree widget can be selected again.
    auto shown = [this](kx2::CourseDataBase *node) {
        return node && node->treeItem && node->treeItem->treeWidget() == ui->treeWidget;
    };
    kx2::Category *category = tree->categoryMap().value(uuid);
    if (shown(category)) {
        ui->treeWidget->setCurrentItem(category->treeItem);
        on_treeWidget_itemClicked(category->treeItem, 0);
        setRefreshEnabled(true);
        return;
    }
    kx2::CourseData *course = tree->courseMap().value(uuid);
    if (shown(course)) {
        ui->treeWidget->setCurrentItem(course->treeItem);
        // The centre pane opens the course and gives the controls back when its detail has
        // come (slot_updateRefleshButton).
        on_treeWidget_itemClicked(course->treeItem, 0);
        return;
    }
    setRefreshEnabled(true);
}

void LeftForm::slot_updateRefleshButton()
{
    const int ticket = ++g_refreshTicket;
    QTimer::singleShot(kRefreshReenableDelayMs, Qt::PreciseTimer, this, [this, ticket] {
        if (ticket == g_refreshTicket)
            setRefreshEnabled(true);
    });
}

// ---------------------------------------------------------------------------------------------
// Clicks and selection

void LeftForm::on_treeWidget_itemClicked(QTreeWidgetItem *item, int column)
{
    if (clickedRow_)
        clickedRow_->updateTitleColor(false);
    auto *row = qobject_cast<TreeItemWidget *>(ui->treeWidget->itemWidget(item, column));
    if (!row)
        return;
    clickedRow_ = row;
    row->updateTitleColor(false);

    kx2::DataMgr *dm = kx2::DataMgr::instance();
    if (row->kind() == 6 || row->kind() == 7) {
        rememberNode(row->node());
        dm->selectedNodeUuid = QString();
    }
    if (kx2::CourseData *course = row->kind() == 8 ? row->course() : nullptr) {
        dm->currentCourseUuid = course->uuid;
        emit sig_showChapter(course);
        rememberNode(course);
        dm->selectedNodeUuid = course->uuid;
    } else {
        emit sig_showEmpty();
    }
}

void LeftForm::rememberNode(kx2::CourseDataBase *node)
{
    if (!node)
        return;
    // The course dialog may keep the copy it was given after a later click or a reload; nobody
    // owns a copy, the panel and the dialog hold it, and it goes when both let go. A copy
    // shares the node's tree item and never frees it.
    auto *copy = new kx2::CourseData(*node);
    copy->setCourseId(0);
    templateNode_ = copy;
    kx2::retire(copy);
}

void LeftForm::on_treeWidget_clicked(QModelIndex index)
{
    QTreeWidgetItem *item = ui->treeWidget->itemOf(index);
    if (item && item->childCount() > 0)
        item->setExpanded(!item->isExpanded());
}

// ---------------------------------------------------------------------------------------------
// Context menu, cut and paste

void LeftForm::on_treeWidget_customContextMenuRequested(QPoint pos)
{
    QTreeWidgetItem *item = ui->treeWidget->itemAt(pos);
    if (!item)
        return;
    TreeItemWidget *row = ui->treeWidget->rowOf(item);
    if (!row)
        return;
    if (row->topCategory()) {
        menuNodeKind_ = row->topCategory()->kind;
        menuNode_ = row->topCategory();
    } else if (row->subCategory()) {
        menuNodeKind_ = row->subCategory()->kind;
        menuNode_ = row->subCategory();
    } else if (row->course()) {
        menuNodeKind_ = row->course()->kind;
        menuNode_ = row->course();
    }
    if (QMenu *menu = contextMenuFor())
        menu->exec(QCursor::pos());
}

void LeftForm::buildContextMenus()
{
    ContextMenus &m = contextMenus();
    // The actions are shared by the run; they answer the panel that shows the menu.
    for (const QMetaObject::Connection &link : m.links)
        QObject::disconnect(link);
    m.links = {
        connect(m.cut, &QAction::triggered, this, [this] { slot_clickedCut(); }),
        connect(m.paste, &QAction::triggered, this, [this] { slot_clickedPaste(); }),
        connect(m.cancel, &QAction::triggered, this, [this] { slot_clickedCancel(); }),
    };
    if (m.menus.size() == 3)
        return;
    const QList<QList<QAction *>> layouts = {{m.paste, m.cancel}, {m.cut, m.paste, m.cancel}, {m.cut, m.cancel}};
    for (const QList<QAction *> &actions : layouts) {
        auto *menu = new QMenu;
        SkinMgr::instance()->setStyle(kPanelStyle, menu);
        menu->addActions(actions);
        m.menus.append(menu);
    }
}

QMenu *LeftForm::contextMenuFor()
{
    ContextMenus &m = contextMenus();
    for (QAction *action : {m.cut, m.paste, m.cancel})
        action->setEnabled(true);
    buildContextMenus();
    kx2::CourseDataBase *cut = liveCutNode();
    switch (menuNodeKind_) {
    case 6:
        m.paste->setEnabled(cut != nullptr);
        return m.menus.at(0);
    case 7:
        // A sub-category takes courses, not other sub-categories.
        m.paste->setEnabled(cut != nullptr && cut->kind != 7);
        return m.menus.at(1);
    case 8:
        return m.menus.at(2);
    default:
        return nullptr;
    }
}

kx2::CourseDataBase *LeftForm::liveCutNode()
{
    if (!cutNode_)
        return nullptr;
    // A reload may have brought a new course tree since the cut: the node is taken from it
    // by its uuid, and forgotten when the catalogue no longer has it.
    kx2::LeftTreeData *tree = account()->treeData();
    kx2::CourseDataBase *live = nullptr;
    if (tree) {
        live = tree->categoryMap().value(cutNode_->uuid);
        if (!live)
            live = tree->courseMap().value(cutNode_->uuid);
    }
    cutNode_ = live;
    return cutNode_;
}

void LeftForm::slot_clickedCut()
{
    cutNode_ = menuNode_;
    menuNode_ = nullptr;
}

void LeftForm::slot_clickedCancel()
{
    cutNode_ = nullptr;
    menuNode_ = nullptr;
}

void LeftForm::slot_clickedPaste()
{
    kx2::CourseDataBase *target = menuNode_;
    kx2::CourseDataBase *cut = liveCutNode();
    if (!target || !cut)
        return;
    if (cut->kind == 7) {
        // A sub-category is changed as type 6, like any category.
        NetMgr::instance()->updateCourseData(this, "slot_PasteCallBack", 6, cut->id, target->uuid, QString(),
                                             cut->order, cut->name);
    } else if (cut->kind == 8) {
        NetMgr::instance()->updateCourseData(this, "slot_PasteCallBack", 8, cut->id, target->uuid, cut->description,
                                             cut->order, cut->name);
    } else {
        return;
    }
    kx2::DataMgr::instance()->selectedNodeUuid = cut->uuid;
    menuNode_ = nullptr;
}

void LeftForm::slot_PasteCallBack(QString json_result, QString errmsg)
{
    if (!errmsg.isEmpty()) {
        kx2::prompt(tr("提示"), errmsg, {tr("确定")});
        return;
    }
    cutNode_ = nullptr;
    on_pushButton_refresh_clicked();
}

// ---------------------------------------------------------------------------------------------
// Create buttons and sort box

void LeftForm::on_pushButton_createcourse_clicked()
{
    if (!requireLogin())
        return;
    dialoglinks::openCourseDialog(templateNode_);
}

void LeftForm::slot_createCourse(QString link)
{
    on_pushButton_createcourse_clicked();
}

void LeftForm::on_pushButton_createcategory_clicked()
{
    if (!requireLogin())
        return;
    AddCategoryForm::instance()->openFor(QStringLiteral("0"), 6, nullptr, nullptr);
}

void LeftForm::on_comboBox_list_sort_type_currentIndexChanged(int index)
{
    switch (index) {
    case 0:
        qDebug() << "[切换排序]:按orderID排序";
        break;
    case 1:
        qDebug() << "[切换排序]:按时间排序";
        break;
    case 2:
        qDebug() << "[切换排序]:按名称排序";
        break;
    default:
        return;
    }
    sortMode_ = index;
    // Signed out the choice is only kept, without a message.
    if (account()->isLoggedIn())
        on_pushButton_refresh_clicked();
}
