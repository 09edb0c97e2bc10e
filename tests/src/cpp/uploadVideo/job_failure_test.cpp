// What a batch reports when a file cannot go through: no cloud space, no local disk space,
// an input that vanished, no ffmpeg, each failing request or reply of the encryption and
// upload steps, a refused registration; and how the ignore-errors option carries the batch
// past a failing file.

#include "job_run.h"

#include "wire/cataloguenames.h"
#include "wire/keynames.h"
#include "mediatestutil.h"
#include "os/programpath.h"
#include "uploadVideo/videosolution.h"

#include <cstdio>
#include <filesystem>
#include <functional>

using namespace jobtest;

TEST_F(JobRunTest, ShortCloudSpaceStopsTheBatchBeforeAnyWork)
{
    const auto items = pick({copyOf(videoClip(), "云空间.mp4")}, Mode::KX8);
    ASSERT_EQ(items.size(), 1u);
    account()->setFreeSpace(items[0]->sourceSize - 1);
    runBatch(true);
    ASSERT_FALSE(ends.empty());
    EXPECT_FALSE(ends.front().success);
    EXPECT_EQ(ends.front().message, "云空间不足");
    EXPECT_EQ(flow->requestCount(), 0u);
    EXPECT_TRUE(rowOf(items[0])->transcodeTexts.empty()) << "nothing was transcoded";
    EXPECT_EQ(catalogue->files().size(), 2u);
}

TEST_F(JobRunTest, ShortLocalSpaceNeedsTwiceTheWholeGibibytes)
{
    // The check counts whole GiB: a file of 1.5 GiB needs 2 GiB free on the storage drive.
    struct Case {
        long long freeMiB;
        bool passes;
    };
    for (const Case &c : {Case{1024 + 1023, false}, Case{2048, true}}) {
        SCOPED_TRACE(c.freeMiB);
        mgr->clearFiles();
        const auto items = pick({copyOf(videoClip(), "本地空间-" + std::to_string(c.freeMiB) + ".mp4")}, Mode::KX6);
        ASSERT_EQ(items.size(), 1u);
        items[0]->sourceSize = 1610612736LL;
        const long long free = c.freeMiB;
        kx2::DataMgr::setFreeSpaceSource([free](const QString &) { return qint64(free); });
        runBatch(false);
        ASSERT_FALSE(ends.empty());
        if (c.passes) {
            EXPECT_TRUE(ends.back().success) << ends.back().message;
            EXPECT_TRUE(recordOf(items[0]).has_value());
        } else {
            EXPECT_FALSE(ends.front().success);
            EXPECT_EQ(ends.front().message, "本地磁盘空间不足");
            EXPECT_FALSE(recordOf(items[0]).has_value());
            EXPECT_TRUE(service.requests(kx::proto::kPathEncryptKeyKX6).empty());
        }
    }
}

TEST_F(JobRunTest, AMissingInputFileFailsTheStepThatReadsIt)
{
    struct Case {
        bool transcode;
        Mode mode;
        const char *message;
        bool transcodeError;
    };
    const Case table[] = {
        {true, Mode::KX8, "转码失败，ffmpeg转码错误", true},
        {false, Mode::KX6, "加密失败, 服务器kx6_start接口报错，请检查网络后重试", false},
        {false, Mode::KX8, "加密失败，服务器kx8_start接口报错，请检查网络后重试", false},
    };
    int round = 0;
    for (const Case &c : table) {
        SCOPED_TRACE(c.message);
        mgr->clearFiles();
        const std::string path = copyOf(videoClip(), "消失-" + std::to_string(++round) + ".mp4");
        const auto items = pick({path}, c.mode);
        ASSERT_EQ(items.size(), 1u);
        std::remove(path.c_str());
        const Finished end = runBatch(c.transcode);
        EXPECT_FALSE(end.success);
        EXPECT_EQ(end.message, c.message);
        EXPECT_EQ(end.transcodeError, c.transcodeError);
        EXPECT_TRUE(end.failed.empty()) << "the failed list comes only with ignore errors on";
        const Row *row = rowOf(items[0]);
        if (c.transcode) {
            EXPECT_EQ(last(row->transcodeTexts), "转码失败");
            EXPECT_FALSE(last(row->tooltips).empty()) << "ffmpeg's last output is the tooltip";
            EXPECT_NE(last(row->tooltips), c.message);
        } else {
            EXPECT_EQ(last(row->encryptTexts), "加密失败");
            EXPECT_EQ(last(row->tooltips), c.message);
        }
        EXPECT_EQ(flow->requestCount(), 0u);
        EXPECT_FALSE(recordOf(items[0]).has_value());
    }
}

