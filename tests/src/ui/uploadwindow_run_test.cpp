// The add-videos window with the real ordinary-course manager: a clip made by ffmpeg goes
// through transcode, encryption and the flow upload against the stand-in course service, key
// service and flow server; the window's rows follow the states, the success box appears and
// the page that opened the window reloads.
#include "job_fixture.h"
#include "keptnode.h"
#include "ui_test_support.h"

#include "ui/others/uploadvideoform.h"
#include "ui/others/videotableform.h"
#include "ui/others/videotablewidget.h"

#include "data/coursetree.h"
#include "data/datamgr.h"
#include "wire/cataloguenames.h"
#include "uploadVideo/addvideomgr.h"

#include "bridge/bridge.h"

#include <QLabel>
#include <QPushButton>

#include <memory>

namespace {

class UploadWindowRunTest : public jobtest::JobTest {
protected:
    // The GUI application has to exist before the base set-up and before any widget the test
    // builds.
    void SetUp() override
    {
        kxtest::ensureGuiApplication();
        JobTest::SetUp();
    }
    void TearDown() override
    {
        // The manager outlives each test, so it is stopped and given up to 30 s to go idle.
        // Otherwise a run that a failed test left going would still be working when the next test
        // starts.
        AddVideoMgr::instance()->stop();
        EXPECT_TRUE(AddVideoMgr::instance()->waitIdle(30000));
        // The picker is static, so it is cleared here; otherwise a later window would still get
        // this test's clip.
        UploadVideoForm::setFilePicker(nullptr);
        // The window goes first because setCourse handed it the page; destroying it before the
        // page keeps it from ever pointing at a deleted page.
        window.reset();
        page.reset();
        JobTest::TearDown();
    }

    // A cell is either a QLabel itself or a widget holding one, in which case the first QLabel
    // found under it is read. A row with no cell widget gives an empty string.
    static QString cellText(QTableWidget *table, int row, int column)
    {
        QWidget *cell = table->cellWidget(row, column);
        if (auto *label = qobject_cast<QLabel *>(cell))
            return label->text();
        auto *label = cell ? cell->findChild<QLabel *>() : nullptr;
        return label ? label->text() : QString();
    }

    std::unique_ptr<UploadVideoForm> window;
    std::unique_ptr<VideoTableForm> page;
};

TEST_F(UploadWindowRunTest, AClipGoesUpAndThePageReloads)
{
    // With "need_hint" at "0", the upload button starts the run at once instead of opening the
    // reminder dialog.
    CD->settings()->setText("need_hint", "0");
    auto *node = new kx2::CourseData;
    node->kind = 8;
    node->id = kJobCourseId;
    node->uuid = QString::fromUtf8(kJobCourseUuid);
    node->name = QStringLiteral("加密课程");
    node->courseType = 1;
    node->setCourseId(kJobCourseId);
    // The node is kept to the end of the process, since a reply to the page may still reach it
    // after the test.
    kxtest::keptNode(node);
    page = std::make_unique<VideoTableForm>(node, 8);
    // This window is built without the recording managers, so it runs through the real one;
    // AddVideoMgr's list is checked once the run is over.
    window = std::make_unique<UploadVideoForm>();

    // The same order of calls as the course page uses, and as the fixture's open() follows: mode,
    // free count, course, show, data, init.
    window->setEncryptMode(0);
    window->setFreeCount(10);
    window->setCourse(node, page.get());
    window->show();
    window->setUploadData(0, node->name);
    window->initForm();

    const QString clip = QString::fromStdString(copyOf(videoClip(), "第一课.mp4"));
    UploadVideoForm::setFilePicker(
        [clip](QWidget *, const QString &, const QString &, const QString &) { return QStringList{clip}; });
    window->findChild<QPushButton *>(QStringLiteral("pushButton_addVideo"))->click();
    VideoTableWidget *table = window->table();
    ASSERT_EQ(table->rowCount(), 1);
    EXPECT_EQ(table->item(0, VideoTableWidget::ColName)->text(), QStringLiteral("第一课.mp4"));
    // The upload column's text before the run, so that a change can be seen once it has ended.
    const QString before = cellText(table, 0, VideoTableWidget::ColUpload);

    // Reloads are counted from here, so the one reload the run's end causes can be told apart.
    const size_t reloads = service.requestCount(kx::proto::catalogue::kPathQueryCourseFiles);
    const size_t promptsBefore = prompts().size();
    window->findChild<QPushButton *>(QStringLiteral("pushButton_upload"))->click();
    ASSERT_TRUE(window->isUploading());
    // Transcoding, encryption and the flow upload all happen while this pumps events, for up to
    // 120 s.
    ASSERT_TRUE(pumpUntil([&] { return !window->isUploading(); }, 120000));

    // The success box, then the page's reload; the row shows the file's end states.
    const auto shown = prompts();
    // Exactly one new prompt, the success box; no warning or error came first.
    ASSERT_EQ(shown.size(), promptsBefore + 1);
    EXPECT_EQ(shown.back().title, QStringLiteral("提示"));
    EXPECT_FALSE(shown.back().text.isEmpty());
    EXPECT_TRUE(
        pumpUntil([&] { return service.requestCount(kx::proto::catalogue::kPathQueryCourseFiles) == reloads + 1; }));
    ASSERT_EQ(table->rowCount(), 1);
    EXPECT_NE(cellText(table, 0, VideoTableWidget::ColUpload), before);
    // After a success the row stays, but it reaches no job: the manager's list is emptied and the
    // row holds null.
    EXPECT_EQ(table->fileAt(0), nullptr);
    EXPECT_TRUE(AddVideoMgr::instance()->fileList().isEmpty());
    // The button is back to its idle label, so another batch can be started.
    EXPECT_EQ(window->findChild<QPushButton *>(QStringLiteral("pushButton_upload"))->text(),
              QStringLiteral("加密上传"));
}

} // namespace
