#include "main/crashhandler.h"

#include "ui/appnames.h"
#include "data/prompt.h"

#include "bridge/bridge.h"

#include "wire/protocolnames.h"
#include "wire/jsonhelpers.h"
#include "wire/protocolnames.h"

#include <QDir>
#include <QStringList>

#include <json/json.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <execinfo.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace {

// --- state of the signal handler: plain static buffers, filled at installation ---------------
char gProgram[260];
char gVersion[64];
char gFolder[4096];
// The report folder, opened once at installation: reports are created relative to it, so that
// a link or another folder put in its place later cannot redirect them.
std::atomic<int> gFolderFd{-1};
long gUtcOffset = 0; // seconds east of UTC at installation
std::atomic<bool> gHasCallback{false};
std::atomic<long> gCrashingThread{0};
CrashHandler::Callback gCallback; // kept for the caller; never run inside the handler
alignas(16) char gAltStack[64 * 1024];

const int kSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};

const char *signalName(int sig)
{
    switch (sig) {
    case SIGSEGV:
        return "SIGSEGV";
    case SIGBUS:
        return "SIGBUS";
    case SIGFPE:
        return "SIGFPE";
    case SIGILL:
        return "SIGILL";
    case SIGABRT:
        return "SIGABRT";
    default:
        return "signal";
    }
}

void copyText(char *to, size_t size, const std::string &from)
{
    size_t n = std::min(from.size(), size - 1);
    std::memcpy(to, from.data(), n);
    to[n] = '\0';
}

// Async-signal-safe text building into a fixed buffer.
struct Text {
    char buf[4600];
    size_t len = 0;
    void add(const char *s)
    {
        while (*s && len + 1 < sizeof buf)
            buf[len++] = *s++;
        buf[len] = '\0';
    }
    void addNumber(unsigned long long v, int width = 0, int base = 10)
    {
        char tmp[32];
        int n = 0;
        do {
            tmp[n++] = "0123456789abcdef"[v % base];
            v /= base;
        } while (v);
        while (n < width)
            tmp[n++] = '0';
        while (n && len + 1 < sizeof buf)
            buf[len++] = tmp[--n];
        buf[len] = '\0';
    }
};

void writeAll(int fd, const char *s, size_t n)
{
    while (n) {
        ssize_t w = write(fd, s, n);
        if (w <= 0) {
            if (w < 0 && errno == EINTR)
                continue;
            return;
        }
        s += w;
        n -= size_t(w);
    }
}

