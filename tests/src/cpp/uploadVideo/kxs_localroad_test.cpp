// The sliced-course manager's local road for one file: a clip cut here with the real ffmpeg,
// its segments enciphered with the keys the stand-in course service hands out and one segment
// and the playlist deciphered back with the test's own inverse of the cipher; the file's two
// records and the upload token at the stand-in; the token request's three posts against a
// failing path. No key, token or storage secret reaches the log or the debug output.

#include "kxs_fixture.h"

#include "bridge/bridge.h"
#include "data/accountinfo.h"
#include "data/datamgr.h"
#include "data/videodata.h"
#include "hlstestutil.h"
#include "mediatestutil.h"
#include "wire/kxsnames.h"
#include "os/programpath.h"
#include "uploadVideo/kxs_addvideo.h"
#include "uploadVideo/kxs_localroad.h"

#include <QDir>
#include <QFileInfo>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

using namespace jobtest;

namespace {

// The segment lines of a playlist, in order.
std::vector<std::string> playlistEntries(const std::string &text)
{
    std::vector<std::string> entries;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (!line.empty() && line[0] != '#')
            entries.push_back(line);
    }
    return entries;
}

// The plain text of a ciphered file: the padding of its last block removed.
std::string withoutPadding(std::string text, size_t plainSize)
{
    EXPECT_GE(text.size(), plainSize);
    EXPECT_EQ(text.find_first_not_of('#', plainSize), std::string::npos) << "only padding after the data";
    text.resize(std::min(text.size(), plainSize));
    return text;
}

class KxsLocalRoadTest : public KxsJobTest {
protected:
    void SetUp() override
    {
        KxsJobTest::SetUp();
        if (HasFatalFailure())
            return;
        mgr = KXS_AddVideoMgr::instance();
        mgr->outDir = QString::fromStdString(storageDir) + "/";
        connection = QObject::connect(mgr, &KXS_AddVideoMgr::sig_finished, mgr,
                                      [this](bool ok, QString text, bool, QStringList) {
                                          ++ends;
                                          lastOk = ok;
                                          lastMessage = text.toStdString();
                                      });
        debug = std::make_unique<DebugCapture>();
    }

    void TearDown() override
    {
        debug.reset();
        QObject::disconnect(connection);
        kx::os::setProgramFoldersForTesting({});
        KxsJobTest::TearDown();
    }

    // An item as the manager's add step leaves it, with the file id of its split parameters.
    std::unique_ptr<kx2::VideoData> itemFor(const std::string &path, int kind = 0)
    {
        auto item = std::make_unique<kx2::VideoData>();
        item->kind = kind;
        item->inputPath = QString::fromStdString(path);
        item->fileName = QFileInfo(item->inputPath).fileName();
        item->uuid = QStringLiteral("road-item-") + QString::number(++items);
        item->fileId = upload->config().fileId;
        item->uploadUuid = "hls-uuid-road-" + std::to_string(items);
        item->parentCid = 42;
        item->sequence = 3;
        item->duration = 11;
        return item;
    }

    void expectNoSecrets(const std::vector<std::string> &secrets)
    {
        for (const std::string &line : debug->lines())
            for (const std::string &s : secrets)
                EXPECT_EQ(line.find(s), std::string::npos) << line;
        ASSERT_TRUE(CD && CD->logger());
        const std::string log = mediatest::readFile(CD->logger()->filePath());
        for (const std::string &s : secrets)
            EXPECT_EQ(log.find(s), std::string::npos) << "secret in the log: " << s;
    }

    KXS_AddVideoMgr *mgr = nullptr;
    QMetaObject::Connection connection;
    int ends = 0;
    bool lastOk = true;
    std::string lastMessage;
    int items = 0;
    std::unique_ptr<DebugCapture> debug;
};

