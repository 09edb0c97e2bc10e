#pragma once
// A modal explanation of the sliced course type, opened from the course dialog's type box.

#include <QDialog>

class KXSCourseDescribeDialog : public QDialog {
    Q_OBJECT

public:
    explicit KXSCourseDescribeDialog(QWidget *parent = nullptr);
};
