// The catalogue panel, its rows and the category and chapter dialogs against the stand-in
// course service with its catalogue: a signed-in account, prompts answered from a script and
// recorded, the course dialog's opener recorded, and helpers that wait for a reload to end
// and answer popup menus.
#pragma once

#include "cataloguefixture.h"

#include "ui/others/addcategoryform.h"
#include "ui/others/addchapterform.h"
#include "ui/others/dialoglinks.h"
#include "ui/others/leftform.h"
#include "ui/others/treeitemwidget.h"
#include "ui/others/treewidget.h"
#include "ui_test_support.h"

#include "data/coursetree.h"
#include "data/datamgr.h"
#include "data/prompt.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QMenu>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <deque>
#include <functional>
#include <memory>
#include <vector>

// The panel's course signal carries a node pointer; the tests' signal spies record it.
Q_DECLARE_METATYPE(kx2::CourseData *)

namespace kxtest {

class CatalogueFormsTest : public CatalogueTest {
protected:
    // Generous: a safety net only; every wait ends on the awaited state.
    static constexpr int kWaitMs = 20000;

    void SetUp() override
    {
        ensureGuiApplication();
        qRegisterMetaType<kx2::CourseData *>();
        CatalogueTest::SetUp();
        if (HasFatalFailure())
            return;
        // Prompts answered from a queue (the first button when it is empty) and recorded.
        promptScript.install();
        kx2::DataMgr::instance()->selectedNodeUuid.clear();
        dialoglinks::setCourseDialogOpener([this](kx2::CourseData *node) { openedCourses.push_back(node); });
        panel = std::make_unique<LeftForm>();
        panel->resize(320, 620);
    }

    void TearDown() override
    {
        panel.reset();
        AddCategoryForm::instance()->hide();
        AddChapterForm::instance()->hide();
        dialoglinks::setCourseDialogOpener(nullptr);
        dialoglinks::setPartDialogOpener(nullptr);
        kx2::DataMgr::instance()->account()->setLoggedIn(true);
        CatalogueTest::TearDown();
    }

    QPushButton *refreshButton() const { return panel->findChild<QPushButton *>("pushButton_refresh"); }
    QComboBox *sortBox() const { return panel->findChild<QComboBox *>("comboBox_list_sort_type"); }
    TreeWidget *tree() const { return panel->treeWidget(); }

    // Waits until the reload under way has placed its courses: the refresh controls are back,
    // or a course was selected again (then they wait for the centre pane).
    bool waitFilled()
    {
        return QTest::qWaitFor([&] { return refreshButton()->isEnabled() || panel->clickedRow(); }, kWaitMs);
    }

    bool reload()
    {
        panel->on_pushButton_refresh_clicked();
        return waitFilled();
    }

    // The row of the node with this uuid in the panel's tree, or null. Found by walking the
    // tree widget: during a reload the account's tree still names nodes whose items the
    // clear has freed.
    TreeItemWidget *rowFor(const QString &uuid) const
    {
        std::function<TreeItemWidget *(QTreeWidgetItem *)> find = [&](QTreeWidgetItem *item) -> TreeItemWidget * {
            TreeItemWidget *row = tree()->rowOf(item);
            if (row && row->node() && row->node()->uuid == uuid)
                return row;
            for (int i = 0; i < item->childCount(); ++i)
                if (TreeItemWidget *found = find(item->child(i)))
                    return found;
            return nullptr;
        };
        for (int i = 0; i < tree()->topLevelItemCount(); ++i)
            if (TreeItemWidget *found = find(tree()->topLevelItem(i)))
                return found;
        return nullptr;
    }

    // Clicks the row of uuid as the mouse does (its parents are opened first).
    void clickRow(const QString &uuid)
    {
        TreeItemWidget *row = rowFor(uuid);
        ASSERT_NE(row, nullptr) << uuid.toStdString();
        tree()->scrollToItem(row->item());
        QTest::mouseClick(tree()->viewport(), Qt::LeftButton, {}, tree()->visualItemRect(row->item()).center());
    }

    // The titles of the rows under parent (the top level for null), top to bottom.
    QStringList titlesUnder(QTreeWidgetItem *parent) const
    {
        QStringList out;
        const int n = parent ? parent->childCount() : tree()->topLevelItemCount();
        for (int i = 0; i < n; ++i) {
            QTreeWidgetItem *item = parent ? parent->child(i) : tree()->topLevelItem(i);
            TreeItemWidget *row = tree()->rowOf(item);
            out << (row ? row->title() : QStringLiteral("?"));
        }
        return out;
    }

    // Shows the row's edit and delete buttons as the pointer does and clicks one.
    static void clickRowButton(TreeItemWidget *row, const char *name)
    {
        QEvent enter(QEvent::Enter);
        QApplication::sendEvent(row, &enter);
        auto *button = row->findChild<QPushButton *>(name);
        ASSERT_NE(button, nullptr) << name;
        button->click();
    }

    // Once the next popup menu is up: records whether the action with this text is enabled,
    // triggers it when it is (and when trigger is set) and closes the menu.
    struct PopupAnswer {
        bool seen = false;
        bool enabled = false;
        QStringList texts;
    };
    static void answerPopup(const QString &text, bool trigger, PopupAnswer *out)
    {
        QTimer::singleShot(0, [=] {
            auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
            if (!menu) {
                answerPopup(text, trigger, out);
                return;
            }
            out->seen = true;
            for (QAction *a : menu->actions()) {
                out->texts << a->text();
                if (a->text() == text) {
                    out->enabled = a->isEnabled();
                    if (trigger && a->isEnabled())
                        a->trigger();
                }
            }
            menu->close();
        });
    }

    // Right-clicks the row of uuid and answers its menu.
    PopupAnswer contextMenu(const QString &uuid, const QString &action, bool trigger = true)
    {
        PopupAnswer answer;
        TreeItemWidget *row = rowFor(uuid);
        EXPECT_NE(row, nullptr) << uuid.toStdString();
        if (!row)
            return answer;
        tree()->scrollToItem(row->item());
        const QPoint pos = tree()->visualItemRect(row->item()).center();
        answerPopup(action, trigger, &answer);
        emit tree()->customContextMenuRequested(pos);
        return answer;
    }

    bool promptShown(const QString &text) const
    {
        for (const auto &s : shown)
            if (s.text == text)
                return true;
        return false;
    }

    kxtest::PromptScript promptScript;
    std::vector<kxtest::PromptScript::Shown> &shown = promptScript.shown;
    std::deque<int> &answers = promptScript.answers;
    // Held, as the course dialog holds the node it was given.
    std::vector<kx2::NodeRef<kx2::CourseData>> openedCourses;
    std::unique_ptr<LeftForm> panel;
};

} // namespace kxtest