TEST_F(KxsLocalRoadTest, AClipIsCutEncipheredWithTheServiceKeysAndRecorded)
{
    const std::string clip = filesDir + "/第一课.lesson.mp4";
    ASSERT_TRUE(mediatest::makeAvClip(clip));
    auto item = itemFor(clip);
    Row *row = attachRow(item.get());

    // The cut: a playlist of its own in a folder named after the item, not beside other files.
    ASSERT_TRUE(mgr->sliceLocally(item.get()));
    const std::string cutShown = row->transcode.text().toStdString();
    EXPECT_EQ(item->fileNameUtf8, "第一课.lesson.mp4");
    const std::string plainList = item->playlistPath.toStdString();
    EXPECT_EQ(plainList, storageDir + "/road-item-1/第一课.lesson.m3u8");
    const std::vector<std::string> plainSegments = playlistEntries(mediatest::readFile(plainList));
    ASSERT_GE(plainSegments.size(), 2u);
    const std::string folder = QFileInfo(item->playlistPath).absolutePath().toStdString();

    ASSERT_TRUE(mgr->encryptSegments(item.get()));
    EXPECT_EQ(ends, 0) << lastMessage;
    EXPECT_EQ(item->segmentCount, int(plainSegments.size()));
    const auto issued = upload->issuedSegmentKeys();
    ASSERT_EQ(issued.size(), 1u);
    const kxtest::KxsUploadService::SegmentKeys &keys = issued[0];
    EXPECT_EQ(keys.fileId, item->fileId);
    EXPECT_EQ(item->keyVersion, keys.keyVersion);
    ASSERT_EQ(keys.keys.size(), plainSegments.size());

    // The outputs: the playlist under the service's name, then the segments under theirs.
    ASSERT_EQ(item->cipheredFiles.size(), plainSegments.size() + 1);
    EXPECT_EQ(item->cipheredFiles[0], folder + "/" + keys.playlistName);
    quint64 bytes = 0;
    for (size_t i = 0; i < item->cipheredFiles.size(); ++i) {
        if (i > 0) {
            EXPECT_EQ(item->cipheredFiles[i], folder + "/" + keys.names[i - 1]);
        }
        bytes += std::filesystem::file_size(item->cipheredFiles[i]);
    }
    EXPECT_EQ(item->cipheredBytes, bytes);

    // One segment back with its own key; the playlist with the playlist key lists the new names.
    const size_t pick = 1;
    const std::string plain = mediatest::readFile(folder + "/" + plainSegments[pick]);
    const std::string cipher = mediatest::readFile(item->cipheredFiles[pick + 1]);
    EXPECT_EQ(cipher.size(), mediatest::cipheredSize(plain.size()));
    EXPECT_EQ(withoutPadding(mediatest::decipher(cipher, keys.keys[pick], keys.names[pick]), plain.size()), plain);
    const std::string list =
        mediatest::decipher(mediatest::readFile(item->cipheredFiles[0]), keys.defaultKey, keys.playlistName);
    EXPECT_EQ(playlistEntries(list.substr(0, list.find_last_not_of('#') + 1)), keys.names);

    // Progress reached the row: the cut's end on the transcode label and the cipher's on the
    // encryption one, set at once on this thread (ffmpeg's own figures follow queued).
    EXPECT_EQ(cutShown, "100.00%");
    EXPECT_EQ(row->encrypt.text().toStdString(), "100.00%");

    // The file's record, then its completion with the used space the service reports.
    ASSERT_TRUE(mgr->postFileInfo(item.get()));
    const auto records = upload->fileRecords();
    ASSERT_EQ(records.count(item->recordId), 1u);
    const kxtest::KxsUploadService::FileRecord &record = records.at(item->recordId);
    EXPECT_EQ(record.fileName, "第一课.lesson.mp4");
    EXPECT_EQ(record.hlsUuid, item->uploadUuid);
    EXPECT_EQ(record.fileSize, int64_t(bytes));
    EXPECT_EQ(record.segments, int(plainSegments.size()));
    EXPECT_EQ(record.type, "video");
    EXPECT_EQ(record.duration, 11);
    EXPECT_EQ(record.order, 997);
    const int64_t usedBefore = upload->config().usedSpace;
    qint64 used = 0;
    ASSERT_TRUE(mgr->requestFileValue(item.get(), &used));
    EXPECT_EQ(used, usedBefore + int64_t(bytes));
    const auto completed = upload->fileRecords().at(item->recordId);
    EXPECT_TRUE(completed.completed);
    EXPECT_EQ(completed.playlistName, keys.playlistName);
    EXPECT_EQ(completed.parentId, 42);

    // The upload token.
    std::unique_ptr<UploadTokenInfo> token(mgr->requestUploadToken(item.get()));
    ASSERT_TRUE(token);
    const kxtest::KxsUploadService::Config c = upload->config();
    EXPECT_EQ(token->storageId, c.coverStorageId);
    EXPECT_EQ(token->bucket, c.bucket);
    EXPECT_EQ(token->endpoint, c.endpoint);
    EXPECT_EQ(token->accessKey, c.accessKey);
    EXPECT_EQ(token->secretKey, c.secretKey);
    EXPECT_EQ(token->sessionToken, c.sessionToken);
    EXPECT_EQ(token->uploadName, upload->issuedTokenNames().back());

    std::vector<std::string> secrets = keys.keys;
    secrets.push_back(keys.defaultKey);
    secrets.push_back(c.secretKey);
    secrets.push_back(c.sessionToken);
    secrets.push_back(kx2::DataMgr::instance()->account()->tokenUtf8());
    expectNoSecrets(secrets);
}

