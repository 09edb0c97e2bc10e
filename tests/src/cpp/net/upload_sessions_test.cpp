// The cover and sliced-course upload sessions end to end against the stand-in: parameters
// asked, values handed over from the job, session opened, reply read.

#include "uploadfixture.h"

#include "net/kxs_api/coveruploadsessionnet.h"
#include "net/kxs_api/kxs_querycoveruploadargs.h"
#include "net/kxs_api/kxs_querysplitargs.h"
#include "wire/kxsnames.h"
#include "net/kxs_api/startuploadsessionnet.h"

namespace proto = kx::proto;
using kxtest::KxsUploadService;
using kxtest::UploadRequestTest;

namespace {

TEST_F(UploadRequestTest, CoverParametersThenRegistration)
{
    KXS_QueryCoverUploadArgs ask;
    std::string argsReply;
    ASSERT_TRUE(ask.request("PNG", &argsReply)) << ask.errorText;
    KXS_QueryCoverUploadArgs::Args args;
    ASSERT_TRUE(KXS_QueryCoverUploadArgs::parseArgs(argsReply, &args));
    const KxsUploadService::Config cfg = kxs->config();
    EXPECT_EQ(args.storageId, cfg.coverStorageId);
    EXPECT_EQ(args.flowUploadUrl, cfg.coverFlowUploadUrl);
    EXPECT_EQ(args.uploadWay, cfg.coverUploadWay);
    // Exactly one name is issued per argument request, and it becomes the upload name.
    ASSERT_EQ(kxs->issuedCoverNames().size(), 1u);
    EXPECT_EQ(args.uploadName, kxs->issuedCoverNames()[0]);
    EXPECT_EQ(args.bucket, cfg.bucket);
    EXPECT_EQ(args.endpoint, cfg.endpoint);
    EXPECT_EQ(args.sessionToken, cfg.sessionToken);
    EXPECT_EQ(args.accessKey, cfg.accessKey);
    EXPECT_EQ(args.secretKey, cfg.secretKey);

    Json::Value job(Json::objectValue);
    job["course_id"] = 7;
    job["input_file"] = makeFile("封面 图.PNG", 2345);
    // fromJob takes the course id from the job, the base name and size from the input file, and
    // the upload key and storage id from the argument reply.
    const CoverUploadValues values = CoverUploadValues::fromJob(job, argsReply);
    EXPECT_EQ(values.uploadKey, args.uploadName);
    EXPECT_EQ(values.courseId, 7);
    EXPECT_EQ(values.fileName, "封面 图.PNG");
    EXPECT_EQ(values.fileSize, 2345);
    EXPECT_EQ(values.storageId, cfg.coverStorageId);

    CoverUploadSessionNet session(values);
    std::string reply;
    ASSERT_TRUE(session.request(&reply)) << session.errorCode << " " << session.errorText;
    EXPECT_EQ(kxs->covers(), (std::map<int, std::string>{{7, "封面 图.PNG"}}));

    const std::string seen = logText() + capturedDebug();
    // Request parameters are logged, but the issued upload name, secret key and session token
    // appear in neither log nor debug output.
    EXPECT_NE(capturedDebug().find("[req_params]"), std::string::npos);
    EXPECT_EQ(seen.find(args.uploadName), std::string::npos);
    EXPECT_EQ(seen.find(cfg.secretKey), std::string::npos);
    EXPECT_EQ(seen.find(cfg.sessionToken), std::string::npos);
}

TEST_F(UploadRequestTest, CoverValuesOfAnIncompleteJob)
{
    Json::Value job(Json::objectValue);
    job["input_file"] = root_ + "/missing.jpg";
    const CoverUploadValues v = CoverUploadValues::fromJob(job, "not json");
    // Missing course id and unparsable reply read as -1 or empty, a missing file as size 0, while
    // the name still comes from the path.
    EXPECT_EQ(v.courseId, -1);
    EXPECT_EQ(v.fileName, "missing.jpg");
    EXPECT_EQ(v.fileSize, 0);
    EXPECT_EQ(v.uploadKey, "");
    EXPECT_EQ(v.storageId, -1);

    // The service refuses an upload name it never gave out.
    CoverUploadSessionNet session(CoverUploadValues{"covers/forged.png", 7, "x.png", 10, 11});
    std::string reply;
    EXPECT_FALSE(session.request(&reply));
    EXPECT_EQ(session.errorCode, KxsUploadService::kCodeUnknownUpload);
    EXPECT_EQ(session.errorText, "上传信息不存在");
}

TEST_F(UploadRequestTest, SplitParametersAreReadAndLoggedWithoutTheUploadKey)
{
    KXS_QuerySplitArgs ask;
    std::string reply;
    ASSERT_TRUE(ask.request(7, "kxs", 70, 1, true, &reply)) << ask.errorText;

    KXS_QuerySplitArgs::Args args;
    // The second argument is the job's own server-split choice; the reply's flag only counts when
    // it is 1.
    ASSERT_TRUE(KXS_QuerySplitArgs::parseArgs(reply, 1, &args));
    const KxsUploadService::Config cfg = kxs->config();
    ASSERT_EQ(kxs->issuedUploadKeys().size(), 1u);
    EXPECT_EQ(args.uploadKey, kxs->issuedUploadKeys()[0]);
    EXPECT_EQ(args.splitDuration, cfg.splitDuration);
    EXPECT_EQ(args.uploadUrl, cfg.uploadUrl);
    EXPECT_FALSE(args.uploadName.empty());
    EXPECT_EQ(args.splitCount, 4);
    EXPECT_FALSE(args.hlsUuid.empty());
    EXPECT_TRUE(args.available);
    EXPECT_EQ(args.target, cfg.target);
    EXPECT_EQ(args.fileId, cfg.fileId);
    EXPECT_EQ(args.resolveIp, cfg.resolveIp);
    EXPECT_TRUE(args.serverSplit);

    // The server-split flag is read only for a job that asked for it.
    KXS_QuerySplitArgs::Args noSplit;
    ASSERT_TRUE(KXS_QuerySplitArgs::parseArgs(reply, 0, &noSplit));
    EXPECT_FALSE(noSplit.serverSplit);

    const std::string log = logText();
    EXPECT_NE(log.find("[E][bg] kxs_query_split_args "), std::string::npos);
    EXPECT_NE(log.find("[请求参数]:"), std::string::npos);
    EXPECT_NE(log.find("[返回报文]:"), std::string::npos);
    // The logged reply shows the HLS uuid but not the upload key, in log or debug output.
    EXPECT_NE(log.find(args.hlsUuid), std::string::npos); // the reply is there, its key is not
    EXPECT_EQ(log.find(args.uploadKey), std::string::npos);
    EXPECT_EQ(capturedDebug().find(args.uploadKey), std::string::npos);
}

// A job that asks for the service's split gets it unless the reply says "server_split" 0; a
// reply without the member leaves the cut to the service. A job that does not ask never does.
TEST_F(UploadRequestTest, TheServiceSplitsUnlessTheReplyDeclines)
{
    struct Case {
        const char *reply;
        int job;
        bool serverSplit;
    };
    const Case cases[] = {
        {R"({"server_split": 1})", 1, true},  {"{}", 1, true},  {R"({"server_split": 0})", 1, false},
        {R"({"server_split": 1})", 0, false}, {"{}", 0, false}, {"{}", -1, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.reply) + " job " + std::to_string(c.job));
        KXS_QuerySplitArgs::Args args;
        ASSERT_TRUE(KXS_QuerySplitArgs::parseArgs(c.reply, c.job, &args));
        EXPECT_EQ(args.serverSplit, c.serverSplit);
    }
}

