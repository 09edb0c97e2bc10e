// Single upload requests against the stand-in servers: forms, query strings, retry schedules,
// reply checks, stop, TLS trust, proxy and host pinning.
#include "block_service.h"
#include "UpLoad/curlupload.h"
#include "flow_server.h"
#include "UpLoad/replyjson.h"
#include "segment_service.h"
#include "uploadtestutil.h"

#include <thread>

namespace {

using kxtest::BlockService;
using kxtest::FlowServer;
using kxtest::SegmentService;
using kxtest::UploadFault;
using kxtest::md5Hex;

class CurlUploadTest : public UploadTest {};

// A reply nested 1,100 levels deep (2,200 bytes): deeper than jsoncpp's own limit, at which it
// throws, and than cJSON's.
std::string deepReply()
{
    return readFile(std::string(KX_UPLOAD_TEST_DATA) + "/deep_reply.json");
}

// Builds arrays only, so the nesting depth equals the argument exactly. For example, nested(3)
// gives "[[[]]]", which is 3 levels and 6 bytes.
std::string nested(int depth)
{
    return std::string(static_cast<size_t>(depth), '[') + std::string(static_cast<size_t>(depth), ']');
}

// Builds nested objects ending in a number. For example, deepObjects(2) gives {"a":{"a":0}}. This
// checks that object nesting counts against the same limit as array nesting.
std::string deepObjects(int depth)
{
    std::string text;
    for (int i = 0; i < depth; ++i)
        text += "{\"a\":";
    return text + "0" + std::string(static_cast<size_t>(depth), '}');
}

// parseReplyJson reports success as a bool and fills the given root. Each case pairs a text with
// the expected outcome, and a failed parse must leave the root null.
TEST(ReplyJson, ReadsRepliesWithoutThrowingAndRefusesDeepNesting)
{
    const std::string deep = deepReply();
    ASSERT_EQ(deep.size(), 2200u);
    struct Case {
        const char *name;
        std::string text;
        bool parsed;
    };
    // The depth cases straddle upload::kMaxReplyDepth: exactly the limit parses and one level more
    // is refused. The last two cases show that brackets inside a string are not counted. An
    // escaped quote does not close the string, so the braces after it are still text.
    const Case cases[] = {
        {"service reply", R"({"errcode":0,"errmsg":"ok"})", true},
        {"empty", "", false},
        {"not JSON", "<html>gateway</html>", false},
        {"cut short", R"({"errcode":0,)", false},
        {"as deep as allowed", nested(upload::kMaxReplyDepth), true},
        {"objects as deep as allowed", deepObjects(upload::kMaxReplyDepth), true},
        {"one level deeper", nested(upload::kMaxReplyDepth + 1), false},
        {"deep objects", deepObjects(200), false},
        {"deep reply file", deep, false},
        {"brackets inside a text do not nest", R"({"t":")" + std::string(1000, '[') + R"("})", true},
        {"escaped quote keeps the text open", R"({"t":"\")" + std::string(1000, '{') + R"("})", true},
    };
    for (const auto &c : cases) {
        Json::Value root(42);
        EXPECT_EQ(upload::parseReplyJson(c.text, &root), c.parsed) << c.name;
        if (!c.parsed) {
            EXPECT_TRUE(root.isNull()) << c.name;
        }
    }
}

