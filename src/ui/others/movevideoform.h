#pragma once
// The dialog that moves (mode 1) or copies (mode 2) a file of a node to another node of its
// course. The file list page makes one of each on first use and re-targets it with setVideo
// for each row; sig_move tells the page that a move has been done, so that it drops the row.
// Not modal. GUI thread.

#include <QPointer>
#include <QWidget>

class QLabel;

namespace kx2 {
class CourseDataBase;
class VideoData;
} // namespace kx2

class MoveVideoForm : public QWidget {
    Q_OBJECT

public:
    enum Mode { Move = 1, Copy = 2 };

    explicit MoveVideoForm(int mode, QWidget *parent = nullptr);

    // Remembers the file and the node it is listed under and shows the dialog.
    void setVideo(kx2::VideoData *file, kx2::CourseDataBase *node);

    int mode() const { return mode_; }
    kx2::VideoData *video() const;
    kx2::CourseDataBase *node() const { return node_; }

Q_SIGNALS:
    void sig_move();

private:
    int mode_;
    QPointer<kx2::VideoData> file_;
    kx2::CourseDataBase *node_ = nullptr;
    QLabel *name_ = nullptr;
};