TEST_F(JobRunTest, IgnoreErrorsCarriesTheBatchPastAFailingFile)
{
    kx2::DataMgr::instance()->ignoreUploadErrors = true;
    const std::string first = copyOf(videoClip(), "一.mp4");
    const std::string broken = copyOf(videoClip(), "二.mp4");
    const std::string third = copyOf(audioClip(), "三.mp3");
    const auto items = pick({first, broken, third}, Mode::KX6);
    ASSERT_EQ(items.size(), 3u);
    std::remove(broken.c_str());

    const Finished end = runBatch(true);
    EXPECT_FALSE(end.success);
    EXPECT_EQ(end.message, "上传结束！1个文件上传失败，请重新上传");
    EXPECT_TRUE(end.transcodeError);
    EXPECT_EQ(end.failed, std::vector<std::string>{"二.mp4"});
    EXPECT_EQ(ends.size(), 1u);
    EXPECT_TRUE(recordOf(items[0]).has_value());
    EXPECT_FALSE(recordOf(items[1]).has_value());
    EXPECT_TRUE(recordOf(items[2]).has_value());
    EXPECT_EQ(last(rowOf(items[2])->uploadTexts), "已上传");
}

// ffmpeg is installed on every machine that runs this suite: the program search is pointed at
// an empty folder so that the job meets the machine it was not installed on.
TEST_F(JobRunTest, MissingFfmpegIsReportedAsAMissingTool)
{
    const mediatest::TempDir empty;
    struct Restore {
        ~Restore() { kx::os::setProgramFoldersForTesting({}); }
    } restore;
    const std::string clip = copyOf(videoClip(), "无工具.mp4");
    kx::os::setProgramFoldersForTesting({QString::fromStdString(empty.path())});
    ASSERT_FALSE(VideoSolution::ffmpegExists());
    const auto items = pick({clip}, Mode::KX6);
    ASSERT_EQ(items.size(), 1u);
    const Finished end = runBatch(true);
    EXPECT_FALSE(end.success);
    EXPECT_EQ(end.message, "转码失败,转码工具缺失，请重新安装加密器！");
    EXPECT_FALSE(end.transcodeError);
    EXPECT_EQ(last(rowOf(items[0])->transcodeTexts), "转码失败");
    EXPECT_EQ(last(rowOf(items[0])->tooltips), "转码失败,转码工具缺失，请重新安装加密器！");
}

namespace {

// Where a failing step leaves its file: the column that shows the failure, and whether the
// encryption still has to run (an upload failure keeps the encrypted output).
enum class Step { Encryption, Upload };

struct StepFailure {
    const char *name;
    Way way;
    Mode mode;
    Step step;
    // Faults for this file, queued on the stand-in before the batch.
    std::function<void(kx2::VideoData *)> arrange;
    std::string message;
    bool messageIsPrefix = false; // the message goes on with the storage client's own text
};

Json::Value blockKeys(const std::string &uuid, int keyVersion, int64_t first)
{
    namespace proto = kx::proto;
    Json::Value list(Json::arrayValue);
    for (int i = 0; i < proto::kKeyListCountValue; ++i) {
        Json::Value e(Json::objectValue);
        e[proto::kReplyKeyIndex] = Json::Int64(first + i);
        e[proto::kReplyKeyText] = kxtest::KeyService::blockKey(uuid, keyVersion, first + i);
        list.append(e);
    }
    Json::Value data(Json::objectValue);
    data[proto::kReplyKeyList] = list;
    return data;
}

} // namespace

