#include "others/studenthlsvideolistdialog.h"

#include "others/videotablewidget.h"

#include "data/coursetree.h"
#include "data/prompt.h"
#include "data/videodata.h"
#include "net/netmgr.h"

#include <QLabel>
#include <QVBoxLayout>

StudentHlsVideoListDialog::StudentHlsVideoListDialog(QWidget *parent)
    : QDialog(parent)
{
    setWindowTitle(tr("差异化视频"));
    auto *layout = new QVBoxLayout(this);
    name_ = new QLabel;
    name_->setObjectName(QStringLiteral("label_name"));
    layout->addWidget(name_);
    table_ = new VideoTableWidget;
    table_->setObjectName(QStringLiteral("tableWidget"));
    table_->setStudentListLayout();
    layout->addWidget(table_);
}

StudentHlsVideoListDialog::~StudentHlsVideoListDialog()
{
    table_->clearRows();
    qDeleteAll(copies_);
}

void StudentHlsVideoListDialog::setVideo(kx2::CourseDataBase *node, kx2::VideoData *file)
{
    node_ = node;
    file_ = file;
    name_->setText(file ? file->fileName : QString());
    if (file)
        NetMgr::instance()->getStudentHlsFiles(this, "slot_listCallBack", file->hlsId);
}

void StudentHlsVideoListDialog::slot_listCallBack(QString result, QString errMsg)
{
    if (!errMsg.isEmpty()) {
        kx2::prompt(tr("提示"), errMsg, {tr("确定")});
        return;
    }
    const QList<kx2::VideoData *> old = copies_.values();
    copies_.clear();
    kx2::parseStudentHlsVideoList(result, copies_);
    table_->setStudentHlsList(copies_.values());
    qDeleteAll(old);
}

kx2::VideoData *StudentHlsVideoListDialog::video() const
{
    return file_;
}
