/*
 * Shows the program's version and build date in a frameless dialog with its own title bar, and
 * opens each link label's target with the desktop's default handler. It also holds a hidden
 * shortcut: five left presses on the old logo open the folder containing the settings file.
 * clickCount carries the presses between events. It is reset on the fifth press and when the
 * dialog closes, so presses never carry over from one opening to the next.
 */
#include "ui/aboutusdialog.h"

#include "ui/frameless/framelesswidgethelper.h"
#include "ui/frameless/shadowproxy.h"
#include "ui/frameless/skinmgr.h"
#include "ui_aboutusdialog.h"

#include "bridge/bridge.h"
#include "data/dpiscale.h"
#include "wire/jsonhelpers.h"

#include <QCloseEvent>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QMouseEvent>
#include <QUrl>

AboutUsDialog::AboutUsDialog(QWidget *parent) : QDialog(parent), ui(new Ui::AboutUsDialog)
{
    ui->setupUi(this);
    setWindowTitle(tr("关于我们"));
    setWindowModality(Qt::ApplicationModal);

    auto *helper = new FramelessWidgetHelper(this);
    // 44 logical pixels scaled by the display factor, for example 66 at a factor of 1.5.
    helper->setTitleBarHeight(int(44 * dpiScale()));
    helper->setTitleBackground(QStringLiteral("#399BFF"));
    helper->setTitle(windowTitle(), QString());
    new ShadowProxy(this);
    SkinMgr::instance()->setStyle(7, this);

    ui->stackedWidget->setCurrentWidget(ui->page_encrypt2);
    // The filter sees presses on the logo for the hidden shortcut.
    ui->label_logo_old->installEventFilter(this);

    for (QLabel *link : {ui->label_logo_old, ui->lb_norvel, ui->lb_website, ui->label_agreement_, ui->lb_product_1,
                         ui->lb_product_2, ui->lb_product_3, ui->lb_product_4, ui->lb_product_5})
        connect(link, SIGNAL(linkActivated(QString)), this, SLOT(slot_openUrl(QString)));

    // With CD null both labels get empty text, so the version reads just "v".
    const char *version = CD ? CD->appInfo()->version() : "";
    const char *buildDate = CD ? CD->appInfo()->buildDate() : "";
    ui->lb_version->setText(QStringLiteral("v") + QString::fromUtf8(version));
    ui->lb_updatetime->setText(QString::fromUtf8(buildDate));
}

AboutUsDialog::~AboutUsDialog()
{
    delete ui;
}

void AboutUsDialog::slot_openUrl(const QString &url)
{
    QDesktopServices::openUrl(QUrl(url));
}

bool AboutUsDialog::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == ui->label_logo_old && event->type() == QEvent::MouseButtonPress
        && static_cast<QMouseEvent *>(event)->button() == Qt::LeftButton) {
        // Only presses are counted, not their timing: five presses at any pace while the dialog is
        // open trigger the shortcut.
        if (++clickCount == 5) {
            clickCount = 0;
            if (CD) {
                const QString file = QString::fromUtf8(CD->settings()->filePath());
                const QString folder = QFileInfo(file).dir().path();
                CD->util()->openFolder(utf8FromQString(folder));
            }
        }
    }
    // Always false, so the label still gets every event and its link still works.
    return false;
}

void AboutUsDialog::closeEvent(QCloseEvent *event)
{
    clickCount = 0;
    event->accept();
}
