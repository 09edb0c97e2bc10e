// Stands in for the program under scripts/run.sh in the script's test. Started as the script
// starts the program (under the program's name, so that Qt names its folders as for the
// program), it makes what the program makes, in the places the program's own code chooses:
// the settings folder and the log through the bridge, an encrypted file in the data folder's
// output folder (the program's default output), the temporary cover file, and Qt's runtime
// folder. It writes each path, one a line, into the file named by its argument.
#include "bridge/bridge.h"
#include "data/datamgr.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QStandardPaths>

#include <cstdio>

namespace {

bool writeFile(const QString &path, const QByteArray &data)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(data) == data.size();
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <report file>\n", argv[0]);
        return 2;
    }
    QCoreApplication app(argc, argv);
    if (!bg::InitBridge(argc, argv))
        return 1;
    BG_LOGE("started to see where the program's files go");
    const QString output = defaultStoragePath();
    const QString encrypted = output + QStringLiteral("/clip.kx8");
    const QString cover = QDir::tempPath() + QStringLiteral("/img_KXEncrypt2.jpg");
    const QString runtime = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (!writeFile(encrypted, QByteArray(4096, 'k')) || !writeFile(cover, QByteArray(512, 'c'))) {
        std::fprintf(stderr, "cannot write %s or %s\n", qPrintable(encrypted), qPrintable(cover));
        return 1;
    }
    QStringList lines = {QString::fromUtf8(CD->settings()->filePath()),
                         QString::fromUtf8(CD->logger()->filePath()),
                         output,
                         encrypted,
                         cover,
                         runtime};
    bg::ShutdownBridge();
    return writeFile(QString::fromLocal8Bit(argv[1]), lines.join(QLatin1Char('\n')).toUtf8() + '\n') ? 0 : 1;
}
