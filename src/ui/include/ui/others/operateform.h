#pragma once
// The operation cell of a file row: "更多" opens a small floating panel of the row's
// operations (order, rename, move, copy, delete, per-student videos) in a course table, "移除"
// deletes the row in the other lists. Each button re-emits its click with the row's operation
// cell, by which the table finds the row; delete asks first. GUI thread.

#include <QPointer>
#include <QWidget>

class QTableWidgetItem;

namespace Ui {
class OperateForm;
}

class OperateForm : public QWidget {
    Q_OBJECT

public:
    explicit OperateForm(QWidget *parent = nullptr);
    // Hides the panel (a window of its own) and has it deleted.
    ~OperateForm() override;

    void setRowItem(QTableWidgetItem *item) { rowItem_ = item; }
    QTableWidgetItem *rowItem() const { return rowItem_; }
    void setMoreVisible(bool visible);
    void setRemoveVisible(bool visible);
    void setHlsVideoVisible(bool visible);
    // The floating panel; null once it is gone.
    QWidget *panel() const { return panel_; }

    // How long the table stays disabled after a confirmed delete when no reply enables it.
    static constexpr int kReenableDelayMs = 200;

Q_SIGNALS:
    void sig_delete(QTableWidgetItem *item);
    void sig_order(QTableWidgetItem *item);
    void sig_rename(QTableWidgetItem *item);
    void sig_move(QTableWidgetItem *item);
    void sig_copy(QTableWidgetItem *item);
    void sig_uploadhlsvideo(QTableWidgetItem *item);

protected:
    // Installed on the panel: it hides when it loses activation or gets a wheel event.
    bool eventFilter(QObject *watched, QEvent *event) override;

private Q_SLOTS:
    void on_toolButton_more_clicked();
    void on_tb_order_clicked();
    void on_tb_rename_clicked();
    void on_tb_move_clicked();
    void on_tb_copy_clicked();
    void on_tb_delete_clicked();
    void on_toolButton_remove_clicked();
    void on_tb_uploadHlsVideo_clicked();

private:
    void hidePanel();

    Ui::OperateForm *ui;
    QTableWidgetItem *rowItem_ = nullptr;
    QPointer<QWidget> panel_;
};

// Where the panel opens for a cursor at p: to the left of the cursor when two thirds of the
// panel would pass the desktop's right edge, above it when six fifths of its height would pass
// the bottom. The divisions are integer divisions.
QPoint operatePanelPosition(QPoint p, QSize panel, QRect desktop);