// curlErrorText turns an integer libcurl result into a user-facing text. Codes without their own
// entry, such as 28 and 60 here, share the generic network text.
TEST(CurlErrorText, MapsLibcurlResults)
{
    const std::pair<int, const char *> cases[] = {
        {1, "错误的协议"},   {2, "初始化失败"},       {3, "URL格式不正确"},      {4, "请求协议错误"},
        {5, "无法解析代理"}, {6, "无法解析主机地址"}, {7, "无法连接到主机地址"}, {8, "远程服务器不可用"},
        {9, "资源访问错误"}, {42, "上传停止"},        {43, "Curl内部错误"},      {56, "网络无连接"},
        {28, "网络错误"},    {60, "网络错误"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(CurlUpload::curlErrorText(c.first), c.second) << c.first;
}

// checkReply reports through the file object. Success calls finished once with three empty
// strings. Failure calls error once with the reply's errid and errmsg. A text errid like "0" is
// not taken as a number, so it fails with -1. A reply that cannot be read reports -1 with a fixed
// prefix, a newline and the raw reply.
TEST(CheckReply, ReportsTheWholeFileOutcomeToTheFile)
{
    struct Case {
        std::string reply;
        bool ok;
        int code;
        std::string text;
    };
    const Case cases[] = {
        {R"({"errid":0})", true, 0, ""},
        {R"({"errid":5,"errmsg":"空间不足"})", false, 5, "空间不足"},
        {R"({"errid":"0","errmsg":"text id"})", false, -1, "text id"},
        {"<html>gateway</html>", false, -1, "default value, upload failed !\n<html>gateway</html>"},
        {"", false, -1, "default value, upload failed !\n"},
        {deepReply(), false, -1, "default value, upload failed !\n" + deepReply()},
    };
    for (const auto &c : cases) {
        // A fresh file and transfer per case keeps the call counters at zero for each reply.
        FakeUpFile file;
        CurlUpload transfer(&file);
        EXPECT_EQ(transfer.checkReply(c.reply), c.ok) << c.reply;
        if (c.ok) {
            EXPECT_EQ(file.finishedCalls, 1);
            EXPECT_EQ(file.finishedArgs, (std::vector<std::string>{"", "", ""}));
            EXPECT_EQ(file.errorCalls, 0);
        } else {
            EXPECT_EQ(file.finishedCalls, 0);
            EXPECT_EQ(file.errorCalls, 1);
            EXPECT_EQ(file.errorCode, c.code) << c.reply;
            EXPECT_EQ(file.errorText, c.text) << c.reply;
        }
    }
}

// The callback returns 0 to let libcurl continue and -1 to abort. A null client pointer counts as
// "continue", and only the file's stopped flag turns the result into an abort.
TEST(ProgressCallback, AbortsOnlyWhenTheFileAsksToStop)
{
    EXPECT_EQ(CurlUpload::progressCallback(nullptr, 0, 0, 10, 5), 0);
    FakeUpFile file;
    CurlUpload transfer(&file);
    EXPECT_EQ(CurlUpload::progressCallback(&transfer, 0, 0, 10, 5), 0);
    file.stopped = true;
    EXPECT_EQ(CurlUpload::progressCallback(&transfer, 0, 0, 10, 5), -1);
}

TEST(RetryWait, EndsAtTheFirstLookThatSeesTheStop)
{
    // Clears hooks and settings left by earlier tests so the real timed wait runs.
    UploadEnv::reset();
    // A minute unless the wait keeps asking: the stop comes at the third look, and the wait
    // must end right there, not at its time.
    int looks = 0;
    UploadEnv::wait(60000, [&looks] { return ++looks >= 3; });
    EXPECT_EQ(looks, 3);
}

TEST(RetryWait, HookReplacesTheSleep)
{
    UploadEnv::reset();
    std::vector<long> asked;
    // With a hook installed, wait hands the requested milliseconds to the hook instead of
    // sleeping.
    UploadEnv::setWaitHook([&asked](long ms) { asked.push_back(ms); });
    int looks = 0;
    UploadEnv::wait(60000, [&looks] { return ++looks > 0; });
    // Resets before the asserts so the hook, which captures the local vector by reference, is gone
    // before that vector is destroyed.
    UploadEnv::reset();
    EXPECT_EQ(asked, std::vector<long>{60000});
    EXPECT_EQ(looks, 0) << "the hook decides how long a wait is";
}

// connectToEntry builds a libcurl connect-to entry of the form host:port:address:port. The port
// comes from the URL, otherwise from the scheme read in any case, and a URL without a scheme
// counts as https with 443. IPv6 addresses are bracketed. An empty address, or one carrying a
// port, extra fields or spaces, yields "", as does a URL without a host.
TEST(ConnectToEntry, PinsHostAndPortToPlainAddressesOnly)
{
    const std::tuple<std::string, std::string, std::string> cases[] = {
        {"http://up.example.com:8080/seg", "10.0.0.5", "up.example.com:8080:10.0.0.5:8080"},
        {"https://up.example.com/seg", "10.0.0.5", "up.example.com:443:10.0.0.5:443"},
        {"HTTPS://up.example.com/seg", "10.0.0.5", "up.example.com:443:10.0.0.5:443"},
        {"Http://up.example.com/seg", "10.0.0.5", "up.example.com:80:10.0.0.5:80"},
        {"up.example.com/seg", "10.0.0.5", "up.example.com:443:10.0.0.5:443"},
        {"http://up.example.com/seg", "::1", "up.example.com:80:[::1]:80"},
        {"http://up.example.com/seg", "edge.example.net", "up.example.com:80:edge.example.net:80"},
        {"http://up.example.com/seg", "", ""},
        {"http://up.example.com/seg", "10.0.0.5:99:evil", ""},
        {"http://up.example.com/seg", "a b", ""},
        {"not a url", "10.0.0.5", ""},
    };
    for (const auto &c : cases)
        EXPECT_EQ(CurlUpload::connectToEntry(std::get<0>(c), std::get<1>(c)), std::get<2>(c)) << std::get<1>(c);
}

// A whole-file upload sends one multipart request. The file goes in field file1 under the stored
// name, not the local file name, and there are no other form fields. The second finished argument
// carries the stored name.
TEST_F(CurlUploadTest, WholeFileGoesAsFile1WithItsName)
{
    FlowServer flow;
    ASSERT_TRUE(flow.start());
    const std::string data = pattern(5000);
    FakeUpFile file;
    CurlUpload transfer(&file);
    ASSERT_TRUE(transfer.uploadFile("stored.kx", dataFile("local.kx", data), flow.uploadUrl()));
    const auto requests = flow.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].fileField, "file1");
    EXPECT_EQ(requests[0].fileName, "stored.kx");
    EXPECT_TRUE(requests[0].fields.empty());
    EXPECT_EQ(flow.file("stored.kx"), data);
    EXPECT_EQ(file.finishedArgs, (std::vector<std::string>{"", "stored.kx", ""}));
}

