#pragma once
// Shown when the user switches high-definition transcoding off: why it should stay on.
// Created once by the add-videos window and then only hidden.

#include <QWidget>

namespace Ui {
class CancelSolutionForm;
}

class CancelSolutionForm : public QWidget {
    Q_OBJECT

public:
    explicit CancelSolutionForm(QWidget *parent = nullptr);
    ~CancelSolutionForm() override;

private Q_SLOTS:
    void on_pushButton_clicked();

protected:
    void keyPressEvent(QKeyEvent *event) override;

private:
    Ui::CancelSolutionForm *ui;
};
