// Where the helper programs (ffmpeg, ffprobe, accelprobe) are found: a copy shipped in the
// application folder wins over the system's, so an installation can pin the ffmpeg it was
// tested with; otherwise the one on PATH, and /usr/bin as the last resort.
#pragma once

#include <QString>
#include <QStringList>
#include <string>

namespace kx {
namespace os {

// The folder of the running program: QCoreApplication::applicationDirPath() when an
// application object exists, else the folder of /proc/self/exe. No trailing "/".
QString applicationDir();

// Full path of the helper program `name` (a plain file name such as "ffmpeg"). Never empty for
// a plain name: when the program exists nowhere the /usr/bin path is returned, and starting it
// then fails the ordinary way. A name holding a "/" is refused with an empty result.
QString programPath(const QString &name);

// For tests: search only `folders`, in order, instead of the application folder, PATH and
// /usr/bin, so that a machine with ffmpeg installed can stand in for one without it. An empty
// list restores the usual search. A program found nowhere then resolves to a path in the first
// folder that does not exist.
void setProgramFoldersForTesting(const QStringList &folders);

// The same with UTF-8 texts, for code that passes paths as std::string.
std::string programPathUtf8(const std::string &name);

} // namespace os
} // namespace kx