// A transport failure, here libcurl's could-not-connect result 7, is only reported through
// lastCode. Neither finished nor error is called on the file.
TEST_F(CurlUploadTest, WholeFileTransferFailureCallsNothing)
{
    FakeUpFile file;
    CurlUpload transfer(&file);
    RefusingPort refusing;
    const std::string url = "http://127.0.0.1:" + std::to_string(refusing.port()) + "/upload";
    EXPECT_FALSE(transfer.uploadFile("a.kx", dataFile("a.kx", "x"), url));
    EXPECT_EQ(transfer.lastCode(), 7);
    EXPECT_EQ(file.finishedCalls + file.errorCalls, 0);
}

// The system proxy hook names a port that refuses connections. Result 7 together with zero
// requests at the flow server shows the whole-file request went through the proxy rather than
// straight to the server.
TEST_F(CurlUploadTest, WholeFileRequestUsesTheSystemProxy)
{
    FlowServer flow;
    ASSERT_TRUE(flow.start());
    RefusingPort refusing;
    const int deadPort = refusing.port();
    UploadEnv::setSystemProxyServerHook([deadPort] { return "127.0.0.1:" + std::to_string(deadPort); });
    FakeUpFile file;
    CurlUpload transfer(&file);
    EXPECT_FALSE(transfer.uploadFile("a.kx", dataFile("a.kx", "x"), flow.uploadUrl()));
    EXPECT_EQ(transfer.lastCode(), 7) << "the transfer went to the (absent) proxy";
    EXPECT_EQ(flow.requestCount(), 0u);
}

struct PartCase {
    const char *name;
    std::vector<UploadFault> faults; // per attempt
    int code;
    const char *message;
    size_t attempts;
    std::vector<long> waits;
};

class PartRequestCases : public CurlUploadTest, public ::testing::WithParamInterface<PartCase> {};

