// The media item as the engines see it: row updates from worker threads arrive queued on the
// GUI thread, the upload-file values, the progress callbacks, and the KX8 block-key cache
// against the stand-in course service.
#include "guiapp.h"
#include "uploadfixture.h"

#include "data/accountinfo.h"
#include "uploadVideo/addvideomgr.h"
#include "data/datamgr.h"
#include "data/jobevents.h"
#include "wire/keynames.h"
#include "data/videodata.h"

#include <QCoreApplication>
#include <QLabel>
#include <QWidget>

#include <gtest/gtest.h>

#include <memory>
#include <thread>

using kx2::VideoData;

namespace {

// Source literals are UTF-8, so the Chinese texts compare correctly.
QString q(const char *utf8)
{
    return QString::fromUtf8(utf8);
}

struct Row {
    QLabel encrypt, upload, transcode;
    QWidget tip;
};

class VideoDataItemTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        kxtest::ensureGuiApplication();
        rowPtr = std::make_unique<Row>();
        item.setRowLabels(&row().encrypt, &row().upload, &row().transcode);
        item.setTipWidget(&row().tip);
    }

    // The account is global, so tests that change this must set it back (see UploadFileValues).
    static void setAudioEncryption(bool on)
    {
        Json::Value root;
        root["config"]["audio_enc"] = on ? 1 : 0;
        kx2::DataMgr::instance()->account()->parseConfig(root);
    }

    Row &row() { return *rowPtr; }
    std::unique_ptr<Row> rowPtr;
    // Declared after rowPtr, so the item is destroyed before the labels it points at.
    VideoData item;
};

TEST_F(VideoDataItemTest, RowUpdatesFromAWorkerWaitForTheGuiThread)
{
    std::thread worker([this] {
        // The first text goes to the encrypt column and the empty ones leave the other columns
        // alone.
        item.postUploadState(q("45%"), QString(), QString());
        item.postUploadErrMsg(q("网络错误"));
    });
    worker.join();
    EXPECT_TRUE(row().encrypt.text().isEmpty()) << "a worker must not touch the label itself";
    // Delivers the updates the worker queued to the GUI thread.
    QCoreApplication::processEvents();
    EXPECT_EQ(row().encrypt.text(), q("45%"));
    EXPECT_EQ(row().encrypt.property("type").toString(), q("blue"));
    EXPECT_TRUE(row().upload.text().isEmpty());
    EXPECT_EQ(row().tip.toolTip(), q("网络错误"));
}

TEST_F(VideoDataItemTest, UploadProgressShowsTruncatedPercentAndIgnoresAZeroTotal)
{
    share::IUpFile *file = item.upFile();
    std::thread worker([file] {
        // Here the second number is the total: 0 is ignored, and 3 with 2 done gives 66.67
        // percent, cut to 66.
        file->onProgress(" ", 0, 10);
        file->onProgress(" ", 3, 2);
    });
    worker.join();
    QCoreApplication::processEvents();
    EXPECT_EQ(row().upload.text(), q("66%"));
    EXPECT_TRUE(row().encrypt.text().isEmpty());

    file->onFinished("", "x", "");
    QCoreApplication::processEvents();
    EXPECT_EQ(row().upload.text(), q("已上传"));
    EXPECT_EQ(row().upload.property("type").toString(), q("green"));
}

TEST_F(VideoDataItemTest, StorageTransferProgressGoesToTheUploadColumn)
{
    bool goOn = false;
    // Order here is done then total: 1 of 4 gives 25%. true means the transfer goes on.
    std::thread transfer([this, &goOn] { goOn = item.onUploadProgress("k", 1, 4); });
    transfer.join();
    EXPECT_TRUE(goOn);
    EXPECT_TRUE(row().upload.text().isEmpty());
    QCoreApplication::processEvents();
    EXPECT_EQ(row().upload.text(), q("25%"));
}

TEST_F(VideoDataItemTest, AStoppedTransferIsNotReportedButOtherEngineErrorsEndTheBatch)
{
    QStringList seen;
    QObject::connect(AddVideoMgr::instance(), &AddVideoMgr::sig_finished, &row().tip,
                     [&seen](bool ok, QString text) { seen << (ok ? q("ok:") : q("fail:")) + text; });
    // kind 0 sends engine errors to the batch end, not to the cover handler.
    item.kind = 0;
    // Code 42 with "stopped" is the stopped transfer that must not be reported.
    item.upFile()->onError(42, "stopped");
    item.upFile()->onError(500, "服务器错误");
    QCoreApplication::processEvents();
    EXPECT_EQ(seen, QStringList{q("fail:服务器错误")});

    // Covers and images report to the course dialog instead.
    QString cover;
    VideoData::setCoverErrorHandler([&cover](const QString &text) { cover = text; });
    // kind 5 routes errors to the cover handler, so the batch count stays at 1.
    item.kind = 5;
    item.upFile()->onError(7, "封面失败");
    // Cleared before events are processed, so the expected text must arrive while the handler is
    // set.
    VideoData::setCoverErrorHandler(nullptr);
    QCoreApplication::processEvents();
    EXPECT_EQ(cover, q("封面失败"));
    EXPECT_EQ(seen.size(), 1);
}