// Every failure of the key requests, the upload-way request, the object-storage token and
// transfer, and the encryption's output, one file each with ignore errors off: the batch ends
// with the step's text, the row shows the failed column with the text as its tooltip, and the
// file keeps the steps it still has to run.
TEST_F(JobRunTest, EachStepFailureEndsTheBatchWithItsTextAndKeepsTheStepToRunAgain)
{
    namespace proto = kx::proto;
    using kxtest::ServiceReply;
    const auto httpError = [] { return ServiceReply::httpError(502); };
    const auto unreadable = [] { return ServiceReply::enciphered(Json::Value("<html>维护中</html>")); };
    const std::string netKey = "加密失败，网络连接错误，请检查网络后重试";
    const std::string badKeyReply = "加密失败, 服务器报文解析错误";
    const std::string noKey = "加密失败, 密钥crypt_key字段不存在";
    const std::string netUpload = "上传失败，网络连接错误，请检查网络后重试";

    const std::vector<StepFailure> table = {
        {"KX6 key request fails", Way::Flow, Mode::KX6, Step::Encryption,
         [&](kx2::VideoData *) { service.queueReply(proto::kPathEncryptKeyKX6, httpError()); }, netKey},
        {"KX6 key reply is not JSON", Way::Flow, Mode::KX6, Step::Encryption,
         [&](kx2::VideoData *) { service.queueReply(proto::kPathEncryptKeyKX6, unreadable()); }, badKeyReply},
        {"KX6 key reply nests too deeply", Way::Flow, Mode::KX6, Step::Encryption,
         [&](kx2::VideoData *) {
             service.queueReply(proto::kPathEncryptKeyKX6,
                                ServiceReply::enciphered(Json::Value(std::string(5000, '[') + std::string(5000, ']'))));
         },
         badKeyReply},
        {"KX6 key reply without the key", Way::Flow, Mode::KX6, Step::Encryption,
         [&](kx2::VideoData *) {
             Json::Value data(Json::objectValue);
             data["key"] = kxtest::KeyService::kx6Key("x");
             service.queueReply(proto::kPathEncryptKeyKX6, ServiceReply::enciphered(data));
         },
         noKey},
        {"KX6 key that is not a text", Way::Flow, Mode::KX6, Step::Encryption,
         [&](kx2::VideoData *) {
             Json::Value data(Json::objectValue);
             data[proto::kReplyCryptKey] = 12345;
             service.queueReply(proto::kPathEncryptKeyKX6, ServiceReply::enciphered(data));
         },
         noKey},
        {"KX8 key request fails", Way::Flow, Mode::KX8, Step::Encryption,
         [&](kx2::VideoData *) { service.queueReply(proto::kPathEncryptKeyV8A, httpError()); }, netKey},
        {"KX8 key reply is not JSON", Way::Flow, Mode::KX8, Step::Encryption,
         [&](kx2::VideoData *) { service.queueReply(proto::kPathEncryptKeyV8A, unreadable()); }, badKeyReply},
        {"encrypted output vanishes", Way::Flow, Mode::KX8, Step::Encryption,
         [&](kx2::VideoData *item) {
             // The first block key is asked for while the engine holds the output open: the
             // name is gone when the engine reports success.
             const std::string output = storageDir + "/" + item->storedName.toStdString();
             const int version = keys->config().keyVersion;
             service.setHandler(proto::kPathEncryptTimeKeyV8List, [output, version](const kxtest::ServiceRequest &r) {
                 std::remove(output.c_str());
                 return ServiceReply::enciphered(blockKeys(r.body[proto::kMemberItemUuid].asString(), version,
                                                           r.body[proto::kKeyBlockIndex].asInt64()));
             });
         },
         "加密失败，加密后的文件不存在"},
        {"upload way request fails", Way::Flow, Mode::KX6, Step::Upload,
         [&](kx2::VideoData *) { service.queueReply(proto::kPathUploadType, httpError()); }, netUpload},
        {"storage token request fails", Way::S3, Mode::KX6, Step::Upload,
         [&](kx2::VideoData *) { service.queueReply(proto::kPathUploadToken, httpError()); }, netUpload},
        {"storage token reply is not JSON", Way::S3, Mode::KX6, Step::Upload,
         [&](kx2::VideoData *) { service.queueReply(proto::kPathUploadToken, unreadable()); },
         "上传失败，服务器解析错误"},
        {"storage refuses the transfer", Way::S3, Mode::KX8, Step::Upload,
         [&](kx2::VideoData *) {
             const auto c = keys->config();
             Json::Value data(Json::objectValue);
             data[proto::kReplyEndpoint] = c.endpoint;
             data[proto::kReplyBucket] = c.bucket;
             data[proto::kReplyAccessKey] = c.accessKey;
             data[proto::kReplySecretKey] = "not-the-storage-secret";
             data[proto::kReplySessionToken] = c.sessionToken;
             data[proto::kReplyDomain] = c.domain;
             data[proto::kReplyStorageId] = c.tokenStorageId;
             service.queueReply(proto::kPathUploadToken, ServiceReply::enciphered(data));
         },
         "上传失败,", true},
    };

    int round = 0;
    for (const StepFailure &c : table) {
        SCOPED_TRACE(c.name);
        useWay(c.way);
        keys->install(); // a case may have replaced a handler
        service.clearQueuedReplies();
        mgr->clearFiles();
        const auto items = pick({copyOf(audioClip(), "失败-" + std::to_string(++round) + ".mp3")}, c.mode);
        ASSERT_EQ(items.size(), 1u);
        kx2::VideoData *item = items[0];
        c.arrange(item);
        const size_t flowBefore = flow->requestCount();

        const Finished end = runBatch(false);
        EXPECT_FALSE(end.success);
        if (c.messageIsPrefix) {
            EXPECT_EQ(end.message.rfind(c.message, 0), 0u) << end.message;
            EXPECT_GT(end.message.size(), c.message.size()) << "the storage client's reason is missing";
        } else {
            EXPECT_EQ(end.message, c.message);
        }
        EXPECT_TRUE(end.failed.empty());
        const Row *row = rowOf(item);
        EXPECT_EQ(last(row->tooltips), end.message);
        const FileJobState s = mgr->fileState(item->uuid);
        EXPECT_TRUE(s.needUpload);
        if (c.step == Step::Encryption) {
            EXPECT_EQ(last(row->encryptTexts), "加密失败");
            EXPECT_EQ(last(row->encryptColours), "red");
            EXPECT_TRUE(s.needEncrypt);
            EXPECT_TRUE(row->uploadTexts.size() <= 1) << "the upload started: " << last(row->uploadTexts);
        } else {
            EXPECT_EQ(last(row->encryptTexts), "已加密");
            EXPECT_EQ(last(row->uploadTexts), "上传失败");
            EXPECT_FALSE(s.needEncrypt);
        }
        EXPECT_EQ(flow->requestCount(), flowBefore) << "something reached the flow server";
        EXPECT_FALSE(recordOf(item).has_value());
    }
    keys->install();
}

