/*
 * Checks how kx::os finds the application folder and external programs. It covers applicationDir
 * before and after a QCoreApplication exists, a program in the application folder winning over one
 * on PATH, and the answers for system tools, unknown names, and names that hold a path or are
 * empty. Real executables are written beside the test binary and into a temporary PATH folder.
 */
#include "os/programpath.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <cstdlib>
#include <unistd.h>

namespace {

QString selfDir()
{
    // /proc/self/exe links to the running binary, so this is its folder without asking Qt.
    return QFileInfo(QFileInfo(QStringLiteral("/proc/self/exe")).symLinkTarget()).absolutePath();
}

bool writeExecutable(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly))
        return false;
    f.write("#!/bin/sh\nexit 0\n");
    f.close();
    return f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

// Sets PATH for one scope.
struct ScopedPath {
    explicit ScopedPath(const QString &value) : old(qgetenv("PATH")) { qputenv("PATH", value.toLocal8Bit()); }
    ~ScopedPath() { qputenv("PATH", old); }
    QByteArray old;
};

} // namespace

TEST(ProgramPath, ApplicationDirWithoutAndWithAnApplication)
{
    EXPECT_EQ(kx::os::applicationDir(), selfDir());
    int argc = 1;
    char name[] = "programpath_test";
    char *argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);
    EXPECT_EQ(kx::os::applicationDir(), QCoreApplication::applicationDirPath());
}

TEST(ProgramPath, ApplicationFolderComesFirst)
{
    QTemporaryDir pathDir;
    ASSERT_TRUE(pathDir.isValid());
    // The pid in the name keeps parallel runs from sharing a file.
    const QString name = QStringLiteral("kx-probe-tool-%1").arg(::getpid());
    const QString local = selfDir() + "/" + name;
    ASSERT_TRUE(writeExecutable(local));
    ASSERT_TRUE(writeExecutable(pathDir.path() + "/" + name));
    {
        ScopedPath path(pathDir.path());
        EXPECT_EQ(kx::os::programPath(name), local);
        EXPECT_EQ(kx::os::programPathUtf8(name.toStdString()), local.toStdString());
    }
    // With the local copy gone, the PATH copy must be found.
    QFile::remove(local);
    {
        ScopedPath path(pathDir.path());
        EXPECT_EQ(kx::os::programPath(name), pathDir.path() + "/" + name);
    }
}

TEST(ProgramPath, SystemProgramsAndFallbacks)
{
    EXPECT_TRUE(kx::os::programPath("ffmpeg").endsWith("/ffmpeg"));
    EXPECT_TRUE(QFileInfo(kx::os::programPath("ffprobe")).isExecutable());
    {
        ScopedPath path("/nonexistent-kx-folder");
        // When PATH holds nothing, the answer falls back to /usr/bin plus the name.
        EXPECT_EQ(kx::os::programPath("kx-tool-nowhere"), "/usr/bin/kx-tool-nowhere");
    }
    EXPECT_TRUE(kx::os::programPath("../ffmpeg").isEmpty());
    EXPECT_TRUE(kx::os::programPath("/usr/bin/ffmpeg").isEmpty());
    EXPECT_TRUE(kx::os::programPath("").isEmpty());
}