// Civil date from days since 1970-01-01 (proleptic Gregorian).
void civilFromDays(long long z, int &y, int &m, int &d)
{
    z += 719468;
    const long long era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = unsigned(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const long long yy = (long long)yoe + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = int(doy - (153 * mp + 2) / 5 + 1);
    m = int(mp < 10 ? mp + 3 : mp - 9);
    y = int(yy + (m <= 2));
}

struct CivilTime {
    int year, month, day, hour, minute, second;
};

// Seconds of local time since 1970-01-01 00:00 as date and time (no time-zone data: the
// handler adds the offset taken at installation, as localtime is not safe in a signal handler).
CivilTime civilTime(long long local)
{
    long long days = local / 86400, secs = local % 86400;
    if (secs < 0) {
        secs += 86400;
        --days;
    }
    CivilTime when{};
    civilFromDays(days, when.year, when.month, when.day);
    when.hour = int(secs / 3600);
    when.minute = int(secs / 60 % 60);
    when.second = int(secs % 60);
    return when;
}

// The date and the time, each field zero-padded, with dateSep between the date's fields, mid
// between date and time and timeSep between the time's fields.
void addCivilTime(Text &t, const CivilTime &c, const char *dateSep, const char *mid, const char *timeSep)
{
    t.addNumber(unsigned(c.year), 4);
    t.add(dateSep);
    t.addNumber(unsigned(c.month), 2);
    t.add(dateSep);
    t.addNumber(unsigned(c.day), 2);
    t.add(mid);
    t.addNumber(unsigned(c.hour), 2);
    t.add(timeSep);
    t.addNumber(unsigned(c.minute), 2);
    t.add(timeSep);
    t.addNumber(unsigned(c.second), 2);
}

// <program>_<YYYYMMDD>_<HHMMSS>.dmp; a later report of the same second gets "-<attempt>" before
// the extension rather than replacing the earlier one.
void addReportName(Text &t, const char *program, const CivilTime &when, int attempt)
{
    t.add(program);
    t.add("_");
    addCivilTime(t, when, "", "_", "");
    if (attempt) {
        t.add("-");
        t.addNumber(unsigned(attempt));
    }
    t.add(".dmp");
}

void onSignal(int sig, siginfo_t *info, void *)
{
    const long tid = syscall(SYS_gettid);
    long expected = 0;
    if (!gCrashingThread.compare_exchange_strong(expected, tid)) {
        if (expected != tid) {
            // Another thread is writing the report; its re-raised signal ends the process.
            for (;;)
                pause();
        }
        // A fault inside the handler itself: end by the signal without a report.
        signal(sig, SIG_DFL);
        raise(sig);
        return;
    }

    const CivilTime when = civilTime((long long)time(nullptr) + gUtcOffset);

    // Two crashes in the same second (earlier runs) must not overwrite each other.
    // O_EXCL with O_NOFOLLOW: a link planted under a report's name is refused, never followed.
    Text path;
    int fd = -1;
    const int folderFd = gFolderFd.load();
    for (int attempt = 0; attempt < 10 && fd < 0 && folderFd >= 0; ++attempt) {
        Text name;
        addReportName(name, gProgram, when, attempt);
        path.len = 0;
        path.add(gFolder);
        path.add("/");
        path.add(name.buf);
        fd = openat(folderFd, name.buf, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0 && errno != EEXIST)
            break;
    }

    if (fd >= 0) {
        Text t;
        t.add("program: ");
        t.add(gProgram);
        t.add("\nversion: ");
        t.add(gVersion);
        t.add("\nsignal: ");
        t.addNumber(unsigned(sig));
        t.add(" ");
        t.add(signalName(sig));
        t.add("\ncode: ");
        t.addNumber(unsigned(info ? info->si_code : 0));
        t.add("\naddress: 0x");
        t.addNumber((unsigned long long)(uintptr_t)(info ? info->si_addr : nullptr), 0, 16);
        t.add("\nthread: ");
        t.addNumber((unsigned long long)tid);
        t.add("\ntime: ");
        addCivilTime(t, when, "-", " ", ":");
        t.add("\nbacktrace:\n");
        writeAll(fd, t.buf, t.len);
        void *frames[64];
        const int n = backtrace(frames, 64);
        backtrace_symbols_fd(frames, n, fd);
        close(fd);
    }

    if (!gHasCallback.load()) {
        Text t;
        t.add("I'm so sorry, but the program crashed.\ndump file : ");
        t.add(fd >= 0 ? path.buf : "(not written)");
        t.add("\n");
        writeAll(STDERR_FILENO, t.buf, t.len);
    }

    // The signal is blocked while the handler runs; it is delivered with the default action as
    // soon as the handler returns, so the process ends by it.
    signal(sig, SIG_DFL);
    raise(sig);
}

} // namespace

std::string CrashHandler::crashFolder()
{
    return CD ? CD->configDir() + "/" + kx::crash::kCrashFolder : std::string();
}

std::string CrashHandler::reportName(const std::string &program, long long localSeconds)
{
    Text t;
    addReportName(t, program.c_str(), civilTime(localSeconds), 0);
    return std::string(t.buf, t.len);
}

