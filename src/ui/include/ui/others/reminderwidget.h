#pragma once
// The reminder before a run: the system keeps only the transcoded and encrypted videos, so the
// user keeps the sources. It decides whether the run starts and carries the "不再提示" switch
// (setting "need_hint"). The caller runs exec() and then reads result(); the answer stays
// until the next button press, also when the reminder is closed otherwise.

#include <QDialog>

namespace Ui {
class ReminderWidget;
}

class ReminderWidget : public QDialog {
    Q_OBJECT

public:
    explicit ReminderWidget(QWidget *parent = nullptr);
    ~ReminderWidget() override;

    // True when the user chose to upload at the last button press.
    bool result() const { return result_; }

private Q_SLOTS:
    void on_pushButton_cancel_clicked();
    void on_pushButton_upload_clicked();
    void on_checkBox_hint_clicked(bool checked);

private:
    Ui::ReminderWidget *ui;
    bool result_ = false;
};

// Compares the stored "upload_version" with the program's version (both trimmed); when they
// differ, stores the program's version and returns false.
bool uploadVersionUnchanged();