TEST_F(UploadRequestTest, MissingReplyMembersReadAsTheirDefaults)
{
    KXS_QuerySplitArgs::Args split;
    ASSERT_TRUE(KXS_QuerySplitArgs::parseArgs("{}", 1, &split));
    // Absent numbers read as -1, an absent key as empty and availability as false; only non-JSON
    // text makes parseArgs fail.
    EXPECT_EQ(split.splitDuration, -1);
    EXPECT_EQ(split.splitCount, -1);
    EXPECT_EQ(split.fileId, -1);
    EXPECT_EQ(split.uploadKey, "");
    EXPECT_FALSE(split.available);
    EXPECT_FALSE(KXS_QuerySplitArgs::parseArgs("<html>", 1, &split));

    KXS_QueryCoverUploadArgs::Args cover;
    ASSERT_TRUE(KXS_QueryCoverUploadArgs::parseArgs(R"({"oss_id": "11"})", &cover));
    // A storage id sent as text reads as -1, not 11.
    EXPECT_EQ(cover.storageId, -1);
    EXPECT_EQ(cover.uploadName, "");

    StartUploadSessionNet::Result result;
    // 5000000000 exceeds 32 bits, so used space is read as 64-bit; absent available splits read as
    // -1.
    ASSERT_TRUE(StartUploadSessionNet::parseResult(R"({"used_space": 5000000000})", &result));
    EXPECT_EQ(result.usedSpace, 5000000000LL);
    EXPECT_EQ(result.availableSplits, -1);
}

