#pragma once
// Ends a run that left files behind: the manager's message, the failed names one per line
// and, when transcoding was the cause, a hint to convert the videos first. The add-videos
// window runs it on its own stack.

#include <QDialog>
#include <QStringList>

namespace Ui {
class UploadFailedDialog;
}

// The rich-text hint that links to the video converter; also ends a failure message.
QString converterHintText();

class UploadFailedDialog : public QDialog {
    Q_OBJECT

public:
    explicit UploadFailedDialog(QWidget *parent = nullptr);
    ~UploadFailedDialog() override;

    void setFailedList(bool transcodeFailed, const QString &msg, const QStringList &failedFiles);

private Q_SLOTS:
    void on_pushButton_close_clicked();

private:
    Ui::UploadFailedDialog *ui;
};
