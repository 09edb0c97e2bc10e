#include "others/uploadtranscoderform.h"

#include "frameless/skinmgr.h"
#include "others/uploadformnames.h"
#include "others/uploadwindowkit.h"

#include "data/dpiscale.h"

#include <QCheckBox>
#include <QDesktopServices>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>

UploadTranscoderForm::UploadTranscoderForm(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("UploadTranscoderForm"));
    resize(670, 266);
    QWidget *top = uploadkit::addTopChild(this);
    auto *outer = new QVBoxLayout(top);
    outer->setObjectName(QStringLiteral("verticalLayout_2"));
    auto *texts = new QVBoxLayout;
    texts->setObjectName(QStringLiteral("verticalLayout"));
    texts->setContentsMargins(15, 0, 0, 0);
    outer->addLayout(texts);

    auto *label = new QLabel(top);
    label->setObjectName(QStringLiteral("label"));
    label->setText(QStringLiteral("<html><body>请使用<span style=\"color:#ff0000;\">MP4</span>"
                                  "<span style=\"color:#000000;\">格式加密，不要用其他格式更改后缀名为MP4的视频上传，"
                                  "否则将会导致播放失败</span></body></html>"));
    label->setWordWrap(true);
    texts->addWidget(label);
    auto *label2 = new QLabel(top);
    label2->setObjectName(QStringLiteral("label_2"));
    label2->setText(QStringLiteral("<html><body>视频<span style=\"color:#ff0000;\">体积过大</span>"
                                   "将会影响上传速度与播放器观看速度.建议压缩后再加密</body></html>"));
    label2->setWordWrap(true);
    texts->addWidget(label2);
    auto *url = new QLabel(top);
    url->setObjectName(QStringLiteral("label_url"));
    url->setText(QStringLiteral("<html><body>下载<a href=\"%1\"><span style=\"text-decoration:underline;color:#0000ff;\">"
                                "[RIzarod]</span></a>,支持视频格式转换,画质无损压缩,添加水印等实用功能</body></html>")
                     .arg(QString::fromLatin1(uploadnames::kConverterUrl)));
    url->setWordWrap(true);
    texts->addWidget(url);

    auto *knowRow = new QHBoxLayout;
    knowRow->setObjectName(QStringLiteral("horizontalLayout_2"));
    knowRow->addStretch();
    auto *know = new QPushButton(QStringLiteral("知道了"), top);
    know->setObjectName(QStringLiteral("pushButton_know"));
    knowRow->addWidget(know);
    knowRow->addStretch();
    outer->addLayout(knowRow);
    auto *checkRow = new QHBoxLayout;
    checkRow->setObjectName(QStringLiteral("horizontalLayout"));
    checkRow->addStretch();
    auto *check = new QCheckBox(QStringLiteral("不再提示"), top);
    check->setObjectName(QStringLiteral("checkBox"));
    checkRow->addWidget(check);
    outer->addLayout(checkRow);
    QMetaObject::connectSlotsByName(this);

    SkinMgr::instance()->setStyle(6, this);
    connect(know, &QPushButton::clicked, this, &QWidget::close);
    setWindowModality(Qt::ApplicationModal);
    setWindowTitle(QStringLiteral("视频格式转换"));
    uploadkit::addFrame(this, int(44 * dpiScale()));
    connect(url, &QLabel::linkActivated, this, &UploadTranscoderForm::slot_openUrl);
    check->hide();
}

void UploadTranscoderForm::on_checkBox_clicked(bool checked)
{
    dontShowAgain_ = checked;
}

void UploadTranscoderForm::slot_openUrl(QString url)
{
    QDesktopServices::openUrl(QUrl(url, QUrl::TolerantMode));
}

void UploadTranscoderForm::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Escape)
        hide();
    QWidget::keyPressEvent(event);
}
