// The one X error handler of the platform layers; see x11-errors.h.
#include "x11-errors.h"

#include <X11/Xlib.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <vector>

namespace fkdisplay {
namespace x11 {

namespace {

struct Record {
    ::Display* connection;
    int error;  // the first error code since the record was last taken
};

std::mutex g_lock;
std::vector<Record> g_records;
std::atomic<XErrorHandler> g_previous_handler{nullptr};

int OnError(::Display* connection, XErrorEvent* event) {
    {
        std::lock_guard<std::mutex> guard(g_lock);
        for (Record& record : g_records) {
            if (record.connection == connection) {
                if (!record.error)
                    record.error = event->error_code;
                return 0;
            }
        }
    }
    // Not a watched connection: the handler that was there before this one decides. A handler
    // put in after this one may chain back to it, and this one (put back first later) to that
    // one: the second visit on this thread ends the round.
    thread_local bool chaining = false;
    XErrorHandler previous = g_previous_handler.load();
    if (!previous || chaining)
        return 0;
    chaining = true;
    const int result = previous(connection, event);
    chaining = false;
    return result;
}

}  // namespace

void InstallErrorHandler() {
    XErrorHandler previous = XSetErrorHandler(OnError);
    if (previous && previous != OnError)
        g_previous_handler = previous;
}

void WatchErrors(_XDisplay* connection) {
    InstallErrorHandler();
    std::lock_guard<std::mutex> guard(g_lock);
    g_records.push_back({connection, 0});
}

void UnwatchErrors(_XDisplay* connection) {
    std::lock_guard<std::mutex> guard(g_lock);
    g_records.erase(std::remove_if(g_records.begin(), g_records.end(),
                                   [connection](const Record& r) { return r.connection == connection; }),
                    g_records.end());
}

int RecordedError(_XDisplay* connection) {
    std::lock_guard<std::mutex> guard(g_lock);
    for (const Record& record : g_records)
        if (record.connection == connection)
            return record.error;
    return 0;
}

int TakeError(_XDisplay* connection) {
    std::lock_guard<std::mutex> guard(g_lock);
    for (Record& record : g_records) {
        if (record.connection == connection) {
            const int error = record.error;
            record.error = 0;
            return error;
        }
    }
    return 0;
}

}  // namespace x11
}  // namespace fkdisplay
