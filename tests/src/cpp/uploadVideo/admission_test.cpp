// Which picked files become job items, and how: size and name limits with one warning per
// kind of refusal, kinds by content type, unique working names, running sequence numbers.
#include "guiapp.h"

#include "data/accountinfo.h"
#include "uploadVideo/addvideomgr.h"
#include "bridge/bridge.h"
#include "data/datamgr.h"
#include "data/prompt.h"
#include "data/videodata.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QPointer>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>

using kx2::VideoData;

namespace {

// Turns a UTF-8 literal into a QString, so the expected prompt texts compare by their characters.
QString q(const char *utf8)
{
    return QString::fromUtf8(utf8);
}

// Each test gets a fresh temporary folder, a freshly started bridge, and a storage folder "out"
// inside that folder. The manager is aimed at course "node-uuid", node 77, starting sequence 0,
// and the prompts the code under test raises are recorded instead of shown.
class AdmissionTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        kxtest::ensureGuiApplication();
        ASSERT_TRUE(dir.isValid());
        // Points the config lookup into the temporary folder, so no test touches the user's real
        // settings; it is set before the bridge starts.
        setenv("XDG_CONFIG_HOME", qPrintable(dir.filePath(QStringLiteral("config"))), 1);
        // Shutting down first lets InitBridge start from a clean state even if an earlier test
        // left the bridge running.
        bg::ShutdownBridge();
        ASSERT_TRUE(bg::InitBridge(0, nullptr));
        // Reports 1 GiB of free local space for any path, so admission never depends on the real
        // disk.
        kx2::DataMgr::setFreeSpaceSource([](const QString &) { return qint64(1) << 30; });
        // Records each prompt's text and answers 0, so a test can compare the exact warnings in
        // the order they came.
        kx2::setPromptHandler([this](const QString &, const QString &text, const QStringList &) {
            prompts << text;
            return 0;
        });
        ASSERT_TRUE(QDir(dir.path()).mkpath(QStringLiteral("out")));
        ASSERT_TRUE(kx2::DataMgr::instance()->setStoragePath(dir.filePath(QStringLiteral("out"))));
        // Drops any prompt raised during setup, leaving only those of the test itself.
        prompts.clear();
        mgr.setUploadData(QStringLiteral("node-uuid"), 77, 0);
    }

    void TearDown() override
    {
        // Items are cleared while the prompt and free-space hooks are still in place; only then
        // are the hooks removed and the bridge shut down.
        mgr.clearFiles();
        kx2::setPromptHandler(nullptr);
        kx2::DataMgr::setFreeSpaceSource(nullptr);
        bg::ShutdownBridge();
    }

    // Writes a 4 x 4 red PNG under the temporary folder, inside the subfolder sub when one is
    // given, so two pictures can share a file name.
    QString picture(const QString &name, const QString &sub = QString())
    {
        QDir(dir.path()).mkpath(sub.isEmpty() ? QStringLiteral(".") : sub);
        const QString path = dir.filePath(sub.isEmpty() ? name : sub + QLatin1Char('/') + name);
        QImage image(4, 4, QImage::Format_RGB32);
        image.fill(Qt::red);
        EXPECT_TRUE(image.save(path, "PNG"));
        return path;
    }

    // A file with no real content of the given size (sparse: costs no disk).
    QString sparse(const QString &name, qint64 size)
    {
        const QString path = dir.filePath(name);
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        EXPECT_TRUE(f.resize(size));
        return path;
    }

    // Declared before mgr, so it is built first and destroyed last, after the manager is gone.
    QTemporaryDir dir;
    AddVideoMgr mgr;
    QStringList prompts;
};