TEST_F(UploadRequestTest, KindAndExtensionFollowTheSuffix)
{
    struct Case {
        const char *suffix, *kind, *extension;
    };
    // Suffix matching ignores case; video and audio suffixes become extension kxs, image suffixes
    // are lowercased, gif gets no kind, and an empty suffix gives both empty.
    for (const Case &c : {Case{"mp4", "video", "kxs"}, Case{"MP4", "video", "kxs"}, Case{"mp3", "audio", "kxs"},
                          Case{"png", "image", "png"}, Case{"JPG", "image", "jpg"}, Case{"jpeg", "image", "jpeg"},
                          Case{"Bmp", "image", "bmp"}, Case{"gif", "", "gif"}, Case{"", "", ""}}) {
        SCOPED_TRACE(c.suffix);
        EXPECT_EQ(StartUploadSessionNet::kindText(c.suffix), c.kind);
        EXPECT_EQ(StartUploadSessionNet::extensionText(c.suffix), c.extension);
    }
}

TEST_F(UploadRequestTest, SessionValuesFromTheJob)
{
    const std::string splitReply = R"({"upload_key": "uk-1", "hls_uuid": "hu-1", "snum": 4})";
    Json::Value job(Json::objectValue);
    job["course_id"] = 7;
    job["parent_cid"] = 70;
    job["order_num"] = 2;
    job["input_file"] = makeFile("第二课.MP4", 777);
    // Duration 61, frame rate 25, segment count 8, in the same order as sessionValues uses.
    const HlsContextValues ctx{61, 25, 8};

    {
        SCOPED_TRACE("ordinary file, multi-split pass ran");
        const UploadSessionValues v = UploadSessionValues::fromJob(job, splitReply, &ctx);
        EXPECT_EQ(v.uploadKey, "uk-1");
        EXPECT_EQ(v.hlsUuid, "hu-1");
        EXPECT_EQ(v.courseId, 7);
        EXPECT_EQ(v.parentId, 70);
        EXPECT_EQ(v.order, 2);
        EXPECT_EQ(v.fileName, "第二课.MP4");
        EXPECT_EQ(v.fileSize, 777);
        EXPECT_EQ(v.parentHlsId, 0);
        EXPECT_EQ(v.studentId, 0);
        EXPECT_TRUE(v.multiSplit);

        StartUploadSessionNet session(&v);
        EXPECT_EQ(session.kind, "video");
        EXPECT_EQ(session.extension, "kxs");
        EXPECT_EQ(session.duration, 61);
        EXPECT_EQ(session.frameRate, 25);
        EXPECT_EQ(session.segmentCount, 8);
        EXPECT_EQ(session.multiSplit, 1);
        // Both ids 0 here, so the ordinary path.
        EXPECT_STREQ(session.path(), proto::kPathUploadSession);
    }
    {
        SCOPED_TRACE("no command context: duration, segments and fps stay 0, no multi-split");
        const UploadSessionValues v = UploadSessionValues::fromJob(job, splitReply, nullptr);
        EXPECT_FALSE(v.multiSplit);
        StartUploadSessionNet session(&v);
        EXPECT_EQ(session.duration, 0);
        EXPECT_EQ(session.segmentCount, 0);
        EXPECT_EQ(session.frameRate, 0);
        EXPECT_EQ(session.multiSplit, 0);
    }
    {
        SCOPED_TRACE("reply without snum or input without frame rate: no multi-split");
        // Multi-split needs a positive snum in the reply and a non-zero frame rate in the context;
        // either at 0 turns it off.
        EXPECT_FALSE(UploadSessionValues::fromJob(job, R"({"snum": 0})", &ctx).multiSplit);
        const HlsContextValues still{61, 0, 0};
        EXPECT_FALSE(UploadSessionValues::fromJob(job, splitReply, &still).multiSplit);
    }
    {
        SCOPED_TRACE("per-student copy of an incomplete document");
        Json::Value copy(Json::objectValue);
        copy["parent_hls_id"] = 900;
        copy["student_id"] = 501;
        copy["input_file"] = root_ + "/gone.mp3";
        // A copy with both ids goes to the per-student path even when course, parent and order
        // read as -1 and the file is gone.
        const UploadSessionValues v = UploadSessionValues::fromJob(copy, "{}", nullptr);
        EXPECT_EQ(v.courseId, -1);
        EXPECT_EQ(v.parentId, -1);
        EXPECT_EQ(v.order, -1);
        EXPECT_EQ(v.fileSize, 0);
        StartUploadSessionNet session(&v);
        EXPECT_EQ(session.kind, "audio");
        EXPECT_STREQ(session.path(), proto::kPathStudentUploadSession);
    }
}

