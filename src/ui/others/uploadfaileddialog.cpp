#include "others/uploadfaileddialog.h"

#include "frameless/framelesswidgethelper.h"
#include "frameless/shadowproxy.h"
#include "frameless/skinmgr.h"
#include "others/uploadformnames.h"

#include "data/dpiscale.h"

#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTextCursor>
#include <QVBoxLayout>

QString converterHintText()
{
    return QStringLiteral("转码失败的视频，建议使用<a href=\"%1\">RIzarod</a>，转码后再上传")
        .arg(QString::fromLatin1(uploadnames::kConverterUrl));
}

UploadFailedDialog::UploadFailedDialog(QWidget *parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("UploadFailedDialog"));
    resize(420, 245);
    auto *grid = new QGridLayout(this);
    grid->setObjectName(QStringLiteral("gridLayout"));
    grid->setSpacing(0);
    grid->setContentsMargins(0, 0, 0, 0);
    auto *bg = new QFrame(this);
    bg->setObjectName(QStringLiteral("frame_bg"));
    bg->setFrameShape(QFrame::StyledPanel);
    bg->setFrameShadow(QFrame::Raised);
    grid->addWidget(bg, 0, 0);
    auto *outer = new QVBoxLayout(bg);
    outer->setObjectName(QStringLiteral("verticalLayout_2"));
    outer->setSpacing(15);
    outer->setContentsMargins(20, 20, 20, 10);

    auto *msgFrame = new QFrame(bg);
    msgFrame->setObjectName(QStringLiteral("frame_msg"));
    msgFrame->setFrameShape(QFrame::StyledPanel);
    msgFrame->setFrameShadow(QFrame::Raised);
    auto *msgRow = new QHBoxLayout(msgFrame);
    msgRow->setObjectName(QStringLiteral("horizontalLayout"));
    msgRow->setSpacing(10);
    msgRow->setContentsMargins(0, 0, 0, 0);
    auto *logo = new QLabel(msgFrame);
    logo->setObjectName(QStringLiteral("label_err_logo"));
    message_ = new QLabel(msgFrame);
    message_->setObjectName(QStringLiteral("label_show_msg"));
    message_->setWordWrap(true);
    msgRow->addWidget(logo);
    msgRow->addWidget(message_);
    msgRow->addSpacerItem(new QSpacerItem(265, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    outer->addWidget(msgFrame);

    auto *listBox = new QVBoxLayout;
    listBox->setObjectName(QStringLiteral("verticalLayout"));
    listBox->setSpacing(1);
    listBox->setContentsMargins(30, 0, 0, 0);
    auto *note = new QLabel(QStringLiteral("失败文件："), bg);
    note->setObjectName(QStringLiteral("label_note"));
    list_ = new QPlainTextEdit(bg);
    list_->setObjectName(QStringLiteral("plainTextEdit"));
    list_->setReadOnly(true);
    // Long names wrap inside the box instead of scrolling sideways.
    list_->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    list_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    hint_ = new QLabel(converterHintText(), bg);
    hint_->setObjectName(QStringLiteral("label_hint"));
    hint_->setOpenExternalLinks(true);
    hint_->hide();
    listBox->addWidget(note);
    listBox->addWidget(list_);
    listBox->addWidget(hint_);
    outer->addLayout(listBox);

    auto *buttons = new QHBoxLayout;
    buttons->setObjectName(QStringLiteral("horizontalLayout_2"));
    buttons->addStretch();
    auto *close = new QPushButton(QStringLiteral("确定"), bg);
    close->setObjectName(QStringLiteral("pushButton_close"));
    buttons->addWidget(close);
    buttons->addStretch();
    outer->addLayout(buttons);
    QMetaObject::connectSlotsByName(this);

    setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint);
    SkinMgr::instance()->setStyle(19, this);
    setWindowModality(Qt::ApplicationModal);
    const double s = dpiScale();
    setFixedSize(int(470 * s), int(260 * s));
    auto *frame = new FramelessWidgetHelper(this);
    frame->addTitleObjects({close, list_, hint_});
    frame->setTitleBarHeight(height());
    frame->setTitleVisible(false);
    frame->setTitle(windowTitle(), QString());
    new ShadowProxy(this);
}

void UploadFailedDialog::setFailedList(bool transcodeFailed, const QString &msg, const QStringList &failedFiles)
{
    message_->setText(msg);
    list_->clear();
    for (const QString &name : failedFiles)
        list_->appendPlainText(name);
    hint_->setVisible(transcodeFailed);
    // Appending leaves the cursor at the end, which the box would scroll back to when shown.
    list_->moveCursor(QTextCursor::Start);
    list_->verticalScrollBar()->setValue(0);
}

void UploadFailedDialog::on_pushButton_close_clicked()
{
    accept();
}
