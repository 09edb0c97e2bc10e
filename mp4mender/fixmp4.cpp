#include "fixmp4.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTimer>

#include <algorithm>
#include <limits>

#include "bridge/bridge.h"
#include "fixutil.h"
#include "fixprogress.h"
#include "testhooks.h"

namespace {

const char *kGenerationProperty = "mp4fixGeneration";
// QProcess::Timedout + 1.
const int kTimedOut = 3;
// A child gets this long whatever the file, plus kChildMsPerMiB for each MiB of it: far more
// than a recording needs (its tool walks about 100 MiB a second), yet a child that hangs ends.
const qint64 kChildFloorMs = 120000;
const qint64 kChildMsPerMiB = 2000;
// QProcess::UnknownError + 1: the code a host already knows for "something else went wrong",
// used as well for a child that ran but exited unsuccessfully.
const int kUnknownError = 6;
// The tool's exit status when its writing run finds the output's name taken.
const int kToolOutputTaken = 3;

// The last "progress N%" (or "N.d%") line of the tool's text in tenths of a percent, -1 when
// there is none.
int walkedPermille(const QByteArray &text)
{
    const int at = text.lastIndexOf("progress ");
    if (at < 0)
        return -1;
    const int end = text.indexOf('%', at);
    if (end < 0)
        return -1;
    bool ok = false;
    const double percent = QString::fromLatin1(text.mid(at + 9, end - at - 9)).toDouble(&ok);
    if (!ok || percent < 0 || percent > 100)
        return -1;
    return int(percent * 10 + 0.5);
}

// Whether something already answers to the name: a file, or a link (also one whose target is
// gone, which the writing run could not create the output through either).
bool nameTaken(const QString &path)
{
    const QFileInfo info(path);
    return info.exists() || info.isSymLink();
}

} // namespace

FixMp4::FixMp4(FixProgress *sink) : sink_(sink)
{
}

FixMp4::~FixMp4()
{
    dropProcess();
}

void FixMp4::setEnv(const QString &toolPath, const QString &workFolder)
{
    toolPath_ = toolPath;
    workFolder_ = workFolder;
}

QString FixMp4::freeOutputName() const
{
    const QFileInfo bad(badFile_);
    const QString folder = bad.absolutePath();
    const QString base = bad.fileName().section(QLatin1Char('.'), 0, 0);
    const QString suffix = bad.suffix();
    const int number = mp4mender::hooks::outputNumber >= 0 ? mp4mender::hooks::outputNumber
                                                           : int((mp4mender::nowMicros() / 1000) % 10000);
    // The number repeats every ten seconds; a name already taken (an earlier repair's result)
    // gets "-2", "-3", ... instead of being overwritten.
    const QString stem = QStringLiteral("%1/%2-fixed-%3").arg(folder, base).arg(number);
    const QString dotSuffix = suffix.isEmpty() ? QString() : QStringLiteral(".") + suffix;
    QString name = stem + dotSuffix;
    for (int i = 2; nameTaken(name); ++i)
        name = QStringLiteral("%1-%2%3").arg(stem).arg(i).arg(dotSuffix);
    return name;
}

void FixMp4::start(const QString &okayFile, const QString &badFile, int fps)
{
    ++generation_;
    dropProcess();
    fps_ = fps;
    stopped_ = false;
    pos_ = 0;
    step_ = 0;
    outputIsOurs_ = false;
    // The children run in the work folder: relative paths would point there.
    okayFile_ = QFileInfo(okayFile).absoluteFilePath();
    badFile_ = QFileInfo(badFile).absoluteFilePath();
    outputFile_ = freeOutputName();
    // The raw streams go to the private work folder, never beside the damaged file where they
    // could overwrite (and later delete) a user's own files of those names.
    const QString base = QFileInfo(badFile_).fileName().section(QLatin1Char('.'), 0, 0);
    videoPath_ = workFolder_.isEmpty() ? QString() : QStringLiteral("%1/%2.h264").arg(workFolder_, base);
    audioPath_ = workFolder_.isEmpty() ? QString() : QStringLiteral("%1/%2.aac").arg(workFolder_, base);

    BG_LOGE("start fixed: \\n");
    BG_LOGE("fps:%d\\n", fps_);
    BG_LOGE("okayFile:%s\\n", qUtf8Printable(okayFile_));
    BG_LOGE("badFile:%s\\n", qUtf8Printable(badFile_));
    advance();
}