bool CrashHandler::installFilter(const std::wstring &programName, Callback callback)
{
    if (!CD)
        return false;
    const std::string folder = crashFolder();
    if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
        return false;
    // Opened without following a link; the checks are made on what was opened.
    const int folderFd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (folderFd < 0)
        return false;
    struct stat st;
    if (fstat(folderFd, &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != geteuid()
        || ((st.st_mode & 0777) != 0700 && fchmod(folderFd, 0700) != 0)) {
        close(folderFd);
        return false;
    }
    const int previous = gFolderFd.exchange(folderFd);
    if (previous >= 0)
        close(previous);

    // The name becomes part of a file name: no separators.
    std::string name = CD->util()->toUtf8(programName, 1);
    for (char &c : name)
        if (c == '/' || c == '\0')
            c = '_';
    if (name.empty())
        name = "program";
    copyText(gProgram, sizeof gProgram, name);
    copyText(gVersion, sizeof gVersion, CD->appInfo()->version());
    copyText(gFolder, sizeof gFolder, folder);
    const time_t now = time(nullptr);
    struct tm tmLocal;
    localtime_r(&now, &tmLocal);
    gUtcOffset = tmLocal.tm_gmtoff;
    gCallback = std::move(callback);
    gHasCallback = bool(gCallback);

    // backtrace loads its unwinder library on first use, which must not happen in the handler.
    void *frames[4];
    backtrace(frames, 4);

    stack_t ss{};
    ss.ss_sp = gAltStack;
    ss.ss_size = sizeof gAltStack;
    sigaltstack(&ss, nullptr);

    struct sigaction sa {};
    sa.sa_sigaction = onSignal;
    sa.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&sa.sa_mask);
    for (int sig : kSignals)
        sigaction(sig, &sa, nullptr);
    return true;
}

// ---------------------------------------------------------------------------------------------

namespace {

const char kSuccess[] = "发送成功，感谢您的反馈！";
const char kBroken[] = "程序'BugReport'被损坏，发送失败";
const char kUnknown[] = "unknow error";

} // namespace

CrashReporter::CrashReporter()
    : util_(CD->util()), appInfo_(CD->appInfo()), settings_(CD->settings()), logger_(CD->logger()),
      config_(CD->config()), crypto_(CD->crypto()), programFolder_(CD->appInfo()->appFolder())
{
}

bool CrashReporter::install(bool ask)
{
    const QString folder = qstringFromUtf8(CrashHandler::crashFolder());
    const QStringList pending = QDir(folder).entryList(QStringList{QStringLiteral("*.dmp")}, QDir::Files, QDir::Name);
    for (const QString &name : pending) {
        const std::string path = utf8FromQString(folder + QLatin1Char('/') + name);
        sendReport(util_->toWide(path, 1), ask);
        // Sent or not, a handled report is not offered again.
        util_->removeFile(path);
    }
    const bool ok = CrashHandler::installFilter(
        util_->toWide(appInfo_->name(), 1), [ask](const std::wstring &path) { CrashReporter().sendReport(path, ask); });
    if (!ok)
        BG_LOGE("crash handler not installed (folder %s)", CrashHandler::crashFolder().c_str());
    return ok;
}

std::string CrashReporter::settingsCopy(const std::string &crashTime) const
{
    const std::string source = settings_->filePath();
    if (source.empty() || access(source.c_str(), R_OK) != 0)
        return std::string();
    const std::string copy = CrashHandler::crashFolder() + "/settings_" + crashTime + ".conf";
    {
        // The copy starts as the file's bytes and loses the credentials entries through the
        // settings store's own reader and writer, so that the format stays the store's.
        FILE *in = std::fopen(source.c_str(), "rb");
        if (!in)
            return std::string();
        const int fd = open(copy.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd < 0) {
            std::fclose(in);
            return std::string();
        }
        char buf[8192];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, in)) > 0)
            writeAll(fd, buf, n);
        std::fclose(in);
        close(fd);
    }
    bg::Settings filtered(copy);
    filtered.remove(kx::proto::kSettingCredentials);
    filtered.remove(kx::proto::kSettingCredentialsOld);
    if (!filtered.save()) {
        util_->removeFile(copy);
        return std::string();
    }
    return copy;
}

