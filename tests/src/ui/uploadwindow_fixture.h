// The add-videos window over recording job managers, against the stand-in course service (the
// caller page reloads from it): prompts answered from a queue and recorded, files and folders
// "picked" by the test, and the probed hardware encoder chosen by a stand-in probe program.
#pragma once

#include "cataloguefixture.h"
#include "keptnode.h"
#include "ui_test_support.h"

#include "ui/others/reminderwidget.h"
#include "ui/others/uploadjobmanager.h"
#include "ui/others/uploadvideoform.h"
#include "ui/others/videotableform.h"
#include "ui/others/videotablewidget.h"

#include "data/accountinfo.h"
#include "data/coursetree.h"
#include "data/datamgr.h"
#include "data/prompt.h"
#include "data/videodata.h"
#include "wire/cataloguenames.h"

#include "bridge/bridge.h"
#include "bridge/settinghelpers.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QApplication>
#include <QFileInfo>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QWindow>

#include <deque>
#include <functional>
#include <memory>

namespace uploadtest {

// Records the window's calls; items are real media items, owned here as a manager owns them.
class FakeJobs : public UploadJobManager {
public:
    ~FakeJobs() override { qDeleteAll(items); }
    void addFiles(const QStringList &paths) override
    {
        calls << QStringLiteral("add %1").arg(paths.size());
        added.clear();
        for (const QString &p : paths) {
            auto *item = new kx2::VideoData;
            item->fileName = QFileInfo(p).fileName();
            item->setInputPath(p);
            if (shape)
                shape(item);
            items.append(item);
            added.append(item);
        }
    }
    // As the sliced-course manager does: each job carries the HLS id and the number in front
    // of its name's first "_".
    void addStudentFiles(const QStringList &paths, int hlsId) override
    {
        addFiles(paths);
        calls.last() = QStringLiteral("add %1 hls %2").arg(paths.size()).arg(hlsId);
        for (kx2::VideoData *item : added) {
            item->hlsId = hlsId;
            item->studentId = item->fileName.section(QLatin1Char('_'), 0, 0).toInt();
        }
    }
    QList<kx2::VideoData *> addedFiles() const override { return added; }
    QList<kx2::VideoData *> fileList() const override { return items; }
    void removeFile(kx2::VideoData *item) override
    {
        calls << QStringLiteral("remove %1").arg(item->fileName);
        items.removeOne(item);
        added.removeOne(item);
        delete item;
    }
    void clearFiles() override
    {
        calls << QStringLiteral("clear");
        qDeleteAll(items);
        items.clear();
        added.clear();
    }
    bool start(bool transcode) override
    {
        calls << QStringLiteral("start %1").arg(transcode ? 1 : 0);
        // A manager that turns a run down at its start (no converter) says so at once.
        if (!refusalText.isEmpty())
            emit finished(false, refusalText, false, {});
        return !refuse;
    }
    void stop() override { calls << QStringLiteral("stop"); }
    void end(bool ok, const QString &msg, bool transcodeError = false, const QStringList &failed = {})
    {
        emit finished(ok, msg, transcodeError, failed);
    }

    QStringList calls;
    QList<kx2::VideoData *> items, added;
    // Gives each new job what a probe of a real file would (size, duration).
    std::function<void(kx2::VideoData *)> shape;
    bool refuse = false;
    QString refusalText;
};

class UploadWindowTest : public kxtest::CatalogueTest {
protected:
    static constexpr int kWaitMs = 20000;

    void SetUp() override
    {
        kxtest::ensureGuiApplication();
        CatalogueTest::SetUp();
        if (HasFatalFailure())
            return;
        // Prompts answered from a queue (the first button when it is empty) and recorded.
        promptScript.install();
        files = QDir(QString::fromStdString(root_)).filePath(QStringLiteral("picked"));
        QDir().mkpath(files);
        output = QDir(QString::fromStdString(root_)).filePath(QStringLiteral("out"));
        QDir().mkpath(output);
        ASSERT_TRUE(kx2::DataMgr::instance()->setStoragePath(output));
        UploadVideoForm::setFilePicker([this](QWidget *, const QString &title, const QString &, const QString &) {
            pickerTitles << title;
            return nextPick;
        });
    }

    void TearDown() override
    {
        UploadVideoForm::setFilePicker(nullptr);
        UploadVideoForm::setFolderPicker(nullptr);
        window.reset();
        page.reset();
        CatalogueTest::TearDown();
    }

    // The probe's answer decides the hardware label that a new window reads.
    void probeHardware(bool found)
    {
        kx2::DataMgr *data = kx2::DataMgr::instance();
        ASSERT_TRUE(QTest::qWaitFor([data] { return !data->probeRunning(); }, kWaitMs));
        const QString script = QDir(QString::fromStdString(root_)).filePath(QStringLiteral("probe.sh"));
        QFile f(script);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(found ? "#!/bin/sh\nprintf 'h264_nvenc|null'\n" : "#!/bin/sh\nprintf 'null|null'\n");
        f.close();
        f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        ASSERT_TRUE(data->startProbe(script));
        ASSERT_TRUE(QTest::qWaitFor([data] { return !data->probeRunning(); }, kWaitMs));
        ASSERT_EQ(data->hardwareEncoderLabel().contains(QStringLiteral("默认")), !found);
    }

