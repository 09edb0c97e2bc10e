// The add-videos window over recording job managers: option boxes, proxy box, adding within
// the course's room, the start guards, deleting, the ends of a run and closing.
#include "uploadwindow_fixture.h"

#include "ui/others/addcourseform.h"
#include "ui/others/kxscoursedescribedialog.h"
#include "ui/others/uploadfaileddialog.h"

#include <QApplication>
#include <QLabel>
#include <QPlainTextEdit>
#include <QTimer>

#include <functional>

namespace {

using uploadtest::UploadWindowTest;

// The same 20 s limit as the fixture's kWaitMs, for conditions that settle through queued events.
template <class Pred>
bool waitUntil(Pred pred)
{
    return QTest::qWaitFor(pred, 20000);
}

struct BoxState {
    bool visible;
    bool enabled;
};

// Each case probes the hardware and sets the multi-slice quota before it opens a new window, since
// the window reads both only when it is built.
TEST_F(UploadWindowTest, OptionBoxesByCourseHardwareAndMultiSlice)
{
    // Read a row as inputs, then expectations. For example, {true, true, false, true, false,
    // false} is a sliced course with the hardware found and no quota: the hardware box shows, the
    // multi-slice box does not, and the transcode box is locked. Both boxes show only on sliced
    // courses, and the transcode box is enabled only on ordinary ones.
    const struct Case {
        bool sliced, hardware, multi;
        // hardware box, multi-slice box shown; transcode box enabled while idle
        bool hardwareShown, multiShown, solutionEnabled;
    } cases[] = {
        {false, false, false, false, false, true}, {false, true, true, false, false, true},
        {false, true, false, false, false, true},  {false, false, true, false, false, true},
        {true, false, false, false, false, false}, {true, true, false, true, false, false},
        {true, false, true, false, true, false},   {true, true, true, true, true, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "sliced " << c.sliced << " hardware " << c.hardware << " multi " << c.multi);
        // The probe runs before open(), because a new window takes its hardware label from the
        // probe's last answer.
        probeHardware(c.hardware);
        allowMultiSlice(c.multi);
        // open() replaces the window from the previous case, so every case starts idle with an
        // empty list.
        open(c.sliced);
        EXPECT_EQ(window->hardwareAvailable(), c.hardware);
        EXPECT_EQ(box("checkBox_open_hardware")->isVisibleTo(window.get()), c.hardwareShown);
        EXPECT_EQ(box("checkBox_multi_split")->isVisibleTo(window.get()), c.multiShown);
        EXPECT_TRUE(box("checkBox_solution")->isChecked());
        EXPECT_EQ(box("checkBox_solution")->isEnabled(), c.solutionEnabled);
        // These three boxes are hidden for every combination of course, hardware and quota.
        for (const char *never : {"checkBox_proxy", "checkBox_open_server_split", "checkBox_testBtn"})
            EXPECT_FALSE(box(never)->isVisibleTo(window.get())) << never;
        EXPECT_FALSE(box("checkBox_open_server_split")->isChecked());
        EXPECT_TRUE(box("checkBox_ignore_error")->isVisibleTo(window.get()));
        EXPECT_TRUE(box("checkBox_ignore_error")->isEnabled());

        // Uploading: every control that changes the run is locked.
        bg::Settings *settings = CD->settings();
        // Set to "0" so that the upload click starts the run straight away, with no reminder to
        // answer.
        settings->setText("need_hint", "0");
        // Every case adds a fresh file, because the window refuses a file that is already in its
        // list.
        pick(makeFiles(1));
        button("pushButton_upload")->click();
        ASSERT_TRUE(window->isUploading());
        for (const char *name : {"pushButton_open", "pushButton_upload", "pushButton_addVideo",
                                 "pushButton_best_format", "pushButton_changedPath"})
            EXPECT_FALSE(button(name)->isEnabled()) << name;
        EXPECT_FALSE(combo()->isEnabled());
        for (const char *name : {"checkBox_solution", "checkBox_open_hardware", "checkBox_ignore_error"})
            EXPECT_FALSE(box(name)->isEnabled()) << name;
        // When the multi-slice box is shown it is locked during the run; when it is hidden, its
        // enabled state is left alone.
        EXPECT_EQ(box("checkBox_multi_split")->isEnabled(), !c.multiShown);
        EXPECT_EQ(button("pushButton_upload")->text(), QStringLiteral("加密上传中.."));
        // endRun waits for the page's reload, so no reload from this case is still pending when
        // the next case counts.
        endRun(jobs(c.sliced), false);
        EXPECT_FALSE(window->isUploading());
        // Once the run has ended, the transcode box returns to its idle state, which again depends
        // on the course type.
        EXPECT_EQ(box("checkBox_solution")->isEnabled(), c.solutionEnabled);
        EXPECT_TRUE(button("pushButton_upload")->isEnabled());
    }
}

// "up_proxy" holds comma-separated "name-address" entries. The combo box lists "无" with an empty
// address, then one item per entry that has a dash. Only the first two dash-separated fields are
// used ("n-x-y" gives n and x), and an entry without a dash is dropped.
TEST_F(UploadWindowTest, ProxyBoxPairsNamesWithAddresses)
{
    const struct Case {
        const char *upProxy;
        QStringList names;
        QStringList addresses;
        bool enabled;
    } cases[] = {
        {"", {"无"}, {""}, false},
        {"上海-10.0.0.1:8080,北京-10.0.0.2:3128", {"无", "上海", "北京"}, {"", "10.0.0.1:8080", "10.0.0.2:3128"}, true},
        {"n-x-y", {"无", "n"}, {"", "x"}, true},
        {"孤立,乙-10.0.0.9:80", {"无", "乙"}, {"", "10.0.0.9:80"}, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.upProxy);
        setProxies(c.upProxy);
        // A stale address is stored first, to show that opening the window resets it to empty.
        kx2::DataMgr::instance()->setProxyAddress("stale");
        open(false);
        QStringList names;
        for (int i = 0; i < combo()->count(); ++i)
            names << combo()->itemText(i);
        EXPECT_EQ(names, c.names);
        EXPECT_EQ(window->proxyAddresses(), c.addresses);
        EXPECT_EQ(combo()->isEnabled(), c.enabled);
        EXPECT_EQ(combo()->currentIndex(), 0);
        EXPECT_EQ(kx2::DataMgr::instance()->proxyAddress(), "");
        // Choosing each entry stores its address as UTF-8.
        for (int i = combo()->count() - 1; i >= 0; --i) {
            combo()->setCurrentIndex(i);
            emit combo()->activated(i);
            EXPECT_EQ(QString::fromStdString(kx2::DataMgr::instance()->proxyAddress()), c.addresses.at(i));
        }
    }
}

// The same file twice, already queued or twice in one pick: it is queued once and the user
// is told which files were left out.
TEST_F(UploadWindowTest, TheSameFileIsQueuedOnce)
{
    open(false, 10);
    const QStringList two = makeFiles(2);
    pick(two);
    ASSERT_EQ(window->table()->rowCount(), 2);
    // Only the prompts of the second pick are looked at.
    shown.clear();

    const QStringList fresh = makeFiles(1);
    // The first file again, the second by another spelling of its path, a new one twice.
    const QString respelt = files + QStringLiteral("/./") + QFileInfo(two.at(1)).fileName();
    pick({two.at(0), respelt, fresh.at(0), fresh.at(0)});
    // Of the four paths, only one copy of the new file reaches the manager, in a single add call.
    EXPECT_EQ(ordinary.calls.last(), QStringLiteral("add 1"));
    ASSERT_EQ(ordinary.added.size(), 1);
    EXPECT_EQ(ordinary.added.at(0)->inputPath, fresh.at(0));
    EXPECT_EQ(window->table()->rowCount(), 3);
    // A single message names every path that was left out: the queued file, its respelling, and
    // the second copy of the new file.
    ASSERT_EQ(shown.size(), 1u);
    for (const QString &left : {two.at(0), respelt, fresh.at(0)})
        EXPECT_TRUE(shown[0].text.contains(left)) << shown[0].text.toStdString();

    // Nothing new at all: only the message.
    shown.clear();
    const int calls = ordinary.calls.size();
    // When nothing in the pick is new, addFiles is not called at all, not even with an empty list.
    pick({fresh.at(0)});
    EXPECT_EQ(ordinary.calls.size(), calls);
    EXPECT_EQ(window->table()->rowCount(), 3);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_TRUE(shown[0].text.contains(fresh.at(0)));
}

// A sliced file's cutting progress shows whole in its column, and in the colour of a step under
// way: red stays the sign of a failure.
TEST_F(UploadWindowTest, SlicedProgressShowsWholeAndNotInTheFailureColour)
{
    open(true);
    pick(makeFiles(1));
    // The window must be exposed for the label to be laid out at its real width before it is
    // grabbed.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    ASSERT_EQ(slicedJobs.added.size(), 1);
    kx2::VideoData *item = slicedJobs.added.at(0);
    ASSERT_NE(item->transcodeLabel, nullptr);
    QLabel *label = item->transcodeLabel;
    // The colour the label uses for a failed step.
    const QColor failureRed(QStringLiteral("#D83131"));
    // Counts the pixels within 40 of the colour in each channel, so anti-aliased text edges near
    // that colour count as well.
    auto count = [](const QImage &image, const QColor &colour) {
        int n = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x) {
                const QColor c = image.pixelColor(x, y);
                n += qAbs(c.red() - colour.red()) < 40 && qAbs(c.green() - colour.green()) < 40
                             && qAbs(c.blue() - colour.blue()) < 40
                         ? 1
                         : 0;
            }
        return n;
    };
    // The shortest and the widest progress strings; both must fit the label's contents without
    // being cut.
    for (const QString &progress : {QStringLiteral("0.0%[0.625x]"), QStringLiteral("100.0%[10.25x]")}) {
        item->slot_setUploadState(QString(), QString(), progress);
        QCoreApplication::processEvents();
        EXPECT_EQ(label->text(), progress);
        EXPECT_LE(label->fontMetrics().horizontalAdvance(progress), label->contentsRect().width())
            << progress.toStdString() << " is cut";
        const QImage drawn = label->grab().toImage();
        EXPECT_EQ(count(drawn, failureRed), 0) << progress.toStdString();
        // Progress is drawn in the blue of a step under way, and none of it in the failure red.
        EXPECT_GT(count(drawn, QColor(QStringLiteral("#399BFF"))), 0) << progress.toStdString();
    }
    kxtest::saveScreenshot(window.get(), QStringLiteral("upload_window_sliced_progress"));
    // A failure text turns the same label red, which shows the colour check can tell the two
    // states apart.
    item->slot_setUploadState(QString(), QString(), QStringLiteral("转码失败"));
    QCoreApplication::processEvents();
    EXPECT_GT(count(label->grab().toImage(), failureRed), 0);
}

