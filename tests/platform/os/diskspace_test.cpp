// Free space of the file system behind a folder, as statvfs reports it.

#include "os/diskspace.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/statvfs.h>

TEST(DiskSpace, MatchesStatvfsOfTheFolder)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::string path = dir.path().toStdString();
    struct statvfs st {};
    ASSERT_EQ(::statvfs(path.c_str(), &st), 0);
    const std::int64_t unit = st.f_frsize;

    // Other processes write too: compare within a generous margin, not to the byte.
    const std::int64_t margin = 256LL * 1024 * 1024;
    const std::int64_t free = kx::os::freeDiskBytes(path);
    const std::int64_t avail = kx::os::availableDiskBytes(path);
    EXPECT_GT(free, 0);
    EXPECT_NEAR(static_cast<double>(free), static_cast<double>(st.f_bfree * unit), margin);
    EXPECT_NEAR(static_cast<double>(avail), static_cast<double>(st.f_bavail * unit), margin);
    EXPECT_GE(free, avail);
    EXPECT_NEAR(static_cast<double>(kx::os::freeDiskBytes(dir.path())), static_cast<double>(free), margin);
}

TEST(DiskSpace, PathNotMadeYetIsMeasuredAtItsParent)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::string missing = dir.path().toStdString() + "/not/made/yet/video.kx";
    const std::int64_t margin = 256LL * 1024 * 1024;
    EXPECT_NEAR(static_cast<double>(kx::os::freeDiskBytes(missing)),
                static_cast<double>(kx::os::freeDiskBytes(dir.path().toStdString())), margin);
    EXPECT_GT(kx::os::freeDiskBytes(missing), 0);
}

TEST(DiskSpace, NothingToMeasureGivesZero)
{
    EXPECT_EQ(kx::os::freeDiskBytes(std::string()), 0);
    EXPECT_EQ(kx::os::freeDiskBytes(QString()), 0);
    EXPECT_EQ(kx::os::availableDiskBytes(std::string()), 0);
}

TEST(DiskSpace, NonAsciiFolderName)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString folder = dir.path() + QString::fromUtf8("/课程视频");
    ASSERT_TRUE(QDir().mkpath(folder));
    EXPECT_GT(kx::os::freeDiskBytes(folder), 0);
}
