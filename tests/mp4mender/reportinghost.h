// A host of the repair library as the tests drive it: a Mp4Mender that keeps every report it
// is given, and the start-up a host makes (a Qt event loop, the library's bridge).
#pragma once

#include <QString>
#include <QtGlobal>

#include <functional>
#include <ostream>
#include <vector>

#include "mp4mender.h"

namespace fixtures {

// One fixprogress report, as the library gave it.
struct Report {
    int step, pos, total;
    QString file;
    int err;
};

std::ostream &operator<<(std::ostream &os, const Report &r);

class ReportingHost : public Mp4Mender {
public:
    std::vector<Report> reports;
    // Called with each report as it comes, after it is kept.
    std::function<void(const Report &)> onReport;

    // The last report is the final one of a run that got through.
    bool finished() const { return !reports.empty() && reports.back().pos == reports.back().total; }
    // The last report is the final one of a run that got through (step 4) or an error.
    bool ended() const { return !reports.empty() && (reports.back().step == 4 || reports.back().err != 0); }

protected:
    void fixprogress(int step, int pos, int total, QString file, int err) override;
};

// The whole of a test program's main: runs the tests under a QCoreApplication with the bridge set
// up as a host sets it up, its settings and log in this run's own folder. `messages`, when given,
// receives Qt's messages from the bridge's start on; `shutdownBridge` ends the bridge after the
// tests, as a host ends it.
int runHostTests(int argc, char **argv, QtMessageHandler messages = nullptr, bool shutdownBridge = false);

} // namespace fixtures