void FixMp4::scheduleNext(bool (FixMp4::*slot)())
{
    const quint64 generation = generation_;
    QTimer::singleShot(10, this, [this, slot, generation] {
        if (generation == generation_)
            (this->*slot)();
    });
}

void FixMp4::advance()
{
    switch (step_) {
    case 0:
        scheduleNext(&FixMp4::slot_anaysisOkayFile);
        break;
    case 1:
        pos_ = 1000;
        scheduleNext(&FixMp4::slot_doH264AAC);
        break;
    case 2:
        pos_ = 9000;
        scheduleNext(&FixMp4::slot_ffmpegFix);
        break;
    case 3:
        if (!stopped_) {
            pos_ = 10000;
            step_ = 4;
            sink_->progress(4, 10000, 10000, outputFile_, 0);
        }
        break;
    default:
        break;
    }
    qDebug() << "slot finished ! " << step_;
}

int FixMp4::timeLimitMs(const QString &file) const
{
    if (mp4mender::hooks::childTimeLimitMs >= 0)
        return mp4mender::hooks::childTimeLimitMs;
    const qint64 mib = QFileInfo(file).size() >> 20;
    return int(std::min<qint64>(kChildFloorMs + mib * kChildMsPerMiB, std::numeric_limits<int>::max()));
}

void FixMp4::timedOut(QProcess *p)
{
    if (p != process_ || stopped_ || p->state() == QProcess::NotRunning)
        return;
    BG_LOGE("fixed-error: m_step %d, child timed out\\n", step_);
    fail(kTimedOut);
}

bool FixMp4::launch(const QString &program, const QStringList &args)
{
    ++mp4mender::hooks::launchAttempts;
    dropProcess();
    if (stopped_)
        return false;
    process_ = new QProcess(this);
    process_->setProperty(kGenerationProperty, generation_);
    process_->setWorkingDirectory(workFolder_);
    process_->setProcessChannelMode(QProcess::MergedChannels);
    // The recording's frame rate as the host names it: the analysis weighs it against the
    // reference's (a recording made at another rate than its reference keeps its own).
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("TMPFIX_FPS"), QString::number(fps_));
    process_->setProcessEnvironment(env);
    connect(process_, &QProcess::readyRead, this, &FixMp4::slot_readData);
    connect(process_, QOverload<int, QProcess::ExitStatus>::of(&QProcess::finished), this, &FixMp4::slot_finished);
    connect(process_, &QProcess::errorOccurred, this, &FixMp4::slot_error);
    qDebug() << "start" << program << args;
    ++mp4mender::hooks::processStarts;
    // The analysis works on the reference, every later child on the damaged recording's data.
    QTimer *limit = new QTimer(process_);
    limit->setSingleShot(true);
    QProcess *p = process_;
    connect(limit, &QTimer::timeout, this, [this, p] { timedOut(p); });
    limit->start(timeLimitMs(step_ == 1 ? okayFile_ : badFile_));
    process_->start(program, args, QIODevice::ReadWrite);
    return true;
}

bool FixMp4::slot_anaysisOkayFile()
{
    step_ = 1;
    return launch(toolPath_, {okayFile_, QStringLiteral("--analyze")});
}

bool FixMp4::slot_doH264AAC()
{
    step_ = 2;
    return launch(toolPath_, {badFile_, videoPath_, audioPath_});
}

bool FixMp4::slot_ffmpegFix()
{
    step_ = 3;
    // Time has passed since start: take a new name should the chosen one have appeared.
    if (nameTaken(outputFile_))
        outputFile_ = freeOutputName();
    outputIsOurs_ = !nameTaken(outputFile_);
    // The recording's mdat already holds the pictures and the audio as an MP4 stores them: the
    // tool writes the repaired file itself, the recording's bytes after a header and before the
    // moov the extraction built, rather than handing streams to a muxer that would read and
    // write every packet again. It creates the file only when the name is free, then checks the
    // result (as many pictures and audio frames as were found, the first and last pictures
    // decode) and exits 0 only when the check passes. The file is an MP4 whatever the damaged
    // file's suffix.
    return launch(toolPath_, {badFile_, QStringLiteral("--mux"), videoPath_, outputFile_});
}

