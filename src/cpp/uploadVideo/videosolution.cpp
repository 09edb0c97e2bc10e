#include "uploadVideo/videosolution.h"

#include "uploadVideo/ffmpegrunner.h"
#include "uploadVideo/mediaprobe.h"
#include "wire/jsonhelpers.h"
#include "os/programpath.h"

#include <QDebug>
#include <QFileInfo>
#include <QTextCodec>
#include <QTextDecoder>
#include <QTime>

#include <string>
#include <vector>

extern "C" {
#include <libavformat/avformat.h>
}

namespace {

// How often the waiting worker passes new output on to the item; ffmpeg itself prints its
// progress line about twice a second.
constexpr int64_t kOutputPollMs = 100;

std::unique_ptr<QTextDecoder> makeDecoder()
{
    // ffmpeg on Linux writes UTF-8 (file names included); a stateful decoder keeps a
    // character whose bytes arrive in two pieces whole.
    QTextCodec *codec = QTextCodec::codecForName("UTF-8");
    return std::unique_ptr<QTextDecoder>(codec->makeDecoder());
}

} // namespace

QString VideoSolution::literalInputFormat(const QString &path)
{
    kx::media::keepLibavMessagesInLog();
    const QByteArray name = path.toUtf8();
    // A format that claims the name without opening the file is one that reads files of its
    // own choosing (image2 with a sequence pattern): only then is the name ffmpeg's guess.
    AVProbeData byName{};
    byName.filename = name.constData();
    if (!av_probe_input_format(&byName, 0))
        return QString();

    // The content decides: the file itself is opened and probed with no name to go by.
    QString format = QStringLiteral("image2");
    AVIOContext *io = nullptr;
    if (avio_open(&io, QByteArray("file:" + name).constData(), AVIO_FLAG_READ) >= 0) {
        const AVInputFormat *byContent = nullptr;
        if (av_probe_input_buffer2(io, &byContent, "", nullptr, 0, 0) >= 0 && byContent
            && !(byContent->flags & AVFMT_NOFILE))
            format = QString::fromLatin1(byContent->name).section(QLatin1Char(','), 0, 0);
        avio_closep(&io);
    }
    qDebug() << "input read as one file:" << path << "as" << format;
    return format;
}

QStringList VideoSolution::inputArguments(const QString &path)
{
    const QString format = literalInputFormat(path);
    QStringList args;
    if (!format.isEmpty())
        args << QStringLiteral("-f") << format;
    if (format == QLatin1String("image2"))
        args << QStringLiteral("-pattern_type") << QStringLiteral("none");
    args << QStringLiteral("-i") << path;
    return args;
}

VideoSolution::VideoSolution(QObject *parent) : QObject(parent), decoder_(makeDecoder())
{
}

VideoSolution::~VideoSolution()
{
    kill();
}

QString VideoSolution::ffmpegPath()
{
    return kx::os::programPath(QStringLiteral("ffmpeg"));
}

bool VideoSolution::ffmpegExists()
{
    return QFileInfo::exists(ffmpegPath());
}

QString VideoSolution::transcodeProgressText(const QString &output, double durationSeconds)
{
    QString piece = output.split(QStringLiteral("time=")).last();
    const int dot = piece.indexOf(QLatin1Char('.'));
    if (dot >= 0)
        piece = piece.left(dot);
    const QTime time = QTime::fromString(piece.trimmed(), QStringLiteral("hh:mm:ss"));
    const int seconds = time.isValid() ? qAbs(time.secsTo(QTime(0, 0, 0))) : 0;
    double fraction = durationSeconds > 0 ? seconds / durationSeconds : 0.0;
    fraction = qBound(0.0, fraction, 1.0);
    return QString::number(fraction * 100, 'f', 2) + QLatin1Char('%');
}

void VideoSolution::setProgram(const QString &path)
{
    std::lock_guard<std::mutex> lock(programMutex_);
    program_ = path;
}

QString VideoSolution::program() const
{
    std::lock_guard<std::mutex> lock(programMutex_);
    return program_.isEmpty() ? ffmpegPath() : program_;
}

