/*
 * Keeps each fixprogress report in arrival order and hands it to onReport, and gives a test
 * program its main: the Qt application, the test flags, a config folder in this run's work
 * directory, then the bridge, the tests, and the bridge's optional shutdown.
 */
#include "reportinghost.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include "bridge/bridge.h"
#include "fixtures.h"

namespace fixtures {

std::ostream &operator<<(std::ostream &os, const Report &r)
{
    return os << "(" << r.step << ", " << r.pos << ", " << r.total << ", " << r.file.toStdString() << ", " << r.err
              << ")";
}

void ReportingHost::fixprogress(int step, int pos, int total, QString file, int err)
{
    // Kept before the callback runs, so onReport gets a reference into the vector; it stays valid
    // only until the next push_back.
    reports.push_back({step, pos, total, file, err});
    if (onReport)
        onReport(reports.back());
}

int runHostTests(int argc, char **argv, QtMessageHandler messages, bool shutdownBridge)
{
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    // Set before InitBridge so the settings the bridge reads and writes land under this run's
    // folder.
    qputenv("XDG_CONFIG_HOME", (workDir() + "/config").toUtf8());
    bg::InitBridge(argc, argv);
    if (messages)
        qInstallMessageHandler(messages);
    const int rc = RUN_ALL_TESTS();
    if (shutdownBridge)
        bg::ShutdownBridge();
    return rc;
}

} // namespace fixtures
