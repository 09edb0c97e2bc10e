#include "bridge/bridge.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

#include <QStandardPaths>
#include <QString>

bg::Interface *CD = nullptr;

namespace bg {

namespace {

std::mutex g_initMutex;

std::string executablePath()
{
    char buf[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0)
        return std::string();
    return std::string(buf, static_cast<size_t>(n));
}

std::string dirOf(const std::string &path)
{
    size_t slash = path.find_last_of('/');
    if (slash == std::string::npos)
        return ".";
    if (slash == 0)
        return "/";
    return path.substr(0, slash);
}

// The per-user folder: $XDG_CONFIG_HOME when it is an absolute path (as the XDG rules say),
// else what Qt takes for the generic config folder (~/.config).
std::string userConfigHome()
{
    const char *xdg = getenv("XDG_CONFIG_HOME");
    if (xdg && xdg[0] == '/')
        return xdg;
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation).toStdString();
}

} // namespace

bool InitBridge(int argc, char **argv)
{
    std::lock_guard<std::mutex> lock(g_initMutex);
    if (!CD)
        CD = new Interface(argc, argv);
    return CD != nullptr;
}

void ShutdownBridge()
{
    std::lock_guard<std::mutex> lock(g_initMutex);
    Interface *old = CD;
    CD = nullptr;
    delete old;
}

Interface::Interface(int argc, char **argv, const std::string &configDir)
{
    std::string exe = executablePath();
    std::string exeName = exe.empty() ? std::string("bridge") : exe.substr(exe.find_last_of('/') + 1);

    appInfo_.reset(new AppInfo);
    appInfo_->appFolder_ = exe.empty() ? std::string(".") : dirOf(exe);
    for (int i = 0; argv && i < argc; ++i)
        appInfo_->args_.push_back(argv[i] ? argv[i] : "");

    util_.reset(new Util);
    if (configDir.empty()) {
        configDir_ = userConfigHome() + "/" + exeName;
        // The folder holds the settings and the log: private to the user.
        util_->makeDir(configDir_);
        chmod(configDir_.c_str(), 0700);
    } else {
        configDir_ = configDir;
        util_->makeDir(configDir_);
    }

    settings_.reset(new Settings(configDir_ + "/settings.conf"));
    logger_.reset(new Logger(configDir_ + "/" + exeName + ".log"));
    config_.reset(new Config);
    crypto_.reset(new Crypto);
}

Interface::~Interface() = default;

std::string redact(const std::string &secret)
{
    if (secret.empty())
        return "<empty>";
    // A quarter of the text at most, so that short secrets keep most of their bytes hidden.
    size_t keep = std::min<size_t>(4, secret.size() / 4);
    return secret.substr(0, keep) + "***(" + std::to_string(secret.size()) + ")";
}

} // namespace bg
