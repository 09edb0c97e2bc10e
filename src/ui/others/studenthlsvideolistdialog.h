#pragma once
// The per-student copies of one sliced file: the file's name above a file table in its
// per-student layout, filled from the service. The file list page makes it once with its
// window as parent, re-targets it with setVideo and runs it with exec(). GUI thread.

#include <QDialog>
#include <QMap>
#include <QPointer>

class QLabel;
class VideoTableWidget;

namespace kx2 {
class CourseDataBase;
class VideoData;
} // namespace kx2

class StudentHlsVideoListDialog : public QDialog {
    Q_OBJECT

public:
    explicit StudentHlsVideoListDialog(QWidget *parent = nullptr);
    ~StudentHlsVideoListDialog() override;

    // Remembers both, shows the file's name and asks the service for its copies.
    void setVideo(kx2::CourseDataBase *node, kx2::VideoData *file);

    kx2::CourseDataBase *node() const { return node_; }
    kx2::VideoData *video() const;
    VideoTableWidget *table() const { return table_; }

private Q_SLOTS:
    void slot_listCallBack(QString result, QString errMsg);

private:
    kx2::CourseDataBase *node_ = nullptr;
    QPointer<kx2::VideoData> file_;
    QLabel *name_ = nullptr;
    VideoTableWidget *table_ = nullptr;
    // The copies shown, by student id; owned here.
    QMap<int, kx2::VideoData *> copies_;
};
