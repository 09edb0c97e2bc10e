// The catalogue requests against the stand-in course service and its catalogue: what each one
// sends (path and decoded members, order conversions included), the space corrections, the
// course-tree rebuild and the failure texts.

#include "cataloguefixture.h"
#include "keptnode.h"

#include "data/coursetree.h"
#include "net/interface/addcoursedata.h"
#include "net/interface/addfiledata.h"
#include "net/interface/checkcoursefilenumber.h"
#include "net/interface/deletecoursedata.h"
#include "net/interface/deletefiledata.h"
#include "net/interface/querycourse.h"
#include "net/interface/querycoursedetaildata.h"
#include "net/interface/querycoursefilesdata.h"
#include "net/interface/updatecoursedata.h"
#include "net/interface/updatefiledata.h"
#include "net/interface/updateorderfile.h"
#include "net/kxs_api/kxs_deletefile.h"
#include "net/kxs_api/kxs_deletestudentkxsfile.h"
#include "net/kxs_api/kxs_getstudenthlsfile.h"
#include "net/kxs_api/kxs_orderfile.h"
#include "net/kxs_api/kxs_querycoursedetaildata.h"
#include "net/kxs_api/kxs_querycoursefiles.h"
#include "net/kxs_api/kxs_updatefile.h"
#include "wire/kxsnames.h"
#include "data/videodata.h"

#include <functional>
#include <string_view>

namespace cat = kx::proto::catalogue;
using kxtest::CatalogueTest;
using kxtest::CourseCatalogue;
using kxtest::ServiceReply;

// One datum, one name: the catalogue and the upload-session and key requests agree on the
// members that they share.
constexpr bool same(std::string_view a, std::string_view b)
{
    // std::string_view comparison is constexpr, so the asserts below fail the build if any pair of
    // name constants differ.
    return a == b;
}
static_assert(same(cat::kCourseId, kx::proto::kMemberCourseId));
static_assert(same(cat::kFileName, kx::proto::kMemberFileName));
static_assert(same(cat::kNodeOrder, kx::proto::kMemberOrder));
static_assert(same(cat::kKxsType, kx::proto::kMemberFileType));
static_assert(same(cat::kFileType, kx::proto::kMemberFileType));
static_assert(same(cat::kFileSize, kx::proto::kMemberFileSize));
static_assert(same(cat::kFileDuration, kx::proto::kMemberDuration));
static_assert(same(cat::kFileStudentId, kx::proto::kMemberStudentId));
static_assert(same(cat::kFileParentCid, kx::proto::kMemberParentCid));
static_assert(same(cat::kUsedSpace, kx::proto::kReplyUsedSpace));
static_assert(same(cat::kNodeUuid, kx::proto::kMemberItemUuid));

