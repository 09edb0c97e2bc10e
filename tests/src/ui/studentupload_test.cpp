// The per-student videos window over recording job managers, and the per-student list against
// the stand-in course service: the file-name rule, the options, the start and end of a run,
// closing, and the list's reload, delete and failures.
#include "uploadwindow_fixture.h"

#include "ui/others/studenthlsvideolistdialog.h"
#include "ui/others/uploadstudenthlsvideoform.h"

#include <QLabel>

namespace {

namespace cat = kx::proto::catalogue;

// Polls the event loop through QTest::qWaitFor until pred returns true or 20000 ms pass, and
// returns whether pred came true, so callers wrap it in ASSERT_TRUE or EXPECT_TRUE and fail
// instead of hanging on a reply that never comes.
template <class Pred>
bool waitUntil(Pred pred)
{
    return QTest::qWaitFor(pred, 20000);
}

// The exact text the window shows when a pick names a student already listed or queued;
// duplicatesShown compares against it, so a change to the window's wording must be copied here or
// every duplicate check fails.
const QString kDuplicateText =
    QStringLiteral("请勿重复上传，若需要替换文件，请先在差异化视\n频列表中删除对应文件后再重新上传。");

using uploadtest::FakeJobs;

// Adds the per-student window, the optional list dialog and the course file data to the
// upload-window base, plus helpers that make picked files and read back what the two job managers
// queued.
class StudentWindowTest : public uploadtest::UploadWindowTest {
protected:
    // Order matters: the list holds the window through setUploadWindow, and the window was built
    // over the base's ordinary and slicedJobs managers, so both go before the base tears down.
    void TearDown() override
    {
        list.reset();
        student.reset();
        UploadWindowTest::TearDown();
    }

    // Opens a new window as the list dialog does, for the course file "lesson1.mp4".
    UploadStudentHlsVideoForm *openStudent(bool sliced, int hlsId, const QList<int> &listed,
                                           StudentHlsVideoListDialog *listDialog = nullptr)
    {
        // Each call replaces the previous window (the unique_ptr deletes it), so one test can
        // reopen with other settings; the shared managers are not cleared here.
        student = std::make_unique<UploadStudentHlsVideoForm>(&ordinary, &slicedJobs);
        source.fileName = QStringLiteral("lesson1.mp4");
        source.hlsId = hlsId;
        // sliced chooses the course kind, and with it whether the window hands picks to slicedJobs
        // with the HLS id or to ordinary without one, as the tests below check.
        node = makeNode(sliced);
        // Mode -1 gives the per-student title; the title test shows that 0 and 1 give the two
        // encryption titles instead.
        student->setEncryptMode(-1);
        student->setVideoData(&source);
        student->setCourse(node, listDialog);
        student->setStudentIds(listed);
        student->setUploadData(0);
        // All setters run before initForm, so the form is built from the course, the file, the
        // listed numbers and the mode just set.
        student->initForm();
        student->show();
        return student.get();
    }

    // Creates a one-byte file with the given name in the files folder and returns its full path;
    // only the name matters to the window's file-name rule.
    QString named(const QString &name)
    {
        const QString p = QDir(files).filePath(name);
        QFile f(p);
        f.open(QIODevice::WriteOnly);
        f.write("x");
        return p;
    }

    // nextPick is cleared first, so the add button's picker hands over exactly these names, in
    // this order, and nothing left from an earlier pick.
    void pickStudent(const QStringList &names)
    {
        nextPick.clear();
        for (const QString &n : names)
            nextPick << named(n);
        studentButton("pushButton_addVideo")->click();
    }

    // findChild returns nullptr when no button has that object name, so a renamed button makes the
    // calling test crash rather than pass.
    QPushButton *studentButton(const char *name) const
    {
        return student->findChild<QPushButton *>(QString::fromLatin1(name));
    }
    QCheckBox *studentBox(const char *name) const { return student->findChild<QCheckBox *>(QString::fromLatin1(name)); }

    // Student numbers of the manager's items in queue order; this is how tests see which names a
    // pick accepted and where deleted ones came back.
    QList<int> queuedStudents(const FakeJobs &jobs) const
    {
        QList<int> numbers;
        for (kx2::VideoData *item : jobs.items)
            numbers << item->studentId;
        return numbers;
    }

