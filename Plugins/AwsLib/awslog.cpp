/*
 * Keeps at most one process-wide log system behind g_mutex and formats lines for it.
 * loggingEnabled and logLine copy the shared pointer under the lock, then drop Off and any level
 * numerically above the system's level. Surviving lines are formatted by vformat, and logStream
 * prefixes them with level, UTC time in milliseconds, tag and kernel thread id before handing them
 * to processFormattedStatement. shutdownLogging swaps the system out under the lock and flushes it
 * after releasing the lock.
 */
#include "AwsLib/awslog.h"

#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <sys/syscall.h>
#include <unistd.h>

namespace kxaws {

namespace {

std::mutex g_mutex;
// Callers take a copy of this pointer under g_mutex, so a line already being written keeps its
// system alive after shutdownLogging clears it.
std::shared_ptr<FormattedLogSystem> g_system;

const char *levelName(LogLevel level)
{
    switch (level) {
    case LogLevel::Fatal:
        return "FATAL";
    case LogLevel::Error:
        return "ERROR";
    case LogLevel::Warn:
        return "WARN";
    case LogLevel::Info:
        return "INFO";
    case LogLevel::Debug:
        return "DEBUG";
    case LogLevel::Trace:
        return "TRACE";
    default:
        return "OFF";
    }
}

std::string vformat(const char *format, va_list ap)
{
    va_list ap2;
    // The first vsnprintf consumes ap, so a too-long result is formatted again from this copy.
    va_copy(ap2, ap);
    char small[512];
    int n = vsnprintf(small, sizeof small, format, ap);
    std::string out;
    if (n < 0) {
        // A negative count (formatting error) falls back to the raw format text.
        out = format;
    } else if (static_cast<size_t>(n) < sizeof small) {
        out.assign(small, static_cast<size_t>(n));
    } else {
        // For example, n = 600 exceeds the 512-byte buffer: the string grows to 601 for the
        // terminator, then is cut back to 600.
        out.resize(static_cast<size_t>(n) + 1);
        vsnprintf(&out[0], out.size(), format, ap2);
        out.resize(static_cast<size_t>(n));
    }
    va_end(ap2);
    return out;
}

std::shared_ptr<FormattedLogSystem> current()
{
    std::lock_guard<std::mutex> lock(g_mutex);
    return g_system;
}

} // namespace

void FormattedLogSystem::log(LogLevel level, const char *tag, const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    std::string message = vformat(format, ap);
    va_end(ap);
    logStream(level, tag, message);
}

void FormattedLogSystem::logStream(LogLevel level, const char *tag, const std::string &message)
{
    using namespace std::chrono;
    auto now = system_clock::now();
    time_t secs = system_clock::to_time_t(now);
    // The remainder gives only the sub-second part: 1234567 ms since the epoch gives 567.
    long ms = static_cast<long>(duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000);
    struct tm tmv;
    gmtime_r(&secs, &tmv);
    char when[32];
    strftime(when, sizeof when, "%Y-%m-%d %H:%M:%S", &tmv);
    char head[128];
    snprintf(head, sizeof head, "[%s] %s.%03ld %s [%ld] ", levelName(level), when, ms, tag ? tag : "",
             static_cast<long>(syscall(SYS_gettid)));
    processFormattedStatement(std::string(head) + message + "\n");
}

void initializeLogging(std::shared_ptr<FormattedLogSystem> system)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    g_system = std::move(system);
}

void shutdownLogging()
{
    std::shared_ptr<FormattedLogSystem> old;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        old.swap(g_system);
    }
    // Flush runs after the lock is released, so g_mutex is not held during it.
    if (old)
        old->flush();
}

bool loggingEnabled(LogLevel level)
{
    auto system = current();
    // Lower values are more severe: with a Trace (6) system, Error (2) passes; Off never does.
    return system && level != LogLevel::Off && static_cast<int>(level) <= static_cast<int>(system->logLevel());
}

void logLine(LogLevel level, const char *tag, const char *format, ...)
{
    auto system = current();
    if (!system || level == LogLevel::Off || static_cast<int>(level) > static_cast<int>(system->logLevel()))
        return;
    va_list ap;
    va_start(ap, format);
    std::string message = vformat(format, ap);
    va_end(ap);
    system->logStream(level, tag, message);
}

} // namespace kxaws
