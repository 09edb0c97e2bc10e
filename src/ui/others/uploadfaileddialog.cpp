#include "ui/others/uploadfaileddialog.h"

#include "ui_uploadfaileddialog.h"

#include "ui/frameless/framelesswidgethelper.h"
#include "ui/frameless/shadowproxy.h"
#include "ui/frameless/skinmgr.h"
#include "ui/others/uploadformnames.h"

#include "data/dpiscale.h"

#include <QScrollBar>
#include <QTextCursor>

QString converterHintText()
{
    return QStringLiteral("转码失败的视频，建议使用<a href=\"%1\">RIzarod</a>，转码后再上传")
        .arg(QString::fromLatin1(uploadnames::kConverterUrl));
}

UploadFailedDialog::UploadFailedDialog(QWidget *parent) : QDialog(parent), ui(new Ui::UploadFailedDialog)
{
    ui->setupUi(this);
    // The window's name where the system lists it, as the other boxes that end a run.
    setWindowTitle(QStringLiteral("提示"));
    ui->label_show_msg->setTextFormat(Qt::PlainText);
    // Long names wrap inside the box instead of scrolling sideways.
    ui->plainTextEdit->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    ui->label_hint->setText(converterHintText());
    ui->label_hint->hide();

    setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint);
    SkinMgr::instance()->setStyle(19, this);
    setWindowModality(Qt::ApplicationModal);
    const double s = dpiScale();
    setFixedSize(int(470 * s), int(260 * s));
    auto *frame = new FramelessWidgetHelper(this);
    frame->addTitleObjects({ui->pushButton_close, ui->plainTextEdit, ui->label_hint});
    frame->setTitleBarHeight(height());
    frame->setTitleVisible(false);
    frame->setTitle(windowTitle(), QString());
    new ShadowProxy(this);
}

UploadFailedDialog::~UploadFailedDialog()
{
    delete ui;
}

void UploadFailedDialog::setFailedList(bool transcodeFailed, const QString &msg, const QStringList &failedFiles)
{
    ui->label_show_msg->setText(msg);
    ui->plainTextEdit->clear();
    for (const QString &name : failedFiles)
        ui->plainTextEdit->appendPlainText(name);
    ui->label_hint->setVisible(transcodeFailed);
    // Appending leaves the cursor at the end, which the box would scroll back to when shown.
    ui->plainTextEdit->moveCursor(QTextCursor::Start);
    ui->plainTextEdit->verticalScrollBar()->setValue(0);
}

void UploadFailedDialog::on_pushButton_close_clicked()
{
    accept();
}
