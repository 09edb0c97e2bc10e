/*
 * Shared helpers for the upload windows: framing a window with a title bar and shadow, checking,
 * opening and choosing the output folder, creating two advice windows on first use, storing two
 * option choices in DataMgr, removing a queued job, and asking before a close stops a run.
 * StopQuestion works with the run's end through open_ and pendingEnd_. ask sets open_ for as long
 * as its modal prompt is up. runEnded either runs the end at once, or parks it and closes the
 * prompt so that ask runs it after the prompt returns.
 */
#include "others/uploadwindowkit.h"

#include "ui/frameless/framelesswidgethelper.h"
#include "ui/frameless/shadowproxy.h"
#include "ui/others/cancelsolutionform.h"
#include "ui/others/uploadjobmanager.h"
#include "ui/others/uploadtranscoderform.h"
#include "ui/others/uploadvideoform.h"
#include "ui/others/videotablewidget.h"

#include "data/datamgr.h"
#include "data/prompt.h"
#include "wire/jsonhelpers.h"

#include "bridge/bridge.h"

#include <QDir>
#include <QFileInfo>
#include <QWidget>

namespace uploadkit {

FramelessWidgetHelper *addFrame(QWidget *window, int titleHeight, const QString &background)
{
    auto *frame = new FramelessWidgetHelper(window);
    frame->setTitleBarHeight(titleHeight);
    frame->setTitleBackground(background);
    frame->setTitle(window->windowTitle(), QString());
    new ShadowProxy(window);
    return frame;
}

bool checkOutputFolder(const QString &folder)
{
    // A blank or whitespace-only folder fails the check in the same way as one that no longer
    // exists.
    const QString path = folder.trimmed();
    if (!path.isEmpty() && QFileInfo(path).isDir())
        return true;
    kx2::prompt(QStringLiteral("提示"), QStringLiteral("加密文件位置已失效，请重新设置"), {QStringLiteral("确定")});
    return false;
}

void openOutputFolder(const QString &folder)
{
    // The folder check comes before CD is tested, so an invalid folder still shows its message.
    // The path is trimmed again because callers pass the raw text.
    if (checkOutputFolder(folder) && CD)
        CD->util()->openFolder(utf8FromQString(folder.trimmed()));
}

QString chooseOutputFolder(QWidget *parent, const QString &current)
{
    const QString folder =
        UploadVideoForm::pickFolder(parent, QStringLiteral("确定"), current.isEmpty() ? QDir::tempPath() : current);
    // A cancelled dialog or a folder that DataMgr refuses gives "", so the caller keeps its old
    // folder.
    if (folder.isEmpty() || !kx2::DataMgr::instance()->setStoragePath(folder))
        return QString();
    return folder;
}

void showFormatAdvice(UploadTranscoderForm *&window)
{
    // window is a slot the caller owns, passed by reference. The first call fills it and later
    // calls show the same window again.
    if (!window)
        window = new UploadTranscoderForm;
    window->show();
}

void showTranscodeAdvice(CancelSolutionForm *&window)
{
    if (!window)
        window = new CancelSolutionForm;
    window->show();
}

void storeHardwareChoice(bool on)
{
    // Set in memory only. Unlike storeServerSplit, no saveSettings call follows.
    kx2::DataMgr::instance()->hardwareAccel = on;
}

void storeServerSplit(bool on)
{
    kx2::DataMgr::instance()->serverSplit = on ? 1 : 0;
    kx2::DataMgr::instance()->saveSettings();
}

void removeQueuedFile(VideoTableWidget *table, UploadJobManager *jobs, kx2::VideoData *item)
{
    // The rows let go of their items before one of them is deleted.
    table->clearRows();
    jobs->removeFile(item);
    table->setVideoList(jobs->fileList());
}

namespace {

const QString &stopQuestionText()
{
    static const QString text = QStringLiteral("是否终止上传并退出?");
    return text;
}

} // namespace

bool StopQuestion::ask(UploadJobManager *jobs)
{
    // open_ stays true for the whole modal prompt, during which runEnded may be called from the
    // prompt's event loop.
    open_ = true;
    const int answer =
        kx2::prompt(QStringLiteral("提示"), stopQuestionText(), {QStringLiteral("确定"), QStringLiteral("取消")});
    open_ = false;
    if (pendingEnd_) {
        // The run is over: whatever the answer, there is nothing left to stop.
        const std::function<void()> end = std::move(pendingEnd_);
        pendingEnd_ = nullptr;
        end();
        return false;
    }
    // Index 0 is the first button; any other answer keeps the window open.
    if (answer != 0)
        return false;
    BG_LOGE("---------------close-------------------");
    jobs->stop();
    return true;
}

void StopQuestion::runEnded(std::function<void()> end)
{
    if (!open_) {
        end();
        return;
    }
    // Prompts are closed by their text, which is why stopQuestionText returns one shared string.
    // Once the prompt closes, ask returns from kx2::prompt and runs the parked end.
    pendingEnd_ = std::move(end);
    kx2::closePrompts(stopQuestionText());
}

} // namespace uploadkit
