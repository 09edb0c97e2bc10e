#include "ui/mainwindow.h"

#include "ui/debugoutput.h"
#include "ui/logindialog.h"
#include "ui/titleform.h"

#include "ui/frameless/framelesswidgethelper.h"
#include "ui/frameless/shadowproxy.h"
#include "ui/others/addcourseform.h"
#include "ui/others/centerform.h"
#include "ui/others/leftform.h"
#include "ui/others/movevideoform.h"
#include "ui_mainwindow.h"

#include "bridge/bridge.h"
#include "data/datamgr.h"
#include "data/dpiscale.h"
#include "wire/jsonhelpers.h"

#include <QDebug>
#include <QGuiApplication>
#include <QScreen>
#include <QSplitter>
#include <QTimer>
#include <QVBoxLayout>

MainWindow::MainWindow(QWidget *parent) : QMainWindow(parent), ui(new Ui::MainWindow)
{
    // Everything that prints debug lines runs inside this window's life.
    applyDebugOutputChoice();
    setAttribute(Qt::WA_MouseTracking);
    ui->setupUi(this);
    initLayout();
    setWindowTitle(QString::fromUtf8(CD ? CD->appInfo()->name() : ""));

    // The helper keeps the frameless flag, the resize borders and the maximised caption band;
    // the title bar is TitleForm's, so the helper's own is folded away.
    auto *helper = new FramelessWidgetHelper(this);
    helper->setTitleBarHeight(0);
    shadow = new ShadowProxy(this);

    const QRect available = QGuiApplication::primaryScreen()->availableGeometry();
    const double f = dpiScale();
    const int w = int(1220 * f);
    const int h = int(760 * f);
    setGeometry((available.width() - w) / 2, (available.height() - h) / 2, w, h);

    QTimer::singleShot(500, this, [this] { titleForm->slot_firstCheckVersion(); });
    kx2::DataMgr::instance();
    qDebug() << "[proxy]:" << qstringFromUtf8(systemProxyServer());
}

MainWindow::~MainWindow()
{
    delete ui;
}

void MainWindow::initLayout()
{
    centerForm = new CenterForm;
    leftForm = new LeftForm;
    titleForm = new TitleForm(this);

    auto *splitter = new QSplitter(Qt::Horizontal);
    splitter->addWidget(leftForm);
    splitter->addWidget(centerForm);
    splitter->setStretchFactor(0, 1);
    splitter->setStretchFactor(1, 2);
    splitter->setHandleWidth(1);
    splitter->setChildrenCollapsible(false);
    splitter->setContentsMargins(0, 0, 0, 0);

    // The title bar is a strip of its own height; every pixel a larger window gains goes to
    // the catalogue and the centre. (Its contents would otherwise let it grow, and a window
    // manager's maximise handed it hundreds of pixels.)
    titleForm->setSizePolicy(titleForm->sizePolicy().horizontalPolicy(), QSizePolicy::Fixed);
    auto *body = new QWidget;
    auto *box = new QVBoxLayout(body);
    box->addWidget(titleForm, 0);
    box->addWidget(splitter, 1);
    box->setSpacing(0);
    box->setContentsMargins(0, 0, 0, 0);
    setCentralWidget(body);
    layout()->setSpacing(0);
    layout()->setContentsMargins(0, 0, 0, 0);

    connect(LoginDialog::instance(), SIGNAL(sig_login()), this, SLOT(slot_login()));
    connect(leftForm, SIGNAL(sig_showChapter(kx2::CourseData*)), centerForm, SLOT(slot_showChapter(kx2::CourseData*)));
    connect(leftForm, &LeftForm::sig_clearAllInfo, centerForm, &CenterForm::slot_clearAllInfo);
    connect(leftForm, &LeftForm::sig_showEmpty, centerForm, &CenterForm::slot_showEmptyPage);
    connect(centerForm, SIGNAL(sig_enableLeftRefleshButton()), leftForm, SLOT(slot_updateRefleshButton()));
    connect(leftForm, SIGNAL(sig_refresh()), centerForm, SLOT(slot_refresh()));
    connect(titleForm, SIGNAL(sig_logout()), this, SLOT(slot_logout()));
    connect(leftForm, &LeftForm::sig_showLoginDialog, this, [] { LoginDialog::instance()->show(); });
}

void MainWindow::setShadowVisible(bool visible)
{
    shadow->setShadowVisible(visible);
}

void MainWindow::slot_login()
{
    titleForm->refreshAccountInfo();
    leftForm->on_pushButton_refresh_clicked();
    AddCourseForm::instance()->updateCourseTypeChoice();
}

void MainWindow::slot_logout()
{
    kx2::DataMgr *data = kx2::DataMgr::instance();
    const QString account = data->accountName();
    data->setCredentials(account, QString(), 0);
    LoginDialog::instance()->tryAutoLogin();
    centerForm->showEmptyPage();
    leftForm->showEmptyPage();
    // The other windows that act for the account are modal, so none is open now; the move
    // and copy dialogs are not, and must not act for an account that signed out.
    MoveVideoForm::closeAll();
}