// The records and the requests sit below the job manager and report through the notifier; the
// windows hear it as the manager's own signals, queued when it comes from a worker thread.
TEST_F(VideoDataItemTest, NotifierEventsReachTheWindowsAsTheJobManagersSignals)
{
    QObject window;
    int titleReloads = 0;
    QStringList ends;
    QObject::connect(AddVideoMgr::instance(), &AddVideoMgr::sig_updateTitleData, &window,
                     [&titleReloads] { ++titleReloads; });
    QObject::connect(AddVideoMgr::instance(), &AddVideoMgr::sig_finished, &window,
                     [&ends](bool ok, QString text, bool transcodeError, QStringList failed) {
                         ends << QString::number(ok) + QString::number(transcodeError) + text
                                     + QString::number(failed.size());
                     });
    std::thread worker([] {
        kx2::JobEvents::instance()->titleDataChanged();
        kx2::JobEvents::instance()->uploadFailed(q("连接中断"));
    });
    worker.join();
    // Both events came from a worker, so nothing arrives before the queue is processed.
    EXPECT_EQ(titleReloads, 0);
    EXPECT_TRUE(ends.isEmpty());
    QCoreApplication::processEvents();
    EXPECT_EQ(titleReloads, 1);
    // The expected text is ok=0, transcodeError=0, the message, then a failed list of size 0.
    EXPECT_EQ(ends, QStringList{q("00连接中断0")});
}

TEST_F(VideoDataItemTest, UploadFileValues)
{
    item.inputPath = q("/in/片.mp3");
    item.encryptedPath = q("/out/1-u.kx8");
    item.storedName = q("1-u.kx8");
    item.uuid = q("u");
    item.fileId = 17;
    item.uploadTarget = "target";
    item.uploadUuid = "up-uuid";
    share::IUpFile *file = item.upFile();

    struct Case {
        int kind;
        bool audioEncryption;
        const char *path;
    } cases[] = {
        {0, false, "/out/1-u.kx8"}, {1, true, "/out/1-u.kx8"}, {1, false, "/in/片.mp3"},
        {5, true, "/in/片.mp3"},    {3, true, "/in/片.mp3"},
    };
    // kind 0 always sends the encrypted file, and kind 1 only with audio encryption on. Kinds 5
    // and 3 send the input even with it on.
    for (const Case &c : cases) {
        item.kind = c.kind;
        setAudioEncryption(c.audioEncryption);
        EXPECT_EQ(file->uploadFilePath(), c.path) << "kind " << c.kind << " audio " << c.audioEncryption;
        EXPECT_EQ(file->kind(), c.kind);
    }
    setAudioEncryption(false);
    EXPECT_EQ(file->fileName(), "1-u.kx8");
    EXPECT_EQ(file->fileId(), 17);
    EXPECT_EQ(file->uploadTarget(), "target");
    EXPECT_EQ(file->uploadUuid(), "up-uuid");
    EXPECT_EQ(file->itemUuid(), q("u"));
    // 204800 bytes is 200 KiB per chunk.
    EXPECT_EQ(file->chunkSize(), 204800);
    EXPECT_FALSE(file->isStopped());
    item.uploadUrlOverride = "https://seg.example.test/put";
    EXPECT_EQ(file->uploadUrl(), "https://seg.example.test/put");

    // Once stopped, each progress callback returns false so the engine ends its run.
    item.setStop(true);
    EXPECT_TRUE(file->isStopped());
    EXPECT_FALSE(item.kx8Progress("n", 100, 50)) << "a stopped item ends a KX8 run";
    EXPECT_FALSE(item.onUploadProgress("k", 1, 2)) << "and an S3 transfer";
}

TEST_F(VideoDataItemTest, KX6ProgressReachesTheRowOnEveryFiftiethCall)
{
    // The counter is shared by all items: bring it to a known phase first.
    for (int i = 0; i < 200 && row().encrypt.text().isEmpty(); ++i) {
        item.kx6Progress("o", 1, 4);
        QCoreApplication::processEvents();
    }
    ASSERT_EQ(row().encrypt.text(), q("25%"));
    // 49 further calls stay below the next 50th, so the row keeps 25%.
    for (int i = 0; i < 49; ++i)
        item.kx6Progress("o", 3, 4);
    QCoreApplication::processEvents();
    EXPECT_EQ(row().encrypt.text(), q("25%"));
    // The 50th call after the sync shows 3 of 4 as 75%.
    item.kx6Progress("o", 3, 4);
    QCoreApplication::processEvents();
    EXPECT_EQ(row().encrypt.text(), q("75%"));
}

