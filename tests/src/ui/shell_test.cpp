// The shell driven against the stand-in course service: the main window's shape and start-up
// flow, the version replies, the login dialog, the title bar's figures, logout, links, the
// window buttons and dragging, and the signed-in catalogue.
#include "shellfixture.h"

#include "ui/appnames.h"
#include "ui/debugoutput.h"
#include "encrypt/debuglines.h"
#include "ui/logoutdialog.h"
#include "ui/weblinks.h"

#include "ui/others/centerdetailform.h"
#include "ui/others/centerform.h"
#include "ui/others/leftform.h"
#include "ui/others/movevideoform.h"
#include "ui/others/treeitemwidget.h"
#include "ui/others/treewidget.h"

#include "bridge/bridge.h"
#include "data/coursetree.h"
#include "data/videodata.h"
#include "wire/cataloguenames.h"
#include "net/netmgr.h"
#include "wire/protocolnames.h"
#include "uploadVideo/addvideomgr.h"

#include <QMouseEvent>
#include <QScreen>
#include <QSignalSpy>
#include <QSplitter>
#include <QStackedWidget>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <thread>

namespace proto = kx::proto;

namespace {

using kxtest::ShellTest;

// The https download address used by the version cases. A case that opens the download expects
// exactly this address.
const QString kDownload = QStringLiteral("https://download.example.test/KXEncrypt2.exe");

TEST_F(ShellTest, MainWindowShapeAndTitle)
{
    makeWindow();
    // The window scales its base size of 1220 by 760 by logical dpi over 96. At 120 dpi the factor
    // is 1.25, giving 1525 by 950, which the next check pins down.
    const double f = QGuiApplication::primaryScreen()->logicalDotsPerInch() / 96.0;
    EXPECT_EQ(window->size(), QSize(int(1220 * f), int(760 * f)));
    if (qEnvironmentVariableIntValue("QT_FONT_DPI") == 120)
        EXPECT_EQ(window->size(), QSize(1525, 950));
    else
        EXPECT_EQ(window->size(), QSize(1220, 760));
    EXPECT_EQ(window->windowTitle(), QStringLiteral("KXEncrypt2"));
    // A frameless window draws its own title bar, which the later button, drag and maximise tests
    // drive.
    EXPECT_TRUE(window->windowFlags() & Qt::FramelessWindowHint);

    auto *splitter = window->findChild<QSplitter *>();
    ASSERT_NE(splitter, nullptr);
    // The catalogue is on the left and the centre on the right. Their stretch is 1 to 2, the
    // handle is one pixel wide, and neither side can be collapsed to nothing.
    ASSERT_EQ(splitter->count(), 2);
    EXPECT_EQ(splitter->widget(0), window->catalogue());
    EXPECT_EQ(splitter->widget(1), window->centre());
    EXPECT_EQ(splitter->handleWidth(), 1);
    EXPECT_FALSE(splitter->childrenCollapsible());
    EXPECT_EQ(splitter->widget(0)->sizePolicy().horizontalStretch(), 1);
    EXPECT_EQ(splitter->widget(1)->sizePolicy().horizontalStretch(), 2);
}

// A current version at start shows nothing and signs in silently with the saved automatic
// account; the title bar then shows the account and its figures, and the catalogue loads.
TEST_F(ShellTest, StartupCheckThenSilentSignIn)
{
    // The reply is built and installed before the window exists. 4.5.6 is treated as current, so
    // no prompt is expected.
    state->setVersionReply([&] {
        Json::Value r = state->versionReply();
        r[proto::kVersionInfo][proto::kVersionInfoVersion] = "4.5.6";
        return r;
    }());
    const int versions = state->versionChecks(), logins = state->logins();
    makeWindow();
    // The check runs from a timer, so building the window alone makes no request.
    EXPECT_EQ(state->versionChecks(), versions); // not before the timer
    // The login button showing the account name marks a finished sign-in.
    ASSERT_TRUE(waitFor([&] { return titleChild<QPushButton>("pushButton_login")->text() == "merchant01"; }));
    EXPECT_GE(state->versionChecks(), versions + 1);
    EXPECT_EQ(state->logins(), logins + 1);
    EXPECT_TRUE(shown.empty()) << (shown.empty() ? std::string() : shown[0].text.toStdString());
    EXPECT_FALSE(LoginDialog::instance()->isVisible());
    EXPECT_TRUE(titleChild<QPushButton>("pushButton_login")->isVisible());
    EXPECT_FALSE(titleChild<QLabel>("label_space")->text().isEmpty());
    EXPECT_EQ(titleChild<QLabel>("label_server")->text(), QStringLiteral("t1"));
    // The stored digest is saved again as it is, not digested once more.
    EXPECT_EQ(kx2::DataMgr::instance()->passwordDigest().toStdString(), kx_crypt::MD5::md5Data(kPassword));
    EXPECT_EQ(kx2::DataMgr::instance()->autoLogin(), 1);
    // The catalogue filling with rows shows the tree was requested after the sign-in.
    ASSERT_TRUE(waitFor([&] { return window->catalogue()->treeWidget()->topLevelItemCount() > 0; }));
    // The version reply's environment suffix joins the title.
    EXPECT_EQ(titleChild<QLabel>("label_title")->text(),
              weblinks::configText("app_title", "Encrypt") + weblinks::configText(proto::kCfgEnvSuffix));
}

TEST_F(ShellTest, WithoutAutoLoginOnlyTheNameIsFilled)
{
    // A name with an empty digest and no automatic login means start-up has nothing to sign in
    // with.
    kx2::DataMgr::instance()->setCredentials(QStringLiteral("merchant01"), QString(), 0);
    Json::Value r = state->versionReply();
    r[proto::kVersionInfo][proto::kVersionInfoVersion] = "4.5.6";
    state->setVersionReply(r);
    const int logins = state->logins() + state->failedLogins();
    makeWindow();
    // Only the name field is filled. No login request is sent and the login dialog is not shown.
    ASSERT_TRUE(waitFor([&] { return field("le_username")->text() == "merchant01"; }));
    EXPECT_TRUE(field("le_password")->text().isEmpty());
    EXPECT_FALSE(autoBox()->isChecked());
    EXPECT_FALSE(LoginDialog::instance()->isVisible());
    EXPECT_EQ(state->logins() + state->failedLogins(), logins);
    EXPECT_TRUE(shown.empty()) << (shown.empty() ? std::string() : shown[0].text.toStdString());
}

// One case of the version test. It gives the version the service reports and whether the update is
// forced, the download address, whether the check comes from the menu, and which prompt button is
// pressed (0 is the first). It then gives the expected outcome: box shown, address opened, sign-in
// and close.
struct VersionCase {
    const char *name;
    const char *latest; // "" sends a reply that is not JSON
    int force;
    const char *url;
    bool fromMenu;
    int answer;
    bool boxShown;
    QString opened; // "" none
    bool signsIn;
    bool closes;
    // What the service answers the menu's check with, when it differs from the start-up's
    // (a release made while the program runs); null: the same reply.
    const char *menuLatest = nullptr;
};

class VersionReplyTest : public ShellTest, public ::testing::WithParamInterface<VersionCase> {};

// The outcome is decided by the reply: the prompt, the opened address, whether sign-in goes ahead
// and whether the window closes.
TEST_P(VersionReplyTest, ReplyDecidesBoxLinkSignInAndClose)
{
    const VersionCase &c = GetParam();
    // An empty latest version installs a bare JSON string instead of an object. The check then
    // fails and shows a plain notice.
    if (*c.latest) {
        Json::Value r = state->versionReply();
        r[proto::kVersionInfo][proto::kVersionInfoVersion] = c.latest;
        r[proto::kVersionInfo][proto::kVersionInfoForce] = c.force;
        r[proto::kVersionInfo][proto::kVersionInfoUrl] = c.url;
        state->setVersionReply(r);
    } else {
        state->setVersionReply(Json::Value("not a reply"));
    }
    // Menu cases turn automatic login off, so the start-up check stays silent and the name field
    // marks its end.
    if (c.fromMenu)
        kx2::DataMgr::instance()->setCredentials(QStringLiteral("merchant01"), QString(), 0);
    // The prompt script takes the queued answer for the first prompt that needs one.
    answers.push_back(c.answer);
    const int logins = state->logins();
    makeWindow();
    int checksBeforeMenu = 0;
    if (c.fromMenu) {
        // The start-up check first (current, silent), then the menu's, which asks the service
        // again and is judged by its own reply.
        ASSERT_TRUE(waitFor([&] { return field("le_username")->text() == "merchant01"; }));
        checksBeforeMenu = state->versionChecks();
        if (c.menuLatest) {
            Json::Value r = state->versionReply();
            r[proto::kVersionInfo][proto::kVersionInfoVersion] = c.menuLatest;
            state->setVersionReply(r);
        }
        // The menu's check is called by name on the title bar, just as the menu item would call
        // it.
        ASSERT_TRUE(QMetaObject::invokeMethod(title(), "slot_versionCheck"));
    }
    // What to wait for depends on the expected ending: a finished sign-in, a closed window, or
    // else the first prompt.
    const bool done = waitFor([&] {
        if (c.signsIn)
            return titleChild<QPushButton>("pushButton_login")->text() == "merchant01";
        if (c.closes)
            return !window->isVisible();
        return !shown.empty();
    });
    ASSERT_TRUE(done);
    // A failed check shows a notice even though boxShown is false, so both cases need a prompt.
    if (c.boxShown || !*c.latest) {
        ASSERT_FALSE(shown.empty());
    }
    if (!*c.latest) {
        EXPECT_EQ(shown.front().title, QStringLiteral("提示"));
        EXPECT_EQ(shown.front().buttons, QStringList{QStringLiteral("确定")});
    } else if (c.boxShown) {
        EXPECT_EQ(shown.front().title, QStringLiteral("更新"));
        // A menu check that finds the same version offers the web site instead of release notes.
        if (c.fromMenu && !c.menuLatest) {
            EXPECT_EQ(shown.front().text, QStringLiteral("当前是最新版本，\n前往官网：") + kx::app::kWebSite);
            EXPECT_EQ(shown.front().buttons, (QStringList{"前往", "取消"}));
        } else {
            EXPECT_EQ(shown.front().text, QStringLiteral("修复若干问题"));
            // The second button reads 退出 for a forced update and 取消 otherwise.
            EXPECT_EQ(shown.front().buttons, (QStringList{"更新", c.force == 1 ? "退出" : "取消"}));
        }
    } else {
        EXPECT_TRUE(shown.empty());
    }
    if (c.opened.isEmpty())
        EXPECT_TRUE(recorder->urls.isEmpty());
    else
        EXPECT_EQ(recorder->urls, QList<QUrl>{QUrl(c.opened)});
    EXPECT_EQ(!window->isVisible(), c.closes);
    // Sign-in going ahead is judged by the login count rising, not by the title bar.
    EXPECT_EQ(state->logins() > logins, c.signsIn);
    if (c.fromMenu)
        EXPECT_EQ(state->versionChecks(), checksBeforeMenu + 1) << "the menu's check did not ask the service";
}

// 4.10.0 counts as newer than 4.5.6, so parts are compared as numbers: as text, 4.1 would sort
// below 4.5. A forced update closes the window whichever button is pressed. A non-https download
// address still shows the box and lets sign-in go ahead, but opens nothing.
INSTANTIATE_TEST_SUITE_P(
    Replies, VersionReplyTest,
    ::testing::Values(VersionCase{"forced_update", "4.6.0", 1, "https://download.example.test/KXEncrypt2.exe", false, 0,
                                  true, kDownload, false, true},
                      VersionCase{"forced_quit", "4.6.0", 1, "https://download.example.test/KXEncrypt2.exe", false, 1,
                                  true, "", false, true},
                      VersionCase{"newer_update", "4.10.0", 0, "https://download.example.test/KXEncrypt2.exe", false, 0,
                                  true, kDownload, true, false},
                      VersionCase{"newer_cancel", "4.10.0", 0, "https://download.example.test/KXEncrypt2.exe", false, 1,
                                  true, "", true, false},
                      VersionCase{"current_from_menu", "4.5.6", 0, "https://download.example.test/KXEncrypt2.exe", true,
                                  0, true, kx::app::kWebSite, false, false},
                      VersionCase{"newer_from_menu", "4.5.6", 0, "https://download.example.test/KXEncrypt2.exe", true,
                                  0, true, kDownload, false, false, "4.6.0"},
                      VersionCase{"failed_check", "", 0, "", false, 0, false, "", false, false},
                      VersionCase{"download_not_https", "4.6.0", 0, "file:///etc/passwd", false, 0, true, "", true,
                                  false},
                      VersionCase{"download_plain_http", "4.6.0", 0, "http://download.example.test/x.exe", false, 0,
                                  true, "", true, false}),
    [](const ::testing::TestParamInfo<VersionCase> &info) { return std::string(info.param.name); });

// The login dialog driven by hand.
class LoginDialogTest : public ShellTest {
protected:
    // Only the name is saved, with no digest and no automatic login, so the login dialog starts
    // idle.
    void SetUp() override
    {
        ShellTest::SetUp();
        kx2::DataMgr::instance()->setCredentials(QStringLiteral("merchant01"), QString(), 0);
    }
    // Both fields are set directly, leaving the login button to be pressed by the test.
    void type(const QString &account, const QString &password)
    {
        field("le_username")->setText(account);
        field("le_password")->setText(password);
    }
};

TEST_F(LoginDialogTest, BlanksAreRefusedWithoutRequest)
{
    const int before = state->logins() + state->failedLogins();
    // Space-only text in either field counts as blank, and so do two empty fields. Each is refused
    // before any request.
    for (const auto &pair :
         {std::make_pair("   ", "pw"), std::make_pair("merchant01", "   "), std::make_pair("", "")}) {
        shown.clear();
        type(QString::fromUtf8(pair.first), QString::fromUtf8(pair.second));
        loginButton()->click();
        ASSERT_EQ(shown.size(), 1u);
        EXPECT_EQ(shown[0].title, QStringLiteral("提示"));
        EXPECT_EQ(shown[0].text, QStringLiteral("请输入商户号或者密码！"));
        EXPECT_EQ(shown[0].buttons, QStringList{QStringLiteral("确认")});
        EXPECT_TRUE(loginButton()->isEnabled());
    }
    // The login and failed-login counts are unchanged, proving none of the three attempts reached
    // the service.
    EXPECT_EQ(state->logins() + state->failedLogins(), before);
}

TEST_F(LoginDialogTest, SuccessSavesDigestHidesAndSignals)
{
    LoginDialog::instance()->show();
    QSignalSpy spy(LoginDialog::instance(), SIGNAL(sig_login()));
    // The surrounding spaces are trimmed from both fields. The saved digest is the one of the bare
    // password.
    type(QStringLiteral("  merchant01  "), QStringLiteral(" ") + QString::fromStdString(kPassword) + " ");
    autoBox()->setChecked(true);
    loginButton()->click();
    // While the request is out, the button shows its busy text and is disabled, so it cannot be
    // pressed twice.
    EXPECT_EQ(loginButton()->text(), QStringLiteral("登录中..."));
    EXPECT_FALSE(loginButton()->isEnabled());
    ASSERT_TRUE(waitFor([&] { return spy.count() == 1; }));
    EXPECT_FALSE(LoginDialog::instance()->isVisible());
    EXPECT_EQ(loginButton()->text(), QStringLiteral("登录"));
    EXPECT_TRUE(loginButton()->isEnabled());
    EXPECT_EQ(kx2::DataMgr::instance()->accountName(), QStringLiteral("merchant01"));
    EXPECT_EQ(kx2::DataMgr::instance()->passwordDigest().toStdString(), kx_crypt::MD5::md5Data(kPassword));
    EXPECT_EQ(kx2::DataMgr::instance()->autoLogin(), 1);
    // The back-office ticket is asked for after the sign-in.
    ASSERT_TRUE(waitFor([&] { return !service.requests(proto::kPathLoginEn2Back).empty(); }));
}

TEST_F(LoginDialogTest, WrongPasswordShowsServiceTextAndForgetsDigest)
{
    // A saved digest with automatic login on lets the test see that a refusal clears both.
    kx2::DataMgr::instance()->setCredentials(QStringLiteral("merchant01"), QStringLiteral("abc"), 1);
    type(QStringLiteral("merchant01"), QStringLiteral("wrong"));
    autoBox()->setChecked(true);
    loginButton()->click();
    ASSERT_TRUE(waitFor([&] { return !shown.empty(); }));
    EXPECT_EQ(shown[0].text, QStringLiteral("账号或密码错误"));
    EXPECT_EQ(shown[0].buttons, QStringList{QStringLiteral("确定")});
    EXPECT_EQ(field("le_username")->text(), QStringLiteral("merchant01"));
    // After a wrong password the name is kept, while the password, the check box, the digest and
    // automatic login are all cleared.
    EXPECT_TRUE(field("le_password")->text().isEmpty());
    EXPECT_FALSE(autoBox()->isChecked());
    EXPECT_EQ(kx2::DataMgr::instance()->accountName(), QStringLiteral("merchant01"));
    EXPECT_TRUE(kx2::DataMgr::instance()->passwordDigest().isEmpty());
    EXPECT_EQ(kx2::DataMgr::instance()->autoLogin(), 0);
}

TEST_F(LoginDialogTest, CodeMinusThreeOffersTheBackOffice)
{
    // Every login gets reply code -3 with the service's own text, which the prompt shows
    // unchanged.
    service.setHandler(proto::kPathLogin, [](const kxtest::ServiceRequest &) {
        return kxtest::ServiceReply::error(-3, "请前往后台完成认证");
    });
    for (const bool production : {true, false}) {
        for (const int answer : {0, 1}) {
            shown.clear();
            recorder->urls.clear();
            // The production setting decides which sign-on page the first button opens.
            CD->config()->setValue(kx::app::kOptProductionMode, bg::Value(production));
            answers.push_back(answer);
            type(QStringLiteral("merchant01"), QStringLiteral("pw"));
            loginButton()->click();
            ASSERT_TRUE(waitFor([&] { return !shown.empty(); }));
            EXPECT_EQ(shown[0].text, QStringLiteral("请前往后台完成认证"));
            EXPECT_EQ(shown[0].buttons, (QStringList{"前往后台", "取消"}));
            const QList<QUrl> expected{QUrl(production ? kx::app::kDefaultSsoPage : kx::app::kDefaultSsoTestPage)};
            // Answer 0 opens the page and answer 1 opens nothing. The digest is forgotten either
            // way.
            EXPECT_EQ(recorder->urls, answer == 0 ? expected : QList<QUrl>());
            EXPECT_TRUE(kx2::DataMgr::instance()->passwordDigest().isEmpty());
        }
    }
}

// One case gives the account's utype and display mode, and which title-bar groups should then be
// visible.
struct FigureCase {
    const char *name;
    const char *way;
    int displayMode;
    bool flowShown;
    bool epointShown;
    bool studentsShown;
};

class TitleFiguresTest : public ShellTest, public ::testing::WithParamInterface<FigureCase> {};

TEST_P(TitleFiguresTest, WayAndDisplayModeChooseTheGroups)
{
    const FigureCase &c = GetParam();
    Json::Value reply = kxtest::CourseServiceState::defaultLoginReply();
    reply["utype"] = c.way;
    reply[proto::kAccountDisplayMode] = c.displayMode;
    Json::Value q(Json::objectValue);
    // Two quota entries are added to the login reply. The second one's total of 9 is what the
    // split-count label shows.
    q[proto::kQuotaType] = 3000;
    q[proto::kQuotaTotal] = Json::Int64(42);
    q[proto::kQuotaUsed] = Json::Int64(0);
    q[proto::kQuotaReserved] = Json::Int64(0);
    reply[proto::kQuotaList].append(q);
    q[proto::kQuotaType] = 20000;
    q[proto::kQuotaTotal] = Json::Int64(9);
    reply[proto::kQuotaList].append(q);
    state->addAccount("figures", kx_crypt::MD5::md5Data("pw"), reply);
    CheckLogin login;
    std::string text;
    // The account signs in directly before the window is built, so the title bar starts with these
    // figures.
    ASSERT_TRUE(login.request("figures", kx_crypt::MD5::md5Data("pw"), &text)) << login.errorText;

    makeWindow();
    // One byte under 1 GiB: 1073741823 / 1048576 is 1023.999…, which is still shown in M and
    // rounds to 1024.00.
    account()->setFreeSpace(1073741823);
    title()->refreshAccountInfo();
    EXPECT_EQ(titleChild<QLabel>("label_space")->text(), QStringLiteral("1024.00M"));
    EXPECT_EQ(!titleChild("widget_flow")->isHidden(), c.flowShown);
    EXPECT_EQ(!titleChild("widget_Epoint")->isHidden(), c.epointShown);
    EXPECT_EQ(!titleChild("widget_stu")->isHidden(), c.studentsShown);
    // Display mode 1 shows the first quota's total of 42. Display mode 2 shows the student figure.
    if (c.displayMode == 1) {
        EXPECT_EQ(titleChild<QLabel>("label_Epoint")->text(), QStringLiteral("42"));
    } else if (c.displayMode == 2) {
        EXPECT_EQ(titleChild<QLabel>("label_stu")->text(), QStringLiteral("30个"));
    }
    EXPECT_FALSE(titleChild("label_splitcount")->isHidden());
    EXPECT_EQ(titleChild<QLabel>("label_splitcount")->text(), QStringLiteral("9个"));

    // New figures signalled from a worker thread reach the labels on the GUI thread.
    account()->setFreeSpace(1073741824);
    // The signal is emitted from a plain thread. The label only changes after the GUI thread
    // handles it, so the test joins the thread and then waits.
    std::thread worker([] { emit AddVideoMgr::instance()->sig_updateTitleData(); });
    worker.join();
    ASSERT_TRUE(waitFor([&] { return titleChild<QLabel>("label_space")->text() == QStringLiteral("1.00G"); }));
}

// flow shows e-points and hides flow. flow_ty shows flow and students. ty shows flow and e-points
// but no students.
INSTANTIATE_TEST_SUITE_P(Figures, TitleFiguresTest,
                         ::testing::Values(FigureCase{"flow_epoints", "flow", 1, false, true, false},
                                           FigureCase{"flow_ty_students", "flow_ty", 2, true, false, true},
                                           FigureCase{"ty_neither", "ty", 0, true, true, false}),
                         [](const ::testing::TestParamInfo<FigureCase> &info) { return std::string(info.param.name); });

TEST_F(ShellTest, LogoutThroughTheDialogKeepsTheNameAndSendsNothing)
{
    makeWindow();
    ASSERT_TRUE(waitFor([&] { return titleChild<QPushButton>("pushButton_login")->text() == "merchant01"; }));
    // Signing in, loading the catalogue and asking for the ticket all finish first. Otherwise
    // their requests could land after the clear and be counted as the logout's.
    ASSERT_TRUE(waitFor([&] { return window->catalogue()->treeWidget()->topLevelItemCount() > 0; }));
    // The sign-on ticket request follows the login on its own; it is not the logout's.
    ASSERT_TRUE(waitFor([&] { return !service.requests(proto::kPathLoginEn2Back).empty(); }));
    QCoreApplication::processEvents();
    service.clearRequests();

    // Pressing the account image while signed in opens the logout dialog, not the login dialog.
    titleChild<QPushButton>("pushButton_loginImg")->click();
    LogoutDialog *logout = title()->logoutDialog();
    ASSERT_NE(logout, nullptr);
    EXPECT_TRUE(logout->isVisible());
    EXPECT_EQ(logout->findChild<QLabel *>("label_user")->text(), QStringLiteral("merchant01"));
    logout->findChild<QPushButton *>("pushButton_logout")->click();
    QCoreApplication::processEvents();

    EXPECT_FALSE(logout->isVisible());
    EXPECT_FALSE(account()->isLoggedIn());
    // Every figure label is emptied on logout, so nothing of the old account remains on screen.
    for (const char *label : {"label_flow", "label_space", "label_Epoint", "label_splitcount", "label_server"})
        EXPECT_TRUE(titleChild<QLabel>(label)->text().isEmpty()) << label;
    // Signed out, the account button's neighbour says how to sign in again.
    EXPECT_EQ(titleChild<QPushButton>("pushButton_login")->text(), QStringLiteral("登录"));
    EXPECT_FALSE(titleChild("pushButton_login")->isHidden());
    EXPECT_TRUE(titleChild("widget_stu")->isHidden());
    EXPECT_EQ(field("le_username")->text(), QStringLiteral("merchant01"));
    EXPECT_TRUE(field("le_password")->text().isEmpty());
    EXPECT_FALSE(autoBox()->isChecked());
    EXPECT_EQ(kx2::DataMgr::instance()->accountName(), QStringLiteral("merchant01"));
    EXPECT_TRUE(kx2::DataMgr::instance()->passwordDigest().isEmpty());
    EXPECT_EQ(kx2::DataMgr::instance()->autoLogin(), 0);
    auto *pages = window->catalogue()->findChild<QStackedWidget *>("stackedWidget");
    ASSERT_NE(pages, nullptr);
    // The catalogue switches to its empty page.
    EXPECT_EQ(pages->currentWidget()->objectName(), QStringLiteral("page_empty"));
    EXPECT_FALSE(LoginDialog::instance()->isVisible());
    // Any request made after the clear fails the test and names its path and body.
    for (const auto &r : service.requests())
        ADD_FAILURE() << "request after logout: " << r.path << " " << r.plainBody;

    // Signed out, the account button and the word beside it show the login dialog.
    titleChild<QPushButton>("pushButton_loginImg")->click();
    EXPECT_TRUE(LoginDialog::instance()->isVisible());
    LoginDialog::instance()->hide();
    titleChild<QPushButton>("pushButton_login")->click();
    EXPECT_TRUE(LoginDialog::instance()->isVisible());
}

// A sign-out closes the move dialog, which is not modal and may stay open beside the main
// window; signed out it moves nothing even when shown, and a late refresh of the title bar
// (the reply of a request of the signed-out account) leaves the title bar signed out.
TEST_F(ShellTest, SignOutClosesTheMoveDialogAndTheTitleBarStaysSignedOut)
{
    // The course row is found by walking the tree until course-1 appears, which happens once the
    // silent sign-in has loaded the catalogue.
    makeWindow();
    TreeWidget *tree = window->catalogue()->treeWidget();
    kx2::CourseDataBase *course = nullptr;
    ASSERT_TRUE(waitFor([&] {
        for (QTreeWidgetItemIterator it(tree); *it; ++it) {
            TreeItemWidget *row = tree->rowOf(*it);
            if (row && row->node() && row->node()->uuid == QLatin1String("course-1"))
                course = row->node();
        }
        return course != nullptr;
    }));
    kx2::VideoData file;
    file.recordId = kFileId;
    file.fileName = QStringLiteral("第一课.mp4");
    file.courseId = QStringLiteral("chapter-1");
    file.sequence = 1;
    MoveVideoForm dialog(MoveVideoForm::Move);
    // The dialog is opened over the course row's node while signed in, so the sign-out has
    // something open to close.
    dialog.setVideo(&file, course);
    ASSERT_TRUE(dialog.isVisible());

    titleChild<QPushButton>("pushButton_loginImg")->click();
    title()->logoutDialog()->findChild<QPushButton *>("pushButton_logout")->click();
    QCoreApplication::processEvents();
    ASSERT_FALSE(account()->isLoggedIn());
    EXPECT_FALSE(dialog.isVisible()) << "the move dialog stayed open after the sign-out";

    service.clearRequests();
    // After the sign-out the dialog is shown again by hand. Even then a press must not move
    // anything.
    dialog.show();
    dialog.findChild<QPushButton *>("pushButton_move")->click();
    // The 200 ms wait gives a request time to be sent, so its absence means none was sent.
    QTest::qWait(200);
    QCoreApplication::processEvents();
    EXPECT_TRUE(service.requests(kx::proto::catalogue::kPathMoveFile).empty()) << "moved after the sign-out";

    // A late refresh of the title bar must not bring back the signed-out account's name or
    // figures.
    AddVideoMgr::instance()->emitUpdateTitleData();
    QTest::qWait(50);
    QCoreApplication::processEvents();
    EXPECT_EQ(titleChild<QPushButton>("pushButton_login")->text(), QStringLiteral("登录"));
    for (const char *label : {"label_flow", "label_space", "label_server"})
        EXPECT_TRUE(titleChild<QLabel>(label)->text().isEmpty()) << label;
}

TEST_F(ShellTest, BackOfficeOpensOnlyHttpsTickets)
{
    makeWindow();
    // The configured page equals the fallback, so every refused ticket opens the same known
    // address.
    CD->config()->setValue(kx::app::kOptBackgroundManager, bg::Value(kx::app::kDefaultSsoPage));
    const QString fallback = QString::fromUtf8(kx::app::kDefaultSsoPage);
    // Only an https ticket is opened as given. An empty, file, http or javascript address falls
    // back to the configured page.
    const std::vector<std::pair<QString, QString>> cases = {
        {QStringLiteral("https://admin.example.test/sso?ticket=1"),
         QStringLiteral("https://admin.example.test/sso?ticket=1")},
        {QString(), fallback},
        {QStringLiteral("file:///etc/passwd"), fallback},
        {QStringLiteral("http://admin.example.test/"), fallback},
        {QStringLiteral("javascript:alert(1)"), fallback},
    };
    for (const auto &c : cases) {
        recorder->urls.clear();
        account()->setBackOfficeUrl(c.first);
        titleChild<QPushButton>("pushButton_admin")->click();
        EXPECT_EQ(recorder->urls, QList<QUrl>{QUrl(c.second)}) << c.first.toStdString();
    }
}

TEST_F(ShellTest, MaximiseAndRestoreSwitchTheShadow)
{
    makeWindow();
    auto *full = titleChild<QPushButton>("pushButton_full");
    // The five-pixel margin holds the window's shadow. It drops to zero while maximised and comes
    // back on restore.
    EXPECT_EQ(window->contentsMargins(), QMargins(5, 5, 5, 5));
    full->click();
    ASSERT_TRUE(waitFor([&] { return window->isMaximized(); }));
    EXPECT_TRUE(full->isChecked());
    EXPECT_EQ(window->contentsMargins(), QMargins());
    full->click();
    ASSERT_TRUE(waitFor([&] { return !window->isMaximized(); }));
    EXPECT_FALSE(full->isChecked());
    EXPECT_EQ(window->contentsMargins(), QMargins(5, 5, 5, 5));

    // A double click on the title bar toggles maximisation just as the button does, and keeps the
    // button's checked state in step.
    QTest::mouseDClick(title(), Qt::LeftButton, Qt::NoModifier, QPoint(300, 20));
    ASSERT_TRUE(waitFor([&] { return window->isMaximized(); }));
    EXPECT_TRUE(full->isChecked());
    EXPECT_EQ(window->contentsMargins(), QMargins());
    QTest::mouseDClick(title(), Qt::LeftButton, Qt::NoModifier, QPoint(300, 20));
    ASSERT_TRUE(waitFor([&] { return !window->isMaximized(); }));
    EXPECT_FALSE(full->isChecked());
    EXPECT_EQ(window->contentsMargins(), QMargins(5, 5, 5, 5));
}

// Maximised, the title bar keeps its height and the catalogue and centre take the rest; under a
// window manager the maximised size arrives after the state, so the checks wait for the layout
// to reach the window's bottom edge.
TEST_F(ShellTest, MaximisedWindowKeepsItsTitleBarHeight)
{
    makeWindow();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    auto *splitter = window->findChild<QSplitter *>();
    ASSERT_NE(splitter, nullptr);
    const QColor titleBlue(QStringLiteral("#399BFF"));
    // Waits until the window has its final size and the splitter ends at the window's body.
    const QSize screen = window->screen()->availableGeometry().size();
    // This waits until the window's state matches the request and, when maximised, until the
    // window has the screen's full height. It also waits until the splitter's bottom edge meets
    // the window's body edge. On timeout it reports the measurements, to show which condition
    // failed.
    auto settled = [&](bool maximised) {
        const bool done = waitFor([&] {
            // Maximised, the window fills the screen's height (a signed-in title bar may ask for
            // more than a small screen's width); a restored size is the platform's business.
            if (window->isMaximized() != maximised || (maximised && window->height() != screen.height()))
                return false;
            const int bodyBottom = window->height() - window->contentsMargins().bottom();
            return splitter->mapTo(window.get(), QPoint(0, splitter->height())).y() == bodyBottom;
        });
        if (!done)
            ADD_FAILURE() << "maximised " << window->isMaximized() << " size " << window->width() << "x"
                          << window->height() << " screen " << screen.width() << "x" << screen.height()
                          << " splitter bottom " << splitter->mapTo(window.get(), QPoint(0, splitter->height())).y()
                          << " margins " << window->contentsMargins().bottom();
        return done;
    };
    ASSERT_TRUE(settled(false));
    // The title bar's height before any maximise is the reference for both rounds.
    const int normal = title()->height();
    EXPECT_EQ(normal, title()->sizeHint().height());

    auto *full = titleChild<QPushButton>("pushButton_full");
    // A second round checks that the title bar does not grow when the window is maximised again.
    for (int round = 0; round < 2; ++round) {
        full->click();
        ASSERT_TRUE(settled(true)) << round;
        EXPECT_EQ(title()->height(), normal) << round;
        EXPECT_EQ(splitter->mapTo(window.get(), QPoint()).y(), title()->mapTo(window.get(), QPoint()).y() + normal);
        const QImage shot = window->grab().toImage();
        kxtest::saveScreenshot(window.get(), QStringLiteral("main_window_maximised"));
        // The blue band ends where the title bar does (left of the logo, clear of any text).
        const int x = 3;
        // Three pixels in from the left, the row halfway down the title bar is title blue, and the
        // row ten pixels below the bar is not.
        EXPECT_EQ(shot.pixelColor(x, normal / 2), titleBlue);
        EXPECT_NE(shot.pixelColor(x, normal + 10), titleBlue);

        full->click();
        ASSERT_TRUE(settled(false)) << round;
        EXPECT_EQ(title()->height(), normal) << round;
    }
}

// An ordinary run keeps the terminal free of debug lines; KX_DEBUG=1 asks for them.
std::vector<std::string> gDebugLines;
// The handler collects only debug messages, so warnings and the like cannot satisfy the later
// checks.
void keepDebugLines(QtMsgType type, const QMessageLogContext &, const QString &text)
{
    if (type == QtDebugMsg)
        gDebugLines.push_back(text.toStdString());
}

TEST_F(ShellTest, DebugLinesOnlyWhenAskedFor)
{
    gDebugLines.clear();
    const QtMessageHandler previous = qInstallMessageHandler(keepDebugLines);
    // The main window makes the choice for the whole run.
    qputenv("KX_DEBUG", "1");
    applyDebugOutputChoice();
    qunsetenv("KX_DEBUG");
    makeWindow();
    qDebug() << "probe-ordinary-run";
    // Setting the variable again and reapplying the choice lets the second probe through.
    qputenv("KX_DEBUG", "1");
    applyDebugOutputChoice();
    qDebug() << "probe-asked-for";
    qunsetenv("KX_DEBUG");
    // The final apply and the restored handler leave the run as it was, so later tests are not
    // affected.
    applyDebugOutputChoice();
    qInstallMessageHandler(previous);
    const auto has = [](const char *text) {
        return std::find(gDebugLines.begin(), gDebugLines.end(), std::string(text)) != gDebugLines.end();
    };
    EXPECT_FALSE(has("probe-ordinary-run"));
    EXPECT_TRUE(has("probe-asked-for"));
}

// A start and sign-in print none of the trace lines of the replies and the login to the
// terminal (they are there with KX_DEBUG=1).
TEST_F(ShellTest, SignInLeavesTheTerminalQuiet)
{
    // The check needs a run in which debug lines are not wanted.
    ASSERT_FALSE(kx::debugLinesWanted());
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    makeWindow();
    const bool signedIn =
        waitFor([&] { return titleChild<QPushButton>("pushButton_login")->text() == QStringLiteral("merchant01"); });
    // The captures are collected before the sign-in is asserted, so capturing is always ended even
    // when the wait failed.
    const std::string out = testing::internal::GetCapturedStdout();
    const std::string err = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(signedIn);
    EXPECT_EQ(out.find("slot_"), std::string::npos) << out;
    EXPECT_EQ(err.find("-- checkLogin"), std::string::npos) << err;
    EXPECT_EQ(err.find("[VersionCheck]"), std::string::npos) << err;
}

TEST_F(ShellTest, DragMovesTheWindow)
{
    makeWindow();
    window->move(100, 80);
    const QPoint start = window->pos();
    // Pressing at (300, 20) and moving to (330, 45) should move the window by (30, 25). The events
    // are sent directly, so the position can be checked right away.
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(300, 20), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(title(), &press);
    QMouseEvent move(QEvent::MouseMove, QPointF(330, 45), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(title(), &move);
    QMouseEvent release(QEvent::MouseButtonRelease, QPointF(330, 45), Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(title(), &release);
    EXPECT_EQ(window->pos(), start + QPoint(30, 25));
    // After the release a move drags nothing.
    QApplication::sendEvent(title(), &move);
    EXPECT_EQ(window->pos(), start + QPoint(30, 25));
}

// End to end: the silent sign-in loads the seeded catalogue, and a course click opens the
// course's page after asking for its chapters and files.
TEST_F(ShellTest, SignedInCatalogueOpensACoursePage)
{
    makeWindow();
    TreeWidget *tree = window->catalogue()->treeWidget();
    TreeItemWidget *courseRow = nullptr;
    ASSERT_TRUE(waitFor([&] {
        for (QTreeWidgetItemIterator it(tree); *it; ++it) {
            TreeItemWidget *row = tree->rowOf(*it);
            if (row && row->node() && row->node()->uuid == QLatin1String("course-1"))
                courseRow = row;
        }
        return courseRow != nullptr;
    }));
    // The tree is expanded and scrolled to the row, so the row has an on-screen rectangle to
    // click.
    tree->expandAll();
    tree->scrollToItem(courseRow->item());
    QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, tree->visualItemRect(courseRow->item()).center());
    CenterForm *centre = window->centre();
    // The wait ends when the course's page exists, is the one shown, and holds the sub-page for
    // course-1.
    ASSERT_TRUE(waitFor([&] {
        CenterDetailForm *page = centre->pageFor(kCourseId);
        return page && centre->shownPage() == page && page->pageFor(QStringLiteral("course-1"));
    }));
    // Opening the page asked the service for both the course's chapters and its files.
    EXPECT_FALSE(service.requests(kx::proto::catalogue::kPathQueryCourseDetail).empty());
    EXPECT_FALSE(service.requests(kx::proto::catalogue::kPathQueryCourseFiles).empty());
}

// The help pages: the version reply's help address once it came, the maker's before; the
// agreement page is the maker's. The catalogue's request to sign in shows the one dialog.
TEST_F(ShellTest, PageLinksAndTheCataloguesSignInRequest)
{
    kx2::DataMgr::instance()->setCredentials(QStringLiteral("merchant01"), QString(), 0);
    makeWindow();
    // With no help address configured, the help page is the maker's. The agreement page is the
    // maker's either way.
    CD->config()->remove(proto::kCfgHelpUrl);
    ASSERT_TRUE(QMetaObject::invokeMethod(title(), "slot_help"));
    ASSERT_TRUE(QMetaObject::invokeMethod(title(), "on_pushButton_agreement_clicked"));
    EXPECT_EQ(recorder->urls, (QList<QUrl>{QUrl(kx::app::kHelpPage), QUrl(kx::app::kAgreementPage)}));
    // A filled name field marks the start-up check as handled, so its help address is known by
    // now.
    ASSERT_TRUE(waitFor([&] { return field("le_username")->text() == "merchant01"; }));
    recorder->urls.clear();
    ASSERT_TRUE(QMetaObject::invokeMethod(title(), "on_pushButton_tutorial_clicked"));
    EXPECT_EQ(recorder->urls, QList<QUrl>{QUrl(QStringLiteral("https://help.example.test"))});

    LoginDialog *before = LoginDialog::instance();
    // The catalogue's request shows the one shared login dialog, not a new one.
    emit window->catalogue()->sig_showLoginDialog();
    EXPECT_TRUE(before->isVisible());
    EXPECT_EQ(LoginDialog::instance(), before);
}

// A link the desktop cannot open is offered in a dialog from which it can be copied.
TEST_F(ShellTest, UnopenableLinkIsOfferedForCopying)
{
    // No desktop handler exists for this scheme, so opening it fails and the copy dialog appears.
    const QString url = QStringLiteral("kx-no-handler://example.test/page");
    QString title, label, value;
    // slot_open blocks inside the modal input dialog. So a timer polls every 5 ms until the dialog
    // is active, reads its title, label and text, and rejects it so the call returns.
    QTimer::singleShot(0, [&] {
        std::function<void()> look = [&] {
            auto *dialog = qobject_cast<QInputDialog *>(QApplication::activeModalWidget());
            if (!dialog) {
                QTimer::singleShot(5, look);
                return;
            }
            title = dialog->windowTitle();
            label = dialog->labelText();
            value = dialog->textValue();
            dialog->reject();
        };
        look();
    });
    ASSERT_TRUE(QMetaObject::invokeMethod(LoginDialog::instance(), "slot_open", Q_ARG(QString, url)));
    EXPECT_EQ(title, QStringLiteral("启动默认浏览器失败"));
    EXPECT_EQ(label, QStringLiteral("复制以下地址到浏览器中打开:"));
    EXPECT_EQ(value, url);
}

TEST_F(ShellTest, ScreenshotsOfTheShell)
{
    makeWindow();
    // The first shot is taken before the catalogue loads, so it shows the signed-out title bar.
    QCoreApplication::processEvents();
    {
        kxtest::Shot shot(window.get(), QStringLiteral("main_window_signed_out"));
        EXPECT_EQ(shot.mainColour(titleChild<QWidget>("widget")).name(), QColor("#399BFF").name());
        kxtest::expectDrawn(shot, titleChild<QLabel>("label_title"), 0.02);
        kxtest::expectDrawn(shot, titleChild<QPushButton>("pushButton_close"), 0.02);
    }
    ASSERT_TRUE(waitFor([&] { return window->catalogue()->treeWidget()->topLevelItemCount() > 0; }));
    window->catalogue()->treeWidget()->expandAll();
    kx2::CourseData *course = account()->treeData()->courseMap().value(QStringLiteral("course-1"));
    ASSERT_NE(course, nullptr);
    // The course's page is opened directly, so the signed-in shot includes the centre page.
    window->centre()->slot_showChapter(course);
    ASSERT_TRUE(waitFor([&] { return window->centre()->pageFor(kCourseId) != nullptr; }));
    // A short wait gives the page time to paint before it is captured.
    QTest::qWait(50);
    {
        kxtest::Shot shot(window.get(), QStringLiteral("main_window_signed_in"));
        EXPECT_EQ(shot.mainColour(titleChild<QWidget>("widget")).name(), QColor("#399BFF").name());
        kxtest::expectDrawn(shot, titleChild<QLabel>("label_space"), 0.02);
        // The catalogue's rows and the course page.
        QTreeWidget *tree = window->catalogue()->treeWidget();
        kxtest::expectDrawn(shot, shot.area(tree->viewport(), tree->visualItemRect(tree->topLevelItem(0))),
                            QStringLiteral("first catalogue row"), 0.02);
        kxtest::expectDrawn(shot, window->centre()->pageFor(kCourseId), 0.01);
    }
    LoginDialog::instance()->show();
    QCoreApplication::processEvents();
    {
        kxtest::Shot shot(LoginDialog::instance(), QStringLiteral("login_dialog"));
        kxtest::expectTitleBar(shot, LoginDialog::instance(), QColor("#399BFF"));
        auto *login = LoginDialog::instance()->findChild<QPushButton *>("pushButton_login");
        ASSERT_NE(login, nullptr);
        EXPECT_EQ(shot.mainColour(login).name(), QColor("#399BFF").name());
        kxtest::expectDrawn(shot, login, 0.02);
        kxtest::expectDrawn(shot, LoginDialog::instance()->findChild<QLineEdit *>("le_username"));
    }
    LoginDialog::instance()->hide();
    // Signed in, the account image opens the logout dialog for the last shot.
    titleChild<QPushButton>("pushButton_loginImg")->click();
    QCoreApplication::processEvents();
    {
        kxtest::Shot shot(title()->logoutDialog(), QStringLiteral("logout_dialog"));
        kxtest::expectTitleBar(shot, title()->logoutDialog(), QColor("#399BFF"));
    }
    title()->logoutDialog()->hide();
}

} // namespace
