#pragma once
// The top band of a course page: the course's catalogue path, its cover picture, its title
// with the edit button, and its brief. Path and title are elided to the room they have, with
// the full texts as tool tips; every text shows as typed, never as markup. GUI thread.

#include <QWidget>

#include "data/coursetree.h"

class ImageWidget;
class QLabel;
class QPushButton;

namespace kx2 {
class CourseData;
}

class CenterTopForm : public QWidget {
    Q_OBJECT

public:
    explicit CenterTopForm(QWidget *parent = nullptr);

    void setCourse(kx2::CourseData *course);
    kx2::CourseData *course() const { return course_; }
    ImageWidget *imageWidget() const { return image_; }

protected:
    void resizeEvent(QResizeEvent *event) override;
    void showEvent(QShowEvent *event) override;

private Q_SLOTS:
    void on_pushButton_modification_clicked();

private:
    void elide();

    kx2::NodeRef<kx2::CourseData> course_;
    QLabel *path_ = nullptr;
    QLabel *createTime_ = nullptr;
    ImageWidget *image_ = nullptr;
    QLabel *title_ = nullptr;
    QPushButton *edit_ = nullptr;
    QLabel *brief_ = nullptr;
    // The whole path and title, of which the labels show what fits.
    QString pathText_;
    QString titleText_;
};
