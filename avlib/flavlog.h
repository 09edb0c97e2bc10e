// The library's own log: "[E]<time>| <line> <function>: "<message>"".
#pragma once

#include <cstdio>
#include <mutex>
#include <string>

class FlavLogger {
public:
    static FlavLogger &instance();

    void setLevel(int level);
    void on(const char *path);
    void on2(FILE *stream);
    void off();
    void write(int level, const char *letter, int line, const char *func, const char *fmt, ...)
        __attribute__((format(printf, 6, 7)));

private:
    FlavLogger() = default;
    void closeOwnedLocked();

    // One mutex guards the stream and every write: FLAV_Log_On may close the file while a
    // writer thread is in the middle of a line.
    std::mutex mutex_;
    int level_ = 6;
    FILE *stream_ = stdout;
    bool owns_ = false;
    std::string path_;
};

// Text of the local time, "%m%d %H:%M:%S ".
std::string flav_time_text();

#define FLAV_LOG_AT(lvl, letter, func, ...) FlavLogger::instance().write(lvl, letter, __LINE__, func, __VA_ARGS__)
#define LOGE(...) FLAV_LOG_AT(2, "[E]", __func__, __VA_ARGS__)
#define LOGT(...) FLAV_LOG_AT(4, "[T]", __func__, __VA_ARGS__)
#define LOGI(...) FLAV_LOG_AT(4, "[I]", __func__, __VA_ARGS__)
#define LOGD(...) FLAV_LOG_AT(5, "[D]", __func__, __VA_ARGS__)
// With a function name other than the enclosing one (threads, hooks, destructors).
#define LOGE_F(f, ...) FLAV_LOG_AT(2, "[E]", f, __VA_ARGS__)
#define LOGT_F(f, ...) FLAV_LOG_AT(4, "[T]", f, __VA_ARGS__)
#define LOGD_F(f, ...) FLAV_LOG_AT(5, "[D]", f, __VA_ARGS__)