    // shown keeps growing until a test clears it, so within one test the count rises (1, then 2)
    // with each refused pick.
    int duplicatesShown() const
    {
        int n = 0;
        for (const auto &p : shown)
            n += p.text == kDuplicateText ? 1 : 0;
        return n;
    }

    // Requests the service has received on the student-files path; tests take it before and after
    // an action to tell whether the list reloaded.
    size_t listRequests() const { return service.requestCount(cat::kPathKxsStudentFiles); }

    // The course file the window or list is opened for; openStudent and StudentListTest::SetUp
    // overwrite its name and HLS id.
    kx2::VideoData source;
    // Built by makeNode on each openStudent and passed to setCourse.
    kx2::CourseData *node = nullptr;
    std::unique_ptr<UploadStudentHlsVideoForm> student;
    std::unique_ptr<StudentHlsVideoListDialog> list;
};

TEST_F(StudentWindowTest, FileNameRuleAcceptsOneCopyPerListedOrQueuedStudent)
{
    // Each case opens a fresh window with student 17 listed and picks the names; accepted is the
    // expected queue order, duplicate whether the one notice appears. The rule from the cases: a
    // positive decimal number with no sign or space, an underscore, then the course file name
    // exactly, case included; "18_lesson1.mp4" gives student 18.
    const struct Case {
        const char *what;
        int hlsId;
        QStringList picks;
        QList<int> accepted;
        bool duplicate;
    } cases[] = {
        {"new student", 90, {"18_lesson1.mp4"}, {18}, false},
        {"listed student drops the whole selection", 90, {"18_lesson1.mp4", "17_lesson1.mp4"}, {}, true},
        {"one student twice in one selection", 90, {"18_lesson1.mp4", "19_lesson1.mp4", "18_lesson1.mp4"}, {}, true},
        {"names off the rule are skipped silently",
         90,
         {"lesson1.mp4", "_lesson1.mp4", "19_lesson2.mp4", "19_Lesson1.mp4", "abc_lesson1.mp4", "0_lesson1.mp4",
          "+5_lesson1.mp4", " 6_lesson1.mp4"},
         {},
         false},
        {"skipped names around an accepted one",
         90,
         {"abc_lesson1.mp4", "20_lesson1.mp4", "0_lesson1.mp4"},
         {20},
         false},
        {"a course file without HLS id accepts nothing", 0, {"18_lesson1.mp4", "19_lesson1.mp4"}, {}, false},
    };
    // The window is reopened per case so queued rows and the listed numbers start over.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        openStudent(true, c.hlsId, {17});
        // Cleared after opening, so only the pick's own messages and manager calls are counted.
        shown.clear();
        slicedJobs.calls.clear();
        pickStudent(c.picks);
        EXPECT_EQ(queuedStudents(slicedJobs), c.accepted);
        EXPECT_EQ(student->table()->rowCount(), c.accepted.size());
        // Any collision drops the whole selection and shows one notice, even with several
        // colliding names, while names off the rule are skipped without a message.
        EXPECT_EQ(duplicatesShown(), c.duplicate ? 1 : 0);
        EXPECT_EQ(shown.size(), c.duplicate ? 1u : 0u);
        if (c.accepted.isEmpty()) {
            // With a sliced course and nothing accepted, no add carrying HLS id 90 may reach the
            // sliced manager; the joined calls are printed on failure.
            EXPECT_FALSE(slicedJobs.calls.contains(QStringLiteral("add 1 hls 90")))
                << slicedJobs.calls.join(',').toStdString();
        } else {
            // The sliced manager hears the course file's HLS id.
            EXPECT_EQ(slicedJobs.calls.last(), QStringLiteral("add %1 hls 90").arg(c.accepted.size()));
            // The queued job carries the course file's HLS id as well as the add call.
            EXPECT_EQ(slicedJobs.items.first()->hlsId, 90);
        }
        // A sliced course never puts jobs on the ordinary manager.
        EXPECT_TRUE(ordinary.items.isEmpty());
    }
}