QString CrashReporter::sendReport(const std::wstring &reportPath, bool ask)
{
    const std::string path = util_->toUtf8(reportPath, 1);
    const time_t now = time(nullptr);
    const std::string crashTime = util_->formatTime(now, "%Y%m%d_%H%M%S");
    const std::string name = appInfo_->name();
    const std::string version = appInfo_->version();
    const std::string copy = settingsCopy(crashTime);

    Json::Value doc(Json::objectValue);
    doc["app_name"] = name;
    doc["version"] = version;
    doc["up_save_as"] = util_->format("dump_%s_%s_%s", name.c_str(), version.c_str(), crashTime.c_str());
    Json::Value files(Json::arrayValue);
    files.append(path);
    files.append(logger_->filePath());
    files.append(config_->filePath());
    files.append(copy);
    doc["files"] = files;
    doc["crash_time"] = crashTime;
    BG_LOG_TAGGED(bg::LogError, "E", "bug_report", "%s", doc.toStyledString().c_str());

    doc["up_url"] = appInfo_->getOption(kx::app::kOptBugReport, bg::Value(kx::app::kDefaultBugReportUrl)).toString();
    doc["up_secret_key"] = "";
    doc["up_access_key"] = "";
    doc["pts"] = Json::Int64(now) + 3600;
    doc["sign"] = "xxx";
    const std::string key =
        config_->getValue(kx::crash::kCfgReportKey, bg::Value(kx::crash::kDefaultReportKey)).toString();
    const std::string report = crypto_->encryptText(doc.toStyledString(), key);

    QString outcome;
    if (!ask || askToSend()) {
        outcome = runReportProgram(report);
        BG_LOG_TAGGED(bg::LogError, "E", "bug_report", "%s\n", outcome.toUtf8().constData());
        showResult(outcome);
    } else {
        outcome = QStringLiteral("canceled");
        BG_LOG_TAGGED(bg::LogError, "E", "bug_report", "canceled");
    }
    if (!copy.empty())
        util_->removeFile(copy);
    return outcome;
}

QString CrashReporter::runReportProgram(const std::string &report) const
{
    // Started from an argument vector, so that no folder name is ever read by a shell.
    const std::string program = programFolder_ + "/" + kx::crash::kReportProgram;
    BG_LOG_TAGGED(bg::LogError, "E", "bug_report", "%s %s\n", program.c_str(), BG_SECRET(report));

    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0)
        return QString::fromUtf8(kBroken);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    std::string arg = report;
    char *argv[] = {const_cast<char *>(program.c_str()), arg.data(), nullptr};
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    if (rc != 0) {
        close(fds[0]);
        return QString::fromUtf8(kBroken);
    }

    QString outcome = QString::fromUtf8(kUnknown);
    FILE *out = fdopen(fds[0], "r");
    if (!out) {
        close(fds[0]);
    } else {
        char line[1024];
        while (std::fgets(line, sizeof line, out)) {
            std::printf("====>  %s", line);
            if (std::strstr(line, "[Success]")) {
                outcome = QString::fromUtf8(kSuccess);
                break;
            }
            if (std::strstr(line, "[Error]")) {
                size_t n = std::strlen(line);
                while (n && (line[n - 1] == '\n' || line[n - 1] == '\r'))
                    --n;
                outcome = QString::fromUtf8(line, int(n));
            }
        }
        std::fflush(stdout);
        std::fclose(out);
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
    return outcome;
}

bool CrashReporter::askToSend()
{
    const QString text = QStringLiteral("'%1' 遇到问题需要关闭。我们对此引起的不便表示抱歉。\n"
                                        "我们已创建了一个错误报告，您可以将其发送给我们以帮助我们改善软件质量。")
                             .arg(QString::fromUtf8(appInfo_->name()));
    return kx2::prompt(QStringLiteral("软件异常"), text, {QStringLiteral("发送错误报告"), QStringLiteral("不发送")})
           == 0;
}

void CrashReporter::showResult(const QString &outcome)
{
    kx2::prompt(QStringLiteral("提示"), outcome, {QStringLiteral("确定")});
}