// A road that cannot go on says why, through the manager's end signal, and writes nothing
// outside the file's own folder: no transcoder, a clip of one segment, and key replies that
// cover too few segments or name a segment outside the folder.
TEST_F(KxsLocalRoadTest, RefusedCutsAndCiphers)
{
    const std::string shortClip = filesDir + "/short.mp4";
    ASSERT_TRUE(mediatest::makeAvClip(shortClip, 3)); // one segment
    const std::string longClip = filesDir + "/long.mp4";
    ASSERT_TRUE(mediatest::makeAvClip(longClip)); // three segments
    const std::string tools = filesDir + "/no-tools";
    std::filesystem::create_directories(tools);

    // A key reply for three segments with the given names (fewer names, fewer keys).
    const auto keyReply = [](const std::vector<std::string> &names) {
        Json::Value data(Json::objectValue);
        data[kx::proto::kReplyPlaylistName] = "list_cipher.m3u8";
        data[kx::proto::kReplyDefaultKey] = std::string(40, 'd');
        Json::Value list(Json::arrayValue);
        for (size_t i = 0; i < names.size(); ++i) {
            Json::Value element(Json::objectValue);
            element[kx::proto::kReplyKeyIndex] = int(i);
            element[kx::proto::kReplyKeyText] = std::string(40, char('a' + i));
            element[kx::proto::kReplySegmentName] = names[i];
            list.append(element);
        }
        data[kx::proto::kReplySegmentKeys] = list;
        return kxtest::ServiceReply::enciphered(data);
    };

    struct Case {
        const char *name;
        bool missingFfmpeg;
        const std::string *clip;
        std::vector<std::string> names; // a key reply of the test's own; empty: none asked
        bool sliced;                    // sliceLocally's result
        const char *message;
    };
    const Case cases[] = {
        {"no transcoder", true, &shortClip, {}, false, "转码工具缺失，请重新安装加密器！"},
        {"one segment", false, &shortClip, {}, true, "加密失败, 文件格式有错误，或者是带封面的音频文件"},
        {"keys for two of three segments", false, &longClip, {"a.kxts", "b.kxts"}, true, "加密失败"},
        {"a name outside the folder", false, &longClip, {"a.kxts", "../escape.kxts", "c.kxts"}, true, "加密失败"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ends = 0;
        if (!c.names.empty())
            service.queueReply(kx::proto::kPathSegmentKeys, keyReply(c.names));
        kx::os::setProgramFoldersForTesting(c.missingFfmpeg ? QStringList{QString::fromStdString(tools)}
                                                            : QStringList());
        auto item = itemFor(*c.clip);
        EXPECT_EQ(mgr->sliceLocally(item.get()), c.sliced);
        kx::os::setProgramFoldersForTesting({});
        if (c.sliced) {
            EXPECT_FALSE(mgr->encryptSegments(item.get()));
        }
        EXPECT_EQ(ends, 1);
        EXPECT_FALSE(lastOk);
        EXPECT_EQ(lastMessage, c.message);
        EXPECT_TRUE(item->cipheredFiles.empty());
        EXPECT_EQ(service.requestCount(kx::proto::kPathSegmentKeys), c.names.empty() ? 0u : 1u);
        service.clearRequests();
    }
    EXPECT_FALSE(std::filesystem::exists(storageDir + "/escape.kxts"));
    EXPECT_TRUE(upload->issuedSegmentKeys().empty());
}

// A recording that breaks off early keeps its header's play time, and ffmpeg copies what it can
// read and ends with 0: a cut clearly shorter than the source declares is a failed cut, and
// what it wrote is gone. A whole clip is still cut.
TEST_F(KxsLocalRoadTest, ATruncatedRecordingIsNotCut)
{
    const std::string truncated = truncatedClip();
    ASSERT_FALSE(truncated.empty()) << "ffmpeg could not make the recording";
    struct Case {
        const char *name;
        std::string clip;
        bool sliced;
    };
    const Case cases[] = {
        {"truncated", copyOf(truncated, "录像.mp4"), false},
        {"whole", copyOf(videoClip(), "完整.mp4"), true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        auto item = itemFor(c.clip);
        EXPECT_EQ(mgr->sliceLocally(item.get()), c.sliced);
        EXPECT_EQ(item->playlistPath.isEmpty(), !c.sliced);
        EXPECT_EQ(QDir(mgr->outDir + item->uuid).exists(), c.sliced) << "the short cut stayed";
    }
    EXPECT_EQ(ends, 0) << "a failed cut is the caller's to report";
}

// The token request posts three times in a row against a path that keeps failing, says so on
// the debug output, and gives nothing.
TEST_F(KxsLocalRoadTest, TheUploadTokenIsAskedThreeTimesThenGivenUp)
{
    upload->setHook([](const std::string &path, int) -> std::optional<kxtest::ServiceReply> {
        if (path == kx::proto::kPathHlsUploadToken)
            return kxtest::ServiceReply::error(-9, "令牌获取失败");
        return std::nullopt;
    });
    auto item = itemFor(videoClip());
    std::unique_ptr<UploadTokenInfo> token(mgr->requestUploadToken(item.get()));
    upload->setHook(nullptr);
    EXPECT_FALSE(token);
    EXPECT_EQ(service.requestCount(kx::proto::kPathHlsUploadToken), 3u);
    int retries = 0;
    int gaveUp = 0;
    for (const std::string &line : debug->lines()) {
        retries += line.find("[获取uploadToken失败,重试]:") != std::string::npos ? 1 : 0;
        if (line.find("[getUploadToken]FAILED:") != std::string::npos) {
            ++gaveUp;
            EXPECT_NE(line.find("-9"), std::string::npos) << line;
            EXPECT_NE(line.find("令牌获取失败"), std::string::npos) << line;
        }
    }
    EXPECT_EQ(retries, 3);
    EXPECT_EQ(gaveUp, 1);
}

TEST(KxsReplyTest, ReplySucceededReadsTheErrorMessage)
{
    struct Case {
        const char *reply;
        bool ok;
        const char *error;
    };
    const Case cases[] = {
        {"{}", true, ""},
        {R"({"errmsg": ""})", true, ""},
        {R"({"errmsg": "文件不存在"})", false, "文件不存在"},
        {R"({"errmsg": 5})", true, ""},
        {"<html>", false, "unchanged"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.reply);
        std::string error = "unchanged";
        EXPECT_EQ(replySucceeded(c.reply, &error), c.ok);
        EXPECT_EQ(error, c.error);
    }
}

} // namespace
