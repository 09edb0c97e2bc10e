// The sliced-course upload service linked to the catalogue, as the demo services run them: a
// file whose upload finished (an upload session, or the local road's two records) is in the
// course's file list afterwards, with its name, size and place; a session or a record for a
// node the catalogue does not know is refused and lists nothing.

#include "course_catalogue.h"
#include "course_service.h"
#include "kxnet/kxnet.h"
#include "kxs_upload_service.h"
#include "wire/cataloguenames.h"
#include "wire/keynames.h"
#include "wire/kxsnames.h"
#include "test_cipher.h"

#include <gtest/gtest.h>

#include <set>

namespace proto = kx::proto;
namespace cat = kx::proto::catalogue;
using kxtest::CourseCatalogue;
using kxtest::CourseService;
using kxtest::KxsUploadService;

namespace {

constexpr int kCourseId = 5;
constexpr int kChapterId = 6;

class UploadRecordsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string error;
        ASSERT_TRUE(service.start(&error)) << error;
        catalogue.install();
        upload.install();
        upload.setCatalogue(&catalogue);
        catalogue.addNode(CourseCatalogue::makeNode(6, 1, "root", "分类", "0", 1, 0));
        catalogue.addNode(CourseCatalogue::makeNode(8, kCourseId, "sliced", "切片课程", "root", 1, 3));
        catalogue.addNode(CourseCatalogue::makeNode(9, kChapterId, "sliced-ch", "切片章节", "sliced", 1, 3));
    }

    // Posts the body as the client does and returns the reply's envelope.
    Json::Value post(const char *path, const Json::Value &body)
    {
        Json::Value wrapper(Json::objectValue);
        wrapper[proto::kWrapCipherText] = kxtest::encryptText(body.toStyledString(), CourseService::kDefaultCipherKey);
        wrapper[proto::kWrapScheme] = proto::kWrapSchemeDefault;
        KX_Client::KXNet net(service.baseUrl());
        net.setCaFile(service.caFile());
        net.appendHeader("Content-Type", "application/json");
        const KX_Client::KXResponse r = net.post(path, wrapper.toStyledString());
        Json::Value envelope;
        Json::Reader reader;
        EXPECT_TRUE(reader.parse(r.body, envelope)) << r.body;
        return envelope;
    }

    static bool ok(const Json::Value &envelope) { return envelope[proto::kReplyCode].asInt() == 0; }

    // The sliced file list of a node (the course unless named), by name.
    std::map<std::string, Json::Value> listed(int nodeId = kCourseId)
    {
        Json::Value body(Json::objectValue);
        body[cat::kKxsType] = cat::kCourseTypeSliced;
        body[cat::kCourseId] = nodeId;
        const Json::Value envelope = post(cat::kPathKxsCourseFiles, body);
        EXPECT_TRUE(ok(envelope)) << envelope.toStyledString();
        std::map<std::string, Json::Value> byName;
        for (const Json::Value &f : envelope[proto::kReplyResult][cat::kFileList])
            byName[f[cat::kFileName].asString()] = f;
        return byName;
    }

    Json::Value localRecord(const std::string &name)
    {
        Json::Value b(Json::objectValue);
        b[proto::kMemberAccountId] = 1001;
        b[proto::kMemberFileName] = name;
        b[proto::kMemberHlsUuid] = "local-uuid-" + name;
        b[proto::kMemberFileType] = proto::kKindVideo;
        b[proto::kMemberSegmentCount] = 3;
        b[proto::kMemberOrder] = 2;
        b[proto::kMemberFileSize] = Json::Int64(5000);
        b[proto::kMemberDuration] = Json::Int64(30);
        return b;
    }

    Json::Value completion(int fileId, int parent)
    {
        Json::Value b(Json::objectValue);
        b[proto::kMemberAccountId] = 1001;
        b[proto::kMemberFileId] = fileId;
        b[proto::kMemberParentCid] = parent;
        b[proto::kMemberOrder] = 2;
        b[proto::kMemberPlaylistName] = "play_cipher.m3u8";
        return b;
    }

    CourseService service;
    CourseCatalogue catalogue{service};
    KxsUploadService upload{service};
};

