// A video, an audio file and a picture through a whole batch, in each encryption mode and over
// each upload way: what reaches the upload servers decrypts back to the transcoded input, the
// catalogue holds the registered records, and each row went through its states.

#include "job_run.h"

#include "mediatestutil.h"

#include <QFileInfo>

#include <algorithm>

using namespace jobtest;

namespace {

// One row of the table: the upload way and the encryption mode used for a whole round.
struct Combination {
    Way way;
    Mode mode;
};

// Index of the first byte where the strings differ, or the shorter length if one is a prefix of
// the other: "abc" and "abd" give 2, and "ab" and "abc" give 2 as well.
size_t firstDifference(const std::string &a, const std::string &b)
{
    const size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i)
        if (a[i] != b[i])
            return i;
    return n;
}

std::string caseName(const Combination &c) { return std::string(wayName(c.way)) + "/" + modeName(c.mode); }

} // namespace

TEST_F(JobRunTest, VideoAudioAndPictureGoThroughEveryModeAndWay)
{
    // All six pairs of the three ways and two modes, each run as its own batch.
    const std::vector<Combination> table = {
        {Way::Flow, Mode::KX6}, {Way::Flow, Mode::KX8},     {Way::Blocks, Mode::KX6},
        {Way::Blocks, Mode::KX8}, {Way::S3, Mode::KX6},     {Way::S3, Mode::KX8},
    };
    int round = 0;
    for (const Combination &c : table) {
        SCOPED_TRACE(caseName(c));
        // The round number goes into every file name, so no round reuses a name an earlier one
        // produced.
        ++round;
        useWay(c.way);
        mgr->clearFiles();
        const std::string tag = std::to_string(round);
        const std::string video = copyOf(videoClip(), "第一课-" + tag + ".mp4");
        const std::string audio = copyOf(audioClip(), "讲解-" + tag + ".mp3");
        const std::string picture = copyOf(pictureFile(), "板书-" + tag + ".png");
        // These are the expected plaintexts: decryption must give back the transcoded file, not
        // the source. The picture needs none because it is uploaded unchanged.
        const std::string videoPlain = referenceTranscode(video);
        const std::string audioPlain = referenceTranscode(audio);
        ASSERT_FALSE(videoPlain.empty());
        ASSERT_FALSE(audioPlain.empty());

        const auto items = pick({video, audio, picture}, c.mode);
        ASSERT_EQ(items.size(), 3u);
        // kind follows the input order: 0 for the video, 1 for the audio and 5 for the picture.
        // The checks below branch on these values.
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
                // KX6 needs only the uuid and the plain size; KX8 also needs the key version, the
                // item's duration and the key interval.
                const std::string back = kx6 ? decryptKX6(sent, uuid, plain.size())
                                             : decryptKX8(sent, uuid, keyConfig.keyVersion, item->duration,
                                                          keyConfig.keyInterval, plain.size());
                // Compared with == and a hand-built message, so a mismatch reports the two sizes
                // and the first differing byte instead of printing both buffers.
                EXPECT_TRUE(back == plain) << "the container does not decrypt to the transcoded input: "
                                           << back.size() << " bytes against " << plain.size()
                                           << ", first difference at " << firstDifference(back, plain);
                EXPECT_FALSE(headerOf(sent, kx6).empty());
            }

            const auto record = recordOf(item);
            ASSERT_TRUE(record.has_value()) << "not registered: " << stored;
            EXPECT_EQ(record->nodeUuid, kJobCourseUuid);
            EXPECT_EQ(record->name, item->fileName.toStdString());
            // The record describes the uploaded container: its md5 and size are those of the bytes
            // sent, not of the source or the transcoded copy.
            EXPECT_EQ(record->md5, enctest::md5Hex(sent));
            EXPECT_EQ(record->size, static_cast<int64_t>(sent.size()));
            // A picture is registered with 0, a KX6 file with 6, and a KX8 file with the kind the
            // key config gives.
            EXPECT_EQ(record->encryptKind, item->kind == 5 ? 0 : (kx6 ? 6 : keyConfig.encryptKind));
            // The block upload service registers the file itself; the other ways ask for it.
            EXPECT_EQ(record->registerFlag, c.way == Way::Blocks ? 0 : 1);
            // S3 uploads are registered under the token storage id; the other ways use the plain
            // storage id.
            EXPECT_EQ(record->serverId, c.way == Way::S3 ? keyConfig.tokenStorageId : keyConfig.storageId);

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
            // Encryption progress percentages are required only for KX8 media; KX6 rows and
            // pictures need only the final state.
            if (!kx6 && item->kind != 5) {
                EXPECT_TRUE(anyPercent(row->encryptTexts)) << "no KX8 progress shown";
            }
            EXPECT_EQ(last(row->uploadTexts), "已上传");
            EXPECT_EQ(last(row->uploadColours), "green");
            EXPECT_TRUE(anyPercent(row->uploadTexts)) << "no upload progress shown";
            // Every way but S3 must show the preparing state at some point before the upload
            // finishes.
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
    }
}