// uploadPart returns 0 or an error code and writes a message into error. It tries at most three
// times, with a 1000 ms wait between tries and none after the last. Every request carries the
// part's MD5 in file1_md5.
TEST_P(PartRequestCases, RetriesAndChecksStatusAndReply)
{
    const PartCase &c = GetParam();
    FlowServer flow;
    ASSERT_TRUE(flow.start());
    for (size_t i = 0; i < c.faults.size(); ++i)
        flow.failRequest(static_cast<int>(i + 1), c.faults[i]);
    const std::string data = pattern(3000);
    FakeUpFile file;
    CurlUpload transfer(&file);
    QString error;
    EXPECT_EQ(transfer.uploadPart("p.1-1_part", dataFile("p", data), flow.uploadUrl(), &error), c.code);
    EXPECT_EQ(error.toStdString(), c.message);
    EXPECT_EQ(flow.requestCount(), c.attempts);
    EXPECT_EQ(waits(), c.waits) << "one second after the second and the third perform";
    const auto requests = flow.requests();
    ASSERT_FALSE(requests.empty());
    // Only the first request is checked for the digest, which is enough because every case makes
    // at least one.
    EXPECT_EQ(requests[0].fields.at("file1_md5"), md5Hex(data));
    EXPECT_TRUE(flow.problems().empty());
    if (c.code == 0) {
        EXPECT_EQ(flow.file("p"), data);
    }
}

// For example, ConnectionDroppedEveryTime makes three requests and records two waits. The final
// failure's libcurl code, 52, becomes both the return value and the "(errcode:52)" in the message.
INSTANTIATE_TEST_SUITE_P(
    Outcomes, PartRequestCases,
    ::testing::Values(PartCase{"FirstAttemptAccepted", {}, 0, "", 1, {}},
                      PartCase{"DroppedThenAccepted", {UploadFault::Drop}, 0, "", 2, {1000}},
                      PartCase{"HttpErrorEveryTime",
                               {UploadFault::Status500, UploadFault::Status500, UploadFault::Status500},
                               500,
                               "上传失败, http请求出现错误(errcode:500)",
                               3,
                               {1000, 1000}},
                      PartCase{"ServiceRefusesEveryTime",
                               {UploadFault::ServiceError, UploadFault::ServiceError, UploadFault::ServiceError},
                               9999,
                               "上传失败,injected failure",
                               3,
                               {1000, 1000}},
                      PartCase{"ConnectionDroppedEveryTime",
                               {UploadFault::Drop, UploadFault::Drop, UploadFault::Drop},
                               52,
                               "上传失败,网络错误,请检查网络后重试(errcode:52)",
                               3,
                               {1000, 1000}}),
    [](const ::testing::TestParamInfo<PartCase> &info) { return std::string(info.param.name); });

// A failure status, a reply that is not JSON (nothing says the part was stored) or an explicit
// non-zero "errid" refuses a part; JSON that names no error accepts it. Every refusal is tried
// three times.
struct PartReplyCase {
    // status and body are served for each of the three attempts. code and message are what
    // uploadPart must return and write.
    const char *name;
    int status;
    std::string body;
    int code;
    const char *message;
};

// Lets gtest print a failing parameter by its case name.
void PrintTo(const PartReplyCase &c, std::ostream *os)
{
    *os << c.name;
}

class PartReplyCases : public CurlUploadTest, public ::testing::WithParamInterface<PartReplyCase> {};

TEST_P(PartReplyCases, AFailureStatusAnUnreadableReplyOrANonZeroErridRefuses)
{
    const PartReplyCase &c = GetParam();
    FlowServer flow;
    ASSERT_TRUE(flow.start());
    flow.answerNext(c.status, c.body, 3);
    const std::string data = pattern(3000);
    FakeUpFile file;
    CurlUpload transfer(&file);
    QString error;
    EXPECT_EQ(transfer.uploadPart("p.1-1_part", dataFile("p", data), flow.uploadUrl(), &error), c.code);
    EXPECT_EQ(error.toStdString(), c.message);
    EXPECT_EQ(flow.requestCount(), c.code == 0 ? 1u : 3u);
    EXPECT_EQ(flow.file("p"), data);
}