// A registration the service refuses fails the file after a complete upload; the next run
// runs the upload step again and registers the file. Over S3 the file is sent again; the flow
// upload resumes from its part index, which already stands past the last part, so nothing is
// sent twice.
TEST_F(JobRunTest, ARefusedRegistrationFailsTheFileAndTheNextRunUploadsItAgain)
{
    for (const Way way : {Way::S3, Way::Flow}) {
        SCOPED_TRACE(wayName(way));
        useWay(way);
        mgr->clearFiles();
        const auto items = pick({copyOf(audioClip(), std::string("登记-") + wayName(way) + ".mp3")}, Mode::KX6);
        ASSERT_EQ(items.size(), 1u);
        kx2::VideoData *item = items[0];
        const std::string stored = item->storedName.toStdString();
        service.queueReply(kx::proto::catalogue::kPathAddFile, kxtest::ServiceReply::error(-9, "课程文件登记失败"));
        const Finished end = runBatch(false);
        EXPECT_FALSE(end.success);
        EXPECT_EQ(end.message, "课程文件登记失败");
        EXPECT_EQ(last(rowOf(item)->uploadTexts), "上传失败");
        EXPECT_EQ(last(rowOf(item)->tooltips), "课程文件登记失败");
        const FileJobState s = mgr->fileState(item->uuid);
        EXPECT_FALSE(s.needEncrypt);
        EXPECT_TRUE(s.needUpload);
        EXPECT_FALSE(recordOf(item).has_value());
        ASSERT_FALSE(uploaded(way, stored, item->uuid.toStdString()).empty()) << "the upload itself went well";
        const int puts = s3Proxy()->count("PUT", stored);
        const size_t parts = flow->requestCount();
        const size_t wayRequests = service.requests(kx::proto::kPathUploadType).size();

        const Finished again = runBatch(false);
        EXPECT_TRUE(again.success) << again.message;
        EXPECT_EQ(service.requests(kx::proto::kPathUploadType).size(), wayRequests + 1) << "no upload step";
        if (way == Way::S3) {
            EXPECT_GT(s3Proxy()->count("PUT", stored), puts) << "the file was not sent again";
        } else {
            EXPECT_EQ(flow->requestCount(), parts) << "parts already on the flow server were sent again";
        }
        EXPECT_EQ(service.requests(kx::proto::kPathEncryptKeyKX6).size(), 1u) << "encrypted again";
        const std::string sent = uploaded(way, stored, item->uuid.toStdString());
        ASSERT_TRUE(recordOf(item).has_value());
        EXPECT_EQ(recordOf(item)->md5, enctest::md5Hex(sent));
        EXPECT_EQ(last(rowOf(item)->uploadTexts), "已上传");
    }
}

