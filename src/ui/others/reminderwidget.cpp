/*
 * A frameless, application-modal reminder dialog that records which of its two buttons closed it,
 * plus a helper that compares the running version with the one stored in settings. Cancel and
 * upload both set result_ before close(), so the caller reads result_ after the dialog ends. The
 * hint check box writes its setting as soon as it is clicked.
 */
#include "ui/others/reminderwidget.h"

#include "ui_reminderwidget.h"

#include "ui/frameless/shadowproxy.h"
#include "ui/frameless/skinmgr.h"
#include "ui/others/uploadformnames.h"

#include "bridge/bridge.h"
#include "bridge/settinghelpers.h"

#include <QDebug>

ReminderWidget::ReminderWidget(QWidget *parent) : QDialog(parent), ui(new Ui::ReminderWidget)
{
    ui->setupUi(this);
    // The window's name where the system lists it: the reminder's own heading.
    setWindowTitle(QStringLiteral("温馨提示"));
    SkinMgr::instance()->setStyle(18, this);
    setWindowFlags(windowFlags() | Qt::FramelessWindowHint);
    setWindowModality(Qt::ApplicationModal);
    new ShadowProxy(this);
}

ReminderWidget::~ReminderWidget()
{
    delete ui;
}

void ReminderWidget::on_pushButton_cancel_clicked()
{
    qDebug() << "on_pushButton_cancel_clicked";
    // result_ is set before close(), so it already holds the final answer when the caller regains
    // control.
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
    // The stored value is the inverse of the box: checked writes 0, unchecked writes 1. It is
    // saved to storage only when CD is non-null.
    if (CD)
        CD->settings()->save();
}

// Returns true when the stored upload version equals the running app's version, both trimmed.
// Otherwise it stores the current version and returns false, so only the first call after a
// version change reports the change. Without CD the current version is an empty string.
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
