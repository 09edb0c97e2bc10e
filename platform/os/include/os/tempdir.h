#pragma once
// Stand-in for the Windows temporary folder. Files that the client parks between steps
// (upload parts, packed bodies, helper programs) go to folders only this user can enter,
// made with unique names, never to fixed names in the shared /tmp.

#include <QString>

#include <string>

namespace kx::os {

// Makes a new folder "<tmp>/<prefix>XXXXXX" with mode 0700 and returns its path, or "" when it
// cannot be made. <tmp> is $TMPDIR or /tmp. The prefix is reduced to letters, digits, '-',
// '_' and '.', without leading dots. The caller removes the folder when done.
std::string makePrivateTempDir(const std::string &prefix);

// One private folder for this process, made on first use (safe from any thread) and removed
// with everything in it when the process ends normally. "" when it cannot be made.
QString processTempDir();

} // namespace kx::os