TEST_F(StudentWindowTest, StudentQueuedByAnEarlierPickIsRefusedAndPicksAppend)
{
    // Student 17 is listed, 18 is not, so the first pick is accepted and remembered as the last
    // picked file.
    openStudent(true, 90, {17});
    pickStudent({"18_lesson1.mp4"});
    EXPECT_EQ(kx2::DataMgr::instance()->lastPickedFile(), QDir(files).filePath(QStringLiteral("18_lesson1.mp4")));
    EXPECT_EQ(pickerTitles.last(), QStringLiteral("选择加密上传文件"));
    // 21 is new but 18 is already queued, so the whole selection is refused and 21 is not queued
    // either.
    pickStudent({"21_lesson1.mp4", "18_lesson1.mp4"});
    EXPECT_EQ(duplicatesShown(), 1);
    EXPECT_EQ(queuedStudents(slicedJobs), QList<int>({18}));
    // Both new: appended after 18 in pick order, giving three rows.
    pickStudent({"21_lesson1.mp4", "22_lesson1.mp4"});
    EXPECT_EQ(queuedStudents(slicedJobs), QList<int>({18, 21, 22}));
    EXPECT_EQ(student->table()->rowCount(), 3);

    // Deleting one job rebuilds the rows from the remaining ones; its student may come again.
    student->table()->slot_delete(student->table()->item(1, VideoTableWidget::ColOperate));
    EXPECT_EQ(queuedStudents(slicedJobs), QList<int>({18, 22}));
    EXPECT_EQ(student->table()->rowCount(), 2);
    // 21's job is gone, so it is accepted again and appended at the end.
    pickStudent({"21_lesson1.mp4"});
    EXPECT_EQ(queuedStudents(slicedJobs), QList<int>({18, 22, 21}));

    // New numbers from the list: a student listed since is refused.
    student->setStudentIds({30});
    pickStudent({"30_lesson1.mp4"});
    EXPECT_EQ(duplicatesShown(), 2);
}

TEST_F(StudentWindowTest, OrdinaryCourseHandsThePathsWithoutHlsId)
{
    // Ordinary course: the add call carries only the count, no HLS id, and the sliced manager gets
    // nothing.
    openStudent(false, 90, {});
    pickStudent({"5_lesson1.mp4"});
    EXPECT_EQ(ordinary.calls.last(), QStringLiteral("add 1"));
    EXPECT_TRUE(slicedJobs.items.isEmpty());
    EXPECT_EQ(student->table()->rowCount(), 1);
}

TEST_F(StudentWindowTest, TitleAndOptionBoxesFollowCourseHardwareAndSetting)
{
    // Each case sets the course kind, what probeHardware reports and the stored
    // check_hardware_state (nullptr removes the key); the hardware box's visibility depends on all
    // three, case by case, while the solution box is enabled only for ordinary courses.
    const struct Case {
        bool sliced, hardware;
        const char *checkState; // nullptr: absent
        bool hardwareShown, solutionEnabled;
    } cases[] = {
        {true, false, nullptr, true, false}, {false, false, nullptr, false, true}, {true, true, "1", true, false},
        {false, true, "1", false, true},     {true, true, "0", true, false},       {false, true, "0", true, true},
        {false, false, "0", false, true},    {true, false, "0", false, false},
    };
    bg::Settings *settings = CD->settings();
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "sliced " << c.sliced << " hardware " << c.hardware << " state "
                                        << (c.checkState ? c.checkState : "absent"));
        probeHardware(c.hardware);
        if (c.checkState)
            settings->setText("check_hardware_state", c.checkState);
        else
            settings->remove("check_hardware_state");
        openStudent(c.sliced, 90, {});
        bool found = false;
        // Opening writes "1" when the key is absent and keeps an existing value; found proves the
        // key exists afterwards in every case.
        EXPECT_EQ(settings->getText("check_hardware_state", &found), c.checkState ? c.checkState : "1");
        EXPECT_TRUE(found);
        EXPECT_EQ(studentBox("checkBox_open_hardware")->isVisibleTo(student.get()), c.hardwareShown);
        EXPECT_TRUE(studentBox("checkBox_solution")->isChecked());
        EXPECT_EQ(studentBox("checkBox_solution")->isEnabled(), c.solutionEnabled);
        // The server split box stays hidden and unchecked whatever the course or hardware.
        EXPECT_FALSE(studentBox("checkBox_open_server_split")->isVisibleTo(student.get()));
        EXPECT_FALSE(studentBox("checkBox_open_server_split")->isChecked());
        EXPECT_EQ(student->windowTitle(), QStringLiteral("上传差异化视频"));
        EXPECT_EQ(student->titleText(), QStringLiteral("上传差异化视频"));
        EXPECT_EQ(student->findChild<QLabel *>("label_origin_video_name")->text(), QStringLiteral("lesson1.mp4"));
        // The path label shows the base's output folder.
        EXPECT_EQ(student->findChild<QLabel *>("label_uploadPath")->text(), output);
    }
    // After the window is open, setEncryptMode alone changes the title text, and -1 brings back
    // the per-student title.
    for (auto [mode, title] : {std::pair{0, "添加视频(kx6方式加密)"}, std::pair{1, "添加视频(kx8方式加密)"},
                               std::pair{-1, "上传差异化视频"}}) {
        student->setEncryptMode(mode);
        EXPECT_EQ(student->titleText(), QString::fromUtf8(title));
    }
}

