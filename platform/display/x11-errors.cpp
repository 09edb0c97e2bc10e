// The one X error handler of the platform layers; see x11-errors.h.
#include "display/x11-errors.h"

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

// A connection may be closed after its last requests and unwatched only then, so that errors
// on the way out are still its own; meanwhile a connection opened on another thread can get the
// freed address. So the same address can have two records for a moment: the newest one is the
// open connection's, and unwatching takes the oldest.
std::mutex g_lock;
std::vector<Record> g_records;
std::atomic<XErrorHandler> g_previous_handler{nullptr};

// The newest record of the connection; the lock is held.
Record* Find(::Display* connection) {
    for (auto it = g_records.rbegin(); it != g_records.rend(); ++it)
        if (it->connection == connection)
            return &*it;
    return nullptr;
}

int OnError(::Display* connection, XErrorEvent* event) {
    {
        std::lock_guard<std::mutex> guard(g_lock);
        if (Record* record = Find(connection)) {
            if (!record->error)
                record->error = event->error_code;
            return 0;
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
    const auto oldest = std::find_if(g_records.begin(), g_records.end(),
                                     [connection](const Record& r) { return r.connection == connection; });
    if (oldest != g_records.end())
        g_records.erase(oldest);
}

int RecordedError(_XDisplay* connection) {
    std::lock_guard<std::mutex> guard(g_lock);
    const Record* record = Find(connection);
    return record ? record->error : 0;
}

int TakeError(_XDisplay* connection) {
    std::lock_guard<std::mutex> guard(g_lock);
    Record* record = Find(connection);
    if (!record)
        return 0;
    const int error = record->error;
    record->error = 0;
    return error;
}

}  // namespace x11
}  // namespace fkdisplay
