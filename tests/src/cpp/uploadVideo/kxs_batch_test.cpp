// The sliced-course batch through KXS_AddVideoMgr as the upload windows drive it: files cut
// here with the real ffmpeg, their segments packed to the stand-in segment service (reached
// only through the reply's "resolve_ip" pin), the sessions opened at the stand-in course
// service, and the end signalled once.

#include "kxs_fixture.h"

#include "bridge/bridge.h"
#include "data/accountinfo.h"
#include "data/datamgr.h"
#include "data/videodata.h"
#include "net/interface/checklogin.h"
#include "kxnet/kxmd5.h"
#include "mediatestutil.h"
#include "segment_service.h"
#include "wire/kxsnames.h"
#include "os/programpath.h"
#include "uploadVideo/kxs_addvideo.h"
#include "UpLoad/uploadenv.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <set>

using namespace jobtest;

namespace {

struct End {
    int count = 0;
    bool hls = false;
    bool success = false;
    QString message;
    bool transcodeError = false;
    QStringList failed;
};

class KxsBatchTest : public KxsJobTest {
protected:
    void SetUp() override
    {
        KxsJobTest::SetUp();
        if (HasFatalFailure())
            return;
        std::string error;
        ASSERT_TRUE(segments.start(&error)) << error;
        kxtest::KxsUploadService::Config c = upload->config();
        c.uploadUrl = "http://segments.upload.invalid:" + std::to_string(segments.port()) + "/segment/upload";
        c.resolveIp = "127.0.0.1";
        c.splitDuration = 1;
        upload->setConfig(c);
        kx2::DataMgr::instance()->serverSplit = 0;
        kx2::DataMgr::instance()->multiSplit = false;

        mgr = KXS_AddVideoMgr::instance();
        mgr->clearFiles();
        mgr->setUploadData(QStringLiteral("sliced-course"), 42, 0);
        mgr->setParentNode(kJobCourseId);
        connections.push_back(QObject::connect(mgr, &KXS_AddVideoMgr::sig_finished, mgr,
                                               [this](bool ok, QString text, bool transcode, QStringList failed) {
                                                   ++end.count;
                                                   end = {end.count, false, ok, text, transcode, failed};
                                               }));
        connections.push_back(QObject::connect(mgr, &KXS_AddVideoMgr::sig_hlsFinished, mgr,
                                               [this](bool ok, QString text, QStringList failed) {
                                                   ++end.count;
                                                   end = {end.count, true, ok, text, false, failed};
                                               }));
    }

    void TearDown() override
    {
        if (mgr) {
            mgr->stop();
            mgr->waitIdle(30000);
            pumpFor(50);
            for (const auto &c : connections)
                QObject::disconnect(c);
            mgr->clearFiles();
        }
        segments.stop();
        KxsJobTest::TearDown();
    }

    // Starts the batch and waits for its one end signal.
    void runBatch()
    {
        end = End();
        ASSERT_TRUE(mgr->start());
        ASSERT_TRUE(pumpUntil([this] { return end.count > 0 && !mgr->isRunning(); }, 60000));
        pumpFor(50);
        EXPECT_EQ(end.count, 1);
    }

