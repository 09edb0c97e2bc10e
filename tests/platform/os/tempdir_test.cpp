// Private temporary folders: unique, owner-only, never fixed names in the shared /tmp.

#include "os/tempdir.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

namespace {

mode_t modeOf(const std::string &path)
{
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return st.st_mode;
}

} // namespace

TEST(TempDir, PrivateFoldersAreUniqueAndOwnerOnly)
{
    const std::string a = kx::os::makePrivateTempDir("kx-test-");
    const std::string b = kx::os::makePrivateTempDir("kx-test-");
    ASSERT_FALSE(a.empty());
    ASSERT_FALSE(b.empty());
    EXPECT_NE(a, b);
    for (const auto &p : {a, b}) {
        const mode_t m = modeOf(p);
        EXPECT_TRUE(S_ISDIR(m));
        EXPECT_EQ(m & 0777, 0700u) << p;
        EXPECT_NE(p.find("/kx-test-"), std::string::npos);
        ::rmdir(p.c_str());
    }
}

TEST(TempDir, PrefixCannotLeaveTheTemporaryFolder)
{
    const std::string p = kx::os::makePrivateTempDir("../../etc/evil");
    ASSERT_FALSE(p.empty());
    const char *env = std::getenv("TMPDIR");
    const std::string base = std::string(env && *env ? env : "/tmp") + "/";
    EXPECT_EQ(p.compare(0, base.size(), base), 0) << p;
    EXPECT_EQ(p.find('/', base.size()), std::string::npos) << p;
    EXPECT_EQ(p.find(".."), std::string::npos) << p;
    ::rmdir(p.c_str());

    const std::string dots = kx::os::makePrivateTempDir("..");
    ASSERT_FALSE(dots.empty());
    EXPECT_EQ(dots.find(".."), std::string::npos) << dots;
    ::rmdir(dots.c_str());
}

TEST(TempDir, HonoursTmpdir)
{
    const std::string parent = kx::os::makePrivateTempDir("kx-parent-");
    ASSERT_FALSE(parent.empty());
    const char *old = std::getenv("TMPDIR");
    const std::string saved = old ? old : "";
    ::setenv("TMPDIR", parent.c_str(), 1);
    const std::string inner = kx::os::makePrivateTempDir("x");
    if (old)
        ::setenv("TMPDIR", saved.c_str(), 1);
    else
        ::unsetenv("TMPDIR");
    ASSERT_FALSE(inner.empty());
    EXPECT_EQ(inner.compare(0, parent.size() + 1, parent + "/"), 0) << inner;
    ::rmdir(inner.c_str());
    ::rmdir(parent.c_str());
}

TEST(TempDir, ProcessFolderIsMadeOnceAndWritable)
{
    const QString first = kx::os::processTempDir();
    ASSERT_FALSE(first.isEmpty());
    EXPECT_EQ(kx::os::processTempDir(), first);
    EXPECT_EQ(modeOf(first.toStdString()) & 0777, 0700u);
    QFile f(first + "/part.0001");
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    EXPECT_EQ(f.write("data"), 4);
}
