#pragma once
// Format and size advice for the files of a run, with a link to a video converter. Opened by
// the add-videos window's advice button; created once and then only hidden.

#include <QWidget>

namespace Ui {
class UploadTranscoderForm;
}

class UploadTranscoderForm : public QWidget {
    Q_OBJECT

public:
    explicit UploadTranscoderForm(QWidget *parent = nullptr);
    ~UploadTranscoderForm() override;

    bool dontShowAgain() const { return dontShowAgain_; }

private Q_SLOTS:
    void on_checkBox_clicked(bool checked);
    void slot_openUrl(QString url);

protected:
    void keyPressEvent(QKeyEvent *event) override;

private:
    Ui::UploadTranscoderForm *ui;
    bool dontShowAgain_ = false;
};
