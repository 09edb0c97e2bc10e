#include "bridge/bridge.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace bg {

namespace {
// A log that nobody trims must not fill the disk: past this size the file moves to
// "<file>.1" (replacing the one before) and a new file begins.
const long kMaxLogBytes = 8L * 1024 * 1024;

FILE *openLog(const std::string &path)
{
    // Log lines name local paths and account ids: readable by the user only.
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0)
        return nullptr;
    FILE *f = fdopen(fd, "a");
    if (!f)
        close(fd);
    return f;
}
} // namespace

Logger::Logger(std::string filePath) : path_(std::move(filePath))
{
    // The terminal gets the lines only when asked for, as every other trace line of the
    // program: a build with assertions on is no reason to fill it.
    const char *wanted = std::getenv("KX_DEBUG");
    echo_ = wanted && std::atoi(wanted) != 0;
}

Logger::~Logger()
{
    if (file_)
        fclose(file_);
}

void Logger::setEchoToStderr(bool on)
{
    std::lock_guard<std::mutex> lock(mutex_);
    echo_ = on;
}

void Logger::log(int /*level*/, const char * /*tag*/, const char *format, ...)
{
    if (!format)
        return;
    char small[512];
    std::string big;
    const char *line = small;
    va_list ap;
    va_start(ap, format);
    va_list ap2;
    va_copy(ap2, ap);
    int n = vsnprintf(small, sizeof small, format, ap);
    va_end(ap);
    if (n < 0) {
        va_end(ap2);
        return;
    }
    if (static_cast<size_t>(n) >= sizeof small) {
        big.resize(static_cast<size_t>(n) + 1);
        vsnprintf(&big[0], big.size(), format, ap2);
        big.resize(static_cast<size_t>(n));
        line = big.c_str();
    }
    va_end(ap2);

    std::lock_guard<std::mutex> lock(mutex_);
    if (!file_)
        file_ = openLog(path_);
    if (file_) {
        fwrite(line, 1, static_cast<size_t>(n), file_);
        fflush(file_);
        if (ftell(file_) > kMaxLogBytes) {
            fclose(file_);
            file_ = nullptr;
            rename(path_.c_str(), (path_ + ".1").c_str());
        }
    }
    if (echo_) {
        fwrite(line, 1, static_cast<size_t>(n), stderr);
        fflush(stderr);
    }
}

} // namespace bg