namespace {

QString q(const char *text)
{
    return QString::fromUtf8(text);
}

// One request under test. run performs it and hands back the reply and error text. path is where
// the service must see it exactly once. members is the body it must have carried.
struct Row {
    const char *what;
    std::function<bool(std::string *reply, std::string *error)> run;
    const char *path;
    const char *members; // the decoded body without the common members
};

// Adapts each typed lambda to the common row signature. It builds a fresh request of type R, runs
// it, and copies out that request's errorText whatever the outcome.
template <typename R>
std::function<bool(std::string *, std::string *)> call(std::function<bool(R &, std::string *)> f)
{
    return [f](std::string *reply, std::string *error) {
        R request;
        const bool ok = f(request, reply);
        *error = request.errorText;
        return ok;
    };
}

TEST_F(CatalogueTest, EveryRequestSendsItsMembersToItsPath)
{
    const int copyId = catalogue->addStudentCopy(kHlsId, 7, "张三");
    // The copy's id is known only once the catalogue has assigned it, so this body is built at run
    // time. The row keeps copyMembers.c_str(), which stays valid because copyMembers lives as long
    // as the table does.
    const std::string copyMembers = R"({"student_hls_relate_id":)" + std::to_string(copyId) + "}";

    // The rows run in order against one catalogue and depend on each other. File 70 is renamed,
    // reordered and moved to part-1 before it is deleted. The sliced file is renamed, copied and
    // moved before its deletion. part-1 is deleted last.
    const Row rows[] = {
        {"course list", call<QueryCourse>([](QueryCourse &r, std::string *o) { return r.request(1001, o); }),
         cat::kPathQueryCourse, R"({"uid":1001,"src":"kxs"})"},
        {"course detail",
         call<QueryCourseDetailData>([](QueryCourseDetailData &r, std::string *o) { return r.request("course-1", o); }),
         cat::kPathQueryCourseDetail, R"({"uid":1001,"node_uuid":"course-1"})"},
        {"node files",
         call<QueryCourseFilesData>([](QueryCourseFilesData &r, std::string *o) { return r.request("chapter-1", o); }),
         cat::kPathQueryCourseFiles, R"({"uid":1001,"node_uuid":"chapter-1"})"},
        {"new chapter: order 3 sent as 997", call<AddCourseData>([](AddCourseData &r, std::string *o) {
             // For a chapter (kind 9) the order is sent as 1000 − 3 = 997. The course and category
             // rows below send their order unchanged.
             return r.request("new-ch", "course-1", 9, 1, "", 3, q("新章"), o);
         }),
         cat::kPathAddCourse,
         R"({"uid":1001,"uuid":"new-ch","name":"新章","parent_uuid":"course-1","node_kind":9,"desc":"",
             "sort_num":997,"course_type":1})"},
        {"new course: order 3 sent as 3", call<AddCourseData>([](AddCourseData &r, std::string *o) {
             return r.request("new-c", "root-1", 8, 3, q("简介"), 3, q("新课"), o);
         }),
         cat::kPathAddCourse,
         R"({"uid":1001,"uuid":"new-c","name":"新课","parent_uuid":"root-1","node_kind":8,"desc":"简介",
             "sort_num":3,"course_type":3})"},
        {"top-level category", call<AddCourseData>([](AddCourseData &r, std::string *o) {
             // A top-level category takes the parent "0" and course type 0.
             return r.request("new-root", "0", 6, 0, "", 5, q("顶层"), o);
         }),
         cat::kPathAddCourse,
         R"({"uid":1001,"uuid":"new-root","name":"顶层","parent_uuid":"0","node_kind":6,"desc":"",
             "sort_num":5,"course_type":0})"},
        {"file limit of course 0",
         call<CheckCourseFileNumber>([](CheckCourseFileNumber &r, std::string *o) { return r.request(0, o); }),
         cat::kPathCheckCourseFile, R"({"course_id":0})"},
        {"save a chapter: order 3 sent as 997", call<UpdateCourseData>([](UpdateCourseData &r, std::string *o) {
             // Saving reverses the order the same way for kind 9 (3 → 997), while kind 6 keeps 3.
             return r.request(9, kChapterId, "course-1", "", 3, q("改名章"), o);
         }),
         cat::kPathUpdateCourse,
         R"({"uid":1001,"id":30,"parent_uuid":"course-1","desc":"","name":"改名章","sort_num":997})"},
        {"save a category: order unchanged", call<UpdateCourseData>([](UpdateCourseData &r, std::string *o) {
             return r.request(6, kRootId, "0", "", 3, q("根"), o);
         }),
         cat::kPathUpdateCourse, R"({"uid":1001,"id":10,"parent_uuid":"0","desc":"","name":"根","sort_num":3})"},
        {"rename a file: shown 999 sent as 1", call<UpdateFileData>([](UpdateFileData &r, std::string *o) {
             // The shown order 999 goes out as 1000 − 999 = 1.
             return r.update(kFileId, "chapter-1", 999, q("新名.mp4"), o);
         }),
         cat::kPathUpdateFile, R"({"uid":1001,"file_id":70,"node_uuid":"chapter-1","name":"新名.mp4","sort_num":1})"},
        {"file order 10 sent as 990", call<UpdateOrderFile>([](UpdateOrderFile &r, std::string *o) {
             // The move-order request also sends 1000 − n, so 10 becomes 990.
             return r.request(kFileId, "course-1", 10, o);
         }),
         cat::kPathOrderFile, R"({"file_id":70,"upper_uuid":"course-1","order_num":990})"},
        {"move a file",
         call<UpdateFileData>([](UpdateFileData &r, std::string *o) { return r.move(kFileId, "part-1", o); }),
         cat::kPathMoveFile, R"({"file_id":70,"node_uuid":"part-1"})"},
        {"sliced detail: type 3", call<KXS_QueryCourseDetailData>([](KXS_QueryCourseDetailData &r, std::string *o) {
             return r.request(kSlicedCourseId, o);
         }),
         cat::kPathKxsCourseDetail, R"({"uid":1001,"type":3,"course_id":50})"},
        {"sliced files: the same body", call<KXS_QueryCourseFiles>([](KXS_QueryCourseFiles &r, std::string *o) {
             return r.request(kSlicedCourseId, o);
         }),
         cat::kPathKxsCourseFiles, R"({"uid":1001,"type":3,"course_id":50})"},
        {"sliced order 0 sent as 1000", call<KXS_OrderFile>([](KXS_OrderFile &r, std::string *o) {
             // The sliced order request uses the same 1000 − n: 0 → 1000 here and 1000 → 0 below.
             return r.request(kSlicedFileId, kSlicedChapterId, 0, o);
         }),
         cat::kPathKxsOrderFile, R"({"file_id":80,"parent_cid":60,"order_num":1000})"},
        {"sliced order 1000 sent as 0", call<KXS_OrderFile>([](KXS_OrderFile &r, std::string *o) {
             return r.request(kSlicedFileId, kSlicedChapterId, 1000, o);
         }),
         cat::kPathKxsOrderFile, R"({"file_id":80,"parent_cid":60,"order_num":0})"},
        {"sliced rename: the first text is not sent", call<KXS_UpdateFile>([](KXS_UpdateFile &r, std::string *o) {
             // The second text is the one sent. The order 0 goes out as 1000.
             return r.update(kSlicedFileId, q("任何"), 0, q("切片新名"), o, kSlicedCourseId);
         }),
         cat::kPathKxsUpdateFile, R"({"course_id":50,"uid":1001,"file_id":80,"file_name":"切片新名","sort_num":1000})"},
        {"sliced copy",
         call<KXS_UpdateFile>([](KXS_UpdateFile &r, std::string *o) { return r.copy(kSlicedFileId, o, kChapterId); }),
         cat::kPathKxsCopyFile, R"({"uid":1001,"file_id":80,"to_cid":30})"},
        {"sliced move: the same values under its own name",
         call<KXS_UpdateFile>([](KXS_UpdateFile &r, std::string *o) { return r.move(kSlicedFileId, o, kChapterId); }),
         cat::kPathKxsMoveFile, R"({"uid":1001,"file_id":80,"target_cid":30})"},
        {"per-student copies",
         call<KXS_GetStudentHlsFile>([](KXS_GetStudentHlsFile &r, std::string *o) { return r.request(kHlsId, o); }),
         cat::kPathKxsStudentFiles, R"({"hls_id":90})"},
        {"delete a per-student copy",
         call<KXS_DeleteStudentKxsFile>(
             [copyId](KXS_DeleteStudentKxsFile &r, std::string *o) { return r.request(copyId, o); }),
         cat::kPathKxsDeleteStudentFile, copyMembers.c_str()},
        {"delete a sliced file: the only sliced request with the second number",
         call<Kxs_DeleteFile>([](Kxs_DeleteFile &r, std::string *o) { return r.request(kSlicedFileId, o); }),
         cat::kPathKxsDeleteFile, R"({"file_id":80,"uid":1001,"busi_id":77})"},
        {"delete a file", call<DeleteFileData>([](DeleteFileData &r, std::string *o) { return r.request(kFileId, o); }),
         cat::kPathDeleteFile, R"({"file_id":70,"uid":1001,"busi_id":77})"},
        {"delete a node",
         call<DeleteCourseData>([](DeleteCourseData &r, std::string *o) { return r.request("part-1", o); }),
         cat::kPathDeleteCourse, R"({"node_uuid":"part-1","uid":1001,"busi_id":77})"},
    };

    // The request log is cleared before each row, so exactly one request must appear on the row's
    // path. ownMembers strips the members shared by all requests, and both sides are styled before
    // comparing so that member order and spacing do not matter. The token sent must be the one the
    // service issued last.
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        service.clearRequests();
        std::string reply;
        std::string error;
        EXPECT_TRUE(row.run(&reply, &error)) << error;
        EXPECT_TRUE(error.empty()) << error;
        EXPECT_FALSE(reply.empty());
        const auto seen = service.requests(row.path);
        ASSERT_EQ(seen.size(), 1u);
        EXPECT_EQ(styled(ownMembers(seen[0].body)), styled(json(row.members)));
        EXPECT_EQ(seen[0].token, state->lastToken());
    }
    // Every request in the table must have carried a signature the service accepts.
    EXPECT_EQ(state->badSignatures(), 0) << state->lastSignatureError();

    // The round trips changed the catalogue.
    EXPECT_EQ(catalogue->node("chapter-1")->name, "改名章");
    EXPECT_EQ(catalogue->node("chapter-1")->order, 997);
    ASSERT_TRUE(catalogue->node("new-ch"));
    EXPECT_EQ(catalogue->node("new-ch")->courseId, kCourseId);
    EXPECT_FALSE(catalogue->file(kFileId));
    EXPECT_FALSE(catalogue->file(kSlicedFileId));
    EXPECT_FALSE(catalogue->node("part-1"));
    EXPECT_TRUE(catalogue->studentCopies().empty());
}

