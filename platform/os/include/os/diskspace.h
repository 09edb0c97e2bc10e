#pragma once
// Stand-in for GetDiskFreeSpaceExW: free space of the file system that holds a folder.

#include <QString>

#include <cstdint>
#include <string>

namespace kx::os {

// Free bytes of the file system holding path, counting blocks reserved for the super-user
// too (the Windows figure the callers were written for is the drive's total free bytes, not
// the caller's share). A path that does not exist yet (a file about to be written, a folder
// about to be made) is measured at its nearest existing parent. 0 when nothing can be measured,
// which callers treat as "no space".
std::int64_t freeDiskBytes(const std::string &path);
std::int64_t freeDiskBytes(const QString &path);

// The share an unprivileged process may actually use.
std::int64_t availableDiskBytes(const std::string &path);
std::int64_t availableDiskBytes(const QString &path);

} // namespace kx::os