TEST_F(StudentWindowTest, StartLocksTheWindowAndTheTranscodeFlagGoesToTheOrdinaryManagerOnly)
{
    // The hint setting is switched on, so the start below proves this window starts even when a
    // hint is due.
    CD->settings()->setText("need_hint", "1");
    openStudent(false, 90, {});
    // Starting with no files only shows a message and calls no manager.
    studentButton("pushButton_upload")->click();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].text, QStringLiteral("请先添加需要上传的视频"));
    pickStudent({"5_lesson1.mp4"});
    // The box opens checked, so this click unchecks it; transcodeFlag turns false and the ordinary
    // start receives 0.
    studentBox("checkBox_solution")->click();
    EXPECT_FALSE(student->transcodeFlag());
    studentButton("pushButton_upload")->click();
    // No reminder: straight to the run.
    EXPECT_EQ(ordinary.calls.last(), QStringLiteral("start 0"));
    EXPECT_TRUE(student->isUploading());
    EXPECT_EQ(studentButton("pushButton_upload")->text(), QStringLiteral("加密上传中.."));
    // Every button that could change the jobs or the output folder is locked while the run lasts.
    for (const char *name : {"pushButton_open", "pushButton_upload", "pushButton_addVideo", "pushButton_changedPath"})
        EXPECT_FALSE(studentButton(name)->isEnabled()) << name;
    EXPECT_FALSE(studentBox("checkBox_solution")->isEnabled());

    // Deleting while uploading is refused.
    shown.clear();
    // Deleting row 0 mid-run is answered with a message and the job stays on the manager.
    student->table()->slot_delete(student->table()->item(0, VideoTableWidget::ColOperate));
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].text, QStringLiteral("当前在上传中,无法删除"));
    EXPECT_EQ(ordinary.items.size(), 1);

    // The ordinary manager ends the run as failed with empty text; the window returns to idle and
    // unlocks.
    ordinary.end(false, QString());
    EXPECT_FALSE(student->isUploading());
    EXPECT_EQ(studentButton("pushButton_upload")->text(), QStringLiteral("加密上传"));
    // A failed run shows its (empty) text and keeps its jobs.
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[1].text, QString());
    EXPECT_EQ(ordinary.items.size(), 1);

    // The sliced manager's run gets no transcode choice.
    openStudent(true, 90, {});
    pickStudent({"5_lesson1.mp4"});
    studentButton("pushButton_upload")->click();
    EXPECT_EQ(slicedJobs.calls.last(), QStringLiteral("start 1"));
    // A successful end shows its text and, unlike the failed end above, removes the jobs from the
    // manager.
    slicedJobs.end(true, QStringLiteral("上传完成"));
    EXPECT_EQ(shown.back().text, QStringLiteral("上传完成"));
    EXPECT_TRUE(slicedJobs.items.isEmpty());
    EXPECT_EQ(student->table()->rowCount(), 1); // the rows keep their last texts
}

