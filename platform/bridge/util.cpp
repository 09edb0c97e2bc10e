/*
 * Wraps POSIX and Qt calls for time stamps, printf-style text, UTF-8 and wide-string conversion,
 * making and removing directories, and handing a folder path to an opener. Each method except
 * timeText returns a fresh string. timeText returns a pointer into a per-thread buffer that the
 * next call on the same thread overwrites. The folder opener is the only shared state. A mutex
 * guards it, setFolderOpener replaces it, and openFolder copies it under the lock and calls the
 * copy outside the lock, so a slow opener does not hold up setters.
 */
#include "bridge/bridge.h"

#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QProcess>
#include <QString>
#include <QStringList>

namespace bg {

namespace {
bool xdgOpen(const std::string &path)
{
    // startDetached returns once xdg-open is launched, so true means the launcher started, not
    // that the folder was shown.
    return QProcess::startDetached(QStringLiteral("xdg-open"), QStringList{QString::fromStdString(path)});
}
} // namespace

Util::Util() : opener_(xdgOpen)
{
}

const char *Util::timeText(const char *format) const
{
    // One buffer per thread: log statements on several threads each format their own time.
    thread_local char buf[256];
    buf[0] = '\0';
    if (!format)
        return buf;
    time_t t = time(nullptr);
    struct tm tmv;
    localtime_r(&t, &tmv);
    // strftime returns 0 when the text does not fit in 256 bytes, and the buffer is then reset to
    // an empty string.
    if (strftime(buf, sizeof buf, format, &tmv) == 0)
        buf[0] = '\0';
    return buf;
}

std::string Util::formatTime(time_t time, const char *format) const
{
    if (!format)
        return std::string();
    struct tm tmv;
    localtime_r(&time, &tmv);
    char buf[256];
    // On overflow n is 0, so an over-long result gives an empty string rather than truncated text.
    size_t n = strftime(buf, sizeof buf, format, &tmv);
    return std::string(buf, n);
}

std::string Util::format(const char *format, ...) const
{
    if (!format)
        return std::string();
    va_list ap;
    va_start(ap, format);
    va_list ap2;
    // The sizing pass consumes ap, so a copy is needed for the second, writing pass.
    va_copy(ap2, ap);
    // This pass only measures the text: for "%d-%s" with 42 and "ab", n is 5.
    int n = vsnprintf(nullptr, 0, format, ap);
    va_end(ap);
    std::string out;
    if (n > 0) {
        // The extra byte is room for the NUL that vsnprintf writes; the resize below drops it. If
        // n is at most 0 (an error or empty output), the result is an empty string.
        out.resize(static_cast<size_t>(n) + 1);
        vsnprintf(&out[0], out.size(), format, ap2);
        out.resize(static_cast<size_t>(n));
    }
    va_end(ap2);
    return out;
}

int64_t Util::now(int unit) const
{
    using namespace std::chrono;
    auto since = system_clock::now().time_since_epoch();
    // Unit 1 means microseconds, 2 means milliseconds, and any other value means seconds, all
    // counted since the epoch.
    switch (unit) {
    case 1:
        return duration_cast<microseconds>(since).count();
    case 2:
        return duration_cast<milliseconds>(since).count();
    default:
        return duration_cast<seconds>(since).count();
    }
}

std::string Util::toUtf8(const std::wstring &text, int /*flag*/) const
{
    return QString::fromStdWString(text).toStdString();
}

std::wstring Util::toWide(const std::string &text, int /*flag*/) const
{
    return QString::fromStdString(text).toStdWString();
}

// Paths go to the system as the bytes they are (not through a locale codec).
bool Util::makeDir(const std::string &path) const
{
    if (path.empty())
        return false;
    // Each prefix that ends just before a '/' is created, and then the whole path. For "/a/b"
    // these are "/a" and then "/a/b". Starting at 1 skips the bare root "/".
    for (size_t pos = 1; pos <= path.size(); ++pos) {
        if (pos < path.size() && path[pos] != '/')
            continue;
        std::string part = path.substr(0, pos);
        // EEXIST is accepted for every part, so existing parts pass; the stat below checks that
        // the final path really is a directory.
        if (mkdir(part.c_str(), 0777) != 0 && errno != EEXIST)
            return false;
    }
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

namespace {
int removeEntry(const char *path, const struct stat *, int type, struct FTW *)
{
    // With FTW_DEPTH a directory is reported as FTW_DP after its contents, so rmdir meets it
    // empty. Files and links (FTW_PHYS) are unlinked. A non-zero return stops the walk and makes
    // removeDir fail.
    return type == FTW_DP ? rmdir(path) : unlink(path);
}
} // namespace

bool Util::removeDir(const std::string &path) const
{
    if (path.empty())
        return false;
    struct stat st;
    // A path that does not exist counts as already removed; any other lstat error fails.
    if (lstat(path.c_str(), &st) != 0)
        return errno == ENOENT;
    // Depth first, never following links out of the tree.
    return nftw(path.c_str(), removeEntry, 16, FTW_DEPTH | FTW_PHYS) == 0;
}

bool Util::removeFile(const std::string &path) const
{
    return !path.empty() && unlink(path.c_str()) == 0;
}

bool Util::openFolder(const std::string &path) const
{
    std::function<bool(const std::string &)> opener;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Only the copy is taken under the lock, so the opener runs unlocked.
        opener = opener_;
    }
    return opener(path);
}

void Util::setFolderOpener(std::function<bool(const std::string &)> opener)
{
    std::lock_guard<std::mutex> lock(mutex_);
    // An empty function puts back the xdg-open launcher, so openFolder always has something to
    // call.
    opener_ = opener ? std::move(opener) : std::function<bool(const std::string &)>(xdgOpen);
}

} // namespace bg