    void allowMultiSlice(bool allowed)
    {
        Json::Value reply(Json::objectValue);
        Json::Value quotas(Json::arrayValue);
        if (allowed) {
            Json::Value q(Json::objectValue);
            q["type"] = 20000;
            q["total"] = 4;
            quotas.append(q);
        }
        reply["quotas"] = quotas;
        account()->parseLoginReply(Json::writeString(Json::StreamWriterBuilder(), reply));
        ASSERT_EQ(account()->multiSplitAvailable(), allowed);
    }

    void setProxies(const char *upProxy)
    {
        Json::Value root(Json::objectValue);
        root["config"]["up_proxy"] = upProxy;
        account()->parseConfig(root);
    }

    AccountInfo *account() const { return kx2::DataMgr::instance()->account(); }

    kx2::CourseData *makeNode(bool sliced)
    {
        auto *n = new kx2::CourseData;
        n->kind = 8;
        n->id = sliced ? kSlicedCourseId : kCourseId;
        n->uuid = QString::fromUtf8(sliced ? "sliced-1" : "course-1");
        n->name = QString::fromUtf8(sliced ? "切片课程" : "普通课程");
        n->courseType = sliced ? 3 : 1;
        // Kept to the end of the process (a page's reply may still reach it).
        return kxtest::keptNode(n);
    }

    // Opens a new window as the course page does (mode, free count, node, show, data, init).
    UploadVideoForm *open(bool sliced, int freeCount = 10)
    {
        window = std::make_unique<UploadVideoForm>(&ordinary, &slicedJobs);
        kx2::CourseData *n = makeNode(sliced);
        page = std::make_unique<VideoTableForm>(n, 8);
        window->setEncryptMode(sliced ? -1 : 0);
        window->setFreeCount(freeCount);
        window->setCourse(n, page.get());
        window->show();
        window->setUploadData(0, n->name);
        window->initForm();
        return window.get();
    }

    FakeJobs &jobs(bool sliced) { return sliced ? slicedJobs : ordinary; }

    // n new files; numbering goes on from the last call, since the window refuses a file that
    // is already in its list.
    QStringList makeFiles(int n)
    {
        QStringList paths;
        for (int i = 0; i < n; ++i) {
            const QString p = QDir(files).filePath(QStringLiteral("视频%1.mp4").arg(++madeFiles_));
            QFile f(p);
            f.open(QIODevice::WriteOnly);
            f.write("x");
            paths << p;
        }
        return paths;
    }

    void pick(const QStringList &paths)
    {
        nextPick = paths;
        button("pushButton_addVideo")->click();
    }

    QPushButton *button(const char *name) const { return window->findChild<QPushButton *>(QString::fromLatin1(name)); }
    QCheckBox *box(const char *name) const { return window->findChild<QCheckBox *>(QString::fromLatin1(name)); }
    QComboBox *combo() const { return window->findChild<QComboBox *>(QStringLiteral("comboBox")); }

    // File-list requests of the caller page, for either course type.
    size_t reloads() const
    {
        return service.requestCount(kx::proto::catalogue::kPathQueryCourseFiles)
               + service.requestCount(kx::proto::catalogue::kPathKxsCourseFiles);
    }

    // Ends the window's run and waits for the page's reload it causes, so that no reload is
    // still on its way when a later step counts them.
    void endRun(FakeJobs &jobs, bool ok, const QString &msg = QString())
    {
        const size_t before = reloads();
        jobs.end(ok, msg);
        EXPECT_TRUE(QTest::qWaitFor([&] { return reloads() == before + 1; }, kWaitMs));
    }

    bool promptShown(const QString &text) const
    {
        for (const auto &p : shown) {
            if (p.text == text)
                return true;
        }
        return false;
    }

    // A message box on screen with this text, or null.
    static QMessageBox *visibleBox(const QString &text)
    {
        for (QWidget *w : QApplication::topLevelWidgets()) {
            auto *box = qobject_cast<QMessageBox *>(w);
            if (box && box->isVisible() && box->text() == text)
                return box;
        }
        return nullptr;
    }

    // What the screen showed when a run ended while its stop question was open.
    struct StopQuestionOutcome {
        bool questionShown = false;
        bool endShown = false;
        bool questionUnderEnd = false;    // the end's message stacked over the open question
        bool questionOutlivedEnd = false; // the question still open once the end's message closed
        bool closed = false;              // the window's close() was accepted
    };