TEST_F(StudentWindowTest, RefusedStartsReturnTheWindowToIdle)
{
    // refuse makes the manager decline the start; refusalText is what it reports. In the first
    // case the sliced manager accepts but ends at once with that text, which the window shows; the
    // declined ones show nothing checked here.
    const struct Case {
        bool sliced;
        bool refuse;
        const char *refusal;
    } cases[] = {
        {true, false, "转码工具缺失，请重新安装加密器！"}, // the sliced manager's at-once end
        {false, true, ""},                                 // another run holds the manager
        {true, true, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.refusal);
        // The manager matching the course kind, since only that one is asked to start.
        FakeJobs &jobs = c.sliced ? slicedJobs : ordinary;
        jobs.refuse = c.refuse;
        jobs.refusalText = QString::fromUtf8(c.refusal);
        openStudent(c.sliced, 90, {});
        pickStudent({"5_lesson1.mp4"});
        // Cleared after the pick, so only the start's messages are seen.
        shown.clear();
        studentButton("pushButton_upload")->click();
        EXPECT_FALSE(student->isUploading());
        EXPECT_TRUE(studentButton("pushButton_addVideo")->isEnabled());
        EXPECT_EQ(studentButton("pushButton_upload")->text(), QStringLiteral("加密上传"));
        // A non-empty refusal must reach the user as exactly one message.
        if (*c.refusal) {
            ASSERT_EQ(shown.size(), 1u);
            EXPECT_EQ(shown[0].text, QString::fromUtf8(c.refusal));
        }
        // Reset so the next case and teardown see a manager that starts normally.
        jobs.refuse = false;
        jobs.refusalText.clear();
    }
}

TEST_F(StudentWindowTest, EndOfAnotherWindowsRunIsIgnored)
{
    // A list dialog is created and linked, so a reload triggered by this window would show up as a
    // new student-files request.
    list = std::make_unique<StudentHlsVideoListDialog>();
    openStudent(true, kHlsId, {}, list.get());
    list->setUploadWindow(student.get());
    pickStudent({"5_lesson1.mp4"});
    // Snapshots before the foreign ends, so any reaction shows as a change in calls, messages or
    // requests.
    const size_t before = listRequests();
    const QStringList ordinaryCalls = ordinary.calls, slicedCalls = slicedJobs.calls;
    shown.clear();
    // The add-videos window's run ends on both managers: nothing here reacts.
    ordinary.end(true, QStringLiteral("别的窗口"));
    slicedJobs.end(false, QStringLiteral("别的窗口"));
    EXPECT_TRUE(shown.empty());
    EXPECT_EQ(ordinary.calls, ordinaryCalls);
    EXPECT_EQ(slicedJobs.calls, slicedCalls);
    // The queued job survives the foreign ends.
    EXPECT_EQ(slicedJobs.items.size(), 1);
    EXPECT_EQ(listRequests(), before);

    // Its own run's end: the message, the jobs deleted, the list reloaded.
    studentButton("pushButton_upload")->click();
    ASSERT_TRUE(student->isUploading());
    slicedJobs.end(true, QStringLiteral("完成"));
    EXPECT_FALSE(student->isUploading());
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].text, QStringLiteral("完成"));
    EXPECT_TRUE(slicedJobs.items.isEmpty());
    // The reload is asynchronous, so the test waits for exactly one more request.
    EXPECT_TRUE(waitUntil([&] { return listRequests() == before + 1; }));
}

TEST_F(StudentWindowTest, ClosingIdleTouchesNoManagerAndUploadingAsksFirst)
{
    openStudent(true, 90, {});
    pickStudent({"5_lesson1.mp4"});
    const QStringList ordinaryCalls = ordinary.calls, slicedCalls = slicedJobs.calls;
    shown.clear();
    // Idle: close succeeds at once with no question and no manager call.
    EXPECT_TRUE(student->close());
    EXPECT_EQ(ordinary.calls, ordinaryCalls);
    EXPECT_EQ(slicedJobs.calls, slicedCalls);
    EXPECT_TRUE(shown.empty());

    student->show();
    studentButton("pushButton_upload")->click();
    ASSERT_TRUE(student->isUploading());
    // answers queues the index of the button the next message box returns; 1 is the second of the
    // two buttons checked below.
    answers.push_back(1); // "取消"
    // Refused: the window stays open and the run continues.
    EXPECT_FALSE(student->close());
    EXPECT_TRUE(student->isVisible());
    EXPECT_TRUE(student->isUploading());
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].text, QStringLiteral("是否终止上传并退出?"));
    EXPECT_EQ(shown[0].buttons, QStringList({QStringLiteral("确定"), QStringLiteral("取消")}));
    // 0 picks the first button, so close proceeds and the manager is told to stop.
    answers.push_back(0);
    EXPECT_TRUE(student->close());
    EXPECT_EQ(slicedJobs.calls.last(), QStringLiteral("stop"));
    EXPECT_FALSE(student->isUploading());
    EXPECT_EQ(slicedJobs.items.size(), 1); // the jobs stay
}