    kxtest::SegmentService segments;
    KXS_AddVideoMgr *mgr = nullptr;
    std::vector<QMetaObject::Connection> connections;
    End end;
};

TEST_F(KxsBatchTest, AVideoAnMp3AndAPictureGoUpOnTheLocalRoad)
{
    mgr->addFiles({QString::fromStdString(copyOf(videoClip(), "lesson.mp4")),
                   QString::fromStdString(copyOf(audioClip(), "tone.mp3")),
                   QString::fromStdString(copyOf(pictureFile(), "still.png"))});
    ASSERT_EQ(mgr->files.size(), 3);
    std::vector<Row *> rows;
    for (kx2::VideoData *item : mgr->files)
        rows.push_back(attachRow(item));

    runBatch();
    EXPECT_FALSE(end.hls);
    EXPECT_TRUE(end.success) << end.message.toStdString();
    EXPECT_EQ(end.message.toStdString(), "上传成功！");
    EXPECT_EQ(upload->sessions(), 3);
    for (int n = 1; n <= 3; ++n)
        EXPECT_TRUE(segments.finished("hls-uuid-" + std::to_string(n))) << n;
    // The picture went up as itself, in one group.
    EXPECT_EQ(segments.part("hls-uuid-3", 0, 0), mediatest::readFile(pictureFile()));
    // The cut outputs are gone.
    for (kx2::VideoData *item : mgr->files)
        EXPECT_FALSE(QDir(QString::fromStdString(storageDir) + "/" + item->storedName).exists());

    for (size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(i);
        ASSERT_FALSE(rows[i]->uploadTexts.empty());
        EXPECT_EQ(rows[i]->uploadTexts.front(), "准备中"); // progress figures come between
        EXPECT_EQ(rows[i]->uploadTexts.back(), "已上传");
        EXPECT_EQ(rows[i]->transcodeTexts.back(), i == 2 ? "未转码" : "已转码");
        EXPECT_EQ(rows[i]->encryptTexts.back(), i == 2 ? "未加密" : "已加密");
    }
    // No token and no upload key in the log.
    const std::string token = kx2::DataMgr::instance()->account()->tokenUtf8();
    ASSERT_FALSE(token.empty());
    ASSERT_TRUE(CD && CD->logger());
    const std::string log = mediatest::readFile(CD->logger()->filePath());
    EXPECT_EQ(log.find(token), std::string::npos);
    ASSERT_EQ(upload->issuedUploadKeys().size(), 3u);
    for (const std::string &key : upload->issuedUploadKeys())
        EXPECT_EQ(log.find(key), std::string::npos) << key;
    // The session of the video reports its play time, rate and segments.
    const auto sessions = service.requests(kx::proto::kPathUploadSession);
    ASSERT_EQ(sessions.size(), 3u);
    EXPECT_GE(sessions[0].body[kx::proto::kMemberDuration].asInt(), 2);
    EXPECT_GT(sessions[0].body[kx::proto::kMemberFps].asInt(), 0);
    EXPECT_GT(sessions[0].body[kx::proto::kMemberSegmentCount].asInt(), 0);
    EXPECT_EQ(sessions[0].body[kx::proto::kMemberFileType].asString(), "video");
    EXPECT_EQ(sessions[1].body[kx::proto::kMemberFileType].asString(), "audio");
    EXPECT_EQ(sessions[2].body[kx::proto::kMemberFileType].asString(), "image");
}

// A per-student copy of a sliced video: cut here and sent like any video, then registered
// through the per-student session with the parent's HLS id and the student id of its name;
// the end comes as sig_hlsFinished.
TEST_F(KxsBatchTest, APerStudentCopyOpensThePerStudentSession)
{
    mgr->addFiles({QString::fromStdString(copyOf(videoClip(), "1234_lesson.mp4"))}, 88);
    ASSERT_EQ(mgr->files.size(), 1);
    runBatch();
    EXPECT_TRUE(end.hls);
    EXPECT_TRUE(end.success) << end.message.toStdString();
    EXPECT_EQ(end.message.toStdString(), "上传成功！");
    EXPECT_TRUE(segments.finished("hls-uuid-1"));
    EXPECT_TRUE(service.requests(kx::proto::kPathUploadSession).empty());
    const auto student = service.requests(kx::proto::kPathStudentUploadSession);
    ASSERT_EQ(student.size(), 1u);
    EXPECT_EQ(student[0].body[kx::proto::kMemberParentHlsId].asInt(), 88);
    EXPECT_EQ(student[0].body[kx::proto::kMemberStudentId].asInt(), 1234);
    EXPECT_GT(student[0].body[kx::proto::kMemberSegmentCount].asInt(), 0);
    EXPECT_EQ(student[0].body[kx::proto::kMemberFileName].asString(), "1234_lesson.mp4");
}

TEST_F(KxsBatchTest, AnEmptyQueueEndsAtOnceWithSuccess)
{
    runBatch();
    EXPECT_TRUE(end.success);
    EXPECT_EQ(end.message.toStdString(), "上传成功！");
}

// Three pictures (no cut, so no ffmpeg beyond the probe): the n-th file's split-parameter
// query may be refused, and a stop may come at a known point of the batch.
TEST_F(KxsBatchTest, OutcomeRows)
{
    struct Case {
        const char *name;
        bool ignoreErrors;
        std::set<int> refused; // file numbers (from 1) whose parameter query is refused
        int stopAt;            // stop while the n-th session is opened; 0 never
        bool perStudent;
        bool success;
        const char *message;
        std::vector<std::string> failed;
        int sessions;
    };
    const char *m1 = "上传结束！1个文件上传失败，请重新上传";
    const std::vector<Case> cases = {
        {"all done", false, {}, 0, false, true, "上传成功！", {}, 3},
        {"a failure ends the batch", false, {2}, 0, false, false, "参数获取失败", {}, 1},
        {"ignored failure", true, {2}, 0, false, false, m1, {"1234_b.png"}, 2},
        {"ignored, none failed", true, {}, 0, false, true, "上传成功！", {}, 3},
        {"stopped, none failed", false, {}, 1, false, false, "手动中止，退出上传", {}, 1},
        {"per-student, stopped", false, {}, 1, true, false, "手动中止，退出上传", {}, 1},
        {"stopped with ignored failures", true, {1}, 1, false, false, "参数获取失败", {}, 1},
        {"per-student, all done", false, {}, 0, true, true, "上传成功！", {}, 3},
        {"per-student, ignored failure", true, {2}, 0, true, false, m1, {"1234_b.png"}, 2},
        {"per-student, failure", false, {3}, 0, true, false, "参数获取失败", {}, 2},
    };
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        mgr->clearFiles();
        kx2::DataMgr::instance()->ignoreUploadErrors = c.ignoreErrors;
        const std::string dir = "case" + std::to_string(++n);
        std::filesystem::create_directories(filesDir + "/" + dir);
        QStringList paths;
        for (const char *name : {"1234_a.png", "1234_b.png", "1234_c.png"})
            paths << QString::fromStdString(copyOf(pictureFile(), dir + "/" + name));
        mgr->addFiles(paths, c.perStudent ? 77 : 0);
        ASSERT_EQ(mgr->files.size(), 3);

        const int sessionsBefore = upload->sessions();
        upload->setHook([this, c](const std::string &path, int k) -> std::optional<kxtest::ServiceReply> {
            if ((path == kx::proto::kPathUploadSession || path == kx::proto::kPathStudentUploadSession)
                && c.stopAt == k)
                mgr->stop(); // between two files: this one still completes
            if (path == kx::proto::kPathSplitArgs && c.refused.count(k))
                return kxtest::ServiceReply::error(-8, "参数获取失败");
            return std::nullopt;
        });
        runBatch();
        upload->setHook(nullptr);
        // Per-student copies open the per-student session with both ids.
        const auto student = service.requests(kx::proto::kPathStudentUploadSession);
        EXPECT_EQ(student.size(), c.perStudent ? size_t(c.sessions) : 0u);
        EXPECT_EQ(service.requests(kx::proto::kPathUploadSession).size(), c.perStudent ? 0u : size_t(c.sessions));
        for (const auto &r : student) {
            EXPECT_EQ(r.body[kx::proto::kMemberStudentId].asInt(), 1234);
            EXPECT_EQ(r.body[kx::proto::kMemberParentHlsId].asInt(), 77);
        }
        service.clearRequests();
        // The hook counts requests per path over the whole test: restart its count.
        upload->resetCounts();

        EXPECT_EQ(end.hls, c.perStudent);
        EXPECT_EQ(end.success, c.success);
        EXPECT_EQ(end.message.toStdString(), c.message);
        std::vector<std::string> failed;
        for (const QString &f : end.failed)
            failed.push_back(f.toStdString());
        EXPECT_EQ(failed, c.failed);
        EXPECT_EQ(upload->sessions() - sessionsBefore, c.sessions);
    }
}