TEST_F(AdmissionTest, APictureIsAddedWithItsOwnExtensionAndDigest)
{
    const QString path = picture(QStringLiteral("cover.png"));
    mgr.addFiles({path});
    ASSERT_EQ(mgr.fileList().size(), 1);
    VideoData *item = mgr.fileList().first();
    EXPECT_EQ(mgr.addedFiles(), mgr.fileList());
    EXPECT_EQ(item->kind, 5);
    EXPECT_EQ(item->fileName, QStringLiteral("cover.png"));
    // 36 characters with no braces is the bare hyphenated uuid form; the stored name carries it
    // together with the source's extension.
    EXPECT_EQ(item->uuid.size(), 36);
    EXPECT_FALSE(item->uuid.contains(QLatin1Char('{')));
    EXPECT_TRUE(item->storedName.endsWith(QLatin1String(".png")));
    EXPECT_TRUE(item->storedName.contains(item->uuid));
    // A 32-character hex MD5 digest of the file's content.
    EXPECT_EQ(item->fileMd5.size(), 32);
    EXPECT_EQ(item->nodeId, 77);
    EXPECT_EQ(item->courseId, QStringLiteral("node-uuid"));
    // The encrypted copy is planned as the storage folder plus the stored name, so each item's
    // path differs by its uuid.
    EXPECT_EQ(item->encryptedPath, dir.filePath(QStringLiteral("out/")) + item->storedName);
    EXPECT_TRUE(prompts.isEmpty()) << prompts.join(QLatin1Char('|')).toStdString();
}

TEST_F(AdmissionTest, NameLimitsRefuseWithOneWarningEach)
{
    // 96 letters plus ".png" is exactly 100 characters and is accepted. The 101-character name and
    // both names with a quote are refused, so only the two good names remain, in the order given.
    const QString hundred = QString(96, QLatin1Char('a')) + QStringLiteral(".png"); // 100 bytes
    const QString hundredOne = QString(97, QLatin1Char('a')) + QStringLiteral(".png");
    mgr.addFiles({picture(hundred), picture(hundredOne), picture(QStringLiteral("x'y.png")),
                  picture(QStringLiteral("x\"y.png")), picture(QStringLiteral("b.png"))});
    ASSERT_EQ(mgr.fileList().size(), 2);
    EXPECT_EQ(mgr.fileList()[0]->fileName, hundred);
    EXPECT_EQ(mgr.fileList()[1]->fileName, QStringLiteral("b.png"));
    // Four refused files bring only two warnings: one for the over-long name and one shared by the
    // two quote characters.
    EXPECT_EQ(prompts, (QStringList{q("文件名过长,请修改文件名"), q("视频文件中不允许出现'\"的特殊字符")}));
}

TEST_F(AdmissionTest, SizeLimits)
{
    // Exactly 2 GiB passes the size checks (with the 1 GiB warning); as an unreadable video it
    // is then left out with the duration warning, and the file after it is still added. One
    // byte more is refused outright.
    mgr.addFiles({sparse(QStringLiteral("big.mp4"), 2147483649LL), picture(QStringLiteral("p.png")),
                  sparse(QStringLiteral("edge.mp4"), 2147483648LL), picture(QStringLiteral("late.png"))});
    // The refusal warning for big.mp4 (2147483649 bytes, 2 GiB plus one) comes last, after
    // warnings raised by files later in the list. Meanwhile the 1 GiB and play-time warnings of
    // edge.mp4 appear as that file is checked.
    ASSERT_EQ(mgr.fileList().size(), 2);
    EXPECT_EQ(mgr.fileList()[0]->fileName, QStringLiteral("p.png"));
    EXPECT_EQ(mgr.fileList()[1]->fileName, QStringLiteral("late.png"));
    EXPECT_EQ(prompts, (QStringList{q("视频大小超过1G,有可能导致该视频播放不稳定"), q("edge.mp4文件获取时长失败"),
                                    q("加密视频大小不可以超过2G")}));

    prompts.clear();
    // Alone in a later call, the over-size file again gets its refusal warning, so the warning is
    // given once per call rather than once per manager.
    mgr.addFiles({sparse(QStringLiteral("big2.mp4"), 2147483649LL)});
    EXPECT_EQ(prompts, QStringList{q("加密视频大小不可以超过2G")});

    // One byte under 1 GiB gives no size warning (only the unreadable play time).
    prompts.clear();
    // 1073741823 is 1 GiB minus one byte, just under the warning line.
    mgr.addFiles({sparse(QStringLiteral("under.mp4"), 1073741823LL)});
    EXPECT_EQ(prompts, QStringList{q("under.mp4文件获取时长失败")});
}