// The per-student window's stop question closes when the run ends while it is open; the end's
// message follows it and nothing is stopped.
TEST_F(StudentWindowTest, RunEndingWhileTheStopQuestionIsOpenClosesTheQuestion)
{
    openStudent(true, 90, {});
    pickStudent({"5_lesson1.mp4"});
    studentButton("pushButton_upload")->click();
    ASSERT_TRUE(student->isUploading());
    // The helper asks to close and ends the sliced run with "完成" while the stop question is up;
    // the flags report which messages appeared and how they stacked.
    const StopQuestionOutcome out = closeWhileRunEnds(student.get(), slicedJobs, QStringLiteral("完成"));
    EXPECT_TRUE(out.questionShown);
    EXPECT_TRUE(out.endShown);
    EXPECT_FALSE(out.questionUnderEnd) << "the end's message stacked over the stop question";
    EXPECT_FALSE(out.questionOutlivedEnd) << "the stop question stayed after the run ended";
    EXPECT_FALSE(out.closed);
    EXPECT_TRUE(student->isVisible());
    EXPECT_FALSE(student->isUploading());
    // The run had already ended, so no stop reaches the manager.
    EXPECT_FALSE(slicedJobs.calls.contains(QStringLiteral("stop")));
    // Now idle, closing needs no question.
    EXPECT_TRUE(student->close());
}

TEST_F(StudentWindowTest, OutputFolderGoneAndChangedFolder)
{
    openStudent(true, 90, {});
    pickStudent({"5_lesson1.mp4"});
    // The output folder is removed after the pick, so the start must check it still exists.
    ASSERT_TRUE(QDir(output).removeRecursively());
    shown.clear();
    studentButton("pushButton_upload")->click();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].text, QStringLiteral("加密文件位置已失效，请重新设置"));
    EXPECT_FALSE(student->isUploading());
    // The open button on the missing folder also answers with one message.
    studentButton("pushButton_open")->click();
    EXPECT_EQ(shown.size(), 2u);

    const QString other = QDir(QString::fromStdString(root_)).filePath(QStringLiteral("其他输出"));
    QDir().mkpath(other);
    QString startSeen;
    // Replaces the folder dialog: checks its title, records the start folder and returns other.
    UploadVideoForm::setFolderPicker([&](QWidget *, const QString &title, const QString &start) {
        EXPECT_EQ(title, QStringLiteral("确定"));
        startSeen = start;
        return other;
    });
    studentButton("pushButton_changedPath")->click();
    // The picker starts in the current output folder.
    EXPECT_EQ(startSeen, output);
    EXPECT_EQ(student->findChild<QLabel *>("label_uploadPath")->text(), other);
    // The new folder is stored in DataMgr as well as shown.
    EXPECT_EQ(kx2::DataMgr::instance()->storagePath(), other);
}

// ---------------------------------------------------------------------------------------------
// The per-student list against the stand-in course service

class StudentListTest : public StudentWindowTest {
protected:
    // Builds the window and list directly instead of through openStudent; linking them lets list
    // replies set the window's student numbers, which tests read through studentIds.
    void SetUp() override
    {
        StudentWindowTest::SetUp();
        // When the base setup failed fatally, nothing here is built.
        if (HasFatalFailure())
            return;
        source.fileName = QStringLiteral("lesson1.mp4");
        source.hlsId = kHlsId;
        student = std::make_unique<UploadStudentHlsVideoForm>(&ordinary, &slicedJobs);
        list = std::make_unique<StudentHlsVideoListDialog>();
        list->setUploadWindow(student.get());
    }

    // Names in the ColName column, in row order.
    QStringList rowNames() const
    {
        QStringList names;
        for (int r = 0; r < list->table()->rowCount(); ++r)
            names << list->table()->item(r, VideoTableWidget::ColName)->text();
        return names;
    }

    // Opens the list for the course file and waits for its rows.
    void openList(int rows)
    {
        // setVideo sends the request; waiting on both a request and the row count avoids reading a
        // table still empty from before the reply.
        list->setVideo(makeNode(true), &source);
        ASSERT_TRUE(waitUntil([&] { return listRequests() >= 1 && list->table()->rowCount() == rows; }));
    }

