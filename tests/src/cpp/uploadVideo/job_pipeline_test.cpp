// A video, an audio file and a picture through a whole batch, in each encryption mode and over
// each upload way: what reaches the upload servers decrypts back to the transcoded input, the
// catalogue holds the registered records, and each row went through its states.

#include "job_run.h"

#include "bridge/bridge.h"
#include "encrypt/encryptlibv6.h"
#include "uploadVideo/jobnames.h"
#include "mediatestutil.h"
#include "wire/protocolnames.h"

#include <QFileInfo>

#include <algorithm>
#include <cstring>
#include <filesystem>

using namespace jobtest;

namespace {

struct Combination {
    Way way;
    Mode mode;
};

size_t firstDifference(const std::string &a, const std::string &b)
{
    const size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i)
        if (a[i] != b[i])
            return i;
    return n;
}

std::string caseName(const Combination &c)
{
    return std::string(wayName(c.way)) + "/" + modeName(c.mode);
}

Json::Value parsed(const std::string &text)
{
    Json::Value v;
    Json::Reader reader;
    EXPECT_TRUE(reader.parse(text, v)) << text;
    return v;
}

// One expected member of a header document: integers are compared as 64-bit values (the
// reader types numbers by size), texts as texts.
void expectMember(const Json::Value &doc, const char *name, const Json::Value &expected)
{
    SCOPED_TRACE(name);
    ASSERT_TRUE(doc.isMember(name)) << "missing";
    const Json::Value &actual = doc[name];
    if (expected.isString()) {
        ASSERT_TRUE(actual.isString()) << actual.toStyledString();
        EXPECT_EQ(actual.asString(), expected.asString());
    } else {
        ASSERT_TRUE(actual.isIntegral()) << actual.toStyledString();
        EXPECT_EQ(actual.asInt64(), expected.asInt64());
    }
}

int32_t le32(const std::string &bytes, size_t offset)
{
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i)
        v = (v << 8) | static_cast<unsigned char>(bytes[offset + size_t(i)]);
    return static_cast<int32_t>(v);
}

// The 256-byte trailer: the three fields at 100, 150 and 200, every other byte zero.
void expectTrailer(const std::string &container, int32_t tag, int32_t version)
{
    ASSERT_GE(container.size(), 256u);
    const std::string t = container.substr(container.size() - 256);
    EXPECT_EQ(le32(t, 100), tag);
    EXPECT_EQ(le32(t, 150), version);
    const int32_t headerLength = le32(t, 200);
    EXPECT_GT(headerLength, 0);
    for (size_t i = 0; i < 256; ++i) {
        const bool field = (i >= 100 && i < 104) || (i >= 150 && i < 154) || (i >= 200 && i < 204);
        if (!field && t[i] != 0) {
            ADD_FAILURE() << "trailer byte " << i << " is not zero";
            break;
        }
    }
}

// The engine's KX8 block layout for an input of `size` bytes: (size / (n + 1)) rounded down
// to whole 256 KiB chunks (at least one), n = duration / interval.
std::pair<long long, long long> kx8Blocks(long long size, long long duration, int interval)
{
    const long long n = interval > 0 ? duration / interval : 0;
    long long blockSize = size / (n + 1) / 262144 * 262144;
    if (blockSize < 262144)
        blockSize = 262144;
    return {size / blockSize + (size % blockSize ? 1 : 0), blockSize};
}

} // namespace

