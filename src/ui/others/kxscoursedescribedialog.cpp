#include "others/kxscoursedescribedialog.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

KXSCourseDescribeDialog::KXSCourseDescribeDialog(QWidget *parent)
    : QDialog(parent)
{
    setObjectName(QStringLiteral("KXSCourseDescribeDialog"));
    setWindowTitle(tr("课程类型说明"));
    setModal(true);
    auto *layout = new QVBoxLayout(this);
    auto *text = new QLabel(tr("切片课程：视频在上传前切成HLS片段并逐段加密，可为每个学员生成带水印的专属视频。\n"
                               "KX6/KX8课程：每个视频整体加密为一个文件后上传。"),
                            this);
    text->setObjectName(QStringLiteral("label_describe"));
    text->setWordWrap(true);
    layout->addWidget(text);
    auto *buttons = new QDialogButtonBox(this);
    QPushButton *ok = buttons->addButton(tr("确定"), QDialogButtonBox::AcceptRole);
    ok->setObjectName(QStringLiteral("pushButton_ok"));
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    layout->addWidget(buttons);
}
