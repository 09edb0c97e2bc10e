#include "others/movevideoform.h"

#include "data/videodata.h"

#include <QLabel>
#include <QVBoxLayout>

MoveVideoForm::MoveVideoForm(int mode, QWidget *parent)
    : QWidget(parent), mode_(mode)
{
    setWindowTitle(mode == Copy ? tr("复制视频") : tr("移动视频"));
    auto *layout = new QVBoxLayout(this);
    name_ = new QLabel;
    name_->setObjectName(QStringLiteral("label_name"));
    layout->addWidget(name_);
}

void MoveVideoForm::setVideo(kx2::VideoData *file, kx2::CourseDataBase *node)
{
    file_ = file;
    node_ = node;
    name_->setText(file ? file->fileName : QString());
    show();
    raise();
}

kx2::VideoData *MoveVideoForm::video() const
{
    return file_;
}