TEST_F(UploadRequestTest, SplitThenSessionReportsUsedSpaceAndMultiSplitsLeft)
{
    KXS_QuerySplitArgs ask;
    std::string splitReply;
    ASSERT_TRUE(ask.request(7, "kxs", 70, 0, true, &splitReply)) << ask.errorText;

    Json::Value job(Json::objectValue);
    job["course_id"] = 7;
    job["parent_cid"] = 70;
    job["order_num"] = 1;
    job["input_file"] = makeFile("lesson.mp4", 5000);
    const HlsContextValues ctx{30, 30, 4};
    // The split reply carries the multi-split count, and a frame rate of 30 in the context lets
    // multiSplit turn on.
    const UploadSessionValues values = UploadSessionValues::fromJob(job, splitReply, &ctx);
    ASSERT_TRUE(values.multiSplit);

    StartUploadSessionNet session(&values);
    std::string reply;
    ASSERT_TRUE(session.request(&reply)) << session.errorCode << " " << session.errorText;
    StartUploadSessionNet::Result result;
    ASSERT_TRUE(StartUploadSessionNet::parseResult(reply, &result));
    EXPECT_EQ(result.usedSpace, 1000 + 5000);
    EXPECT_EQ(result.availableSplits, 4);
    EXPECT_EQ(kxs->sessions(), 1);

    const std::string seen = logText() + capturedDebug();
    EXPECT_EQ(seen.find(values.uploadKey), std::string::npos);
}

TEST_F(UploadRequestTest, SessionWithoutAJobSendsEmptyValues)
{
    // Without values every member is still sent: texts empty, numbers 0, unlike the -1 defaults
    // fromJob gives.
    StartUploadSessionNet session(nullptr);
    std::string reply;
    EXPECT_FALSE(session.request(&reply)); // the service knows no empty upload key
    EXPECT_EQ(session.errorText, "上传信息不存在");

    const Json::Value body = ownMembers(onlyBody(proto::kPathUploadSession));
    // The same 15 members sessionBody lists, so no member is dropped when the values are absent.
    ASSERT_EQ(body.size(), 15u);
    for (const char *text : {proto::kMemberUploadKey, proto::kMemberFileName, proto::kMemberHlsUuid,
                             proto::kMemberFileType, proto::kMemberExtension})
        EXPECT_EQ(body[text], "") << text;
    for (const char *number :
         {proto::kMemberCourseId, proto::kMemberParentCid, proto::kMemberFileSize, proto::kMemberDuration,
          proto::kMemberSegmentCount, proto::kMemberFps, proto::kMemberOrder, proto::kMemberParentHlsId,
          proto::kMemberStudentId, proto::kMemberMultiSplit})
        EXPECT_EQ(body[number], 0) << number;
}

} // namespace
