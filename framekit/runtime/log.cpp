// Logging through a replaceable handler, and fatal errors through a replaceable crash handler.
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>

#include "runtime/runtime.h"

namespace {

// The sink formats into a buffer of this size; longer messages are cut.
constexpr size_t kLogBufferSize = 4096;

// Exit statuses of fatal errors: 1 for a fatal error, so that a supervising host sees a failure,
// and 2 when the crash handler itself ran into one.
constexpr int kExitFatal = 1;
constexpr int kExitCrashInCrashHandler = 2;

}  // namespace

namespace fkrt {

// Writes UTF-8 bytes as they are: wide output would fail on a stream that is already
// byte-oriented and drop non-ASCII text in the C locale.
void DefaultLogSink(int level, const char* format, va_list args, void* /*param*/) {
    const char* prefix;
    FILE* stream;
    switch (level) {
    case FK_LOG_ERROR:
        prefix = "error";
        stream = stderr;
        break;
    case FK_LOG_WARNING:
        prefix = "warning";
        stream = stdout;
        break;
    case FK_LOG_INFO:
        prefix = "info";
        stream = stdout;
        break;
    case FK_LOG_DEBUG:
        prefix = "debug";
        stream = stdout;
        break;
    default: return;
    }
    char buffer[kLogBufferSize];
    vsnprintf(buffer, sizeof(buffer), format, args);
    fprintf(stream, "%s: %s\n", prefix, buffer);
    fflush(stream);
}

}  // namespace fkrt

namespace {

[[noreturn]] void EndProcess(int status) {
    fflush(stdout);
    fflush(stderr);
    // Static destructors and atexit handlers may wait on the very state that failed.
    _exit(status);
}

void DefaultCrashHandler(const char* format, va_list args, void* /*param*/) {
    vfprintf(stderr, format, args);
    fputs("\n", stderr);
    EndProcess(kExitFatal);
}

// Hosts install their handlers before they start the engine's threads, so the handler pairs are
// plain values read at every call.
fk_log_handler_t g_log_handler = fkrt::DefaultLogSink;
void* g_log_param = nullptr;
fk_crash_handler_t g_crash_handler = DefaultCrashHandler;
void* g_crash_param = nullptr;
std::atomic<bool> g_crashing{false};

}  // namespace

extern "C" {

void fk_log_va(int level, const char* format, va_list args) {
    g_log_handler(level, format, args, g_log_param);
}

void fk_log(int level, const char* format, ...) {
    va_list args;
    va_start(args, format);
    fk_log_va(level, format, args);
    va_end(args);
}

void fk_set_log_handle(fk_log_handler_t handler, void* param) {
    if (handler)
        g_log_handler = handler;
    g_log_param = param;
}

void fk_crash(const char* format, ...) {
    if (g_crashing.exchange(true)) {
        fputs("Crashed in the crash handler\n", stderr);
        EndProcess(kExitCrashInCrashHandler);
    }
    va_list args;
    va_start(args, format);
    g_crash_handler(format, args, g_crash_param);
    va_end(args);
    EndProcess(kExitFatal);
}

void fk_set_crash_handler(fk_crash_handler_t handler, void* param) {
    g_crash_handler = handler ? handler : DefaultCrashHandler;
    g_crash_param = param;
}

}  // extern "C"