// These cases pin the rules down. Only a numeric errid can refuse a part, so a text or null errid
// is accepted. A fractional errid refuses with -1. A status other than 200, even 201 with errid 0,
// is an HTTP failure. A negative errid without errmsg leaves only the message prefix.
INSTANTIATE_TEST_SUITE_P(
    Replies, PartReplyCases,
    ::testing::Values(
        PartReplyCase{"ErridZero", 200, R"({"errid":0,"errmsg":"ok"})", 0, ""},
        PartReplyCase{"EmptyBody", 200, "", -1, "上传失败,服务器应答无法识别(errcode:-1)"},
        PartReplyCase{"NotJson", 200, "<html>stored</html>", -1, "上传失败,服务器应答无法识别(errcode:-1)"},
        PartReplyCase{"JsonWithoutErrid", 200, R"({"status":"ok"})", 0, ""},
        PartReplyCase{"JsonNotAnObject", 200, "[1,2]", 0, ""},
        PartReplyCase{"ErridAsText", 200, R"({"errid":"7"})", 0, ""},
        PartReplyCase{"ErridNull", 200, R"({"errid":null})", 0, ""},
        PartReplyCase{"NonZeroErrid", 200, R"({"errid":9,"errmsg":"空间不足"})", 9, "上传失败,空间不足"},
        PartReplyCase{"NegativeErridWithoutText", 200, R"({"errid":-3})", -3, "上传失败,"},
        PartReplyCase{"FractionalErrid", 200, R"({"errid":0.5,"errmsg":"x"})", -1, "上传失败,x"},
        PartReplyCase{"Status201WithErridZero", 201, R"({"errid":0})", 201, "上传失败, http请求出现错误(errcode:201)"},
        PartReplyCase{"Status500Empty", 500, "", 500, "上传失败, http请求出现错误(errcode:500)"}),
    [](const ::testing::TestParamInfo<PartReplyCase> &info) { return std::string(info.param.name); });

// jsoncpp throws on a document this deep; no site may let that end the process.
TEST_F(CurlUploadTest, DeepReplyIsAnUnreadableReplyAtEverySite)
{
    const std::string deep = deepReply();
    const std::string data = pattern(100);
    FlowServer flow;
    ASSERT_TRUE(flow.start());
    {
        SCOPED_TRACE("flow-server part: a 200 that cannot be read refuses the part; the retry is taken");
        // Without a count, only the next request gets the deep reply. The retry is answered
        // normally, so the part succeeds on the second of two requests.
        flow.answerNext(200, deep);
        FakeUpFile file;
        CurlUpload transfer(&file);
        QString error;
        EXPECT_EQ(transfer.uploadPart("d.1-1_part", dataFile("d", data), flow.uploadUrl(), &error), 0);
        EXPECT_EQ(flow.requestCount(), 2u);
    }
    {
        SCOPED_TRACE("whole file: the reply check");
        // The whole-file path reports the deep reply like any unreadable one: error code -1 with
        // the prefix and the raw text.
        flow.answerNext(200, deep);
        FakeUpFile file;
        CurlUpload transfer(&file);
        EXPECT_FALSE(transfer.uploadFile("w.kx", dataFile("w", data), flow.uploadUrl()));
        EXPECT_EQ(file.errorCalls, 1);
        EXPECT_EQ(file.errorCode, -1);
        EXPECT_EQ(file.errorText, "default value, upload failed !\n" + deep);
    }
    {
        SCOPED_TRACE("object-storage block");
        BlockService service;
        ASSERT_TRUE(service.start());
        // An unreadable 200 reply from the block service ends the block at once with -1, after one
        // request and no retry, as in the NotJsonWithStatus200 case.
        service.answerNext(200, deep);
        const std::string digest = md5Hex(data);
        FakeUpFile file;
        CurlUpload transfer(&file);
        QString error;
        EXPECT_EQ(transfer.uploadBlock(dataFile("b", data), service.uploadUrl(), "u", digest, digest, "k", "image",
                                       "finished", &error),
                  -1);
        EXPECT_EQ(error.toStdString(), "上传失败,");
        EXPECT_EQ(service.requestCount(), 1u);
    }
}

// The first attempt gets a 500, and the second stalls until the file is stopped. The progress
// callback then aborts with libcurl's 42. No third attempt may follow, even though the retry
// budget allows one.
TEST_F(CurlUploadTest, StopDuringTheSecondPartAttemptEndsWithoutAThird)
{
    FlowServer flow;
    ASSERT_TRUE(flow.start());
    flow.failRequest(1, UploadFault::Status500);
    flow.failRequest(2, UploadFault::Stall);
    FakeUpFile file;
    CurlUpload transfer(&file);
    QString error;
    int code = 0;
    const std::string path = dataFile("p", pattern(100));
    // uploadPart blocks inside the stalled request, so it runs on its own thread. The test thread
    // can then raise the stop once the second request has arrived.
    std::thread worker([&] { code = transfer.uploadPart("p.1-1_part", path, flow.uploadUrl(), &error); });
    ASSERT_TRUE(flow.waitForRequests(2));
    file.stopped = true;
    worker.join();
    EXPECT_EQ(code, 42);
    EXPECT_EQ(error.toStdString(), "手动停止，上传失败");
    EXPECT_EQ(flow.requestCount(), 2u);
}

