// What the key, upload-way and upload-session requests send, as the stand-in service decodes
// it, and what their failures report.

#include "uploadfixture.h"

#include "net/interface/getencryptkey.h"
#include "net/interface/getencryptkeyv6.h"
#include "net/interface/getencryptkeyv8A.h"
#include "net/interface/getencryptkeyv8b.h"
#include "net/interface/getencrypttimekeyv8list.h"
#include "net/interface/getuploadtoken.h"
#include "net/interface/getuploadtype.h"
#include "wire/keynames.h"
#include "net/kxs_api/coveruploadsessionnet.h"
#include "net/kxs_api/kxs_querycoveruploadargs.h"
#include "net/kxs_api/kxs_querysplitargs.h"
#include "wire/kxsnames.h"
#include "net/kxs_api/startuploadsessionnet.h"
#include "loopback_server.h"

#include <functional>

namespace proto = kx::proto;
using kxtest::KeyService;
using kxtest::KxsUploadService;
using kxtest::ServiceReply;
using kxtest::UploadRequestTest;

namespace {

// Runs one request; true on success, with the object's error fields copied out.
struct Outcome {
    bool ok = false;
    int code = 0;
    std::string text;
    std::string reply;
};

// Calls the request through the lambda first and only then copies errorCode and errorText, so the
// fields show what that single call left behind; R must expose both as public members.
template <typename R, typename F>
Outcome run(R &request, F &&call)
{
    // The reply buffer starts empty and is handed to the call by pointer, so a request that writes
    // nothing leaves it empty.
    Outcome o;
    o.ok = call(request, &o.reply);
    o.code = request.errorCode;
    o.text = request.errorText;
    return o;
}

// Builds a JSON object from name/value pairs in list order; a repeated name keeps its last value,
// since each assignment overwrites the member.
Json::Value members(std::initializer_list<std::pair<const char *, Json::Value>> list)
{
    Json::Value v(Json::objectValue);
    for (const auto &m : list)
        v[m.first] = m.second;
    return v;
}

// Values of an upload the tests register with kxs->addUpload, varied only by the two ids that
// choose the session path; the file size 123456789012 is past the 32-bit range, so it must travel
// as a 64-bit integer.
UploadSessionValues sessionValues(int studentId, int parentHlsId)
{
    UploadSessionValues v;
    v.uploadKey = "uk-registered-0001";
    v.hlsUuid = "hls-registered-0001";
    v.courseId = 7;
    v.parentId = 70;
    v.order = 3;
    v.fileName = "第一课.mp4";
    v.suffix = "mp4";
    v.fileSize = 123456789012LL;
    v.parentHlsId = parentHlsId;
    v.studentId = studentId;
    v.multiSplit = true;
    // Read as duration, frame rate, segment count: sessionBody expects duration 125, fps 30 and
    // segment count 6 from these three numbers.
    v.context = HlsContextValues{125, 30, 6};
    return v;
}

// The body StartUploadSessionNet should send for sessionValues with the same ids: the suffix mp4
// becomes file type video and extension kxs, multiSplit true becomes 1, and the size stays
// Json::Int64.
Json::Value sessionBody(int studentId, int parentHlsId)
{
    return members({{proto::kMemberUploadKey, "uk-registered-0001"},
                    {proto::kMemberCourseId, 7},
                    {proto::kMemberParentCid, 70},
                    {proto::kMemberFileName, "第一课.mp4"},
                    {proto::kMemberHlsUuid, "hls-registered-0001"},
                    {proto::kMemberFileType, "video"},
                    {proto::kMemberFileSize, Json::Int64(123456789012LL)},
                    {proto::kMemberDuration, 125},
                    {proto::kMemberSegmentCount, 6},
                    {proto::kMemberFps, 30},
                    {proto::kMemberOrder, 3},
                    {proto::kMemberExtension, "kxs"},
                    {proto::kMemberParentHlsId, parentHlsId},
                    {proto::kMemberStudentId, studentId},
                    {proto::kMemberMultiSplit, 1}});
}

// One table entry: a label for SCOPED_TRACE, the path the service must see, and a call that builds
// a fresh request object each time it is invoked, so rows share no state.
struct Row {
    const char *name;
    const char *path;
    std::function<Outcome()> call;
    Json::Value body; // the members besides the common ones
};

// The key and upload-way requests load the service configuration first; the upload-session
// requests rely on an earlier request having done so.
bool runsBootstrap(const std::string &path)
{
    // Kx6 key, v6 key, both v8 keys, block-key list, upload way and upload token; every other
    // path, cover and split arguments included, counts as not bootstrapping.
    for (const char *p :
         {proto::kPathEncryptKeyKX6, proto::kPathEncryptKeyV6, proto::kPathEncryptKeyV8A, proto::kPathEncryptKeyV8B,
          proto::kPathEncryptTimeKeyV8List, proto::kPathUploadType, proto::kPathUploadToken})
        if (path == p)
            return true;
    return false;
}

std::vector<Row> requestTable()
{
    const int account = 1001; // uid of the stand-in's login reply
    return {
        {"GetEncryptKey, node 0", proto::kPathEncryptKeyKX6,
         [] {
             // The second argument is sent as the node member (0 here, 42 in the v6 row), while
             // the expected kind member stays the same whatever the arguments.
             GetEncryptKey r;
             return run(r, [](auto &q, std::string *s) { return q.request("item-0001", 0, s); });
         },
         members({{proto::kKeyItemKX6, "item-0001"},
                  {proto::kKeyNode, 0},
                  {proto::kKeyKind, 2019},
                  {proto::kKeyAccountKX6, account}})},
        {"GetEncryptKeyV6", proto::kPathEncryptKeyV6,
         [] {
             GetEncryptKeyV6 r;
             return run(r, [](auto &q, std::string *s) { return q.request("item-0002", 42, s); });
         },
         members({{proto::kKeyItemKX6, "item-0002"},
                  {proto::kKeyNode, 42},
                  {proto::kKeyKind, 2019},
                  {proto::kKeyAccountKX6, account}})},
        {"GetEncryptKeyV8A", proto::kPathEncryptKeyV8A,
         [] {
             GetEncryptKeyV8A r;
             // The v8A request takes no item, so its only own member is the account id.
             return run(r, [](auto &q, std::string *s) { return q.request(s); });
         },
         members({{proto::kMemberAccountId, account}})},
        {"GetEncryptKeyV8B", proto::kPathEncryptKeyV8B,
         [] {
             GetEncryptKeyV8B r;
             return run(r, [](auto &q, std::string *s) { return q.request("item-0003", s); });
         },
         members({{proto::kMemberAccountId, account}, {proto::kKeyItemV8B, "item-0003"}})},
        {"GetEncryptTimeKeyV8List, 64-bit block index", proto::kPathEncryptTimeKeyV8List,
         [] {
             GetEncryptTimeKeyV8List r;
             // 4294967296 is 2^32, one past the unsigned 32-bit range, so the block index must
             // reach the body as Json::Int64; the list count 10 is not an argument yet is expected
             // in the body.
             return run(r, [](auto &q, std::string *s) { return q.request("item-0004", 4294967296LL, 3, s); });
         },
         members({{proto::kMemberItemUuid, "item-0004"},
                  {proto::kMemberAccountId, account},
                  {proto::kKeyBlockIndex, Json::Int64(4294967296LL)},
                  {proto::kKeyVersion, 3},
                  {proto::kKeyListCount, 10}})},
        {"GetUploadType", proto::kPathUploadType,
         [] {
             GetUploadType r;
             int storage = 0;
             // The upload way comes back as text, so a non-empty way counts as success; the
             // storage id written through the pointer is not checked in this row.
             return run(r, [&](auto &q, std::string *s) { return !q.request(s, &storage).isEmpty(); });
         },
         members({{proto::kMemberAccountId, account}, {proto::kMemberStorageId, 5}})},
        {"GetUploadToken, common members only", proto::kPathUploadToken,
         [] {
             GetUploadToken r;
             // The expected body is an empty object, so ownMembers must find nothing beyond the
             // common members.
             return run(r, [](auto &q, std::string *s) { return q.request(s); });
         },
         Json::Value(Json::objectValue)},
        {"KXS_QueryCoverUploadArgs keeps the suffix's case", proto::kPathCoverUploadArgs,
         [] {
             KXS_QueryCoverUploadArgs r;
             // The suffix is sent as given, so the expected extension stays uppercase.
             return run(r, [](auto &q, std::string *s) { return q.request("PNG", s); });
         },
         members({{proto::kMemberExtension, "PNG"}})},
        {"CoverUploadSessionNet", proto::kPathCoverUploadSession,
         [] {
             // Fields in the order upload key, course id, file name, size, storage id, matching
             // the expected body; the key is the cover name the tests register with addCoverName.
             CoverUploadValues v{"covers/registered.png", 7, "封面.png", 4096, 11};
             CoverUploadSessionNet r(v);
             return run(r, [](auto &q, std::string *s) { return q.request(s); });
         },
         members({{proto::kMemberUploadKey, "covers/registered.png"},
                  {proto::kMemberCourseId, 7},
                  {proto::kMemberFileName, "封面.png"},
                  {proto::kMemberFileSize, Json::Int64(4096)},
                  {proto::kMemberStorageId, 11}})},
        {"KXS_QuerySplitArgs with the multi-split choice", proto::kPathSplitArgs,
         [] {
             KXS_QuerySplitArgs r;
             // Arguments: course, extension, parent, server-split flag, multi-split choice; with
             // the choice true the body gains a split count of 4, and the split version is v6 in
             // both split rows.
             return run(r, [](auto &q, std::string *s) { return q.request(7, "kxs", 70, 0, true, s); });
         },
         members({{proto::kMemberCourseId, 7},
                  {proto::kMemberExtension, "kxs"},
                  {proto::kMemberParentCid, 70},
                  {proto::kMemberServerSplit, 0},
                  {proto::kMemberSplitCount, 4},
                  {proto::kMemberSplitVersion, "v6"}})},
        {"KXS_QuerySplitArgs without it sends no snum", proto::kPathSplitArgs,
         [] {
             KXS_QuerySplitArgs r;
             // With the multi-split choice false the split-count member must be absent, not zero.
             return run(r, [](auto &q, std::string *s) { return q.request(8, "png", 80, 1, false, s); });
         },
         members({{proto::kMemberCourseId, 8},
                  {proto::kMemberExtension, "png"},
                  {proto::kMemberParentCid, 80},
                  {proto::kMemberServerSplit, 1},
                  {proto::kMemberSplitVersion, "v6"}})},
        {"StartUploadSessionNet, ordinary file", proto::kPathUploadSession,
         [] {
             // Both ids 0 send the session to the ordinary path.
             const UploadSessionValues v = sessionValues(0, 0);
             StartUploadSessionNet r(&v);
             return run(r, [](auto &q, std::string *s) { return q.request(s); });
         },
         sessionBody(0, 0)},
        {"StartUploadSessionNet, per-student copy", proto::kPathStudentUploadSession,
         [] {
             // Only with both a student id and a parent HLS id does the session go to the
             // per-student path.
             const UploadSessionValues v = sessionValues(501, 900);
             StartUploadSessionNet r(&v);
             return run(r, [](auto &q, std::string *s) { return q.request(s); });
         },
         sessionBody(501, 900)},
        {"StartUploadSessionNet, student id without parent HLS id", proto::kPathUploadSession,
         [] {
             // One id alone still uses the ordinary path, though both ids are sent as given.
             const UploadSessionValues v = sessionValues(501, 0);
             StartUploadSessionNet r(&v);
             return run(r, [](auto &q, std::string *s) { return q.request(s); });
         },
         sessionBody(501, 0)},
        {"StartUploadSessionNet, parent HLS id without student id", proto::kPathUploadSession,
         [] {
             const UploadSessionValues v = sessionValues(0, 900);
             StartUploadSessionNet r(&v);
             return run(r, [](auto &q, std::string *s) { return q.request(s); });
         },
         sessionBody(0, 900)},
    };
}

// Runs every row against the working fixture; clearing the recorded requests before each call lets
// the count prove the call made exactly one post.
TEST_F(UploadRequestTest, EachRequestSendsItsMembersToItsPath)
{
    kxs->addUpload("uk-registered-0001", "hls-registered-0001");
    kxs->addCoverName("covers/registered.png");

    for (const Row &row : requestTable()) {
        SCOPED_TRACE(row.name);
        service.clearRequests();
        const Outcome o = row.call();
        EXPECT_TRUE(o.ok) << o.code << " " << o.text;
        EXPECT_EQ(o.code, 0);
        EXPECT_FALSE(o.reply.empty());

        const auto seen = service.requests();
        ASSERT_EQ(seen.size(), 1u) << "the configuration is loaded: nothing but the request itself";
        EXPECT_EQ(seen[0].path, row.path);
        ASSERT_TRUE(seen[0].decoded()) << seen[0].error;
        EXPECT_EQ(seen[0].token, state->lastToken());
        // Styled text compares names, values and JSON types together, so an Int64 sent as a string
        // or a missing member both fail.
        EXPECT_EQ(ownMembers(seen[0].body).toStyledString(), row.body.toStyledString());
        EXPECT_EQ(seen[0].body[proto::kMemberPlatform].asString(), "windows");
    }
    // Checked once after the loop: a bad signature or refused token on any row fails here, with
    // the last signature error as the message.
    EXPECT_EQ(state->badSignatures(), 0) << state->lastSignatureError();
    EXPECT_EQ(state->rejectedTokens(), 0);
}

TEST_F(UploadRequestTest, ServiceErrorsComeBackAsCodeAndText)
{
    kxs->addUpload("uk-registered-0001", "hls-registered-0001");
    kxs->addCoverName("covers/registered.png");

    for (const Row &row : requestTable()) {
        SCOPED_TRACE(row.name);
        // queueReply turns the next reply on that path into a service error; every row must report
        // exactly that code and text and answer false.
        service.queueReply(row.path, ServiceReply::error(-77, "服务繁忙，请稍后重试"));
        const Outcome o = row.call();
        EXPECT_FALSE(o.ok);
        EXPECT_EQ(o.code, -77);
        EXPECT_EQ(o.text, "服务繁忙，请稍后重试");
    }
}

TEST_F(UploadRequestTest, ReplyThatIsNotJsonFailsAsUnreadable)
{
    for (const Row &row : requestTable()) {
        SCOPED_TRACE(row.name);
        // Deciphers to text that is no JSON document: the post itself succeeded, the reply is
        // unreadable all the same.
        service.queueReply(row.path, ServiceReply::enciphered(Json::Value("crypt_key=not-json")));
        const Outcome o = row.call();
        EXPECT_FALSE(o.ok);
        // The unreadable-reply code and message are shared constants, the same for every request
        // class.
        EXPECT_EQ(o.code, proto::kCodeUnreadableReply);
        EXPECT_EQ(o.text, proto::kUnreadableReplyMessage);
    }
}

// A 404 becomes errorCode -404 with a fixed transport text, and the reply buffer is not written on
// this failure.
TEST_F(UploadRequestTest, HttpFailureGivesTheTransportText)
{
    service.queueReply(proto::kPathEncryptKeyKX6, ServiceReply::httpError(404, "Not Found"));
    GetEncryptKey request;
    std::string reply = "untouched";
    EXPECT_FALSE(request.request("item", 1, &reply));
    EXPECT_EQ(request.errorCode, -404);
    EXPECT_EQ(request.errorText, "请求链接错误，请重试");
    EXPECT_EQ(reply, "untouched");
}

TEST_F(UploadRequestTest, KeyAndWayRequestsRunTheBootstrapFirstSessionsDoNot)
{
    // A version service that cannot be reached: the key and way requests stop before their own
    // post; the session requests post with the configuration loaded earlier.
    NetBase::resetServerConfig();
    // resetServerConfig drops the loaded configuration and an unused loopback port makes the
    // version service unreachable, so only requests that reload it are hit.
    CD->settings()->setText(proto::kSettingVersionBaseUrl,
                            "https://127.0.0.1:" + std::to_string(kxtest::unusedLoopbackPort()));
    kxs->addUpload("uk-registered-0001", "hls-registered-0001");
    kxs->addCoverName("covers/registered.png");

    for (const Row &row : requestTable()) {
        SCOPED_TRACE(row.name);
        service.clearRequests();
        const Outcome o = row.call();
        // Bootstrapping rows fail with -7 before any post reaches their own path; the rest post
        // once and succeed.
        if (runsBootstrap(row.path)) {
            EXPECT_FALSE(o.ok);
            EXPECT_EQ(o.code, -7);
            EXPECT_EQ(service.requestCount(row.path), 0u);
        } else {
            EXPECT_TRUE(o.ok) << o.code << " " << o.text;
            EXPECT_EQ(service.requestCount(row.path), 1u);
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Key replies

TEST_F(UploadRequestTest, Kx6KeyReplyCarriesTheFileKeyWhichStaysOutOfLogs)
{
    GetEncryptKey request;
    std::string reply;
    ASSERT_TRUE(request.request("item-kx6", 12, &reply)) << request.errorText;
    // cryptKey reads the key out of the reply text; the v6 request below must give the same key
    // for the same item.
    const std::string key = GetEncryptKey::cryptKey(reply);
    EXPECT_EQ(key, KeyService::kx6Key("item-kx6"));
    EXPECT_GE(key.size(), 32u);

    GetEncryptKeyV6 v6;
    std::string reply6;
    ASSERT_TRUE(v6.request("item-kx6", 12, &reply6)) << v6.errorText;
    EXPECT_EQ(GetEncryptKey::cryptKey(reply6), key);

    // The log holds a uuid line starting with kx6- and the debug output marks success, yet neither
    // contains the key.
    const std::string log = logText();
    EXPECT_NE(log.find("接口UUid: kx6-"), std::string::npos);
    EXPECT_EQ(log.find(key), std::string::npos);
    const std::string debug = capturedDebug();
    EXPECT_NE(debug.find("[kx6_success]:"), std::string::npos);
    EXPECT_EQ(debug.find(key), std::string::npos);
}

TEST_F(UploadRequestTest, Kx6KeyReplyWithoutTheKeyIsStillASuccessHere)
{
    // An empty object enciphered as the reply: no key member, yet the request still answers true.
    service.queueReply(proto::kPathEncryptKeyKX6, ServiceReply::enciphered(Json::Value(Json::objectValue)));
    GetEncryptKey request;
    std::string reply;
    EXPECT_TRUE(request.request("item", 1, &reply));
    EXPECT_EQ(GetEncryptKey::cryptKey(reply), "");
    EXPECT_NE(logText().find("接口UUid: \""), std::string::npos); // no uuid: an empty text
}

TEST_F(UploadRequestTest, Kx6FailureWritesItsDebugLine)
{
    // A service error on the v6 path writes a debug line with code and text after the [kx6_failed]
    // tag.
    service.queueReply(proto::kPathEncryptKeyV6, ServiceReply::error(-9, "密钥不存在"));
    GetEncryptKeyV6 request;
    std::string reply;
    EXPECT_FALSE(request.request("item", 1, &reply));
    EXPECT_NE(capturedDebug().find("[kx6_failed]: -9 密钥不存在"), std::string::npos);
}

TEST_F(UploadRequestTest, Kx8ParametersFillAllFour)
{
    GetEncryptKeyV8A request;
    GetEncryptKeyV8A::Params p;
    std::string reply;
    ASSERT_TRUE(request.requestParams(&p, &reply)) << request.errorText;
    EXPECT_EQ(p.businessTag, 12);
    EXPECT_EQ(p.encryptKind, 8);
    EXPECT_EQ(p.keyVersion, 3);
    EXPECT_EQ(p.keyInterval, 60);
}

TEST_F(UploadRequestTest, Kx8IntervalThatCannotDivideIsRefusedWithAText)
{
    struct Case {
        const char *name;
        Json::Value interval; // null: member absent
    };
    // Zero, negative, absent and text intervals are all refused by requestParams.
    for (const Case &c : {Case{"zero", 0}, Case{"negative", -60}, Case{"absent", Json::Value()}, Case{"text", "60"}}) {
        SCOPED_TRACE(c.name);
        Json::Value reply(Json::objectValue);
        reply[proto::kReplyBusinessTag] = 1;
        reply[proto::kReplyEncryptKind] = 8;
        reply[proto::kReplyKeyVersion] = 2;
        // The absent case leaves the member out entirely instead of writing null.
        if (!c.interval.isNull())
            reply[proto::kReplyKeyInterval] = c.interval;
        keys->setKX8Reply(reply);

        GetEncryptKeyV8A request;
        GetEncryptKeyV8A::Params p;
        // 99 is a marker: a refused reply must not overwrite the caller's interval.
        p.keyInterval = 99;
        std::string text;
        EXPECT_FALSE(request.requestParams(&p, &text));
        EXPECT_EQ(request.errorText, GetEncryptKeyV8A::badIntervalText());
        EXPECT_EQ(p.keyInterval, 99); // untouched

        // The plain request only checks that the reply is JSON.
        GetEncryptKeyV8A plain;
        EXPECT_TRUE(plain.request(&text));
    }
    std::string error;
    GetEncryptKeyV8A::Params p;
    // Text that is not JSON fails with a parse message that differs from badIntervalText.
    EXPECT_FALSE(GetEncryptKeyV8A::parseParams("not json", &p, &error));
    EXPECT_EQ(error, "加密失败, 服务器报文解析错误");
}

TEST_F(UploadRequestTest, Kx8DivisionGuard)
{
    struct Case {
        int duration, interval;
        bool usable;
    };
    // The cases pin the guard rather than a formula: a zero interval is refused, INT_MIN over -1
    // (which overflows int) is refused, and -60 is accepted with 59 but not with 60.
    for (const Case &c : {Case{600, 60, true}, Case{0, 60, true}, Case{600, 0, false}, Case{60, -60, false},
                          Case{59, -60, true}, Case{INT_MIN, -1, false}}) {
        SCOPED_TRACE(std::to_string(c.duration) + " / " + std::to_string(c.interval));
        EXPECT_EQ(GetEncryptKeyV8A::intervalUsable(c.duration, c.interval), c.usable);
    }
}

TEST_F(UploadRequestTest, BlockKeyListAnswersAnyIndexAskedAndStaysOutOfLogs)
{
    // Indexes 0, 123 and 2^32 each ask for a list; the answer holds 10 consecutive blocks starting
    // at the index asked.
    for (qint64 index : {qint64(0), qint64(123), qint64(4294967296LL)}) {
        SCOPED_TRACE(index);
        GetEncryptTimeKeyV8List request;
        std::string reply;
        ASSERT_TRUE(request.request("item-kx8", index, 3, &reply)) << request.errorText;
        const auto list = GetEncryptTimeKeyV8List::parseKeys(reply);
        ASSERT_EQ(list.size(), 10u);
        for (size_t i = 0; i < list.size(); ++i) {
            EXPECT_EQ(list[i].first, index + qint64(i));
            EXPECT_EQ(list[i].second, KeyService::blockKey("item-kx8", 3, index + qint64(i)));
            EXPECT_EQ(logText().find(list[i].second), std::string::npos);
        }
    }
    EXPECT_EQ(keys->askedBlocks(), (std::vector<int64_t>{0, 123, 4294967296LL}));
}

TEST_F(UploadRequestTest, BlockKeyListSkipsUnusableElements)
{
    // Only elements with a numeric index and a non-empty string key survive: index as text, empty
    // key, missing index, a bare number and a numeric key are all skipped.
    const std::string reply = R"({"key_list": [
        {"index": 5, "key": "k5"}, {"index": "6", "key": "k6"}, {"index": 7, "key": ""},
        {"key": "k8"}, 9, {"index": 10, "key": 10}, {"index": 11, "key": "k11"}]})";
    const auto list = GetEncryptTimeKeyV8List::parseKeys(reply);
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0], std::make_pair(qint64(5), std::string("k5")));
    EXPECT_EQ(list[1], std::make_pair(qint64(11), std::string("k11")));
    // Unparsable text and a key_list that is an object, not an array, both give an empty list.
    EXPECT_TRUE(GetEncryptTimeKeyV8List::parseKeys("[").empty());
    EXPECT_TRUE(GetEncryptTimeKeyV8List::parseKeys(R"({"key_list": {}})").empty());
}