TEST_F(JobRunTest, VideoAudioAndPictureGoThroughEveryModeAndWay)
{
    const std::vector<Combination> table = {
        {Way::Flow, Mode::KX6},   {Way::Flow, Mode::KX8}, {Way::Blocks, Mode::KX6},
        {Way::Blocks, Mode::KX8}, {Way::S3, Mode::KX6},   {Way::S3, Mode::KX8},
    };
    int round = 0;
    for (const Combination &c : table) {
        SCOPED_TRACE(caseName(c));
        ++round;
        useWay(c.way);
        mgr->clearFiles();
        const std::string tag = std::to_string(round);
        const std::string video = copyOf(videoClip(), "第一课-" + tag + ".mp4");
        const std::string audio = copyOf(audioClip(), "讲解-" + tag + ".mp3");
        const std::string picture = copyOf(pictureFile(), "板书-" + tag + ".png");
        const std::string videoPlain = referenceTranscode(video);
        const std::string audioPlain = referenceTranscode(audio);
        ASSERT_FALSE(videoPlain.empty());
        ASSERT_FALSE(audioPlain.empty());

        const auto items = pick({video, audio, picture}, c.mode);
        ASSERT_EQ(items.size(), 3u);
        EXPECT_EQ(items[0]->kind, 0);
        EXPECT_EQ(items[1]->kind, 1);
        EXPECT_EQ(items[2]->kind, 5);

        const Finished end = runBatch(true);
        EXPECT_TRUE(end.success) << end.message;
        EXPECT_EQ(end.message, "上传成功!");
        EXPECT_EQ(ends.size(), 1u);

        const bool kx6 = c.mode == Mode::KX6;
        const auto keyConfig = keys->config();
        for (size_t i = 0; i < items.size(); ++i) {
            kx2::VideoData *item = items[i];
            SCOPED_TRACE(item->fileName.toStdString());
            const std::string stored = item->storedName.toStdString();
            const std::string uuid = item->uuid.toStdString();
            const std::string sent = uploaded(c.way, stored, uuid);
            ASSERT_FALSE(sent.empty()) << "nothing complete arrived for " << stored;

            if (item->kind == 5) {
                EXPECT_EQ(sent, mediatest::readFile(picture)) << "a picture goes up as it is";
            } else {
                const std::string &plain = item->kind == 0 ? videoPlain : audioPlain;
                const std::string back = kx6 ? decryptKX6(sent, uuid, plain.size())
                                             : decryptKX8(sent, uuid, keyConfig.keyVersion, item->duration,
                                                          keyConfig.keyInterval, plain.size());
                // The writer's own digests of what it wrote, kept for the upload.
                EXPECT_EQ(item->fileMd5.toStdString(), enctest::md5Hex(sent));
                EXPECT_EQ(item->fileSha256.toStdString(), enctest::sha256Hex(sent));
                // And of each part the storage upload sends, for the upload's part size.
                EXPECT_EQ(item->filePartSha256.partSize, AwsLib::partSize());
                EXPECT_EQ(item->filePartSha256.fileSize, sent.size());
                std::vector<std::string> parts;
                for (size_t offset = 0; offset < sent.size(); offset += AwsLib::partSize())
                    parts.push_back(enctest::sha256Hex(sent.substr(offset, AwsLib::partSize())));
                EXPECT_EQ(item->filePartSha256.hex, parts);
                EXPECT_TRUE(back == plain)
                    << "the container does not decrypt to the transcoded input: " << back.size() << " bytes against "
                    << plain.size() << ", first difference at " << firstDifference(back, plain);
                const Json::Value header = parsed(headerOf(sent, kx6));
                if (kx6) {
                    // The job document as the engine completed it: the job's values and the
                    // engine's defaults for the picture members the job leaves out.
                    const std::vector<std::pair<const char *, Json::Value>> members = {
                        {"busi_id", keyConfig.accountId},
                        {"video_id", std::to_string(kJobCourseId)},
                        {"video_name", item->fileName.toStdString()},
                        {"video_dis", "brif"},
                        {"video_in", item->transcodePath.toStdString()},
                        {"video_out", storageDir + "/" + stored},
                        {"video_version", 2001},
                        {"busi_tag", 2019},
                        {"video_width", 0},
                        {"video_height", 0},
                        {"video_img", ""},
                        {"video_img_w", -1},
                        {"video_img_h", -1},
                        {"video_duration", 3},
                        {"video_filesize", Json::Int64(plain.size())},
                        {"video_ad_url", kx6::kMakerWebAddress},
                        {"video_app_version", "2.0.0"},
                        {"video_app_type", "windows"},
                        {"app_author", kx6::kMakerAuthor},
                        {"course_id", kJobCourseId},
                        {"video_uuid", uuid},
                    };
                    for (const auto &m : members)
                        expectMember(header, m.first, m.second);
                    EXPECT_EQ(header.size(), members.size()) << header.toStyledString();
                    expectTrailer(sent, 2019, 2001);
                } else {
                    namespace job = kx::job;
                    expectMember(header, job::kHeaderMaker, job::kHeaderMakerValue);
                    expectMember(header, job::kHeaderVersion, CD->appInfo()->version());
                    expectMember(header, job::kHeaderDuration, 3);
                    expectMember(header, job::kHeaderSuffix, item->kind == 0 ? "mp4" : "mp3");
                    expectMember(header, job::kHeaderExtension, job::kDefaultExtensionKX8);
                    EXPECT_EQ(header.size(), 5u) << header.toStyledString();
                    expectTrailer(sent, keyConfig.businessTag, keyConfig.keyVersion);
                }
            }

            const auto record = recordOf(item);
            ASSERT_TRUE(record.has_value()) << "not registered: " << stored;
            EXPECT_EQ(record->nodeUuid, kJobCourseUuid);
            EXPECT_EQ(record->name, item->fileName.toStdString());
            EXPECT_EQ(record->md5, enctest::md5Hex(sent));
            EXPECT_EQ(record->size, static_cast<int64_t>(sent.size()));
            EXPECT_EQ(record->encryptKind, item->kind == 5 ? 0 : (kx6 ? 6 : keyConfig.encryptKind));
            // The block upload service registers the file itself; the other ways ask for it.
            EXPECT_EQ(record->registerFlag, c.way == Way::Blocks ? 0 : 1);
            EXPECT_EQ(record->serverId, c.way == Way::S3 ? keyConfig.tokenStorageId : keyConfig.storageId);
            // The address under the way's base: the flow server's download side, the storage
            // domain of the token, and for the upload service (which knows its files itself) no
            // base at all.
            const std::string base = c.way == Way::Flow ? flow->baseUrl() + "/upload/"
                                     : c.way == Way::S3 ? keyConfig.domain
                                                        : "/";
            EXPECT_EQ(record->url, base + stored);
            EXPECT_EQ(record->duration, item->kind == 5 ? item->duration : 3);
            if (!kx6 && item->kind != 5) {
                const std::string &plain = item->kind == 0 ? videoPlain : audioPlain;
                const auto blocks = kx8Blocks(static_cast<long long>(plain.size()), 3, keyConfig.keyInterval);
                EXPECT_EQ(record->blockCount, blocks.first);
                EXPECT_EQ(record->blockSize, blocks.second);
            } else {
                EXPECT_EQ(record->blockCount, -1) << "no KX8 run, no block figures";
                EXPECT_EQ(record->blockSize, -1);
            }
            if (c.way == Way::Flow) {
                size_t parts = 0;
                for (const auto &r : flow->requests())
                    if (r.fileName.rfind(stored, 0) == 0) {
                        ++parts;
                        // The engine posts to the file's address without the file's name.
                        EXPECT_EQ(r.path, "/upload") << "a part went elsewhere";
                    }
                EXPECT_GT(parts, 0u);
            }

            const Row *row = rowOf(item);
            ASSERT_NE(row, nullptr);
            if (item->kind == 5) {
                EXPECT_EQ(last(row->transcodeTexts), "未转码");
            } else {
                EXPECT_EQ(last(row->transcodeTexts), "转码成功");
                EXPECT_TRUE(anyPercent(row->transcodeTexts)) << "no transcode progress shown";
                EXPECT_EQ(last(row->transcodeColours), "green");
            }
            EXPECT_EQ(last(row->encryptTexts), "已加密");
            EXPECT_EQ(last(row->encryptColours), "green");
            if (!kx6 && item->kind != 5) {
                EXPECT_TRUE(anyPercent(row->encryptTexts)) << "no KX8 progress shown";
            }
            EXPECT_EQ(last(row->uploadTexts), "已上传");
            EXPECT_EQ(last(row->uploadColours), "green");
            EXPECT_TRUE(anyPercent(row->uploadTexts)) << "no upload progress shown";
            if (c.way != Way::S3) {
                auto prep = std::find(row->uploadTexts.begin(), row->uploadTexts.end(), "准备中");
                EXPECT_NE(prep, row->uploadTexts.end()) << "no preparing state before the upload";
            }
            EXPECT_EQ(last(row->tooltips), "");

            // The transcoded copy is removed once the file is registered.
            if (item->kind != 5) {
                EXPECT_FALSE(QFileInfo::exists(item->transcodePath));
            }
        }

        // Each registration sets the free space from the service's used space: the account's
        // total less the reserve (none here) less what the catalogue now holds.
        EXPECT_EQ(account()->freeSpace(), 10737418240LL - catalogue->usedSpace());
    }
}