// With ignore errors on, a file that fails is passed over; when a later file then fails the
// space check, the batch ends there with the "stopped" summary and the failed names.
TEST_F(JobRunTest, IgnoreErrorsEndsWithTheStoppedSummaryWhenSpaceRunsOut)
{
    kx2::DataMgr::instance()->ignoreUploadErrors = true;
    const auto items =
        pick({copyOf(audioClip(), "甲.mp3"), copyOf(audioClip(), "乙.mp3"), copyOf(audioClip(), "丙.mp3")}, Mode::KX6);
    ASSERT_EQ(items.size(), 3u);
    service.queueReply(kx::proto::kPathEncryptKeyKX6, kxtest::ServiceReply::httpError(502));
    items[1]->sourceSize = account()->freeSpace() + 1;

    runBatch(false);
    ASSERT_EQ(ends.size(), 2u);
    EXPECT_FALSE(ends[0].success);
    EXPECT_EQ(ends[0].message, "云空间不足");
    const Finished &end = ends[1];
    EXPECT_FALSE(end.success);
    EXPECT_EQ(end.message, "上传中止！1个文件上传失败，请重新上传");
    EXPECT_FALSE(end.transcodeError);
    EXPECT_EQ(end.failed, std::vector<std::string>{"甲.mp3"});
    EXPECT_EQ(last(rowOf(items[0])->encryptTexts), "加密失败");
    EXPECT_TRUE(rowOf(items[2])->encryptTexts.size() <= 1) << "the batch went past the space check";
    EXPECT_FALSE(recordOf(items[2]).has_value());
}

// A file that fails leaves no full-size working copy in the storage folder. Failing before its
// encryption finished, the transcoded copy and the unfinished container go, and the next run
// transcodes the picked file again; failing in its upload, only the finished container stays,
// from which the next run uploads without a new transcode.
TEST_F(JobRunTest, AFailedFileLeavesNoWorkingCopyBehind)
{
    namespace proto = kx::proto;
    const auto copies = [this] {
        std::vector<std::string> found;
        for (const std::string &name : mediatest::listDir(storageDir))
            if (name.find("_kxf") != std::string::npos)
                found.push_back(name);
        return found;
    };
    struct Case {
        const char *name;
        const char *failingPath;
        bool containerKept;
    };
    const Case cases[] = {
        {"key request fails after the transcode", proto::kPathEncryptKeyKX6, false},
        {"upload way request fails after the encryption", proto::kPathUploadType, true},
    };
    int round = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        useWay(Way::Flow);
        mgr->clearFiles();
        const std::string source = copyOf(videoClip(), "工作副本-" + std::to_string(++round) + ".mp4");
        const auto items = pick({source}, Mode::KX6);
        ASSERT_EQ(items.size(), 1u);
        kx2::VideoData *item = items[0];
        service.queueReply(c.failingPath, kxtest::ServiceReply::httpError(502));

        Finished end = runBatch(true);
        ASSERT_FALSE(end.success);
        EXPECT_EQ(last(rowOf(item)->transcodeTexts), "转码成功");
        EXPECT_EQ(copies(), std::vector<std::string>{}) << "the transcoded copy stayed";
        const std::string container = storageDir + "/" + item->storedName.toStdString();
        EXPECT_EQ(std::filesystem::exists(container), c.containerKept);
        const FileJobState state = mgr->fileState(item->uuid);
        EXPECT_EQ(state.needTranscode, !c.containerKept);
        EXPECT_EQ(state.needEncrypt, !c.containerKept);
        if (!c.containerKept) {
            EXPECT_EQ(item->inputPath.toStdString(), source) << "the next run starts from the picked file";
        }
        EXPECT_TRUE(std::filesystem::exists(source)) << "the picked file itself stays";

        // The recorder keeps a repeated text once: the label starts the run empty, so that only
        // a new transcode writes into it.
        rowOf(item)->transcode.clear();
        rowOf(item)->transcodeTexts.clear();
        end = runBatch(true);
        EXPECT_TRUE(end.success) << end.message;
        EXPECT_EQ(rowOf(item)->transcodeTexts.empty(), c.containerKept) << "transcoded again only when needed";
        EXPECT_TRUE(recordOf(item).has_value());
        EXPECT_EQ(copies(), std::vector<std::string>{});
    }
}

