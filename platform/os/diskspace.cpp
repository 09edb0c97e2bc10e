/*
 * Measures the free space of the file system that holds a path, with statvfs. When the path does
 * not exist yet, statNearest climbs to its nearest existing parent first. The QString overloads
 * encode the path with QFile::encodeName and then share the same measurement. The "free" pair
 * counts f_bfree, and the "available" pair counts f_bavail.
 */
#include "os/diskspace.h"

#include <QFile>

#include <cerrno>
#include <sys/statvfs.h>

namespace kx::os {

namespace {

bool statNearest(std::string path, struct statvfs *st)
{
    if (path.empty())
        return false;
    for (;;) {
        if (::statvfs(path.c_str(), st) == 0)
            return true;
        // Only a missing component justifies climbing; any other error, such as EACCES, ends the
        // measurement with 0.
        if (errno != ENOENT && errno != ENOTDIR)
            return false;
        // Strip trailing slashes, then the last component.
        while (path.size() > 1 && path.back() == '/')
            path.pop_back();
        // Example: "/a/b/c/" becomes "/a/b/c" and then "/a/b"; "name" becomes "."; "/x" becomes
        // "/".
        const auto slash = path.rfind('/');
        if (slash == std::string::npos)
            path = ".";
        else if (slash == 0)
            path = "/";
        else
            path.resize(slash);
        // The root and the working folder are the last candidates, so one more failure there ends
        // the walk instead of looping.
        if (path == "." || path == "/")
            return ::statvfs(path.c_str(), st) == 0;
    }
}

std::int64_t measured(const std::string &path, bool forCaller)
{
    struct statvfs st {};
    if (!statNearest(path, &st))
        return 0;
    const unsigned long long blocks = forCaller ? st.f_bavail : st.f_bfree;
    // f_frsize is the unit the block counts are given in; f_bsize serves only when it is 0.
    const unsigned long long unit = st.f_frsize ? st.f_frsize : st.f_bsize;
    return static_cast<std::int64_t>(blocks * unit);
}

std::string local(const QString &path)
{
    return QFile::encodeName(path).toStdString();
}

} // namespace

std::int64_t freeDiskBytes(const std::string &path)
{
    return measured(path, false);
}

std::int64_t freeDiskBytes(const QString &path)
{
    return measured(local(path), false);
}

std::int64_t availableDiskBytes(const std::string &path)
{
    return measured(path, true);
}

std::int64_t availableDiskBytes(const QString &path)
{
    return measured(local(path), true);
}

} // namespace kx::os