// A stop while a file asks for its parameters stops that file's transfer; the next batch
// clears the item's stop flag and sends it.
TEST_F(KxsBatchTest, AStoppedFileIsSentByTheNextBatch)
{
    QStringList paths;
    for (const char *name : {"a.png", "b.png"})
        paths << QString::fromStdString(copyOf(pictureFile(), name));
    mgr->addFiles(paths);
    upload->setHook([this](const std::string &path, int k) -> std::optional<kxtest::ServiceReply> {
        if (path == kx::proto::kPathSplitArgs && k == 1)
            mgr->stop();
        return std::nullopt;
    });
    runBatch();
    upload->setHook(nullptr);
    EXPECT_FALSE(end.success);
    EXPECT_EQ(end.message.toStdString(), "手动停止，上传失败");
    EXPECT_EQ(upload->sessions(), 0);

    runBatch();
    EXPECT_TRUE(end.success) << end.message.toStdString();
    EXPECT_EQ(upload->sessions(), 2);
}

// Removing a file first takes the files already sent off the list, as the next start would.
TEST_F(KxsBatchTest, RemovingAFileAlsoRemovesTheSentOnes)
{
    mgr->addFiles({QString::fromStdString(copyOf(pictureFile(), "a.png")),
                   QString::fromStdString(copyOf(pictureFile(), "b.png"))});
    runBatch();
    ASSERT_TRUE(end.success) << end.message.toStdString();
    ASSERT_EQ(mgr->files.size(), 2);
    mgr->addFiles({QString::fromStdString(copyOf(pictureFile(), "c.png")),
                   QString::fromStdString(copyOf(pictureFile(), "d.png"))});
    ASSERT_EQ(mgr->files.size(), 4);
    mgr->removeFile(mgr->files[2]);
    ASSERT_EQ(mgr->files.size(), 1);
    EXPECT_EQ(mgr->files[0]->fileName.toStdString(), "d.png");
    EXPECT_EQ(mgr->newFiles, mgr->files);
}

