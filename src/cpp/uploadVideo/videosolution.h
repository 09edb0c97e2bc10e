// Runs the ffmpeg program for one media item: the base of the media item. The worker thread
// of a job calls run() and blocks; the process's output and its end reach the item through
// three hooks that run on the item's own (GUI) thread, in the order they happened, and run()
// returns only after the item has seen the end.
#pragma once

#include <QByteArray>
#include <QObject>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <condition_variable>
#include <memory>
#include <mutex>

class FfmpegRunner;
class QTextDecoder;

class VideoSolution : public QObject {
    Q_OBJECT
public:
    explicit VideoSolution(QObject *parent = nullptr);
    ~VideoSolution() override;

    // The ffmpeg program: the one in the application folder, else the system's.
    static QString ffmpegPath();
    static bool ffmpegExists();

    // The demuxer to name for an input so that the file read is the one at `path` and no
    // other. ffmpeg's image2 demuxer takes a name with an image extension holding a printf
    // pattern ("clip %03d.pam") as a numbered sequence and reads the files it expands to; for
    // such a name this is the format found from the file's own content, or "image2" (read with
    // the pattern off) when the content names none. Empty when ffmpeg picks the format from
    // the file itself anyway.
    static QString literalInputFormat(const QString &path);
    // "-i <path>", preceded by the format and options that make ffmpeg read exactly that file.
    static QStringList inputArguments(const QString &path);

    // Progress text of a transcode from ffmpeg's console output: the last "time=" value
    // (hh:mm:ss, fractions dropped) over the play time, as a percentage with two decimals
    // followed by "%", e.g. "50.00%". Output without a readable time gives "0.00%".
    static QString transcodeProgressText(const QString &output, double durationSeconds);

    // Runs ffmpeg with the arguments and blocks until it has ended and slot_finish has run on
    // this object's thread; that thread must keep its event loop running meanwhile (or be the
    // calling thread). True when ffmpeg exited with code 0. A non-zero exit, a crash or a kill
    // give false with the last output read in *errorText; a program that cannot be started
    // gives false and leaves *errorText alone.
    bool run(const QStringList &arguments, QString *errorText);

    // Ends a running ffmpeg (and anything it started); does nothing when none runs. Any thread.
    void kill();

    // Everything ffmpeg has written since the last call, standard output and error together.
    // Kept as the last output when not empty.
    QString readOutput();
    // The output read last (by readOutput or at the end of a failed run). Any thread.
    QString lastOutput() const;

    // Exit code of the last process: -5 until one has ended; 128 + signal after a crash or kill.
    int exitCode() const;

    // The program run() starts; ffmpegPath() unless set. Lets a caller pin another build.
    void setProgram(const QString &path);
    QString program() const;

public Q_SLOTS:
    void slot_finish(int ret);
    void slot_readyReadStandardOutput();
    void slot_error(QProcess::ProcessError error);
    // Invoked by name from other threads ("slot_progress", one QString).
    void slot_progress(const QString &progress);

protected:
    virtual void onProcessFinished(int exitCode) = 0;
    virtual void onProcessOutput() = 0;
    virtual void onProgressText(const QString &text) = 0;

private:
    static void collectOutput(const char *bytes, size_t count, void *user);

    // The runner of the current run. Only run() creates and destroys it; kill() reaches it
    // under runMutex_, so it is never used after it is gone.
    std::mutex runMutex_;
    FfmpegRunner *runner_ = nullptr;

    // Output gathered by the reader threads until readOutput() takes it.
    mutable std::mutex outputMutex_;
    QByteArray pending_;
    bool newOutput_ = false;
    std::unique_ptr<QTextDecoder> decoder_;
    QString lastOutput_;

    mutable std::mutex lock_;
    bool finished_ = false;
    std::condition_variable finishedCond_;
    int exitCode_ = -5;

    mutable std::mutex programMutex_;
    QString program_;
};