// With a 200 ms limit, each of the three stalled attempts ends with libcurl's timeout result 28.
// The part fails only after all three have been used.
TEST_F(CurlUploadTest, StalledPartTimesOut)
{
    UploadEnv::setPartTimeoutMs(200);
    FlowServer flow;
    ASSERT_TRUE(flow.start());
    flow.failNext(UploadFault::Stall, 3);
    FakeUpFile file;
    CurlUpload transfer(&file);
    QString error;
    EXPECT_EQ(transfer.uploadPart("p", dataFile("p", "abc"), flow.uploadUrl(), &error), 28);
    EXPECT_EQ(flow.requestCount(), 3u);
}

// uploadCover is static and needs no file object. It sends a path field and the given name, and
// returns only whether the status was a success. The server still records the failed second
// request, hence two requests.
TEST_F(CurlUploadTest, CoverSendsItsPathFieldAndChecksTheStatus)
{
    FlowServer flow;
    ASSERT_TRUE(flow.start());
    const std::string data = pattern(700);
    const std::string path = dataFile("cover.png", data);
    EXPECT_TRUE(CurlUpload::uploadCover(path, "c1.png", flow.uploadUrl()));
    flow.failNext(UploadFault::Status500);
    EXPECT_FALSE(CurlUpload::uploadCover(path, "c2.png", flow.uploadUrl()));
    const auto requests = flow.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].fields.at("path"), "device_cover");
    EXPECT_EQ(requests[0].fileName, "c1.png");
    EXPECT_EQ(flow.file("c1.png"), data);
}

// uuid and upload_key go into the query string, so they must be escaped. The uuid holds a space,
// &state=up, #, / and a non-ASCII letter. Exactly one state parameter, with the value passed in,
// shows that neither value was spliced into the query. The file part uses field "file" and the
// local file name.
TEST_F(CurlUploadTest, BlockQueryValuesArriveUnchanged)
{
    BlockService service;
    ASSERT_TRUE(service.start());
    const std::string data = pattern(100);
    const std::string path = dataFile("b", data);
    const std::string digest = md5Hex(data);
    // Values that would break or extend an unescaped query.
    const std::string uuid = "a b&state=up#x/é";
    const std::string key = "name&type=kx6.kx";
    FakeUpFile file;
    CurlUpload transfer(&file);
    QString error;
    ASSERT_EQ(transfer.uploadBlock(path, service.uploadUrl(), uuid, digest, digest, key, "image", "finished", &error),
              0)
        << error.toStdString();
    const auto requests = service.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].param("uuid"), uuid);
    EXPECT_EQ(requests[0].param("upload_key"), key);
    EXPECT_EQ(requests[0].query.count("state"), 1u);
    EXPECT_EQ(requests[0].param("state"), "finished");
    EXPECT_EQ(requests[0].fileField, "file");
    EXPECT_EQ(requests[0].fileName, "b") << "libcurl's own file name";
    ASSERT_TRUE(service.upload(uuid));
    EXPECT_EQ(service.upload(uuid)->uploadKey, key);
}

// fault is injected on the first failures requests. Later requests are answered normally.
struct ServiceCase {
    const char *name;
    UploadFault fault;
    int failures;
    int code;
    const char *message;
    size_t attempts;
    std::vector<long> waits;
};

class ServiceRequestCases : public CurlUploadTest, public ::testing::WithParamInterface<ServiceCase> {};