TEST_F(KxsBatchTest, ASecondStartWhileABatchRunsIsRefused)
{
    mgr->addFiles({QString::fromStdString(copyOf(pictureFile(), "a.png"))});
    std::atomic<bool> refused{false};
    upload->setHook([this, &refused](const std::string &path, int) -> std::optional<kxtest::ServiceReply> {
        if (path == kx::proto::kPathSplitArgs)
            QMetaObject::invokeMethod(
                mgr, [this, &refused] { refused = !mgr->start(); }, Qt::BlockingQueuedConnection);
        return std::nullopt;
    });
    runBatch();
    upload->setHook(nullptr);
    EXPECT_TRUE(refused);
    EXPECT_TRUE(end.success);
}

// Not enough cloud or local space ends the batch before the file, with sig_finished also in
// a per-student batch; the files before it stay sent.
TEST_F(KxsBatchTest, SpaceRefusals)
{
    struct Case {
        const char *name;
        bool cloud;
        bool perStudent;
        const char *message;
    };
    const Case cases[] = {
        {"cloud", true, false, "云空间不足"},
        {"cloud, per-student", true, true, "云空间不足"},
        {"local disk", false, false, "本地磁盘空间不足"},
        {"local disk, per-student", false, true, "本地磁盘空间不足"},
    };
    AccountInfo *account = kx2::DataMgr::instance()->account();
    const qint64 free = account->freeSpace();
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        mgr->clearFiles();
        const std::string dir = "space" + std::to_string(++n);
        std::filesystem::create_directories(filesDir + "/" + dir);
        mgr->addFiles({QString::fromStdString(copyOf(pictureFile(), dir + "/1234_a.png"))}, c.perStudent ? 77 : 0);
        ASSERT_EQ(mgr->files.size(), 1);
        if (c.cloud)
            account->setFreeSpace(mgr->files[0]->sourceSize - 1);
        else
            kx2::DataMgr::setFreeSpaceSource([](const QString &) { return qint64(0); });
        runBatch();
        account->setFreeSpace(free);
        kx2::DataMgr::setFreeSpaceSource(nullptr);
        EXPECT_FALSE(end.hls);
        EXPECT_FALSE(end.success);
        EXPECT_EQ(end.message.toStdString(), c.message);
        EXPECT_EQ(upload->sessions(), 0);
    }
}