    // Waits until a list reply replaced the rows that showed first (each reply makes new items,
    // and the old ones are only released later, so their addresses are not reused meanwhile).
    bool newRowsAfter(kx2::VideoData *first)
    {
        // Also true when the table empties, since then the first row it started with is gone as
        // well.
        return waitUntil([&] { return list->table()->rowCount() == 0 || list->table()->fileAt(0) != first; });
    }
};

TEST_F(StudentListTest, CopiesListByStudentNumberWithTheKxsTypeAndReachTheWindow)
{
    // Two copies for 12 and one for another HLS id: the list should show two rows, 7 and 12.
    catalogue->addStudentCopy(kHlsId, 12, "学员乙");
    catalogue->addStudentCopy(kHlsId, 7, "学员甲");
    catalogue->addStudentCopy(kHlsId, 12, "学员丙"); // the later element for 12 wins
    catalogue->addStudentCopy(kHlsId + 1, 3, "别的文件");
    openList(2);
    // Rows are ordered by student number and named number, dash, course file name.
    EXPECT_EQ(rowNames(), QStringList({"7-lesson1.mp4", "12-lesson1.mp4"}));
    for (int r = 0; r < 2; ++r)
        EXPECT_EQ(list->table()->item(r, VideoTableWidget::ColType)->text(), QStringLiteral("kxs"));
    EXPECT_EQ(list->table()->item(1, VideoTableWidget::ColStudent)->text(), QStringLiteral("学员丙"));
    // The request names the course file's HLS id.
    EXPECT_EQ(lastBody(cat::kPathKxsStudentFiles)[cat::kFileHlsId].asInt(), kHlsId);
    // The reply's numbers reach the linked window.
    EXPECT_EQ(student->studentIds(), QList<int>({7, 12}));
    EXPECT_EQ(list->windowTitle(), QStringLiteral("差异化视频列表"));
    // The list's size is fixed at 1000 by 490 pixels, not scaled.
    EXPECT_EQ(list->size(), QSize(1000, 490));
    EXPECT_EQ(list->findChild<QLabel *>("label_origin_video_name")->text(), QStringLiteral("lesson1.mp4"));

    // "添加视频" opens the window for the file with the listed students.
    list->findChild<QPushButton *>("pushButton_add_student_video")->click();
    EXPECT_TRUE(student->isVisible());
    EXPECT_EQ(student->listDialog(), list.get());
    EXPECT_EQ(student->studentIds(), QList<int>({7, 12}));
    EXPECT_EQ(student->titleText(), QStringLiteral("上传差异化视频"));
    // 7 is listed, so its pick is refused; 8 is new and queued.
    pickStudent({"7_lesson1.mp4"});
    EXPECT_EQ(duplicatesShown(), 1);
    pickStudent({"8_lesson1.mp4"});
    EXPECT_EQ(queuedStudents(slicedJobs), QList<int>({8}));
    student->hide();
}

TEST_F(StudentListTest, RepliesWithoutAListEmptyTheTableAndTheStudentNumbers)
{
    catalogue->addStudentCopy(kHlsId, 7, "学员甲");
    openList(1);
    ASSERT_EQ(student->studentIds(), QList<int>({7}));

    // Text that is not JSON.
    list->slot_fileCallBack(QStringLiteral("<html>502</html>"), QString());
    EXPECT_EQ(list->table()->rowCount(), 0);
    EXPECT_TRUE(student->studentIds().isEmpty());

    // A normal reload brings the one copy back, and its number with it.
    list->slot_updateVideo();
    ASSERT_TRUE(waitUntil([&] { return list->table()->rowCount() == 1; }));
    EXPECT_EQ(student->studentIds(), QList<int>({7}));

    // A reply without "list".
    service.queueReply(cat::kPathKxsStudentFiles, kxtest::ServiceReply::plain(Json::Value(Json::objectValue)));
    list->slot_updateVideo();
    ASSERT_TRUE(waitUntil([&] { return list->table()->rowCount() == 0; }));
    EXPECT_TRUE(student->studentIds().isEmpty());
    EXPECT_TRUE(shown.empty());
}