TEST_F(UploadWindowTest, AddingKeepsWithinTheCourseRoom)
{
    // The course has room for only 3 more files.
    open(false, 3);
    pick(makeFiles(1));
    ASSERT_EQ(window->table()->rowCount(), 1);
    // The picker's title, and the first picked path, which DataMgr stores as the last picked file.
    EXPECT_EQ(pickerTitles.value(0), QStringLiteral("选择加密上传文件"));
    EXPECT_EQ(kx2::DataMgr::instance()->lastPickedFile(), QDir(files).filePath(QStringLiteral("视频1.mp4")));
    shown.clear();

    // With 1 file queued and room for 3, only the first two of the five are taken: "add 2", and 3
    // rows. The message quotes the course's free count, 3, not the 2 that were added.
    const QStringList five = makeFiles(5);
    pick(five);
    EXPECT_EQ(ordinary.calls.last(), QStringLiteral("add 2"));
    EXPECT_EQ(ordinary.added.size(), 2);
    EXPECT_EQ(ordinary.added.at(0)->inputPath, five.at(0));
    EXPECT_EQ(ordinary.added.at(1)->inputPath, five.at(1));
    EXPECT_EQ(window->table()->rowCount(), 3);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].title, QStringLiteral("提示"));
    EXPECT_EQ(shown[0].text, QStringLiteral("当前课程允许上传文件数量仅剩3个，\n您所添加的文件数量已达到上限"));

    // No room left: nothing is added, only the message.
    shown.clear();
    const int calls = ordinary.calls.size();
    // The room is used up, so a further pick reaches no addFiles call and only shows the limit
    // message.
    pick(makeFiles(2));
    EXPECT_EQ(ordinary.calls.size(), calls);
    EXPECT_EQ(window->table()->rowCount(), 3);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_TRUE(shown[0].text.startsWith(QStringLiteral("当前课程允许上传文件数量仅剩3个")));

    // An empty selection does nothing at all.
    shown.clear();
    // A cancelled picker (empty list) adds nothing and shows nothing.
    pick({});
    EXPECT_TRUE(shown.empty());
}