// Watermarked copies: an mp4 with the multi-split option and "snum" 2 goes up as two groups
// (copies 0 and 1), its session is marked as multi-split, and the account's remaining
// multi-split count comes from the reply. A failure at the second group fails the file; the
// next start skips the cut and the gathering, shows "准备中" and resumes at that group.
TEST_F(KxsBatchTest, WatermarkedCopiesResumeAtTheFailedGroup)
{
    kx2::DataMgr::instance()->multiSplit = true;
    kxtest::KxsUploadService::Config c = upload->config();
    c.splitCount = 2;
    upload->setConfig(c);

    // A first file shows how many requests the first group takes (the cut is deterministic).
    mgr->addFiles({QString::fromStdString(copyOf(videoClip(), "first.mp4"))});
    runBatch();
    ASSERT_TRUE(end.success) << end.message.toStdString();
    ASSERT_TRUE(segments.finished("hls-uuid-1"));
    int firstGroup = 0;
    for (const auto &body : segments.bodies("hls-uuid-1"))
        firstGroup += body.group == 0 ? 1 : 0;
    ASSERT_GT(firstGroup, 0);
    size_t groups = 0;
    for (const auto &body : segments.bodies("hls-uuid-1"))
        groups = std::max<size_t>(groups, body.group + 1);
    EXPECT_EQ(groups, 2u);
    const auto session = service.requests(kx::proto::kPathUploadSession);
    ASSERT_EQ(session.size(), 1u);
    EXPECT_EQ(session[0].body[kx::proto::kMemberMultiSplit].asInt(), 1);
    EXPECT_EQ(kx2::DataMgr::instance()->account()->availableSplitCount(), upload->config().availableSplits);

    // The second file's first request of its second group fails.
    mgr->clearFiles();
    const int before = int(segments.requests().size());
    segments.failRequest(before + firstGroup + 1, kxtest::UploadFault::ServiceError);
    mgr->addFiles({QString::fromStdString(copyOf(videoClip(), "second.mp4"))});
    Row *row = attachRow(mgr->files[0]);
    runBatch();
    EXPECT_FALSE(end.success);
    EXPECT_EQ(upload->sessions(), 1);
    const FileTaskState state = mgr->fileState(mgr->files[0]->uuid);
    EXPECT_FALSE(state.stepPending[0]);
    EXPECT_FALSE(state.stepPending[1]);
    EXPECT_TRUE(state.stepPending[2]);
    EXPECT_EQ(state.groupIndex, 1);
    EXPECT_NE(state.uploadTool, nullptr) << "the tool stays for the next batch";

    const size_t cutsBefore = row->transcodeTexts.size();
    row->uploadTexts.clear();
    runBatch();
    EXPECT_TRUE(end.success) << end.message.toStdString();
    EXPECT_EQ(upload->sessions(), 2);
    EXPECT_TRUE(segments.finished("hls-uuid-2"));
    EXPECT_EQ(row->transcodeTexts.size(), cutsBefore) << "no second cut";
    // (The row's first record after the clear is the label as the failure left it.)
    EXPECT_NE(std::find(row->uploadTexts.begin(), row->uploadTexts.end(), "准备中"), row->uploadTexts.end());
    EXPECT_EQ(row->uploadTexts.back(), "已上传");
    size_t secondGroupStarts = 0;
    for (const auto &body : segments.bodies("hls-uuid-2"))
        secondGroupStarts += body.group == 0 ? 1 : 0;
    EXPECT_EQ(secondGroupStarts, size_t(firstGroup)) << "the first group was not sent again";
}

// A stop during the upload of a cut file ends the batch and frees the file's tool. The next
// start's new tool has no gathered groups: it cuts the file again and completes it. The
// stopped upload's kept body goes with its tool; files that merely look like bodies, in the
// working folder or another upload's folder, stay.
TEST_F(KxsBatchTest, AFileStoppedInItsUploadIsCutAgainByTheNextBatch)
{
    struct WorkingFolder {
        QString saved = QDir::currentPath();
        ~WorkingFolder() { QDir::setCurrent(saved); }
    } workingFolder;
    ASSERT_TRUE(QDir::setCurrent(QString::fromStdString(filesDir)));
    const QString tempRoot = UploadEnv::tempRoot();
    ASSERT_FALSE(tempRoot.isEmpty());
    ASSERT_TRUE(QDir().mkpath(tempRoot + "/other-upload_0"));
    const std::vector<std::string> bystanders = {filesDir + "/7.part", tempRoot.toStdString() + "/7.part",
                                                 tempRoot.toStdString() + "/other-upload_0/7.part"};
    for (const auto &path : bystanders)
        mediatest::writeFile(path, "not a body of this upload");

    mgr->addFiles({QString::fromStdString(copyOf(videoClip(), "lesson.mp4"))});
    Row *row = attachRow(mgr->files[0]);
    const int before = int(segments.requests().size());
    segments.failRequest(before + 1, kxtest::UploadFault::Stall);
    end = End();
    ASSERT_TRUE(mgr->start());
    ASSERT_TRUE(segments.waitForRequests(size_t(before + 1)));
    mgr->stop();
    segments.releaseStalled();
    ASSERT_TRUE(pumpUntil([this] { return end.count > 0 && !mgr->isRunning(); }, 60000));
    EXPECT_FALSE(end.success);
    EXPECT_EQ(upload->sessions(), 0);
    const FileTaskState stopped = mgr->fileState(mgr->files[0]->uuid);
    EXPECT_EQ(stopped.uploadTool, nullptr);
    EXPECT_FALSE(stopped.stepPending[1]) << "the record still says gathered";
    EXPECT_FALSE(QFileInfo::exists(tempRoot + "/hls-uuid-1_0")) << "the stopped upload's bodies are gone";
    for (const auto &path : bystanders)
        EXPECT_TRUE(QFileInfo::exists(QString::fromStdString(path))) << path;

    EXPECT_EQ(std::count(row->transcodeTexts.begin(), row->transcodeTexts.end(), "已转码"), 1);
    // The recorder keeps a repeated text once, and a short cut may post no progress between
    // its "已转码" and the first one; so the label starts this batch empty, and only a new
    // cut can write "已转码" into it again.
    row->transcode.clear();
    row->transcodeTexts.clear();
    runBatch();
    EXPECT_TRUE(end.success) << end.message.toStdString();
    EXPECT_EQ(upload->sessions(), 1);
    EXPECT_TRUE(segments.finished("hls-uuid-2"));
    EXPECT_EQ(std::count(row->transcodeTexts.begin(), row->transcodeTexts.end(), "已转码"), 1) << "cut once more";
    for (const auto &path : bystanders)
        EXPECT_TRUE(QFileInfo::exists(QString::fromStdString(path))) << path;
}