// ---------------------------------------------------------------------------------------------
// Upload way and storage credentials

TEST_F(UploadRequestTest, UploadWayReplyFillsWayStorageIdAndFlowServer)
{
    GetUploadType request;
    std::string reply;
    int storage = 0;
    // The way is returned, the storage id written through the pointer, and the flow server stored
    // on the account.
    EXPECT_EQ(request.request(&reply, &storage), "ty");
    EXPECT_EQ(storage, 9);
    EXPECT_EQ(account()->flowUploadServer(), "https://flow2.example.test/upload");
}

TEST_F(UploadRequestTest, UploadWayReplyEdgeCases)
{
    struct Case {
        const char *name;
        ServiceReply reply;
        QString way;
        int storage;
        QString flowServer;
    };
    const QString before = QStringLiteral("https://before.example.test/");
    // Each case lists the expected way, storage id and flow server after the reply.
    const Case cases[] = {
        {"no flow server in the reply empties the stored one",
         ServiceReply::plain(members({{"up_type", "ty"}, {"oss_id", 7}})), "ty", 7, ""},
        {"a storage id given as text reads as -1",
         ServiceReply::plain(members({{"up_type", "flow"}, {"oss_id", "7"}, {"flow_upload_url", "https://f/"}})),
         "flow", -1, "https://f/"},
        {"no way: empty result after the other values are written",
         ServiceReply::plain(members({{"flow_upload_url", "https://g/"}})), "", -1, "https://g/"},
        {"a reply that is not JSON touches nothing", ServiceReply::enciphered(Json::Value("<html>")), "", 1234, before},
        {"a service error touches nothing", ServiceReply::error(-5, "账号异常"), "", 1234, before},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Resetting the flow server before each case makes "touches nothing" visible as the before
        // value.
        account()->setFlowUploadServer(before);
        service.queueReply(proto::kPathUploadType, c.reply);
        GetUploadType request;
        std::string reply;
        // 1234 is a marker: failing replies must leave the storage id as passed.
        int storage = 1234;
        EXPECT_EQ(request.request(&reply, &storage), c.way);
        EXPECT_EQ(storage, c.storage);
        EXPECT_EQ(account()->flowUploadServer(), c.flowServer);
    }
}