// A recording that breaks off early still declares its whole play time, and ffmpeg transcodes
// what it can read and ends with 0: a copy clearly shorter than the source says it is fails
// the transcode like any ffmpeg failure, and nothing of the file is encrypted or sent.
TEST_F(JobRunTest, ATruncatedRecordingFailsItsTranscodeAndNothingOfItGoesUp)
{
    const std::string truncated = truncatedClip();
    ASSERT_FALSE(truncated.empty()) << "ffmpeg could not make the recording";
    struct Case {
        bool ignoreErrors;
        const char *message;
        std::vector<std::string> failed;
    };
    const Case cases[] = {
        {false, "转码失败，ffmpeg转码错误", {}},
        {true, "上传结束！1个文件上传失败，请重新上传", {"录像.mp4"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.ignoreErrors);
        useWay(Way::Flow);
        mgr->clearFiles();
        service.clearRequests();
        kx2::DataMgr::instance()->ignoreUploadErrors = c.ignoreErrors;
        const auto items = pick({copyOf(truncated, "录像.mp4"), copyOf(videoClip(), "完整.mp4")}, Mode::KX6);
        ASSERT_EQ(items.size(), 2u);
        EXPECT_EQ(items[0]->duration, 20) << "the list shows what the header declares";

        const Finished end = runBatch(true);
        EXPECT_FALSE(end.success);
        EXPECT_EQ(end.message, c.message);
        EXPECT_TRUE(end.transcodeError) << "the window then points to a converter";
        EXPECT_EQ(end.failed, c.failed);
        const Row *row = rowOf(items[0]);
        EXPECT_EQ(last(row->transcodeTexts), "转码失败");
        EXPECT_FALSE(last(row->tooltips).empty()) << "ffmpeg's last output is the tooltip";
        EXPECT_TRUE(row->uploadTexts.empty() || last(row->uploadTexts) == "未上传");
        EXPECT_FALSE(recordOf(items[0]).has_value());
        EXPECT_EQ(uploaded(Way::Flow, items[0]->storedName.toStdString(), items[0]->uuid.toStdString()), "");
        EXPECT_FALSE(std::filesystem::exists(storageDir + "/" + items[0]->storedName.toStdString()));
        for (const std::string &name : mediatest::listDir(storageDir))
            EXPECT_EQ(name.find("录像_kxf"), std::string::npos) << "the short copy stayed: " << name;
        const FileJobState state = mgr->fileState(items[0]->uuid);
        EXPECT_TRUE(state.needTranscode && state.needEncrypt && state.needUpload);
        // The whole file after it goes up when the batch goes on.
        EXPECT_EQ(recordOf(items[1]).has_value(), c.ignoreErrors);
        EXPECT_EQ(service.requests(kx::proto::kPathEncryptKeyKX6).size(), c.ignoreErrors ? 1u : 0u);
    }
}

// An MP3 without its length header has a play time libav only guesses from its first frames'
// bit rate (here 3 s of silence, then noise: the guess is about twice the truth). Its transcode
// is as long as the sound and is not refused for missing the guess.
TEST_F(JobRunTest, AGuessedPlayTimeDoesNotFailATranscode)
{
    const std::string mp3 = filesDir + "/猜测.mp3";
    ASSERT_TRUE(
        mediatest::makeMedia("-f lavfi -i anoisesrc=d=6:c=white:a=0.5 -af \"volume='if(lt(t,3),0,1)':eval=frame\""
                             " -c:a libmp3lame -q:a 2 -write_xing 0",
                             mp3));
    const auto items = pick({mp3}, Mode::KX6);
    ASSERT_EQ(items.size(), 1u);
    ASSERT_GT(items[0]->duration, 8) << "libav no longer guesses long: the case shows nothing";
    const Finished end = runBatch(true);
    EXPECT_TRUE(end.success) << end.message;
    EXPECT_EQ(last(rowOf(items[0])->transcodeTexts), "转码成功");
    EXPECT_TRUE(recordOf(items[0]).has_value());
}

// 20 s of picture and tone made by ffmpeg with the codec and muxer options given (kept whole as
// "whole-<name>"), and a copy cut to 40 % of its bytes whose header still declares 20 s.
// Empty on failure.
std::string cutRecording(const std::string &folder, const std::string &name, const std::string &codecs)
{
    const std::string whole = folder + "/whole-" + name;
    if (!mediatest::makeMedia("-f lavfi -i testsrc=size=160x120:rate=25:duration=20"
                              " -f lavfi -i sine=frequency=440:sample_rate=22050:duration=20 "
                                  + codecs,
                              whole))
        return std::string();
    const std::string bytes = mediatest::readFile(whole);
    const std::string cut = folder + "/" + name;
    mediatest::writeFile(cut, bytes.substr(0, bytes.size() * 40 / 100));
    return cut;
}

// With transcoding off the file goes up as it is: when its turn comes it must still be what
// was added. A recording cut short (its samples run past the end of the file, or its packets
// stop well before the play time it declares) or a clip replaced by a text file after it was
// added fails its transcode step, and nothing of it is encrypted, sent or registered; whole
// files of the same kinds go through.
TEST_F(JobRunTest, WithTranscodingOffABrokenSourceFailsItsTurnAndNothingOfItGoesUp)
{
    const std::string folder = filesDir;
    struct Case {
        const char *name;
        std::string source;     // what is picked
        std::string replacedBy; // what the file holds when the batch starts ("" unchanged)
        int kind;
        bool broken;
    };
    const std::string mkvCodecs = "-c:v libx264 -preset ultrafast -g 25 -pix_fmt yuv420p -c:a aac -b:a 32k -shortest";
    const Case cases[] = {
        {"cut mp4, index first", copyOf(truncatedClip(), "截断.mp4"), "", 0, true},
        {"replaced by text", copyOf(videoClip(), "替换.mp4"), "这不是视频文件\n第二行\n", 0, true},
        {"cut mkv", cutRecording(folder, "截断.mkv", mkvCodecs), "", 0, true},
        {"cut m4a", cutRecording(folder, "截断.m4a", "-vn -c:a aac -b:a 64k -movflags +faststart"), "", 1, true},
        {"whole mp4", copyOf(videoClip(), "完整.mp4"), "", 0, false},
        {"whole mkv", copyOf(folder + "/whole-截断.mkv", "完整.mkv"), "", 0, false},
        {"whole m4a", copyOf(folder + "/whole-截断.m4a", "完整.m4a"), "", 1, false},
        {"whole mp3", copyOf(audioClip(), "完整.mp3"), "", 1, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_FALSE(c.source.empty()) << "ffmpeg could not make the file";
        useWay(Way::Flow);
        mgr->clearFiles();
        service.clearRequests();
        const auto items = pick({c.source}, Mode::KX6);
        ASSERT_EQ(items.size(), 1u);
        ASSERT_EQ(items[0]->kind, c.kind);
        if (!c.replacedBy.empty())
            mediatest::writeFile(c.source, c.replacedBy);

        const Finished end = runBatch(false);
        const Row *row = rowOf(items[0]);
        if (!c.broken) {
            EXPECT_TRUE(end.success) << end.message;
            EXPECT_EQ(last(row->transcodeTexts), "未转码");
            EXPECT_TRUE(recordOf(items[0]).has_value());
            continue;
        }
        EXPECT_FALSE(end.success);
        EXPECT_EQ(end.message, "转码失败，ffmpeg转码错误");
        EXPECT_TRUE(end.transcodeError) << "the window then points to a converter";
        EXPECT_EQ(last(row->transcodeTexts), "转码失败");
        EXPECT_FALSE(last(row->tooltips).empty()) << "the row tells what is wrong with the file";
        EXPECT_TRUE(row->encryptTexts.empty() || last(row->encryptTexts) == "未加密");
        EXPECT_EQ(service.requests(kx::proto::kPathEncryptKeyKX6).size(), 0u);
        EXPECT_EQ(flow->requestCount(), 0u);
        EXPECT_FALSE(recordOf(items[0]).has_value());
        EXPECT_FALSE(std::filesystem::exists(storageDir + "/" + items[0]->storedName.toStdString()));
        EXPECT_TRUE(mgr->fileState(items[0]->uuid).needTranscode) << "the next run checks the file again";
    }
}