// uploadBlock follows its own schedule: up to four attempts with waits of 5000, 20000 and 60000
// ms. An explicit service error code or a 200 reply that is not JSON ends it after one request. A
// 500 without JSON returns -1 with only the prefix, while a 500 with JSON returns 500.
TEST_P(ServiceRequestCases, FollowTheRetryScheduleAndTheOutcomeTable)
{
    const ServiceCase &c = GetParam();
    BlockService service;
    ASSERT_TRUE(service.start());
    service.failNext(c.fault, c.failures);
    const std::string data = pattern(64);
    const std::string digest = md5Hex(data);
    FakeUpFile file;
    CurlUpload transfer(&file);
    QString error;
    EXPECT_EQ(transfer.uploadBlock(dataFile("b", data), service.uploadUrl(), "u1", digest, digest, "k", "image",
                                   "finished", &error),
              c.code);
    EXPECT_EQ(error.toStdString(), c.message);
    EXPECT_EQ(service.requestCount(), c.attempts);
    EXPECT_EQ(waits(), c.waits);
}

INSTANTIATE_TEST_SUITE_P(
    Outcomes, ServiceRequestCases,
    ::testing::Values(
        ServiceCase{"AcceptedAfterTwoFailures", UploadFault::Status500, 2, 0, "", 3, {5000, 20000}},
        ServiceCase{"StatusWithoutJsonFourTimes", UploadFault::Status500, 4, -1, "上传失败,", 4, {5000, 20000, 60000}},
        ServiceCase{"StatusWithJsonFourTimes",
                    UploadFault::Status500Json,
                    4,
                    500,
                    "上传失败, http请求出现错误(errcode:500)",
                    4,
                    {5000, 20000, 60000}},
        ServiceCase{"ServiceCodeEndsAtOnce", UploadFault::ServiceError, 1, 9999, "上传失败,injected failure", 1, {}},
        ServiceCase{"NotJsonWithStatus200", UploadFault::NotJson, 1, -1, "上传失败,", 1, {}},
        ServiceCase{"DroppedFourTimes",
                    UploadFault::Drop,
                    4,
                    52,
                    "上传失败,网络错误,请检查网络后重试(errcode:52)",
                    4,
                    {5000, 20000, 60000}}),
    [](const ::testing::TestParamInfo<ServiceCase> &info) { return std::string(info.param.name); });

// A file already stopped before the call makes uploadBlock return 42 with the stop message,
// without any retry wait.
TEST_F(CurlUploadTest, StoppedFileEndsAServiceRequestWith42)
{
    BlockService service;
    ASSERT_TRUE(service.start());
    FakeUpFile file;
    file.stopped = true;
    CurlUpload transfer(&file);
    QString error;
    EXPECT_EQ(
        transfer.uploadBlock(dataFile("b", "abc"), service.uploadUrl(), "u", "d", "d", "k", "kx6", "start", &error),
        42);
    EXPECT_EQ(error.toStdString(), "手动停止，上传失败");
    EXPECT_TRUE(waits().empty());
}

// Without a CA file the test CA is unknown, so the TLS handshake fails with libcurl's 60 before
// any HTTP request reaches the service. After setCaFile, the same transfer object succeeds.
TEST_F(CurlUploadTest, TlsPeerIsVerified)
{
    const auto &shared = kxtest::SharedTestPki::instance();
    ASSERT_TRUE(shared.ok()) << shared.error();
    BlockService service(&shared.pki());
    ASSERT_TRUE(service.start());
    const std::string data = pattern(64);
    const std::string digest = md5Hex(data);
    const std::string path = dataFile("b", data);
    FakeUpFile file;
    CurlUpload transfer(&file);
    QString error;

    // Not trusted: the system store does not know the test CA.
    EXPECT_EQ(transfer.uploadBlock(path, service.uploadUrl(), "u1", digest, digest, "k", "image", "finished", &error),
              60);
    EXPECT_EQ(service.requestCount(), 0u);

    UploadEnv::setCaFile(shared.pki().caCert);
    EXPECT_EQ(transfer.uploadBlock(path, service.uploadUrl(), "u2", digest, digest, "k", "image", "finished", &error),
              0)
        << error.toStdString();
    EXPECT_TRUE(service.upload("u2"));
}