// The service-split road: a job that asks for it ("server_split" 1) sends the whole file to
// the reply's upload address unless the reply says "server_split" 0, and then opens the
// session; a job that does not ask takes the local road whatever the reply says.
TEST_F(KxsBatchTest, ServiceSplitRoad)
{
    // The account may use the service's split.
    Json::Value reply = kxtest::CourseServiceState::defaultLoginReply();
    reply["utype"] = "flow";
    reply["config"]["server_split"] = 1;
    reply[kx::proto::kFlowQuota][kx::proto::kFlowQuotaTotal] = Json::Int64(10737418240LL);
    reply[kx::proto::kFlowQuota][kx::proto::kFlowQuotaUsed] = Json::Int64(0);
    reply[kx::proto::kFlowServer][kx::proto::kFlowServerText5] = flow->baseUrl() + "/";
    state->addAccount(kAccount, kx_crypt::MD5::md5Data(kPassword), reply);
    CheckLogin login;
    std::string text;
    ASSERT_TRUE(login.request(kAccount, kx_crypt::MD5::md5Data(kPassword), &text)) << login.errorText;
    ASSERT_NE(kx2::DataMgr::instance()->account()->serverSplit(), 0);

    struct Case {
        const char *name;
        int job;    // the window's option
        int reply;  // -1 missing
        bool whole; // the whole file went to the upload address
    };
    const Case cases[] = {
        {"asked, reply 1", 1, 1, true},
        {"asked, reply missing", 1, -1, true},
        {"asked, reply 0", 1, 0, false},
        {"not asked, reply 1", 0, 1, false},
    };
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ++n;
        mgr->clearFiles();
        kx2::DataMgr::instance()->serverSplit = c.job;
        kxtest::KxsUploadService::Config config = upload->config();
        config.serverSplit = c.reply;
        config.uploadUrl =
            c.whole ? flow->baseUrl() + "/"
                    : "http://segments.upload.invalid:" + std::to_string(segments.port()) + "/segment/upload";
        upload->setConfig(config);
        const std::string name = "lesson" + std::to_string(n) + ".mp4";
        mgr->addFiles({QString::fromStdString(copyOf(videoClip(), name))});
        const int sessions = upload->sessions();
        runBatch();
        EXPECT_TRUE(end.success) << end.message.toStdString();
        EXPECT_EQ(upload->sessions(), sessions + 1);
        const std::string uuid = "hls-uuid-" + std::to_string(n);
        const auto whole = flow->file("hls/" + uuid);
        EXPECT_EQ(whole.has_value(), c.whole);
        if (whole) {
            EXPECT_EQ(*whole, mediatest::readFile(videoClip()));
        }
        EXPECT_EQ(segments.finished(uuid), !c.whole);
        EXPECT_EQ(service.requests(kx::proto::kPathSplitArgs).back().body[kx::proto::kMemberServerSplit].asInt(),
                  c.job);
    }
    kx2::DataMgr::instance()->serverSplit = 0;
}

