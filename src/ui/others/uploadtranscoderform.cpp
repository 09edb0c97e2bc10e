/*
 * Shows an application-modal notice about a video converter: the rich-text label links to a
 * download page opened with the system's default handler, the button closes the window and Escape
 * hides it.
 */
#include "ui/others/uploadtranscoderform.h"

#include "ui_uploadtranscoderform.h"

#include "ui/frameless/skinmgr.h"
#include "ui/others/uploadformnames.h"
#include "others/uploadwindowkit.h"

#include "data/dpiscale.h"

#include <QDesktopServices>
#include <QKeyEvent>
#include <QUrl>

UploadTranscoderForm::UploadTranscoderForm(QWidget *parent) : QWidget(parent), ui(new Ui::UploadTranscoderForm)
{
    ui->setupUi(this);
    // The link target is the converter URL constant put in for %1, and activating it goes to
    // slot_openUrl.
    ui->label_url->setText(
        QStringLiteral("<html><body>下载<a href=\"%1\"><span style=\"text-decoration:underline;color:#0000ff;\">"
                       "[RIzarod]</span></a>,支持视频格式转换,画质无损压缩,添加水印等实用功能</body></html>")
            .arg(QString::fromLatin1(uploadnames::kConverterUrl)));
    SkinMgr::instance()->setStyle(6, this);
    connect(ui->pushButton_know, &QPushButton::clicked, this, &QWidget::close);
    setWindowModality(Qt::ApplicationModal);
    setWindowTitle(QStringLiteral("视频格式转换"));
    uploadkit::addFrame(this, int(44 * dpiScale()));
    connect(ui->label_url, &QLabel::linkActivated, this, &UploadTranscoderForm::slot_openUrl);
    // The check box stays hidden, though its clicks are still stored in dontShowAgain_.
    ui->checkBox->hide();
}

UploadTranscoderForm::~UploadTranscoderForm()
{
    delete ui;
}

void UploadTranscoderForm::on_checkBox_clicked(bool checked)
{
    dontShowAgain_ = checked;
}

void UploadTranscoderForm::slot_openUrl(QString url)
{
    // TolerantMode accepts the link as written and corrects common mistakes rather than rejecting
    // it.
    QDesktopServices::openUrl(QUrl(url, QUrl::TolerantMode));
}

void UploadTranscoderForm::keyPressEvent(QKeyEvent *event)
{
    // Escape hides the form, and the event is then still passed on to the base class.
    if (event->key() == Qt::Key_Escape)
        hide();
    QWidget::keyPressEvent(event);
}