TEST_F(VideoDataItemTest, KX8ParametersTakeOnlyIntegers)
{
    item.duration = 180;
    Json::Value reply;
    reply[kx::proto::kReplyBusinessTag] = 12;
    reply[kx::proto::kReplyEncryptKind] = 8;
    reply[kx::proto::kReplyKeyVersion] = "3"; // not an integer: reads as 0
    reply[kx::proto::kReplyKeyInterval] = 60;
    EXPECT_TRUE(item.parseKX8Key(reply));
    EXPECT_EQ(item.businessTag, 12);
    EXPECT_EQ(item.encryptKind, 8);
    EXPECT_EQ(item.keyVersion, 0);
    EXPECT_EQ(item.keyInterval, 60);
}

// ------------------------------------------------------------------------------------------------
// KX8 block keys against the stand-in service.

class VideoDataKeyTest : public kxtest::UploadRequestTest {
protected:
    void SetUp() override
    {
        // The GUI application has to exist before the base fixture starts its services.
        kxtest::ensureGuiApplication();
        UploadRequestTest::SetUp();
    }
    size_t keyListRequests() const { return service.requests(kx::proto::kPathEncryptTimeKeyV8List).size(); }
};

TEST_F(VideoDataKeyTest, OneReplyServesEveryBlockItLists)
{
    VideoData item;
    item.uuid = q("item-kx8");
    item.keyVersion = 3;
    std::string key;
    // 40 blocks of 4096 bytes, asking for block 0; the reply also fills the block count and size.
    item.kx8BlockKey(key, "n", 40, 4096, 0);
    EXPECT_EQ(key, kxtest::KeyService::blockKey("item-kx8", 3, 0));
    EXPECT_EQ(keyListRequests(), 1u);
    EXPECT_EQ(item.keyBlockCount, 40);
    EXPECT_EQ(item.keyBlockSize, 4096);

    for (int64_t index = 1; index < 10; ++index) {
        item.kx8BlockKey(key, "n", 40, 4096, index);
        EXPECT_EQ(key, kxtest::KeyService::blockKey("item-kx8", 3, index));
    }
    EXPECT_EQ(keyListRequests(), 1u) << "blocks 1 to 9 came with the first reply";
    EXPECT_FALSE(item.stopped);

    // A cached index keeps its first key, even if a later reply brings another one.
    item.timeKeys[12] = "cached-key";
    item.kx8BlockKey(key, "n", 40, 4096, 12);
    EXPECT_EQ(key, "cached-key");
    EXPECT_EQ(keyListRequests(), 1u);
}

TEST_F(VideoDataKeyTest, AKeyThatCannotBeHadStopsTheItem)
{
    VideoData item;
    item.uuid = q("item-kx8");
    item.keyVersion = 3;
    service.stop(); // nobody answers
    std::string key;
    item.kx8BlockKey(key, "n", 40, 4096, 5);
    // With no answer, the item gets the 21-byte placeholder key and is stopped, so later progress
    // returns false.
    EXPECT_EQ(key, VideoData::placeholderBlockKey());
    EXPECT_EQ(key.size(), 21u);
    EXPECT_TRUE(item.stopped);
    EXPECT_FALSE(item.lastError.isEmpty());
    EXPECT_FALSE(item.kx8Progress("n", 10, 5));
}

TEST_F(VideoDataKeyTest, AnUnknownUploadWaySendsAndRegistersNothing)
{
    Json::Value way;
    // An upload type the manager does not handle.
    way["up_type"] = "cos";
    way["oss_id"] = 3;
    keys->setUploadTypeReply(way);
    AddVideoMgr mgr;
    VideoData item;
    item.uuid = q("u-way");
    item.storedName = q("1-u-way.kx8");
    item.uploadSize = 100;
    // upload works through currentItem, which is cleared afterwards because item is destroyed
    // before mgr.
    mgr.currentItem = &item;
    const qint64 freeBefore = account()->freeSpace();
    QString message;
    bool registerFlag = true;
    // -1 with the type named in the message; free space and remote URL stay untouched.
    EXPECT_EQ(mgr.upload(&item, message, registerFlag), -1);
    EXPECT_TRUE(message.contains(q("cos"))) << message.toStdString();
    EXPECT_EQ(account()->freeSpace(), freeBefore);
    EXPECT_TRUE(item.remoteUrl.isEmpty());
    mgr.currentItem = nullptr;
}

} // namespace