TEST_F(StudentListTest, DeleteGoesWithoutQuestionAndReloadsWhateverTheAnswer)
{
    catalogue->addStudentCopy(kHlsId, 7, "学员甲");
    catalogue->addStudentCopy(kHlsId, 12, "学员乙");
    openList(2);
    // The first row's record id, which the delete request must carry.
    const int copyId = list->table()->fileAt(0)->recordId;

    // Refused by the service: no message, the list reloads and still shows the copy.
    service.queueReply(cat::kPathKxsDeleteStudentFile, kxtest::ServiceReply::error(-3, "删除失败"));
    size_t before = listRequests();
    kx2::VideoData *first = list->table()->fileAt(0);
    // No answer is queued, so the delete goes out without a question.
    list->table()->slot_delete(list->table()->item(0, VideoTableWidget::ColOperate));
    ASSERT_TRUE(waitUntil([&] { return listRequests() == before + 1; }));
    EXPECT_EQ(lastBody(cat::kPathKxsDeleteStudentFile)[cat::kKxsStudentRelateId].asInt(), copyId);
    // Waits for the reload's new items, so the row count is read from the reply and not from the
    // old rows.
    ASSERT_TRUE(newRowsAfter(first));
    EXPECT_EQ(list->table()->rowCount(), 2);
    EXPECT_TRUE(shown.empty());

    // Accepted: the reload no longer lists it.
    before = listRequests();
    // No error is queued this time, and the reload lists only 12.
    list->table()->slot_delete(list->table()->item(0, VideoTableWidget::ColOperate));
    ASSERT_TRUE(waitUntil([&] { return listRequests() == before + 1 && list->table()->rowCount() == 1; }));
    EXPECT_EQ(rowNames(), QStringList({"12-lesson1.mp4"}));
    // The window's numbers follow the reload.
    EXPECT_EQ(student->studentIds(), QList<int>({12}));
    EXPECT_TRUE(shown.empty());
}

TEST_F(StudentListTest, FailedReloadKeepsTheRowsAndShowsTheError)
{
    catalogue->addStudentCopy(kHlsId, 7, "学员甲");
    openList(1);
    // The row's item is kept to prove a failed reload leaves the very same items.
    kx2::VideoData *row = list->table()->fileAt(0);
    service.queueReply(cat::kPathKxsStudentFiles, kxtest::ServiceReply::error(-5, "服务繁忙"));
    list->slot_updateVideo();
    // The error is reported through a message, so the test waits for it.
    ASSERT_TRUE(waitUntil([&] { return !shown.empty(); }));
    EXPECT_EQ(shown.back().title, QStringLiteral("提示"));
    EXPECT_FALSE(shown.back().text.isEmpty());
    EXPECT_EQ(list->table()->rowCount(), 1);
    // Same pointer: the rows were not rebuilt.
    EXPECT_EQ(list->table()->fileAt(0), row);
    EXPECT_EQ(student->studentIds(), QList<int>({7}));
}

TEST_F(StudentListTest, Screenshot)
{
    catalogue->addStudentCopy(kHlsId, 7, "学员甲");
    catalogue->addStudentCopy(kHlsId, 12, "学员乙");
    // Shown before the request, so the rows are laid out on a visible table.
    list->show();
    openList(2);
    // Lets pending paint events run before the capture.
    QTest::qWait(0);
    {
        kxtest::Shot shot(list.get(), QStringLiteral("student_list"));
        kxtest::expectTitleBar(shot, list.get(), QColor("#399BFF"));
        kxtest::expectDrawn(shot, list->findChild<QLabel *>("label_origin_video_name"), 0.02);
        VideoTableWidget *table = list->table();
        ASSERT_EQ(table->rowCount(), 2);
        for (int r = 0; r < table->rowCount(); ++r)
            kxtest::expectDrawn(shot, shot.area(table->viewport(), table->visualItemRect(table->item(r, 0))),
                                QStringLiteral("row %1").arg(r), 0.02);
    }
    // The add button opens the window for the file; two new students give two rows to capture.
    list->findChild<QPushButton *>("pushButton_add_student_video")->click();
    pickStudent({"8_lesson1.mp4", "9_lesson1.mp4"});
    QTest::qWait(0);
    {
        kxtest::Shot shot(student.get(), QStringLiteral("student_upload_window"));
        kxtest::expectTitleBar(shot, student.get(), QColor("#399BFF"));
        VideoTableWidget *table = student->table();
        ASSERT_EQ(table->rowCount(), 2);
        for (int r = 0; r < table->rowCount(); ++r)
            kxtest::expectDrawn(shot, shot.area(table->viewport(), table->visualItemRect(table->item(r, 0))),
                                QStringLiteral("row %1").arg(r), 0.02);
    }
    student->hide();
}

} // namespace