TEST_F(AdmissionTest, SequenceNumbersWrapBelowOneThousand)
{
    // From 997 the three pictures get 998 and 999, and then the number wraps to 1, never reaching
    // 0 or 1000.
    mgr.setUploadData(QStringLiteral("n"), 1, 997);
    mgr.addFiles(
        {picture(QStringLiteral("1.png")), picture(QStringLiteral("2.png")), picture(QStringLiteral("3.png"))});
    ASSERT_EQ(mgr.fileList().size(), 3);
    EXPECT_EQ(mgr.fileList()[0]->sequence, 998);
    EXPECT_EQ(mgr.fileList()[1]->sequence, 999);
    EXPECT_EQ(mgr.fileList()[2]->sequence, 1);

    // A new target empties the list, and a start above 999 still gives 1 to the next item.
    mgr.setUploadData(QStringLiteral("n"), 1, 1200);
    EXPECT_TRUE(mgr.fileList().isEmpty()) << "a new target empties the list";
    mgr.addFiles({picture(QStringLiteral("4.png"))});
    ASSERT_EQ(mgr.fileList().size(), 1);
    EXPECT_EQ(mgr.fileList()[0]->sequence, 1);
}

TEST_F(AdmissionTest, SameNamedFilesGetTheirOwnWorkingFiles)
{
    mgr.addFiles({picture(QStringLiteral("same.png"), QStringLiteral("a")),
                  picture(QStringLiteral("same.png"), QStringLiteral("b"))});
    ASSERT_EQ(mgr.fileList().size(), 2);
    VideoData *first = mgr.fileList()[0];
    VideoData *second = mgr.fileList()[1];
    EXPECT_NE(first->storedName, second->storedName);
    EXPECT_NE(first->transcodePath, second->transcodePath);
    EXPECT_TRUE(first->transcodePath.contains(QStringLiteral("same_kxf")));
}

TEST_F(AdmissionTest, RemovedItemKeepsItsStateUntilTheListIsCleared)
{
    mgr.addFiles({picture(QStringLiteral("r.png"))});
    ASSERT_EQ(mgr.fileList().size(), 1);
    VideoData *item = mgr.fileList().first();
    // fileStates is keyed by the uuid as a std::string; a non-default partIndex lets the test see
    // whether the state survives.
    mgr.fileStates[item->uuid.toStdString()].partIndex = 4;
    const QString uuid = item->uuid;
    mgr.removeFile(item);
    EXPECT_TRUE(mgr.fileList().isEmpty());
    // Removal drops the item from the list but keeps its state under the uuid. Only clearFiles
    // drops states, after which fileState gives a default state with partIndex 0.
    EXPECT_EQ(mgr.fileState(uuid).partIndex, 4);
    mgr.clearFiles();
    EXPECT_EQ(mgr.fileState(uuid).partIndex, 0);
}

TEST_F(AdmissionTest, StopWithoutABatchChangesNothing)
{
    // With no batch started, stop leaves stopFlag unset, and waitIdle returns true within 10 ms
    // because nothing runs.
    mgr.stop();
    EXPECT_FALSE(mgr.stopFlag);
    EXPECT_TRUE(mgr.waitIdle(10));
}

} // namespace

namespace {

// A batch whose first file has done every step in an earlier run (its state says so), so
// neither file needs the network before the stop.
class StopBetweenFilesTest : public AdmissionTest {
protected:
    // What sig_finished delivered: whether it arrived at all, its success flag and its text.
    struct End {
        bool seen = false;
        bool success = true;
        QString message;
    };

