/*
 * Provides the operations cell of one file-table row. A More button toggles a floating panel of
 * actions, and each action emits a signal carrying the row's table item, rowItem_. The constructor
 * lifts the panel out of the layout into a frameless tool window, which is placed near the cursor
 * and hidden when it loses activation or gets a wheel event. Deleting asks for confirmation first,
 * then disables the table for a short while.
 */
#include "ui/others/operateform.h"

#include "ui_operateform.h"

#include "ui/frameless/skinmgr.h"

#include "data/dpiscale.h"
#include "data/prompt.h"

#include <QApplication>
#include <QCursor>
#include <QEvent>
#include <QScreen>
#include <QTableWidget>
#include <QTimer>

// Flips the panel left by its width when two thirds of it would pass the right edge, and up by its
// height when six fifths would pass the bottom. Example: a 120 x 170 panel on a 1920 x 1080
// desktop at (1850, 1000) gives 1930 > 1920, so x becomes 1730, and 1204 > 1080, so y becomes 830.
QPoint operatePanelPosition(QPoint p, QSize panel, QRect desktop)
{
    const int w = panel.width();
    const int h = panel.height();
    if (p.x() + (2 * w) / 3 > desktop.width())
        p.setX(p.x() - w);
    if (p.y() + (6 * h) / 5 > desktop.height())
        p.setY(p.y() - h);
    return p;
}

OperateForm::OperateForm(QWidget *parent) : QWidget(parent), ui(new Ui::OperateForm)
{
    ui->setupUi(this);
    const double d = dpiScale();
    panel_ = ui->widget_buttons;
    panel_->setFixedSize(int(120 * d), int(170 * d));
    // The panel floats over the table as a window of its own (tool window, frameless).
    ui->gridLayout_2->removeWidget(panel_);
    // Without a parent the panel is its own top-level window and the form no longer owns it.
    panel_->setParent(nullptr);
    panel_->setWindowFlags(Qt::Tool | Qt::FramelessWindowHint);
    panel_->installEventFilter(this);
}

OperateForm::~OperateForm()
{
    if (panel_) {
        panel_->hide();
        // The panel has had no parent since the constructor, so the form's own deletion would not
        // free it.
        panel_->deleteLater();
    }
    delete ui;
}

void OperateForm::setMoreVisible(bool visible)
{
    ui->toolButton_more->setVisible(visible);
}

void OperateForm::setRemoveVisible(bool visible)
{
    ui->toolButton_remove->setVisible(visible);
}

void OperateForm::setHlsVideoVisible(bool visible)
{
    ui->tb_uploadHlsVideo->setVisible(visible);
}

bool OperateForm::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == panel_ && (event->type() == QEvent::WindowDeactivate || event->type() == QEvent::Wheel))
        panel_->hide();
    // Returning false lets every event still reach the panel.
    return false;
}

void OperateForm::hidePanel()
{
    if (panel_)
        panel_->hide();
}

void OperateForm::on_toolButton_more_clicked()
{
    if (!panel_)
        return;
    const double d = dpiScale();
    panel_->setMinimumSize(int(64 * d), int(100 * d));
    SkinMgr::instance()->setStyle(15, panel_);
    // A second click on More closes the open panel.
    if (panel_->isVisible()) {
        panel_->hide();
        return;
    }
    QScreen *screen = QGuiApplication::primaryScreen();
    // Without a screen the rect is empty, so both flips apply.
    const QRect desktop = screen ? screen->virtualGeometry() : QRect();
    const QPoint p = operatePanelPosition(QCursor::pos(), panel_->size(), desktop);
    panel_->setGeometry(QRect(p, panel_->size()));
    panel_->show();
    // Activation matters: the filter hides the panel on WindowDeactivate, so it closes once
    // another window takes over.
    panel_->activateWindow();
}

void OperateForm::on_tb_order_clicked()
{
    emit sig_order(rowItem_);
    hidePanel();
}

void OperateForm::on_tb_rename_clicked()
{
    emit sig_rename(rowItem_);
    hidePanel();
}

void OperateForm::on_tb_move_clicked()
{
    // Unlike order and rename, move and copy leave the panel open.
    emit sig_move(rowItem_);
}

void OperateForm::on_tb_copy_clicked()
{
    emit sig_copy(rowItem_);
}

void OperateForm::on_tb_delete_clicked()
{
    // Index 0 is the first button, the confirming one; any other answer cancels.
    if (kx2::prompt(tr("提示"), tr("是否确认删除该视频？"), {tr("是"), tr("否")}) != 0)
        return;
    // Taken before the signal: a local list rebuilds itself at once in its receiver, which frees
    // the row item (and schedules this form's deletion), so the item cannot be asked afterwards.
    QPointer<QTableWidget> table = rowItem_ ? rowItem_->tableWidget() : nullptr;
    emit sig_delete(rowItem_);
    if (!table)
        return;
    table->setEnabled(false);
    // The timer goes with the table, so it never fires on a table that is gone.
    QTimer::singleShot(kReenableDelayMs, table, [table] {
        if (table)
            table->setEnabled(true);
    });
}

void OperateForm::on_toolButton_remove_clicked()
{
    // Goes through the same confirmation as the panel's delete button.
    on_tb_delete_clicked();
}

void OperateForm::on_tb_uploadHlsVideo_clicked()
{
    emit sig_uploadhlsvideo(rowItem_);
}
