// The check the ordinary-course job makes of a sound or video file that goes up as it is, run on
// one file as a process of its own, so that the bench can time it as it times its anchor.
// Prints "ok" (exit 0) or what is wrong with the file (exit 1), then "seconds <s>": the check's
// own time inside the process, as the job spends it.
#include "uploadVideo/mediaprobe.h"

#include <QCoreApplication>
#include <QString>

#include <chrono>
#include <cstdio>

int main(int argc, char **argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: source_check <file>\n");
        return 2;
    }
    const auto start = std::chrono::steady_clock::now();
    const QString fault = kx::media::sourceFault(QString::fromLocal8Bit(argv[1]));
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("%s\nseconds %.6f\n", fault.isEmpty() ? "ok" : fault.toUtf8().constData(), seconds);
    return fault.isEmpty() ? 0 : 1;
}