// Addresses come from the service's replies: the scheme counts in any case, and only an
// address that says http is spoken to in clear.
TEST_F(CurlUploadTest, SchemesAreReadInAnyCaseAndAnAddressWithoutOneUsesTls)
{
    const auto &shared = kxtest::SharedTestPki::instance();
    ASSERT_TRUE(shared.ok()) << shared.error();
    UploadEnv::setCaFile(shared.pki().caCert);
    BlockService tls(&shared.pki());
    BlockService plain;
    FlowServer tlsFlow(&shared.pki());
    ASSERT_TRUE(tls.start());
    ASSERT_TRUE(plain.start());
    ASSERT_TRUE(tlsFlow.start());
    const std::string tlsHost = "127.0.0.1:" + std::to_string(tls.port());
    const std::string data = pattern(64);
    const std::string digest = md5Hex(data);
    const std::string path = dataFile("b", data);
    const std::pair<std::string, BlockService *> cases[] = {
        {"HTTPS://" + tlsHost + "/oss/upload", &tls},
        {"hTtPs://" + tlsHost + "/oss/upload", &tls},
        {tlsHost + "/oss/upload", &tls},
        {"HtTp://127.0.0.1:" + std::to_string(plain.port()) + "/oss/upload", &plain},
    };
    int n = 0;
    for (const auto &c : cases) {
        FakeUpFile file;
        CurlUpload transfer(&file);
        QString error;
        const std::string uuid = "u" + std::to_string(++n);
        EXPECT_EQ(transfer.uploadBlock(path, c.first, uuid, digest, digest, "k", "image", "finished", &error), 0)
            << c.first << ": " << error.toStdString();
        EXPECT_TRUE(c.second->upload(uuid)) << c.first;
    }

    FakeUpFile file;
    CurlUpload transfer(&file);
    QString error;
    EXPECT_EQ(
        transfer.uploadPart("p.1-1_part", path, "127.0.0.1:" + std::to_string(tlsFlow.port()) + "/upload", &error), 0)
        << error.toStdString();
    EXPECT_EQ(tlsFlow.file("p"), data);
}

// The host in the address uses the reserved .invalid name, so it can only be reached through the
// connect-to pin to 127.0.0.1. The query carries fid, target and a fixed version value.
TEST_F(CurlUploadTest, SegmentRequestPinsTheHostToTheResolveAddress)
{
    SegmentService service;
    ASSERT_TRUE(service.start());
    // A header-only body is a valid (empty) group.
    const std::string path = dataFile("0.part", std::string("KXSP\0\0\0\0", 8));
    const std::string address = "http://segments.upload.invalid:" + std::to_string(service.port()) + "/segment/upload";
    FakeUpFile file;
    CurlUpload transfer(&file);
    QString error;
    EXPECT_EQ(transfer.uploadSegment(path, "s1", address, 9, "t", "finished", "127.0.0.1", &error), 0)
        << error.toStdString();
    const auto requests = service.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].param("fid"), "9");
    EXPECT_EQ(requests[0].param("target"), "t");
    EXPECT_EQ(requests[0].param("version"), "20240802");
    EXPECT_TRUE(service.finished("s1"));

    // Without an address nothing is pinned and the made-up host cannot be found.
    EXPECT_EQ(transfer.uploadSegment(path, "s2", address, 9, "t", "finished", "", &error), 6);
    // An address that is not a host or IP address is ignored, not spliced into the entry.
    EXPECT_EQ(transfer.uploadSegment(path, "s3", address, 9, "t", "finished", "127.0.0.1:1:x", &error), 6);
}

TEST_F(CurlUploadTest, ServiceRequestsIgnoreTheSystemProxy)
{
    BlockService service;
    ASSERT_TRUE(service.start());
    RefusingPort refusing;
    const int deadPort = refusing.port();
    UploadEnv::setSystemProxyServerHook([deadPort] { return "127.0.0.1:" + std::to_string(deadPort); });
    const std::string data = pattern(10);
    const std::string digest = md5Hex(data);
    FakeUpFile file;
    CurlUpload transfer(&file);
    QString error;
    EXPECT_EQ(transfer.uploadBlock(dataFile("b", data), service.uploadUrl(), "u", digest, digest, "k", "image",
                                   "finished", &error),
              0);
}

TEST_F(CurlUploadTest, OnlyHttpAddressesAreFollowed)
{
    FakeUpFile file;
    CurlUpload transfer(&file);
    QString error;
    const std::string path = dataFile("b", "abc");
    EXPECT_EQ(transfer.uploadBlock(path, "file://" + path, "u", "d", "d", "k", "kx6", "start", &error), 1);
}

} // namespace