TEST_F(UploadRecordsTest, ALocalRoadFileIsListedOnceItsRecordIsComplete)
{
    const Json::Value info = post(proto::kPathHlsFileInfo, localRecord("本地切片.mp4"));
    ASSERT_TRUE(ok(info)) << info.toStyledString();
    const int fileId = info[proto::kReplyResult][proto::kReplyFileId].asInt();
    // Registered but not complete: not in the list yet.
    EXPECT_EQ(listed().count("本地切片.mp4"), 0u);

    ASSERT_TRUE(ok(post(proto::kPathHlsFileValue, completion(fileId, kChapterId))));
    const auto files = listed();
    ASSERT_EQ(files.count("本地切片.mp4"), 1u);
    const Json::Value &f = files.at("本地切片.mp4");
    EXPECT_EQ(f[cat::kFileSize].asInt64(), 5000);
    EXPECT_EQ(f[cat::kFileParentCid].asInt(), kChapterId);
    EXPECT_EQ(f[cat::kNodeUuidRef].asString(), "sliced-ch");
    EXPECT_EQ(f[cat::kFileCourseUuid].asString(), "sliced");
    EXPECT_EQ(f[cat::kFileStoredName].asString(), "play_cipher.m3u8");
    EXPECT_GT(f[cat::kFileHlsId].asInt(), 0);

    // Completed twice, listed once.
    ASSERT_TRUE(ok(post(proto::kPathHlsFileValue, completion(fileId, kChapterId))));
    EXPECT_EQ(catalogue.files().size(), 1u);
}

TEST_F(UploadRecordsTest, AnUploadForAnUnknownNodeIsRefusedAndListsNothing)
{
    const Json::Value info = post(proto::kPathHlsFileInfo, localRecord("无处.mp4"));
    ASSERT_TRUE(ok(info));
    const Json::Value refused =
        post(proto::kPathHlsFileValue, completion(info[proto::kReplyResult][proto::kReplyFileId].asInt(), 999));
    EXPECT_FALSE(ok(refused));
    EXPECT_TRUE(listed().empty());
    EXPECT_TRUE(catalogue.files().empty());
}

} // namespace

// The program asks for a chapter's or a part's files with that node's id as the course id:
// each node lists what lies at it and under it, the course everything, a sibling nothing of
// the others'.
TEST_F(UploadRecordsTest, ASlicedNodeListsTheFilesAtAndUnderIt)
{
    constexpr int kPartId = 7, kOtherChapterId = 8;
    catalogue.addNode(CourseCatalogue::makeNode(10, kPartId, "sliced-part", "切片小节", "sliced-ch", 1, 3));
    catalogue.addNode(CourseCatalogue::makeNode(9, kOtherChapterId, "sliced-ch2", "第二章", "sliced", 2, 3));
    const auto file = [](const char *name) {
        CourseCatalogue::File f;
        f.name = name;
        f.type = "video";
        return f;
    };
    catalogue.addFileUnder(kCourseId, file("课程下.mp4"));
    catalogue.addFileUnder(kChapterId, file("章节下.mp4"));
    catalogue.addFileUnder(kPartId, file("小节下.mp4"));
    catalogue.addFileUnder(kOtherChapterId, file("第二章下.mp4"));

    const auto names = [&](int node) {
        std::set<std::string> out;
        for (const auto &entry : listed(node))
            out.insert(entry.first);
        return out;
    };
    using Names = std::set<std::string>;
    EXPECT_EQ(names(kCourseId), (Names{"课程下.mp4", "章节下.mp4", "小节下.mp4", "第二章下.mp4"}));
    EXPECT_EQ(names(kChapterId), (Names{"章节下.mp4", "小节下.mp4"}));
    EXPECT_EQ(names(kPartId), (Names{"小节下.mp4"}));
    EXPECT_EQ(names(kOtherChapterId), (Names{"第二章下.mp4"}));
}