// The settings window may change the storage folder while a batch runs: the batch goes on
// writing where it started, and the next batch takes the new folder.
TEST_F(JobRunTest, AStorageFolderChangedDuringABatchTakesEffectWithTheNextOne)
{
    const std::string other = root_ + "/elsewhere";
    std::filesystem::create_directories(other);
    const auto first = pick({copyOf(videoClip(), "换目录前.mp4")}, Mode::KX6);
    ASSERT_EQ(first.size(), 1u);
    const Finished end =
        runBatch(true, [&] { ASSERT_TRUE(kx2::DataMgr::instance()->setStoragePath(QString::fromStdString(other))); });
    EXPECT_TRUE(end.success) << end.message;
    kx2::VideoData *item = first[0];
    EXPECT_EQ(QFileInfo(item->encryptedPath).absolutePath().toStdString(), storageDir);
    EXPECT_EQ(QFileInfo(item->transcodePath).absolutePath().toStdString(), storageDir);
    EXPECT_TRUE(std::filesystem::is_empty(other)) << "part of the batch was written to the new folder";
    const std::string sent = uploaded(Way::Flow, item->storedName.toStdString(), item->uuid.toStdString());
    EXPECT_EQ(parsed(headerOf(sent, true))["video_out"].asString(), storageDir + "/" + item->storedName.toStdString());

    mgr->clearFiles();
    const auto second = pick({copyOf(audioClip(), "换目录后.mp3")}, Mode::KX6);
    ASSERT_EQ(second.size(), 1u);
    EXPECT_TRUE(runBatch(false).success);
    EXPECT_EQ(QFileInfo(second[0]->encryptedPath).absolutePath().toStdString(), other);
    EXPECT_TRUE(QFileInfo::exists(second[0]->encryptedPath));
}
