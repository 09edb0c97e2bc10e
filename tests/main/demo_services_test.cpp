// The demo services that scripts/run.sh starts: they come up, name their address and CA, and
// the client signs in with the printed account and reads the catalogue.
#include "bridge.h"
#include "data/accountinfo.h"
#include "data/datamgr.h"
#include "kxmd5.h"
#include "kxnet.h"
#include "net/interface/checklogin.h"
#include "net/interface/querycourse.h"
#include "net/netbase.h"
#include "net/protocolnames.h"
#include "ui_test_support.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>

namespace {

// Returns the file's UTF-8 text with surrounding whitespace trimmed, or an empty string when the
// file cannot be opened, so a missing base_url or ca_file shows up as a failed assertion below
// rather than a crash.
QString readText(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()).trimmed() : QString();
}

using DemoServicesTest = kxtest::GuiTest;

// The demo program runs as a child process with its output and config folders under the test root.
// The test reads its stdout up to the ready line and takes the account and password from that
// text. It then points the client's settings, CA and server config at the service, signs in and
// reads the catalogue.
TEST_F(DemoServicesTest, StartAndSignInWithThePrintedAccount)
{
    const QString out = QString::fromStdString(root_) + QStringLiteral("/demo");
    const QString configHome = QString::fromStdString(root_) + QStringLiteral("/home");
    QProcess demo;
    demo.setProcessChannelMode(QProcess::SeparateChannels);
    demo.start(QStringLiteral(KX_DEMO_SERVICES), {QStringLiteral("--out"), out, QStringLiteral("--config-home"), configHome});
    ASSERT_TRUE(demo.waitForStarted(60000)) << demo.errorString().toStdString();

    QString printed;
    // Standard output may arrive in pieces, so it is gathered until "ready\n" appears. Each wait
    // is bounded at 120 s, and a timeout fails with what was printed so far plus standard error.
    while (!printed.contains(QStringLiteral("ready\n"))) {
        ASSERT_TRUE(demo.waitForReadyRead(120000)) << "no ready line: " << printed.toStdString()
                                                   << demo.readAllStandardError().toStdString();
        printed += QString::fromUtf8(demo.readAllStandardOutput());
    }
    // Account and password are the non-space runs after their labels, with exactly two spaces
    // between the pairs as the pattern demands. Capture 1 is the account and capture 2 the
    // password.
    const QRegularExpressionMatch m =
        QRegularExpression(QStringLiteral("demo account: (\\S+)  password: (\\S+)")).match(printed);
    ASSERT_TRUE(m.hasMatch()) << printed.toStdString();
    const QString baseUrl = readText(out + QStringLiteral("/base_url"));
    const QString caFile = readText(out + QStringLiteral("/ca_file"));
    ASSERT_TRUE(baseUrl.startsWith(QStringLiteral("https://127.0.0.1:"))) << baseUrl.toStdString();
    ASSERT_TRUE(QFile::exists(caFile));
    // The program's own settings point at the service.
    EXPECT_TRUE(readText(configHome + QStringLiteral("/KXEncrypt2/settings.conf"))
                    .contains(QStringLiteral("VersionServiceUrl=") + baseUrl));

    // The app name, version base URL and CA file are all set before resetServerConfig, so the
    // server config it rebuilds is built from these values. The DataMgr instance exists before the
    // login, whose result is read back through it.
    CD->appInfo()->setName("KXEncrypt2");
    CD->settings()->setText(kx::proto::kSettingVersionBaseUrl, baseUrl.toStdString());
    KX_Client::KXNet::setDefaultCaFile(caFile.toStdString());
    NetBase::resetServerConfig();
    kx2::DataMgr::instance();
    CheckLogin login;
    std::string reply;
    // The password goes out as its MD5 digest, not as plain text. On failure, errorText carries
    // the reason into the test output.
    EXPECT_TRUE(login.request(m.captured(1).toStdString(), kx_crypt::MD5::md5Data(m.captured(2).toStdString()), &reply))
        << login.errorText;
    EXPECT_TRUE(kx2::DataMgr::instance()->account()->isLoggedIn());
    QueryCourse courses;
    std::string list;
    EXPECT_TRUE(courses.request(kx2::DataMgr::instance()->account()->accountId(), &list)) << courses.errorText;
    EXPECT_NE(list.find("示例课程"), std::string::npos);

    // Clearing the default CA file and resetting the server config again undo the process-wide
    // network state set for this test.
    KX_Client::KXNet::setDefaultCaFile(std::string());
    NetBase::resetServerConfig();
    // For the expected normal exit with code 0, the service must shut down cleanly on terminate
    // within 60 s.
    demo.terminate();
    ASSERT_TRUE(demo.waitForFinished(60000));
    EXPECT_EQ(demo.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(demo.exitCode(), 0);
}

} // namespace