TEST_F(CatalogueTest, FileRegistrationSendsTheItemsRecord)
{
    // The upload size is beyond 32 bits, so the body shows whether 5000000000 survives intact.
    kx2::VideoData item;
    item.uuid = "u-1";
    item.fileName = q("第一课.mp4");
    item.courseId = "chapter-1";
    item.remoteUrl = "http://flow.example.test/upload/1001-u-1.kx";
    item.fileMd5 = "d41d8cd98f00b204e9800998ecf8427e";
    item.storedName = "1001-u-1.kx";
    item.registerFlag = 1;
    item.uploadSize = 5000000000LL;
    item.kind = 0;
    item.sequence = 3;
    item.duration = 180;
    item.encryptKind = 6;
    item.transcodePath = "D:/out/lesson1.mp4";

    std::string reply;
    AddFileData request;
    ASSERT_TRUE(request.request(&item, false, &reply)) << request.errorText;
    Json::Value body = ownMembers(lastBody(cat::kPathAddFile));
    // Sequence 3 goes out as sort_num 997. The block members are sent as -1, and the transcode
    // path is not sent.
    EXPECT_EQ(styled(body),
              styled(json(R"({"uid":1001,"busi_id":77,"uuid":"u-1","name":"第一课.mp4","node_uuid":"chapter-1",
        "file_url":"http://flow.example.test/upload/1001-u-1.kx","file_md5":"d41d8cd98f00b204e9800998ecf8427e",
        "store_name":"1001-u-1.kx","is_reg":1,"file_size":5000000000,"file_kind":0,"sort_num":997,
        "duration":180,"enc_type":6,"block_num":-1,"block_size":-1})")));
    EXPECT_EQ(body.size(), 16u);

    // With the second argument true, server_id and file_path are added, making 18 members.
    // file_path is the file name part of "D:/out/lesson1.mp4".
    item.uploadServerId = 4;
    ASSERT_TRUE(AddFileData().request(&item, true, &reply));
    body = ownMembers(lastBody(cat::kPathAddFile));
    EXPECT_EQ(body.size(), 18u);
    EXPECT_EQ(body["server_id"], 4);
    EXPECT_EQ(body["file_path"], "lesson1.mp4");

    // A bare file name passes through unchanged.
    item.transcodePath = "lesson2.mp4";
    ASSERT_TRUE(AddFileData().request(&item, true, &reply));
    EXPECT_EQ(lastBody(cat::kPathAddFile)["file_path"], "lesson2.mp4");

    // The registered file is listed under its node.
    QueryCourseFilesData files;
    ASSERT_TRUE(files.request("chapter-1", &reply));
    auto &chapter = *kxtest::keptNode(new kx2::ChapterData);
    // The listing converts sort_num 997 back to sequence 3.
    chapter.parseVideoList(QString::fromStdString(reply));
    int registered = 0;
    for (kx2::VideoData *f : chapter.files) {
        if (f->uuid == "u-1") {
            ++registered;
            EXPECT_EQ(f->sequence, 3);
            EXPECT_EQ(f->sourceSize, 5000000000LL);
        }
    }
    // The uuid was registered three times above, so three entries carry it.
    EXPECT_EQ(registered, 3);
}

TEST_F(CatalogueTest, UsedSpaceCorrectsTheFreeSpaceOnlyWhenReported)
{
    // The flow way: total 10 GiB, nothing reserved.
    AccountInfo *a = account();
    // The fixture's flow account has 10 GiB = 10737418240 bytes in total.
    const qint64 total = a->totalSpace();
    ASSERT_EQ(total, 10737418240LL);
    const qint64 before = a->freeSpace();

    // 4 GiB used once the course's one file (1000 bytes) is gone: 6 GiB free.
    catalogue->setUsedSpace(4294967296LL + 1000);
    std::string reply;
    DeleteCourseData del;
    ASSERT_TRUE(del.request("course-1", &reply)) << del.errorText;
    EXPECT_EQ(a->freeSpace(), 6442450944LL);

    // A used space of 0 in the reply of a node deletion leaves the free space as it was.
    a->setFreeSpace(before);
    // The sliced course's deletion brings the reported used space to 0, which a node deletion
    // treats as no correction.
    catalogue->setUsedSpace(2000);
    ASSERT_TRUE(DeleteCourseData().request("sliced-1", &reply));
    EXPECT_EQ(catalogue->usedSpace(), 0);
    EXPECT_EQ(a->freeSpace(), before);

    // Without the member: unchanged too, and still a success.
    catalogue->setReportUsedSpace(false);
    ASSERT_TRUE(DeleteCourseData().request("root-1", &reply));
    EXPECT_EQ(a->freeSpace(), before);

    // The registration step's correction: set from a reported used space (0 included), left
    // alone when the reply has none.
    EXPECT_FALSE(AddFileData::applyUsedSpace(json(R"({"file_id":1})")));
    EXPECT_EQ(a->freeSpace(), before);
    EXPECT_FALSE(AddFileData::applyUsedSpace(json(R"({"used_space":"12"})")));
    EXPECT_EQ(a->freeSpace(), before);
    EXPECT_TRUE(AddFileData::applyUsedSpace(json(R"({"used_space":0})")));
    EXPECT_EQ(a->freeSpace(), total);
    EXPECT_TRUE(AddFileData::applyUsedSpace(json(R"({"used_space":1073741824})")));
    EXPECT_EQ(a->freeSpace(), total - 1073741824LL);
}

TEST_F(CatalogueTest, CourseQueryRebuildsTheTreeOnlyFromAReadableReply)
{
    std::string reply;
    // Only a readable course list rebuilds the account's tree. The later failures must leave this
    // same tree object in place.
    ASSERT_TRUE(QueryCourse().request(1001, &reply));
    kx2::LeftTreeData *tree = account()->treeData();
    ASSERT_NE(tree, nullptr);
    EXPECT_EQ(tree->rootMap().keys(), QStringList{"root-1"});
    EXPECT_EQ(tree->courseMap().keys(), (QStringList{"course-1", "sliced-1"}));
    EXPECT_EQ(tree->courseMap().value("sliced-1")->courseType, 3);
    EXPECT_EQ(tree->courseMap().value("course-1")->courseId(), kCourseId);

    // Post failure and unreadable reply: false with a text; the tree stays.
    service.queueReply(cat::kPathQueryCourse, ServiceReply::error(-7, "服务繁忙"));
    QueryCourse failed;
    EXPECT_FALSE(failed.request(1001, &reply));
    EXPECT_EQ(failed.errorText, "服务繁忙");
    service.queueReply(cat::kPathQueryCourse, ServiceReply::enciphered(Json::Value("<html>not json")));
    QueryCourse unreadable;
    EXPECT_FALSE(unreadable.request(1001, &reply));
    EXPECT_EQ(unreadable.errorText, kx::proto::kUnreadableReplyMessage);
    EXPECT_EQ(account()->treeData(), tree);

    // A reply without the list: the account has no tree.
    service.queueReply(cat::kPathQueryCourse, ServiceReply::plain(json(R"({"other":1})")));
    EXPECT_TRUE(QueryCourse().request(1001, &reply));
    EXPECT_EQ(account()->treeData(), nullptr);
}

TEST_F(CatalogueTest, ServiceRefusalsCarryTheirTexts)
{
    std::string reply = "untouched";
    UpdateFileData move;
    // On a refusal the reply text is left as the caller passed it, while the code and text come
    // from the service.
    EXPECT_FALSE(move.move(12345, "part-1", &reply));
    EXPECT_EQ(move.errorCode, CourseCatalogue::kCodeNotFound);
    EXPECT_EQ(move.errorText, "文件不存在");
    EXPECT_EQ(reply, "untouched");

    AddCourseData add;
    // An empty name is refused by the service with its own text.
    EXPECT_FALSE(add.request("x", "course-1", 9, 1, "", 1, "", &reply));
    EXPECT_EQ(add.errorText, "名称不能为空");

    // The sliced detail refuses an ordinary course id; the order request posts without a
    // bootstrap of its own (the configuration is already loaded here).
    KXS_QueryCourseDetailData detail;
    EXPECT_FALSE(detail.request(kCourseId + 1000, &reply));
    EXPECT_EQ(detail.errorText, "课程不存在");
    // After the configuration is reset, the order request must not trigger a version check, while
    // the file-count check triggers exactly one.
    const int checks = state->versionChecks();
    NetBase::resetServerConfig();
    EXPECT_TRUE(UpdateOrderFile().request(kFileId, "course-1", 1, &reply));
    EXPECT_EQ(state->versionChecks(), checks);
    EXPECT_TRUE(CheckCourseFileNumber().request(kCourseId, &reply));
    EXPECT_EQ(state->versionChecks(), checks + 1);
    // The limit reply reports 1 file against a limit of 50, so is_limit is false.
    const Json::Value limit = json(reply);
    EXPECT_EQ(limit["file_num"], 1);
    EXPECT_EQ(limit["limit_num"], 50);
    EXPECT_EQ(limit["is_limit"], false);
}

} // namespace