// A transcoder that is missing or cannot run refuses the batch with its message.
TEST_F(KxsBatchTest, AMissingTranscoderRefusesTheBatch)
{
    const std::string tools = filesDir + "/tools";
    std::filesystem::create_directories(tools);
    mgr->addFiles({QString::fromStdString(copyOf(pictureFile(), "a.png"))});
    kx::os::setProgramFoldersForTesting({QString::fromStdString(tools)});
    for (const bool present : {false, true}) {
        SCOPED_TRACE(present ? "not executable" : "missing");
        if (present)
            mediatest::writeFile(tools + "/ffmpeg", "not a program");
        runBatch();
        EXPECT_FALSE(end.success);
        EXPECT_EQ(end.message.toStdString(), "转码工具缺失，请重新安装加密器！");
        EXPECT_FALSE(mgr->isRunning());
    }
    kx::os::setProgramFoldersForTesting({});
    EXPECT_EQ(upload->sessions(), 0);
    EXPECT_TRUE(service.requests(kx::proto::kPathSplitArgs).empty());
}

// A stop during the cut kills ffmpeg and ends the batch with the stop's text.
TEST_F(KxsBatchTest, AStopDuringTheCutKillsFfmpeg)
{
    const std::string tools = filesDir + "/tools";
    std::filesystem::create_directories(tools);
    std::filesystem::create_symlink(kx::os::programPathUtf8("ffprobe"), tools + "/ffprobe");
    const std::string pidFile = filesDir + "/ffmpeg.pid";
    mediatest::writeScript(tools + "/ffmpeg", "echo $$ > '" + pidFile + "'\nexec sleep 30\n");
    kx::os::setProgramFoldersForTesting({QString::fromStdString(tools)});
    mgr->addFiles({QString::fromStdString(copyOf(videoClip(), "lesson.mp4"))});
    Row *row = attachRow(mgr->files[0]);
    end = End();
    ASSERT_TRUE(mgr->start());
    const pid_t pid = mediatest::readPid(pidFile);
    ASSERT_GT(pid, 0);
    mgr->stop();
    ASSERT_TRUE(pumpUntil([this] { return end.count > 0 && !mgr->isRunning(); }, 60000));
    kx::os::setProgramFoldersForTesting({});
    EXPECT_FALSE(end.success);
    EXPECT_EQ(end.message.toStdString(), "手动停止，转码失败");
    EXPECT_TRUE(mediatest::processGone(pid));
    pumpFor(50);
    EXPECT_EQ(row->transcodeTexts.back(), "转码失败");
    EXPECT_EQ(upload->sessions(), 0);
}

} // namespace

