// The shipped Mp4Mender56_vs as an outside host meets it: linked against the shared library
// alone, the bridge set up through the library's own entry, the built-in repair tool and the
// system's ffmpeg. The library's other tests use its seams and so link the tests' copy.
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>

#include <vector>

#include <gtest/gtest.h>

#include "bridge/bridge.h"
#include "fixtures.h"
#include "reportinghost.h"

using namespace fixtures;

namespace {

TEST(ShippedLibrary, HostRepairsACutRecording)
{
    ASSERT_NE(CD, nullptr);
    const Recording &rec = recording(10, true);
    const QString dir = workDir() + "/host";
    ASSERT_TRUE(QDir().mkpath(dir));
    const QString bad = dir + "/cut.mp4";
    int64_t cut = 0;
    ASSERT_TRUE(damage(rec.original, Damage::CutMdat60, bad, &cut));

    ReportingHost host;
    ASSERT_TRUE(host.start(rec.reference, bad, rec.fps));
    QDeadlineTimer deadline(300000);
    while (!host.ended() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);

    ASSERT_TRUE(host.ended());
    const Report &last = host.reports.back();
    EXPECT_EQ(last.step, 4);
    EXPECT_EQ(last.pos, 10000);
    EXPECT_EQ(last.err, 0);
    EXPECT_EQ(QFileInfo(last.file).absolutePath(), dir);
    EXPECT_TRUE(decodesCleanly(last.file));
    EXPECT_EQ(probe(last.file).videoFrames, packetsBefore(rec.original, cut).video);
    // The library logged through the bridge the host set up.
    EXPECT_FALSE(readFile(CD->logger()->filePath()).isEmpty());
}

} // namespace

int main(int argc, char **argv)
{
    return runHostTests(argc, argv, nullptr, true);
}
