/*
 * Writes the program's identity and mode into the bridge at start-up, then connects the libraries
 * that need something from the program. configureBridge chooses between two modes using the test
 * marker file. A non-empty first line selects test mode: the title gets the test suffix, the test
 * single-sign-on page is used, production mode is off, and the line itself becomes the environment
 * text. settingOr lets a settings entry replace each built-in address. configureBridge and
 * configureBugReport return without effect while CD is null.
 */
#include "main/startup.h"

#include "ui/appnames.h"
#include "ui/others/addcourseform.h"
#include "ui/uiresources.h"

#include "data/clientinit.h"
#include "data/videodata.h"

#include "AwsLib/awsnames.h"
#include "bridge/bridge.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QFile>

#include <cstdlib>
#include <cstring>

namespace app = kx::app;

namespace {

// A setting's text, or def when the setting is absent or empty.
std::string settingOr(const char *key, const char *def)
{
    bool found = false;
    const std::string text = CD ? CD->settings()->getText(key, &found) : std::string();
    // found stays false when CD is null, so def is used; an entry that exists but is empty also
    // falls back to def.
    return found && !text.empty() ? text : std::string(def);
}

} // namespace

std::string readTestMarker(const QString &folder)
{
    const QString dir = folder.isEmpty() ? QCoreApplication::applicationDirPath() : folder;
    QFile file(dir + QLatin1Char('/') + QLatin1String(app::kTestMarkerFile));
    // A missing or unopenable file gives an empty marker, which configureBridge treats as the
    // normal environment.
    if (!file.exists() || !file.open(QIODevice::ReadOnly))
        return std::string();
    // Only the first line is read; trimming removes the newline and surrounding spaces, so a line
    // of blanks gives an empty marker.
    const QByteArray line = file.readLine().trimmed();
    // Bytes up to the first NUL, as a C string would hold them.
    return std::string(line.constData(), strnlen(line.constData(), size_t(line.size())));
}

void configureBridge(const QString &markerFolder)
{
    if (!CD)
        return;
    bg::Config *config = CD->config();
    bg::AppInfo *info = CD->appInfo();
    config->setValue(app::kOptMp3Encrypt, bg::Value(true));
    config->setValue(app::kOptAppLogo, bg::Value(app::kLogo));
    // The plain title is written first and replaced below when a marker is present.
    config->setValue(app::kOptAppTitle, bg::Value(app::kTitle));
    info->setExtraInfo(app::kExtraInfo);
    info->setBuildDate(app::kBuildDate);
    info->setVersion(app::kVersion);
    info->setName(app::kProgramName);
    config->setValue(app::kOptDebugVersion, bg::Value(app::kDebugVersion));

    // A marker line such as "staging" becomes the environment text, and the title becomes kTitle
    // followed by the test suffix.
    std::string marker = readTestMarker(markerFolder);
    if (!marker.empty()) {
        config->setValue(app::kOptAppTitle, bg::Value(std::string(app::kTitle) + app::kTestTitleSuffix));
        config->setValue(app::kOptBackgroundManager,
                         bg::Value(settingOr(app::kSettingSsoTestPage, app::kDefaultSsoTestPage)));
        config->setValue(app::kOptProductionMode, bg::Value(false));
    } else {
        // The environment text is never left empty: without a marker it is the built-in normal
        // text.
        marker = app::kNormalEnvText;
        config->setValue(app::kOptProductionMode, bg::Value(true));
        config->setValue(app::kOptBackgroundManager, bg::Value(settingOr(app::kSettingSsoPage, app::kDefaultSsoPage)));
    }
    config->setValue(app::kOptEnvText, bg::Value(marker));
}

void configureBugReport()
{
    if (!CD)
        return;
    CD->appInfo()->setOption(app::kOptBugReport,
                             bg::Value(settingOr(app::kSettingBugReportUrl, app::kDefaultBugReportUrl)), 0);
}

void configureStorageEnvironment()
{
    // The third argument 1 replaces any value already in the environment. main calls this before
    // the application object is made.
    setenv("AWS_EC2_METADATA_SERVICE_ENDPOINT", (std::string("https://") + kxaws::kBuiltInEndpoint).c_str(), 1);
}

void wireLibraries()
{
    kx2::initClientLibrary();
    // A cover's transfer fails on a worker thread; the course dialog, made on the GUI thread
    // when it does not exist yet, says why.
    kx2::VideoData::setCoverErrorHandler([](const QString &text) {
        // The handler may run on a worker thread; with no application object there is nothing to
        // post to, so the message is dropped.
        QCoreApplication *app = QCoreApplication::instance();
        if (!app)
            return;
        // Queued on the application object, the lambda runs on the GUI thread, where
        // AddCourseForm::instance may create the dialog. text is captured by value because the
        // caller's string may be gone by then.
        QMetaObject::invokeMethod(
            app, [text] { AddCourseForm::instance()->slot_errorMsg(text); }, Qt::QueuedConnection);
    });
}

void startProgram(int argc, char **argv)
{
    // The bridge comes first because configureBridge and configureBugReport do nothing while CD is
    // null.
    bg::InitBridge(argc, argv);
    kxInitResources();
    configureBridge();
    configureBugReport();
    wireLibraries();
}