    // Presses × on an uploading window, with the real message boxes, and ends its run while
    // the question "是否终止上传并退出?" is open: the end arrives within the question's own event
    // loop, as the queued end of a worker does. Every box met is closed (the end's with its
    // button, a question left over with "取消"), so that a fault cannot hang the test.
    StopQuestionOutcome closeWhileRunEnds(QWidget *uploading, FakeJobs &run, const QString &endText)
    {
        const QString question = QStringLiteral("是否终止上传并退出?");
        StopQuestionOutcome out;
        kxtest::PromptScript::uninstall();
        QTimer trigger, poll;
        QObject::connect(&trigger, &QTimer::timeout, [&] {
            if (!visibleBox(question))
                return;
            trigger.stop();
            out.questionShown = true;
            run.end(true, endText);
        });
        QObject::connect(&poll, &QTimer::timeout, [&] {
            if (QMessageBox *end = visibleBox(endText)) {
                out.endShown = true;
                out.questionUnderEnd = out.questionUnderEnd || visibleBox(question) != nullptr;
                end->done(0);
            } else if (out.endShown) {
                if (QMessageBox *left = visibleBox(question)) {
                    out.questionOutlivedEnd = true;
                    left->done(1);
                }
            }
        });
        trigger.start(10);
        poll.start(10);
        out.closed = uploading->close();
        trigger.stop();
        poll.stop();
        promptScript.install();
        return out;
    }

    // What the screen showed when the stop question was declined and the run ended later.
    struct DeclinedStopOutcome {
        bool questionShown = false;
        bool declined = false; // "取消" clicked while the question was up, and it closed
        bool closed = false;   // the window went away
        bool endShown = false;
        QString endNotOnTop = QStringLiteral("never shown"); // kxtest::notOnTop of the end's window
        QString windowNotOnTop; // the same of the uploading window meanwhile (it must not be)
    };

    // Presses the title bar's × of an uploading window and clicks "取消" in the real question
    // box, both as a user does; then `endRun` ends the run, and the end's window (found by
    // `endWindow`: its message box or the failure list) is checked to be on top while it is up,
    // shot as the screen shows it (`shot`, under a window manager) and closed by `dismiss`.
    DeclinedStopOutcome declineStopThenEnd(QWidget *uploading, const std::function<void()> &endRun,
                                           const std::function<QWidget *()> &endWindow,
                                           const std::function<void(QWidget *)> &dismiss, const QString &shot)
    {
        const QString question = QStringLiteral("是否终止上传并退出?");
        DeclinedStopOutcome out;
        auto *closeButton = uploading->findChild<QWidget *>(QStringLiteral("toolButton_close"));
        if (!closeButton || !QTest::qWaitForWindowExposed(uploading)) {
            ADD_FAILURE() << "the window's × is not on screen";
            return out;
        }
        kxtest::PromptScript::uninstall();
        QElapsedTimer clicked;
        QTimer answer;
        QObject::connect(&answer, &QTimer::timeout, [&] {
            QMessageBox *box = visibleBox(question);
            if (!box || !box->windowHandle() || !box->windowHandle()->isExposed())
                return;
            out.questionShown = true;
            if (clicked.isValid()) {
                if (clicked.elapsed() > kWaitMs)
                    box->done(1); // a click gone astray must not hang the test
                return;
            }
            for (QAbstractButton *b : box->buttons()) {
                if (b->text() == QStringLiteral("取消")) {
                    clicked.start();
                    kxtest::userClick(b);
                }
            }
        });
        answer.start(20);
        kxtest::userClick(closeButton);
        EXPECT_TRUE(QTest::qWaitFor([&] { return out.questionShown && !visibleBox(question); }, 2 * kWaitMs));
        answer.stop();
        out.declined = clicked.isValid() && clicked.elapsed() <= kWaitMs && !visibleBox(question);
        out.closed = !uploading->isVisible();

        QElapsedTimer shown;
        QTimer look;
        QObject::connect(&look, &QTimer::timeout, [&] {
            QWidget *end = endWindow();
            if (!end || !end->isVisible())
                return;
            if (!shown.isValid())
                shown.start();
            out.endShown = true;
            out.endNotOnTop = kxtest::notOnTop(end);
            // A window manager may take a moment to raise and focus a new window.
            if (!out.endNotOnTop.isEmpty() && shown.elapsed() < 5000)
                return;
            look.stop();
            out.windowNotOnTop = kxtest::notOnTop(uploading);
            if (out.endNotOnTop.isEmpty())
                kxtest::saveScreen(shot);
            dismiss(end);
        });
        // Closes whatever is left up after the run's end, so that a fault cannot hang the test.
        QTimer guard;
        guard.setSingleShot(true);
        QObject::connect(&guard, &QTimer::timeout, [&] {
            if (QWidget *modal = QApplication::activeModalWidget(); modal && modal != uploading)
                modal->close();
        });
        look.start(50);
        guard.start(3 * kWaitMs);
        endRun();
        look.stop();
        guard.stop();
        promptScript.install();
        return out;
    }

    FakeJobs ordinary, slicedJobs;
    std::unique_ptr<UploadVideoForm> window;
    std::unique_ptr<VideoTableForm> page;
    kxtest::PromptScript promptScript;
    std::vector<kxtest::PromptScript::Shown> &shown = promptScript.shown;
    std::deque<int> &answers = promptScript.answers;
    QStringList nextPick, pickerTitles;
    QString files, output;
    int madeFiles_ = 0;
};

} // namespace uploadtest