    End runWithStopAtSecondFile(bool ignoreErrors)
    {
        // ignoreUploadErrors belongs to the shared DataMgr instance, so it is reset at the end of
        // the run for later tests.
        kx2::DataMgr::instance()->ignoreUploadErrors = ignoreErrors;
        // 1 TiB of account space keeps the account space check from ending the batch before the
        // stop under test.
        kx2::DataMgr::instance()->account()->setFreeSpace(qint64(1) << 40);
        mgr.addFiles({picture(QStringLiteral("done.png")), picture(QStringLiteral("next.png"))});
        EXPECT_EQ(mgr.fileList().size(), 2);
        FileJobState done;
        // The first file's state marks transcode, encryption and upload as done, so the batch
        // passes over it without the network.
        done.needTranscode = done.needEncrypt = done.needUpload = false;
        mgr.fileStates[mgr.fileList()[0]->uuid.toStdString()] = done;

        // The local-space figure is asked once per file on the batch's thread: the second
        // question comes after the first file is through, so the stop falls between the two.
        std::atomic<int> asked{0};
        kx2::DataMgr::setFreeSpaceSource([this, &asked](const QString &) {
            // The counter is atomic because the batch's thread calls the source while this thread
            // waits.
            if (++asked == 2)
                mgr.stop();
            return qint64(1) << 30;
        });
        End end;
        // With mgr as the context object, the signal emitted on the batch thread is queued to this
        // thread, which is why events are pumped below.
        QObject::connect(&mgr, &AddVideoMgr::sig_finished, &mgr, [&end](bool ok, QString text) {
            end.seen = true;
            end.success = ok;
            end.message = text;
        });
        EXPECT_TRUE(mgr.start(false));
        // waitIdle waits for the batch to end; the loop then processes events, at most 100000
        // times, until the queued sig_finished has been delivered.
        EXPECT_TRUE(mgr.waitIdle(60000));
        for (int i = 0; i < 100000 && !end.seen; ++i)
            QCoreApplication::processEvents();
        // Restores the plain 1 GiB source, because the lambda above refers to a local counter that
        // goes out of scope when this function returns.
        kx2::DataMgr::setFreeSpaceSource([](const QString &) { return qint64(1) << 30; });
        kx2::DataMgr::instance()->ignoreUploadErrors = false;
        return end;
    }
};

TEST_F(StopBetweenFilesTest, StopsTheBatchAndIsNotReportedAsSuccess)
{
    const End end = runWithStopAtSecondFile(false);
    ASSERT_TRUE(end.seen);
    EXPECT_FALSE(end.success);
    EXPECT_EQ(end.message, q("手动中止，退出上传"));
    // The second file's state still asks for upload, showing that the stop came before that file
    // was sent.
    EXPECT_FALSE(mgr.fileState(mgr.fileList()[1]->uuid).needUpload == false) << "the second file was not sent";
}

TEST_F(StopBetweenFilesTest, WithIgnoreErrorsOnTooNoSuccess)
{
    // Even with upload errors set to be ignored, a manual stop ends with failure and the stop
    // message.
    const End end = runWithStopAtSecondFile(true);
    ASSERT_TRUE(end.seen);
    EXPECT_FALSE(end.success);
    EXPECT_EQ(end.message, q("手动中止，退出上传"));
}

TEST_F(AdmissionTest, ANewTargetKeepsTheOldItemsUntilTheListIsCleared)
{
    mgr.addFiles({picture(QStringLiteral("old.png"))});
    ASSERT_EQ(mgr.fileList().size(), 1);
    // QPointer becomes null once the VideoData object is deleted, which shows whether the old item
    // is still alive.
    QPointer<VideoData> old = mgr.fileList().first();
    // A new target empties the list but does not delete the items yet.
    mgr.setUploadData(QStringLiteral("other"), 2, 0);
    EXPECT_FALSE(old.isNull()) << "its row may still show it";
    mgr.clearFiles();
    EXPECT_TRUE(old.isNull()) << "and it is not leaked";
}

} // namespace