void VideoSolution::collectOutput(const char *bytes, size_t count, void *user)
{
    auto *self = static_cast<VideoSolution *>(user);
    std::lock_guard<std::mutex> lock(self->outputMutex_);
    self->pending_.append(bytes, int(count));
    self->newOutput_ = true;
}

bool VideoSolution::run(const QStringList &arguments, QString *errorText)
{
    const QString path = program();
    std::vector<std::string> argv;
    argv.reserve(size_t(arguments.size()) + 1);
    argv.push_back(utf8FromQString(path));
    for (const QString &a : arguments)
        argv.push_back(utf8FromQString(a));

    auto runner = std::make_unique<FfmpegRunner>(this);
    // Standard output and error end up in one buffer, as ffmpeg's console shows them.
    runner->stdoutHandler = &VideoSolution::collectOutput;
    runner->stdoutUser = this;
    runner->stderrHandler = &VideoSolution::collectOutput;
    runner->stderrUser = this;

    {
        std::lock_guard<std::mutex> lock(outputMutex_);
        pending_.clear();
        newOutput_ = false;
        decoder_ = makeDecoder();
    }
    {
        std::lock_guard<std::mutex> lock(lock_);
        finished_ = false;
    }
    {
        std::lock_guard<std::mutex> lock(runMutex_);
        if (!runner->start(utf8FromQString(path), argv, 0))
            return false;
        runner_ = runner.get();
    }

    // Output notices are sent from this thread, not from the readers, so that they reach the
    // item before the end notice sent below, also when the item lives on this very thread.
    for (;;) {
        const bool ended = runner->wait(kOutputPollMs);
        bool notify;
        {
            std::lock_guard<std::mutex> lock(outputMutex_);
            notify = newOutput_;
            newOutput_ = false;
        }
        if (notify)
            QMetaObject::invokeMethod(this, "slot_readyReadStandardOutput", Qt::AutoConnection);
        if (ended)
            break;
    }

    int code = runner->exitCode();
    // A crash, a kill or an unknown end is a failure even where its number would read as 0.
    if (runner->crashed() && code == 0)
        code = -1;
    {
        std::lock_guard<std::mutex> lock(runMutex_);
        runner_ = nullptr;
    }
    runner.reset();

    QMetaObject::invokeMethod(this, "slot_finish", Qt::AutoConnection, Q_ARG(int, code));
    {
        std::unique_lock<std::mutex> lock(lock_);
        finishedCond_.wait(lock, [this] { return finished_; });
    }

    if (code != 0) {
        // Output the item did not read still belongs to the reason of the failure.
        readOutput();
        QString last;
        {
            std::lock_guard<std::mutex> lock(outputMutex_);
            last = lastOutput_;
        }
        if (errorText)
            *errorText = last;
        qDebug() << last;
        return false;
    }
    return true;
}

void VideoSolution::kill()
{
    std::lock_guard<std::mutex> lock(runMutex_);
    if (runner_)
        runner_->terminate();
}

QString VideoSolution::readOutput()
{
    std::lock_guard<std::mutex> lock(outputMutex_);
    const QString text = decoder_->toUnicode(pending_);
    pending_.clear();
    if (!text.isEmpty())
        lastOutput_ = text;
    return text;
}

QString VideoSolution::lastOutput() const
{
    std::lock_guard<std::mutex> lock(outputMutex_);
    return lastOutput_;
}

int VideoSolution::exitCode() const
{
    std::lock_guard<std::mutex> lock(lock_);
    return exitCode_;
}

void VideoSolution::slot_finish(int ret)
{
    onProcessFinished(ret);
    std::lock_guard<std::mutex> lock(lock_);
    exitCode_ = ret;
    finished_ = true;
    finishedCond_.notify_all();
}

void VideoSolution::slot_readyReadStandardOutput()
{
    onProcessOutput();
}

void VideoSolution::slot_error(QProcess::ProcessError)
{
}

void VideoSolution::slot_progress(const QString &progress)
{
    onProgressText(progress);
}
