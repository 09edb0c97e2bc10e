// The step machine of one repair: analysis of the reference, extraction of the damaged file's
// sample table, writing (and checking) the repaired file. Each step is a child process of the
// repair tool; the next step starts 10 ms after the previous one ended.
#pragma once

#include <QObject>
#include <QProcess>
#include <QString>
#include <QStringList>

class FixProgress;

class FixMp4 : public QObject {
    Q_OBJECT
public:
    explicit FixMp4(FixProgress *sink);
    ~FixMp4() override;

    void setEnv(const QString &toolPath, const QString &workFolder);
    void start(const QString &okayFile, const QString &badFile, int fps);
    // Deletes the stream files and ends the machine; the output file stays.
    void stop();

    const QString &outputFile() const { return outputFile_; }
    // Changes with every start.
    quint64 generation() const { return generation_; }

public slots:
    bool slot_anaysisOkayFile();
    bool slot_doH264AAC();
    // Step 3, named as hosts' meta-object tables know it: the tool writes and checks the
    // repaired file (no ffmpeg takes part).
    bool slot_ffmpegFix();
    void slot_readData();
    void slot_finished(int exitCode, QProcess::ExitStatus status);
    void slot_error(QProcess::ProcessError error);

private:
    // Advances to the next step after the current one ended.
    void advance();
    void scheduleNext(bool (FixMp4::*slot)());
    bool launch(const QString &program, const QStringList &args);
    void dropProcess();
    void fail(int err);
    bool ownSignal() const;
    QString freeOutputName() const;
    // How long a child may run: a floor plus a time per byte of the file it works on.
    int timeLimitMs(const QString &file) const;
    void timedOut(QProcess *p);

    QString toolPath_;
    QString workFolder_;
    QString okayFile_;
    QString badFile_;
    QString outputFile_;
    QString videoPath_;
    QString audioPath_;
    QProcess *process_ = nullptr;
    int step_ = 0;
    // The recording's frame rate as the host names it; the children get it as TMPFIX_FPS.
    int fps_ = 10;
    int pos_ = 0;
    bool stopped_ = true;
    FixProgress *sink_;
    // Each start begins a new generation; signals and timers of an earlier repair's children
    // are recognised by it and ignored.
    quint64 generation_ = 0;
    // True once the writing child was started on an output name that did not exist: only then
    // may a failure delete the output.
    bool outputIsOurs_ = false;
};
