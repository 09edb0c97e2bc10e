#pragma once
// Asks, before files are added to an ordinary course of an account that may choose, which key
// scheme encrypts them: KX6 (one key when playback starts) or KX8 (keys fetched again during
// playback). The caller runs it on its own stack with exec() and reads the choice after an
// accepted return. (The class name is spelled as the rest of the program knows it.)

#include <QDialog>

namespace Ui {
class SelectEnctyptTypeDialog;
}

class SelectEnctyptTypeDialog : public QDialog {
    Q_OBJECT

public:
    explicit SelectEnctyptTypeDialog(QWidget *parent = nullptr);
    ~SelectEnctyptTypeDialog() override;

    // -1 until a button was pressed; 0 KX6, 1 KX8.
    int choice() const { return choice_; }

private Q_SLOTS:
    void on_pushButton_kx5_kx6_clicked();
    void on_pushButton_kx8_clicked();

private:
    Ui::SelectEnctyptTypeDialog *ui;
    int choice_ = -1;
};
