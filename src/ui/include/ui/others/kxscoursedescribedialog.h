#pragma once
// Explains the sliced course type to a vendor creating or editing a course: what a sliced
// course is and what the vendor and the students upgrade before using one. Text only; each
// press of the course dialog's explanation button runs a new one modally.

#include <QDialog>

namespace Ui {
class KXSCourseDescribeDialog;
}

class KXSCourseDescribeDialog : public QDialog {
    Q_OBJECT

public:
    explicit KXSCourseDescribeDialog(QWidget *parent = nullptr);
    ~KXSCourseDescribeDialog() override;

private:
    Ui::KXSCourseDescribeDialog *ui;
};