TEST_F(UploadWindowTest, StartGuards)
{
    bg::Settings *settings = CD->settings();
    open(false);

    // Output folder gone.
    pick(makeFiles(1));
    // The output folder disappears after files are queued; the start is refused with a message,
    // and no start call reaches the manager.
    ASSERT_TRUE(QDir(output).removeRecursively());
    button("pushButton_upload")->click();
    EXPECT_TRUE(promptShown(QStringLiteral("加密文件位置已失效，请重新设置")));
    EXPECT_FALSE(ordinary.calls.last().startsWith(QStringLiteral("start")));
    // The folder is put back so that the later steps can start runs.
    ASSERT_TRUE(QDir().mkpath(output));

    // Empty list: the warning, and no reminder.
    open(false);
    shown.clear();
    settings->setText("need_hint", "1");
    button("pushButton_upload")->click();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].text, QStringLiteral("请先添加需要上传的视频"));
    EXPECT_EQ(shown[0].buttons, QStringList({QStringLiteral("确定")}));
    ASSERT_NE(window->reminder(), nullptr);
    EXPECT_FALSE(window->reminder()->isVisible());

    // Reminder cancelled: nothing changes.
    pick(makeFiles(2));
    // The reminder is answered with its cancel button, so the window stays idle.
    kxtest::answerNextDialog(QStringLiteral("pushButton_cancel"));
    button("pushButton_upload")->click();
    EXPECT_FALSE(window->isUploading());
    EXPECT_FALSE(ordinary.calls.last().startsWith(QStringLiteral("start")));
    EXPECT_EQ(button("pushButton_upload")->text(), QStringLiteral("开始加密上传"));

    // Reminder accepted: the run starts with the choices stored.
    box("checkBox_ignore_error")->setChecked(true);
    kxtest::answerNextDialog(QStringLiteral("pushButton_upload"));
    button("pushButton_upload")->click();
    EXPECT_TRUE(window->isUploading());
    // The transcode box starts checked, so this run asks for transcoding.
    EXPECT_EQ(ordinary.calls.last(), QStringLiteral("start 1"));
    EXPECT_TRUE(kx2::DataMgr::instance()->ignoreUploadErrors.load());
    // A failed end keeps the two jobs, so this same window can start again in the next step.
    endRun(ordinary, false);

    // "need_hint" 0: straight to the run, here with transcoding switched off.
    settings->setText("need_hint", "0");
    // Clicking the box turns transcoding off, which shows up as "start 0".
    box("checkBox_solution")->click();
    box("checkBox_ignore_error")->setChecked(false);
    button("pushButton_upload")->click();
    EXPECT_EQ(ordinary.calls.last(), QStringLiteral("start 0"));
    EXPECT_FALSE(kx2::DataMgr::instance()->ignoreUploadErrors.load());
    endRun(ordinary, false);

    // A sliced run stores the multi-slice choice.
    allowMultiSlice(true);
    open(true);
    pick(makeFiles(1));
    box("checkBox_multi_split")->setChecked(true);
    button("pushButton_upload")->click();
    EXPECT_EQ(slicedJobs.calls.last(), QStringLiteral("start 1"));
    EXPECT_TRUE(kx2::DataMgr::instance()->multiSplit.load());
    endRun(slicedJobs, false);

    // A refused start (another window's run holds the manager) leaves the window idle, and
    // that run's end is not this window's.
    open(false);
    pick(makeFiles(1));
    ordinary.refuse = true;
    button("pushButton_upload")->click();
    EXPECT_EQ(ordinary.calls.last(), QStringLiteral("start 1"));
    EXPECT_FALSE(window->isUploading());
    EXPECT_TRUE(button("pushButton_upload")->isEnabled());
    shown.clear();
    const size_t before = reloads();
    // That end shows no prompt, keeps the job, and does not reload the page.
    ordinary.end(true, QStringLiteral("别人的批次"));
    EXPECT_TRUE(shown.empty());
    EXPECT_EQ(ordinary.items.size(), 1);
    // One pass of the event loop, so that a reload queued by the end would already have been
    // counted.
    QTest::qWait(0);
    EXPECT_EQ(reloads(), before);
    // Reset, since the fixture's managers are shared by every window this test opens.
    ordinary.refuse = false;
}

