#pragma once
// What the two upload windows (add videos, per-student copies) share: the title bar with its
// shadow, the output folder's check, choice and opening, the advice windows, the option
// boxes' stores, deleting a queued job and the question before a close stops a run.
// GUI thread.

#include <QString>

#include <functional>

class CancelSolutionForm;
class FramelessWidgetHelper;
class QWidget;
class UploadJobManager;
class UploadTranscoderForm;
class VideoTableWidget;

namespace kx2 {
class VideoData;
}

namespace uploadkit {

// The title bar (height titleHeight, the given background, the window title as text, no logo)
// and the shadow around the window.
FramelessWidgetHelper *addFrame(QWidget *window, int titleHeight,
                                const QString &background = QStringLiteral("#399BFF"));

// The output folder a window shows (trimmed): true when it names an existing folder, else
// the message "加密文件位置已失效，请重新设置" and false.
bool checkOutputFolder(const QString &folder);
// Opens the folder in the desktop's file browser when it passes the check.
void openOutputFolder(const QString &folder);
// Asks for a new output folder (folder dialog titled "确定", starting at current or the
// temporary folder) and stores it; the folder when it was chosen and accepted, else "".
QString chooseOutputFolder(QWidget *parent, const QString &current);

// The format advice and the transcoding advice: made without parent on first use, then shown
// again.
void showFormatAdvice(UploadTranscoderForm *&window);
void showTranscodeAdvice(CancelSolutionForm *&window);

// The hardware-encoding choice (kept for the session) and the server-side slicing choice
// (saved with the settings).
void storeHardwareChoice(bool on);
void storeServerSplit(bool on);

// Removes one queued job (the manager deletes it) and rebuilds the rows from the rest.
void removeQueuedFile(VideoTableWidget *table, UploadJobManager *jobs, kx2::VideoData *item);

// The question whether closing should stop the run. The run may end while it is open (its
// end arrives within the question's own event loop): the question then closes unanswered, the
// end's messages follow once it has closed rather than over it, and nothing is stopped.
class StopQuestion {
public:
    // Asks; on "确定" logs the close, stops the jobs and answers true. Otherwise, and when the
    // run ended meanwhile (its end has then been told), false: the window stays.
    bool ask(UploadJobManager *jobs);
    // What the end of the run does (its messages): at once, or, while the question is open,
    // once it has closed (closing it now).
    void runEnded(std::function<void()> end);

private:
    bool open_ = false;
    std::function<void()> pendingEnd_;
};

} // namespace uploadkit
