#include "others/reminderwidget.h"

#include "frameless/shadowproxy.h"
#include "frameless/skinmgr.h"
#include "others/uploadformnames.h"

#include "bridge.h"
#include "settinghelpers.h"

#include <QCheckBox>
#include <QDebug>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

ReminderWidget::ReminderWidget(QWidget *parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("ReminderWidget"));
    resize(370, 231);
    auto *layout = new QVBoxLayout(this);
    layout->setObjectName(QStringLiteral("verticalLayout"));
    layout->setSpacing(0);
    layout->setContentsMargins(0, 0, 0, 0);

    auto *head = new QHBoxLayout;
    head->setObjectName(QStringLiteral("horizontalLayout"));
    auto *label = new QLabel(QStringLiteral("温馨提示"), this);
    label->setObjectName(QStringLiteral("label"));
    head->addWidget(label);
    head->addStretch();
    layout->addLayout(head);

    auto *text = new QLabel(QStringLiteral("上传完成后，系统仅保存转码加密后的视频，请您自行保存原视频。"), this);
    text->setObjectName(QStringLiteral("label_2"));
    text->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    text->setWordWrap(true);
    layout->addWidget(text);

    auto *hintRow = new QHBoxLayout;
    hintRow->setObjectName(QStringLiteral("horizontalLayout_3"));
    auto *hint = new QCheckBox(QStringLiteral("不再提示"), this);
    hint->setObjectName(QStringLiteral("checkBox_hint"));
    hintRow->addWidget(hint);
    hintRow->addStretch();
    layout->addLayout(hintRow);

    auto *buttons = new QHBoxLayout;
    buttons->setObjectName(QStringLiteral("horizontalLayout_2"));
    buttons->setSpacing(20);
    auto *upload = new QPushButton(QStringLiteral("立即上传"), this);
    upload->setObjectName(QStringLiteral("pushButton_upload"));
    auto *cancel = new QPushButton(QStringLiteral("取消上传"), this);
    cancel->setObjectName(QStringLiteral("pushButton_cancel"));
    buttons->addWidget(upload);
    buttons->addWidget(cancel);
    layout->addLayout(buttons);
    QMetaObject::connectSlotsByName(this);

    SkinMgr::instance()->setStyle(18, this);
    setWindowFlags(windowFlags() | Qt::FramelessWindowHint);
    setWindowModality(Qt::ApplicationModal);
    new ShadowProxy(this);
}

void ReminderWidget::on_pushButton_cancel_clicked()
{
    qDebug() << "on_pushButton_cancel_clicked";
    result_ = false;
    close();
}

void ReminderWidget::on_pushButton_upload_clicked()
{
    qDebug() << "on_pushButton_upload_clicked";
    result_ = true;
    close();
}

void ReminderWidget::on_checkBox_hint_clicked(bool checked)
{
    // Written at once: the choice holds whichever button follows.
    setSettingNumber(uploadnames::kSettingNeedHint, checked ? 0 : 1);
    if (CD)
        CD->settings()->save();
}

bool uploadVersionUnchanged()
{
    const QString stored = QString::fromUtf8(getSettingText(uploadnames::kSettingUploadVersion, "")).trimmed();
    const QString current = CD ? QString::fromUtf8(CD->appInfo()->version()).trimmed() : QString();
    if (stored == current)
        return true;
    setSettingText(uploadnames::kSettingUploadVersion, current);
    if (CD)
        CD->settings()->save();
    return false;
}