TEST_F(UploadWindowTest, DeleteRebuildsWhileIdleAndIsRefusedWhileUploading)
{
    CD->settings()->setText("need_hint", "0");
    open(false);
    pick(makeFiles(3));
    VideoTableWidget *table = window->table();
    ASSERT_EQ(table->rowCount(), 3);
    // Deleting the middle row removes its job, and the table is rebuilt in the manager's own
    // order.
    emit table->sig_deleteFile(table->fileAt(1));
    EXPECT_EQ(ordinary.calls.last(), QStringLiteral("remove 视频2.mp4"));
    ASSERT_EQ(table->rowCount(), 2);
    EXPECT_EQ(table->fileAt(0), ordinary.items.at(0));
    EXPECT_EQ(table->fileAt(1), ordinary.items.at(1));

    button("pushButton_upload")->click();
    ASSERT_TRUE(window->isUploading());
    shown.clear();
    // While uploading, deleting is refused with a message, and the job list and rows stay as they
    // were.
    emit table->sig_deleteFile(table->fileAt(0));
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].text, QStringLiteral("当前在上传中,无法删除"));
    EXPECT_EQ(ordinary.items.size(), 2);
    EXPECT_EQ(table->rowCount(), 2);
    endRun(ordinary, false);
}

TEST_F(UploadWindowTest, EndsOfARun)
{
    CD->settings()->setText("need_hint", "0");
    // Read a row as what end() emits, then what is expected. A non-empty failure list opens the
    // failure dialog instead of a prompt, and its hint shows only on a transcode error. With no
    // list, the message is the prompt; a transcode error adds "<br>" and the converter hint. An
    // empty message shows nothing.
    const struct Case {
        const char *name;
        bool success;
        QString msg;
        bool transcodeError;
        QStringList failed;
        // expected: prompt text ("" none), failure dialog shown, hint shown in it
        QString promptText;
        bool dialog;
        bool hint;
    } cases[] = {
        {"success", true, QStringLiteral("上传成功"), false, {}, QStringLiteral("上传成功"), false, false},
        {"failure list", false, QStringLiteral("部分失败"), false, {"a.mp4", "b.mp4"}, QString(), true, false},
        {"failure list, transcode", false, QStringLiteral("转码失败"), true, {"a.mp4"}, QString(), true, true},
        {"message", false, QStringLiteral("上传失败"), false, {}, QStringLiteral("上传失败"), false, false},
        {"message with hint",
         false,
         QStringLiteral("转码失败"),
         true,
         {},
         QStringLiteral("转码失败<br>") + converterHintText(),
         false,
         false},
        {"silent", false, QString(), false, {}, QString(), false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        open(false);
        pick(makeFiles(2));
        button("pushButton_upload")->click();
        ASSERT_TRUE(window->isUploading());
        shown.clear();
        const size_t before = reloads();
        bool dialogSeen = false, hintSeen = false;
        QStringList lines;
        // Reads and closes the failure list once it is up (tried again until it is).
        std::function<void()> answer = [&] {
            auto *dialog = qobject_cast<UploadFailedDialog *>(QApplication::activeModalWidget());
            if (!dialog) {
                QTimer::singleShot(0, answer);
                return;
            }
            dialogSeen = true;
            hintSeen = dialog->findChild<QLabel *>(QStringLiteral("label_hint"))->isVisibleTo(dialog);
            lines = dialog->findChild<QPlainTextEdit *>()->toPlainText().split(QLatin1Char('\n'));
            dialog->findChild<QPushButton *>(QStringLiteral("pushButton_close"))->click();
        };
        if (c.dialog)
            QTimer::singleShot(0, answer);
        // Returns only after any failure dialog has been closed, so the flags below are already
        // set.
        ordinary.end(c.success, c.msg, c.transcodeError, c.failed);
        EXPECT_EQ(dialogSeen, c.dialog);
        if (c.dialog) {
            EXPECT_EQ(hintSeen, c.hint);
            EXPECT_EQ(lines, c.failed);
        }
        if (c.promptText.isEmpty()) {
            EXPECT_TRUE(shown.empty());
        } else {
            ASSERT_EQ(shown.size(), 1u);
            EXPECT_EQ(shown[0].text, c.promptText);
        }
        EXPECT_FALSE(window->isUploading());
        EXPECT_TRUE(button("pushButton_addVideo")->isEnabled());
        EXPECT_EQ(button("pushButton_upload")->text(), QStringLiteral("加密上传"));
        // Every kind of end reloads the caller page once, even a silent one.
        EXPECT_TRUE(waitUntil([&] { return reloads() == before + 1; }));
        // A success deletes the jobs; a failure keeps them for another try.
        EXPECT_EQ(ordinary.items.size(), c.success ? 0 : 2);
        // The rows stay either way; after a success they no longer reach a job.
        EXPECT_EQ(window->table()->rowCount(), 2);
    }
}

TEST_F(UploadWindowTest, LeftoverRowsAfterASuccessReachNoItem)
{
    CD->settings()->setText("need_hint", "0");
    open(false);
    pick(makeFiles(2));
    button("pushButton_upload")->click();
    endRun(ordinary, true, QStringLiteral("上传成功"));
    VideoTableWidget *table = window->table();
    ASSERT_EQ(table->rowCount(), 2);
    EXPECT_EQ(table->item(0, VideoTableWidget::ColName)->text(), QStringLiteral("视频1.mp4"));
    // The leftover row keeps its name but reaches no item.
    EXPECT_EQ(table->fileAt(0), nullptr);

    // A new batch may reuse the freed addresses; the old rows still reach nothing.
    pick(makeFiles(1));
    const int calls = ordinary.calls.size();
    // Deleting the old rows, by any cell, calls nothing on the manager and leaves the new job
    // alone.
    table->slot_delete(table->item(0, VideoTableWidget::ColOperate));
    table->slot_delete(table->item(1, VideoTableWidget::ColName));
    EXPECT_EQ(ordinary.calls.size(), calls);
    EXPECT_EQ(ordinary.items.size(), 1);
    // Deleting the new row rebuilds the table from the job list, the old rows included.
    emit table->sig_deleteFile(table->fileAt(2));
    EXPECT_EQ(ordinary.items.size(), 0);
    EXPECT_EQ(table->rowCount(), 0);
}

// × during a run asks whether to stop it; when the run ends while that question is open, the
// question closes unanswered, the end's message follows it rather than over it, nothing is
// stopped and the window stays with the result; closed again, it closes without a question.
TEST_F(UploadWindowTest, RunEndingWhileTheStopQuestionIsOpenClosesTheQuestion)
{
    CD->settings()->setText("need_hint", "0");
    for (bool sliced : {false, true}) {
        SCOPED_TRACE(sliced ? "sliced" : "ordinary");
        open(sliced);
        pick(makeFiles(1));
        button("pushButton_upload")->click();
        ASSERT_TRUE(window->isUploading());
        const int stopsBefore = jobs(sliced).calls.count(QStringLiteral("stop"));

        // The helper uses the real message boxes and ends the run from a timer, while the
        // question's own event loop is running.
        const StopQuestionOutcome out = closeWhileRunEnds(window.get(), jobs(sliced), QStringLiteral("上传完成"));
        EXPECT_TRUE(out.questionShown);
        EXPECT_TRUE(out.endShown);
        EXPECT_FALSE(out.questionUnderEnd) << "the end's message stacked over the stop question";
        EXPECT_FALSE(out.questionOutlivedEnd) << "the stop question stayed after the run ended";
        // close() returned false: the run's end did not count as consent to close.
        EXPECT_FALSE(out.closed);
        EXPECT_TRUE(window->isVisible());
        EXPECT_FALSE(window->isUploading());
        // No stop reached the manager, since the question was never answered.
        EXPECT_EQ(jobs(sliced).calls.count(QStringLiteral("stop")), stopsBefore);
        EXPECT_EQ(button("pushButton_upload")->text(), QStringLiteral("加密上传"));

        shown.clear();
        // Now idle, the window closes at once and asks nothing.
        window->close();
        EXPECT_FALSE(window->isVisible());
        EXPECT_FALSE(promptShown(QStringLiteral("是否终止上传并退出?")));
    }
}

// × during a run answered with "取消": the run goes on, nothing is stopped, and when it ends its
// message (a success) or its failure list is shown on top, where the user sees and answers it,
// for either course kind. The × and "取消" are clicked as a user clicks them; under a window
// manager the end's window must also top its stacking order and be its active window.
TEST_F(UploadWindowTest, DecliningTheStopQuestionStillShowsTheRunsEndOnTop)
{
    CD->settings()->setText("need_hint", "0");
    const QString success = QStringLiteral("上传成功！");
    for (bool sliced : {false, true}) {
        for (bool ok : {true, false}) {
            const QString tag = QStringLiteral("stop_declined_%1_%2")
                                    .arg(sliced ? QStringLiteral("sliced") : QStringLiteral("ordinary"),
                                         ok ? QStringLiteral("success") : QStringLiteral("failures"));
            SCOPED_TRACE(tag.toStdString());
            open(sliced);
            pick(makeFiles(3));
            button("pushButton_upload")->click();
            ASSERT_TRUE(window->isUploading());
            const int stopsBefore = jobs(sliced).calls.count(QStringLiteral("stop"));
            // The second of the three jobs is reported as failed in the failure case.
            const QStringList failed{jobs(sliced).items.at(1)->fileName};
            QStringList listed;

            const DeclinedStopOutcome out = declineStopThenEnd(
                window.get(),
                [&] {
                    if (ok)
                        jobs(sliced).end(true, success);
                    else
                        jobs(sliced).end(false, QStringLiteral("上传结束！1个文件上传失败，请重新上传"), false, failed);
                },
                [&]() -> QWidget * {
                    if (ok)
                        return visibleBox(success);
                    return window->findChild<UploadFailedDialog *>();
                },
                [&](QWidget *end) {
                    if (auto *box = qobject_cast<QMessageBox *>(end)) {
                        box->done(0);
                        return;
                    }
                    listed = end->findChild<QPlainTextEdit *>()->toPlainText().split(QLatin1Char('\n'));
                    end->findChild<QPushButton *>(QStringLiteral("pushButton_close"))->click();
                },
                tag);
            EXPECT_TRUE(out.questionShown);
            EXPECT_TRUE(out.declined) << "取消 was not taken";
            EXPECT_FALSE(out.closed) << "the window closed although the user answered 取消";
            EXPECT_EQ(jobs(sliced).calls.count(QStringLiteral("stop")), stopsBefore) << "取消 stopped the run";
            EXPECT_TRUE(out.endShown) << "the end of the run was never shown";
            // notOnTop returns an empty string when the window is on top, and a reason otherwise.
            EXPECT_EQ(out.endNotOnTop.toStdString(), "") << "the end of the run is not on top";
            // The upload window must give way to its end's window while that window is up.
            EXPECT_NE(out.windowNotOnTop.toStdString(), "") << "the window counted as on top over its own end";
            if (!ok) {
                EXPECT_EQ(listed, failed);
            }
            EXPECT_FALSE(window->isUploading());
            EXPECT_EQ(button("pushButton_upload")->text(), QStringLiteral("加密上传"));
            window->close();
            EXPECT_FALSE(window->isVisible()) << "an idle window closes without a question";
        }
    }
}

TEST_F(UploadWindowTest, ClosingWhileUploadingAsksAndStopsTheRightManager)
{
    CD->settings()->setText("need_hint", "0");
    for (bool sliced : {false, true}) {
        SCOPED_TRACE(sliced ? "sliced" : "ordinary");
        open(sliced);
        pick(makeFiles(1));
        button("pushButton_upload")->click();
        ASSERT_TRUE(window->isUploading());

        shown.clear();
        // The scripted answer 1 is the second button, "取消": the window stays and nothing is
        // stopped.
        answers = {1};
        window->close();
        ASSERT_EQ(shown.size(), 1u);
        EXPECT_EQ(shown[0].text, QStringLiteral("是否终止上传并退出?"));
        EXPECT_EQ(shown[0].buttons, QStringList({QStringLiteral("确定"), QStringLiteral("取消")}));
        EXPECT_TRUE(window->isVisible());
        EXPECT_NE(jobs(sliced).calls.last(), QStringLiteral("stop"));

        // Answer 0, "确定", stops only the manager this window uses; the other manager's stop count
        // stays the same.
        answers = {0};
        const int otherStops = jobs(!sliced).calls.count(QStringLiteral("stop"));
        window->close();
        EXPECT_FALSE(window->isVisible());
        EXPECT_FALSE(window->isUploading());
        EXPECT_EQ(jobs(sliced).calls.last(), QStringLiteral("stop"));
        EXPECT_EQ(jobs(!sliced).calls.count(QStringLiteral("stop")), otherStops);

        // The stopped run still ends here, with the window hidden: the page reloads.
        const size_t before = reloads();
        // The stopped run still emits its end, after the window is hidden, and the page reloads
        // all the same.
        jobs(sliced).end(false, QString());
        EXPECT_TRUE(waitUntil([&] { return reloads() == before + 1; }));
    }

    // Closing an idle sliced window stops the sliced manager all the same; an ordinary one not.
    open(true);
    slicedJobs.calls.clear();
    shown.clear();
    window->close();
    EXPECT_TRUE(shown.empty());
    EXPECT_EQ(slicedJobs.calls, QStringList({QStringLiteral("stop")}));
    open(false);
    ordinary.calls.clear();
    window->close();
    EXPECT_FALSE(ordinary.calls.contains(QStringLiteral("stop")));
}

TEST_F(UploadWindowTest, OutputFolderChangeAndOpen)
{
    open(false);
    auto *label = window->findChild<QLabel *>(QStringLiteral("label_uploadPath"));
    EXPECT_EQ(label->toolTip(), output);
    const QString other = QDir(QString::fromStdString(root_)).filePath(QStringLiteral("其他"));
    QString startSeen;
    // The folder picker is given the current folder as its start, and its answer becomes the
    // stored output folder.
    UploadVideoForm::setFolderPicker([&](QWidget *, const QString &, const QString &start) {
        startSeen = start;
        return other;
    });
    button("pushButton_changedPath")->click();
    EXPECT_EQ(startSeen, output);
    EXPECT_EQ(label->toolTip(), other);
    EXPECT_EQ(kx2::DataMgr::instance()->storagePath(), other);

    // A long folder is elided at the right in the label; the tool tip keeps it whole.
    const QString deep = QDir(other).filePath(QString(QStringLiteral("很深的目录/")).repeated(20));
    ASSERT_TRUE(QDir().mkpath(deep));
    UploadVideoForm::setFolderPicker([&](QWidget *, const QString &, const QString &) { return deep; });
    button("pushButton_changedPath")->click();
    EXPECT_EQ(label->toolTip(), deep);
    EXPECT_TRUE(label->text().endsWith(QChar(0x2026)));
    EXPECT_LT(label->fontMetrics().horizontalAdvance(label->text()), label->fontMetrics().horizontalAdvance(deep));
    // Switched back to the short folder, so that the open button is checked against it.
    UploadVideoForm::setFolderPicker([&](QWidget *, const QString &, const QString &) { return other; });
    button("pushButton_changedPath")->click();

    std::vector<std::string> opened;
    CD->util()->setFolderOpener([&](const std::string &path) {
        opened.push_back(path);
        return true;
    });
    button("pushButton_open")->click();
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(QString::fromStdString(opened[0]), other);
    CD->util()->setFolderOpener(nullptr);
}

TEST_F(UploadWindowTest, EachExplanationPressOpensItsOwnModalDialog)
{
    AddCourseForm *form = AddCourseForm::instance();
    std::vector<QWidget *> seen;
    // The dialog runs modally inside the button's slot, so this retries every event-loop pass
    // until it is active. It then checks that the dialog has no parent and closes it.
    std::function<void()> closeIt = [&] {
        auto *dialog = qobject_cast<KXSCourseDescribeDialog *>(QApplication::activeModalWidget());
        if (!dialog) {
            QTimer::singleShot(0, closeIt);
            return;
        }
        EXPECT_EQ(dialog->parentWidget(), nullptr);
        seen.push_back(dialog);
        dialog->close();
    };
    // Each press must open a new dialog, adding one to what was seen, and leave no modal widget
    // behind.
    for (int press = 1; press <= 2; ++press) {
        QTimer::singleShot(0, closeIt);
        ASSERT_TRUE(QMetaObject::invokeMethod(form, "on_pushButton_kxs_describe_clicked"));
        ASSERT_EQ(seen.size(), size_t(press));
        EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    }
}

TEST_F(UploadWindowTest, ScreenshotWithRows)
{
    // Rows as long recordings fill them: every column's text shows whole at the window's own
    // size (the screenshot checks it), and again when the window is made larger.
    ordinary.shape = [](kx2::VideoData *item) {
        item->sourceSize = qint64(312.18 * 1024 * 1024);
        item->duration = 400;
    };
    open(false);
    pick(makeFiles(3));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    // The first job's row widget is its size label, which shows the size in megabytes to two
    // decimals.
    const auto *size = qobject_cast<QLabel *>(ordinary.added.at(0)->rowWidget.data());
    ASSERT_NE(size, nullptr);
    EXPECT_EQ(size->text(), QStringLiteral("312.18M"));
    kxtest::saveScreenshot(window.get(), QStringLiteral("upload_window_default_size"));
    // A larger window, so the columns are checked again after they have been laid out wider.
    window->resize(900, 560);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    kxtest::saveScreenshot(window.get(), QStringLiteral("upload_window"));
}

} // namespace