TEST_F(UploadRequestTest, StorageCredentialsAreReadAndNeverLogged)
{
    GetUploadToken request;
    std::string reply;
    ASSERT_TRUE(request.request(&reply)) << request.errorText;
    GetUploadToken::Credentials c;
    ASSERT_TRUE(GetUploadToken::parseCredentials(reply, &c));
    const KeyService::Config cfg = keys->config();
    EXPECT_EQ(c.endpoint, "oss.example.test:9000"); // "http://" dropped
    EXPECT_EQ(c.bucket, cfg.bucket);
    EXPECT_EQ(c.accessKey, cfg.accessKey);
    EXPECT_EQ(c.secretKey, cfg.secretKey);
    EXPECT_EQ(c.sessionToken, cfg.sessionToken);
    EXPECT_EQ(c.domain, cfg.domain);
    EXPECT_EQ(c.storageId, 10);

    const std::string log = logText() + capturedDebug();
    EXPECT_EQ(log.find(cfg.secretKey), std::string::npos);
    EXPECT_EQ(log.find(cfg.sessionToken), std::string::npos);
}

TEST_F(UploadRequestTest, CredentialEndpointsAndMissingMembers)
{
    struct Case {
        const char *reply;
        const char *endpoint;
        int storage;
    };
    for (const Case &c : {Case{R"({"end_point": "http://a.test"})", "a.test", -1},
                          Case{R"({"end_point": "HTTP://a.test"})", "a.test", -1},
                          Case{R"({"end_point": "hTtP://a.test:9000"})", "a.test:9000", -1},
                          Case{R"({"end_point": "HTTPS://a.test"})", "HTTPS://a.test", -1},
                          Case{R"({"end_point": "http:/a.test"})", "http:/a.test", -1},
                          Case{R"({"end_point": "https://a.test", "oss_id": 3})", "https://a.test", 3},
                          Case{R"({"end_point": 5, "oss_id": "3"})", "", -1}}) {
        SCOPED_TRACE(c.reply);
        GetUploadToken::Credentials creds;
        ASSERT_TRUE(GetUploadToken::parseCredentials(c.reply, &creds));
        EXPECT_EQ(creds.endpoint, c.endpoint);
        EXPECT_EQ(creds.storageId, c.storage);
        EXPECT_EQ(creds.secretKey, "");
    }
    GetUploadToken::Credentials creds;
    // Only unparsable text fails; objects missing members still parse, with defaults.
    EXPECT_FALSE(GetUploadToken::parseCredentials("{", &creds));
}

} // namespace