namespace {

// A file whose suffix the cutter does not take, should one reach the list past the picker and
// the add-files check, ends the batch with a text that names it, and its row says it did not
// go; nothing is asked of the service for it.
TEST_F(KxsBatchTest, AFileTheCutterDoesNotTakeEndsTheBatchWithItsName)
{
    mgr->addFiles({QString::fromStdString(copyOf(videoClip(), "lesson.mp4"))});
    ASSERT_EQ(mgr->files.size(), 1);
    kx2::VideoData *item = mgr->files[0];
    item->inputPath = QString::fromStdString(copyOf(videoClip(), "lesson.mov"));
    item->fileName = QStringLiteral("lesson.mov");
    Row *row = attachRow(item);
    runBatch();
    EXPECT_FALSE(end.success);
    EXPECT_NE(end.message.indexOf(QStringLiteral("lesson.mov")), -1) << end.message.toStdString();
    ASSERT_FALSE(row->uploadTexts.empty());
    EXPECT_EQ(row->uploadTexts.back(), "上传失败");
    ASSERT_FALSE(row->tooltips.empty());
    EXPECT_EQ(row->tooltips.back(), end.message.toStdString());
    EXPECT_TRUE(service.requests(kx::proto::kPathSplitArgs).empty());
    EXPECT_EQ(upload->sessions(), 0);
}

// A video whose frame rate ffprobe reads as "0/0" is not cut as sound only: the file fails as
// a transcoding error whose text names it, and the other file of the batch still goes up.
TEST_F(KxsBatchTest, AVideoWithoutAReadableFrameRateFailsByNameAndTheOthersGo)
{
    const std::string tools = filesDir + "/tools";
    std::filesystem::create_directories(tools);
    std::filesystem::create_symlink(kx::os::programPathUtf8("ffmpeg"), tools + "/ffmpeg");
    // The real report with every stream's rate read as "0/0".
    mediatest::writeScript(tools + "/ffprobe",
                           "'" + kx::os::programPathUtf8("ffprobe")
                               + "' \"$@\" | sed 's#\"r_frame_rate\": \"[0-9]*/[0-9]*\"#\"r_frame_rate\": \"0/0\"#'\n");
    kx::os::setProgramFoldersForTesting({QString::fromStdString(tools)});
    kx2::DataMgr::instance()->ignoreUploadErrors = true;
    mgr->addFiles({QString::fromStdString(copyOf(videoClip(), "no-rate.mp4")),
                   QString::fromStdString(copyOf(pictureFile(), "still.png"))});
    ASSERT_EQ(mgr->files.size(), 2);
    Row *row = attachRow(mgr->files[0]);
    runBatch();
    kx::os::setProgramFoldersForTesting({});
    kx2::DataMgr::instance()->ignoreUploadErrors = false;
    EXPECT_FALSE(end.success);
    EXPECT_TRUE(end.transcodeError);
    EXPECT_EQ(end.failed, QStringList{QStringLiteral("no-rate.mp4")});
    ASSERT_FALSE(row->tooltips.empty());
    EXPECT_NE(row->tooltips.back().find("no-rate.mp4"), std::string::npos) << row->tooltips.back();
    EXPECT_EQ(row->transcodeTexts.back(), "转码失败");
    EXPECT_EQ(upload->sessions(), 1) << "only the picture was registered";
    EXPECT_FALSE(segments.finished("hls-uuid-1"));
    EXPECT_TRUE(segments.finished("hls-uuid-2"));
}

// A recording that breaks off early still declares its whole play time, and ffmpeg cuts what it
// can read and ends with 0: a cut clearly shorter than the probe's duration fails as a
// transcoding error, on the plain cut and before any watermarked copy, and nothing goes up.
TEST_F(KxsBatchTest, ATruncatedRecordingFailsItsCutAndNothingGoesUp)
{
    const std::string truncated = truncatedClip();
    ASSERT_FALSE(truncated.empty()) << "ffmpeg could not make the recording";
    for (const bool watermarked : {false, true}) {
        SCOPED_TRACE(watermarked);
        mgr->clearFiles();
        kx2::DataMgr::instance()->multiSplit = watermarked;
        kxtest::KxsUploadService::Config c = upload->config();
        c.splitCount = watermarked ? 2 : 0;
        upload->setConfig(c);
        const int sessionsBefore = upload->sessions();
        mgr->addFiles({QString::fromStdString(copyOf(truncated, watermarked ? "录像-水印.mp4" : "录像.mp4"))});
        ASSERT_EQ(mgr->files.size(), 1);
        kx2::VideoData *item = mgr->files[0];
        Row *row = attachRow(item);
        runBatch();
        EXPECT_FALSE(end.success);
        EXPECT_EQ(end.message.toStdString(), "转码错误，切片异常");
        EXPECT_TRUE(end.transcodeError);
        ASSERT_FALSE(row->transcodeTexts.empty());
        EXPECT_EQ(row->transcodeTexts.back(), "转码失败");
        ASSERT_FALSE(row->tooltips.empty());
        EXPECT_EQ(row->tooltips.back(), "转码错误，切片异常");
        EXPECT_TRUE(row->uploadTexts.empty() || row->uploadTexts.back() != "已上传");
        EXPECT_EQ(upload->sessions(), sessionsBefore);
        EXPECT_EQ(segments.requestCount(), 0u) << "a segment was sent";
        EXPECT_FALSE(QDir(QString::fromStdString(storageDir) + "/" + item->storedName).exists())
            << "the short cut stayed";
    }
    kx2::DataMgr::instance()->multiSplit = false;
}

// An MP3 without its length header: the probe's play time is libav's guess from the first
// frames' bit rate (3 s of silence, then noise: about twice the truth). Its cut is as long as
// the sound and goes up.
TEST_F(KxsBatchTest, AGuessedPlayTimeDoesNotFailACut)
{
    const std::string mp3 = filesDir + "/猜测.mp3";
    ASSERT_TRUE(
        mediatest::makeMedia("-f lavfi -i anoisesrc=d=6:c=white:a=0.5 -af \"volume='if(lt(t,3),0,1)':eval=frame\""
                             " -c:a libmp3lame -q:a 2 -write_xing 0",
                             mp3));
    mgr->addFiles({QString::fromStdString(mp3)});
    ASSERT_EQ(mgr->files.size(), 1);
    ASSERT_GT(mgr->files[0]->duration, 8) << "libav no longer guesses long: the case shows nothing";
    runBatch();
    EXPECT_TRUE(end.success) << end.message.toStdString();
    EXPECT_EQ(upload->sessions(), 1);
}

} // namespace
