/*
 * Resolves the path of a helper program. Test folders, when set, replace the whole search;
 * otherwise the order is the application folder, then PATH through QStandardPaths::findExecutable,
 * then /usr/bin. The test list is shared under a mutex, so it may be set while lookups run on
 * other threads.
 */
#include "os/programpath.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QStandardPaths>

#include <mutex>

namespace kx {
namespace os {

namespace {

bool isRunnableFile(const QString &path)
{
    const QFileInfo info(path);
    // A folder, or a file of that name without execute permission, does not count, and the search
    // goes on to the next place.
    return info.isFile() && info.isExecutable();
}

std::mutex testFoldersMutex;
QStringList testFolders;

} // namespace

void setProgramFoldersForTesting(const QStringList &folders)
{
    std::lock_guard<std::mutex> lock(testFoldersMutex);
    testFolders = folders;
}

QString applicationDir()
{
    if (QCoreApplication::instance())
        return QCoreApplication::applicationDirPath();
    // Without an application object (tools, tests) the executable's own link tells us.
    const QFileInfo self(QStringLiteral("/proc/self/exe"));
    // The target is empty when the link cannot be read; programPath then skips the application
    // folder.
    const QString target = self.symLinkTarget();
    if (target.isEmpty())
        return QString();
    return QFileInfo(target).absolutePath();
}

QString programPath(const QString &name)
{
    // Names that could reach outside the searched folders, such as ".." or "a/b", are refused
    // before any lookup.
    if (name.isEmpty() || name.contains(QLatin1Char('/')) || name == QLatin1String(".") || name == QLatin1String(".."))
        return QString();

    {
        std::lock_guard<std::mutex> lock(testFoldersMutex);
        if (!testFolders.isEmpty()) {
            for (const QString &folder : testFolders) {
                const QString candidate = folder + QLatin1Char('/') + name;
                if (isRunnableFile(candidate))
                    return candidate;
            }
            // When nothing runnable is found in the test folders, the path in the first folder is
            // returned; starting it fails like starting any missing program.
            return testFolders.first() + QLatin1Char('/') + name;
        }
    }

    const QString dir = applicationDir();
    if (!dir.isEmpty()) {
        const QString local = dir + QLatin1Char('/') + name;
        if (isRunnableFile(local))
            return local;
    }
    const QString onPath = QStandardPaths::findExecutable(name);
    if (!onPath.isEmpty())
        return onPath;
    return QStringLiteral("/usr/bin/") + name;
}

std::string programPathUtf8(const std::string &name)
{
    // Converts through UTF-8 in both directions, so a refused name still gives "".
    return programPath(QString::fromStdString(name)).toStdString();
}

} // namespace os
} // namespace kx