bool FixMp4::ownSignal() const
{
    // A child of this repair, also one already dropped after a failure: its finished signal
    // still advances the machine, whose next step then starts nothing.
    const QObject *s = sender();
    return s && s->property(kGenerationProperty).toULongLong() == generation_;
}

void FixMp4::slot_readData()
{
    if (!ownSignal())
        return;
    QProcess *p = qobject_cast<QProcess *>(sender());
    if (!p)
        return;
    const QByteArray text = p->readAll();
    qDebug() << text;
    BG_LOG_TAGGED(::bg::LogInfo, "I", "fixlog", "%s", text.constData());
    // The extraction says how far through the recording it is; its position follows the bytes
    // walked, so that a long recording moves steadily rather than one step per chunk of text.
    const int walked = step_ == 2 ? walkedPermille(text) : -1;
    if (walked >= 0)
        pos_ = std::max(pos_, std::min(1001 + walked * 8, 9001));
    else if ((step_ == 1 && pos_ <= 1000) || (step_ == 2 && pos_ <= 9000) || (step_ == 3 && pos_ <= 9900))
        ++pos_;
    if (!stopped_)
        sink_->progress(step_, pos_, 10000, outputFile_, 0);
}

void FixMp4::slot_finished(int exitCode, QProcess::ExitStatus status)
{
    if (!ownSignal())
        return;
    const quint64 repair = generation_;
    if (!stopped_ && status == QProcess::NormalExit) {
        // A child that ran but failed has produced nothing to build on.
        bool failed = exitCode != 0;
        // The writing run found a file of the output's name in place (it appeared after the
        // name was chosen): not ours, so a failure must not delete it.
        if (step_ == 3 && exitCode == kToolOutputTaken)
            outputIsOurs_ = false;
        if (!failed && step_ == 3) {
            const QFileInfo out(outputFile_);
            failed = !out.exists() || out.size() == 0;
        }
        if (failed) {
            BG_LOGE("fixed-error: m_step %d, exit code %d\\n", step_, exitCode);
            fail(kUnknownError);
        }
    }
    // The host may have begun its next repair from the failure report.
    if (repair != generation_)
        return;
    advance();
}

void FixMp4::slot_error(QProcess::ProcessError error)
{
    // After a stop the killed child's signals are no news to the host.
    if (!ownSignal() || stopped_)
        return;
    qDebug() << "error" << error;
    BG_LOGE("fixed-error: m_step %d, errcdoe %d\\n", step_, int(error) + 1);
    BG_LOGE("Okay 0 \\nFailedToStart  1, //### file not found, resource error \\n Crashed  2, \\n Timedout 3, "
            "\\nReadError 4, \\nWriteError 5, UnknownError 6\\n");
    fail(int(error) + 1);
}

void FixMp4::fail(int err)
{
    const int step = step_;
    const QString output = outputFile_;
    const bool removeOutput = step == 3 && outputIsOurs_;
    const quint64 repair = generation_;
    stopped_ = true;
    sink_->progress(step, -1, -1, output, err);
    // Only a file this repair created goes; a name that existed before is someone else's.
    if (removeOutput)
        mp4mender::removeFile(output);
    if (repair == generation_)
        stop();
}

void FixMp4::stop()
{
    mp4mender::removeFile(videoPath_);
    mp4mender::removeFile(audioPath_);
    stopped_ = true;
    dropProcess();
}

void FixMp4::dropProcess()
{
    if (!process_)
        return;
    QProcess *p = process_;
    process_ = nullptr;
    if (p->state() != QProcess::NotRunning) {
        // A stopped repair must not leave its child behind.
        p->kill();
        p->waitForFinished(5000);
    }
    p->deleteLater();
}
