/*
 * A process-wide logger writes timestamped, level-filtered lines to stdout, a caller's stream or a
 * file it opens and owns. One mutex guards the stream, the ownership flag and the level; on, on2
 * and off each close an owned file first.
 */
#include "flavlog.h"

#include <cstdarg>
#include <ctime>

FlavLogger &FlavLogger::instance()
{
    // Never destroyed: writer threads may still log while the process exits.
    static FlavLogger *logger = new FlavLogger;
    return *logger;
}

std::string flav_time_text()
{
    time_t now = time(nullptr);
    struct tm tmv;
    localtime_r(&now, &tmv);
    char buf[64];
    strftime(buf, sizeof buf, "%m%d %H:%M:%S ", &tmv);
    return buf;
}

void FlavLogger::closeOwnedLocked()
{
    // A borrowed stream is neither closed nor cleared here; the callers replace it right after.
    if (owns_ && stream_)
        fclose(stream_);
    if (owns_)
        stream_ = nullptr;
    owns_ = false;
}

void FlavLogger::setLevel(int level)
{
    std::lock_guard<std::mutex> lock(mutex_);
    // Clamped to 0..6; e.g. 9 becomes 6, and write drops lines whose level is above it.
    level_ = level < 0 ? 0 : (level > 6 ? 6 : level);
    if (!stream_)
        stream_ = stdout;
}

void FlavLogger::on(const char *path)
{
    std::lock_guard<std::mutex> lock(mutex_);
    closeOwnedLocked();
    // A null path or a failed open falls back to stdout, which is not owned.
    FILE *f = path ? fopen(path, "at+") : nullptr;
    if (!f) {
        stream_ = stdout;
        return;
    }
    stream_ = f;
    owns_ = true;
    path_ = std::string(path).substr(0, 511);
    fprintf(stream_, "\n--- --- --- --- [ %s ] --- --- --- ---\n", flav_time_text().c_str());
    fflush(stream_);
}

void FlavLogger::on2(FILE *stream)
{
    std::lock_guard<std::mutex> lock(mutex_);
    closeOwnedLocked();
    stream_ = stream;
}

void FlavLogger::off()
{
    std::lock_guard<std::mutex> lock(mutex_);
    closeOwnedLocked();
    stream_ = nullptr;
}

void FlavLogger::write(int level, const char *letter, int line, const char *func, const char *fmt, ...)
{
    char msg[2048];
    va_list ap;
    va_start(ap, fmt);
    // Formatting happens before the lock is taken; messages longer than 2047 characters are
    // truncated.
    vsnprintf(msg, sizeof msg, fmt, ap);
    va_end(ap);
    const std::string when = flav_time_text();
    std::lock_guard<std::mutex> lock(mutex_);
    if (!stream_ || level > level_)
        return;
    fprintf(stream_, "%s%s| %-4d %-20s: \"%s\"\n", letter, when.c_str(), line, func, msg);
    fflush(stream_);
}
