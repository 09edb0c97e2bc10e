// The stand-in course service, driven over HTTPS by the network library's client the way the
// request base will drive it: enciphered wrapper in, envelope of each shape or a fault out.

#include "course_service.h"
#include "kxnet/kxnet.h"
#include "protocol_names.h"
#include "test_cipher.h"

#include <gtest/gtest.h>

namespace proto = kx::proto;
using kxtest::CourseService;
using kxtest::ServiceReply;
using KX_Client::KXNet;
using KX_Client::KXResponse;

namespace {

// Parses with jsoncpp and records a non-fatal failure that shows the text. The test then
// continues, so later expectations report the mismatch.
Json::Value parse(const std::string &text)
{
    Json::Value v;
    Json::Reader reader;
    EXPECT_TRUE(reader.parse(text, v, true)) << text;
    return v;
}

// Builds the wrapper the service decodes: the body enciphered under key as the cipher-text member,
// next to the wrapper integer, which defaults to kWrapSchemeDefault.
std::string wrap(const std::string &body, const std::string &key, int scheme = proto::kWrapSchemeDefault)
{
    Json::Value w(Json::objectValue);
    w[proto::kWrapCipherText] = kxtest::encryptText(body, key);
    w[proto::kWrapScheme] = scheme;
    return w.toStyledString();
}

class ServiceTest : public ::testing::Test {
protected:
    // Starts the HTTPS service for each test. If it cannot start, ASSERT_TRUE inside SetUp stops
    // the test and shows the service's error text.
    void SetUp() override
    {
        std::string error;
        ASSERT_TRUE(service.start(&error)) << error;
    }

    // Builds a fresh client for each request, using the service's address and CA file, so header
    // and timeout settings never carry over between calls. An empty token sends no token header.
    // Otherwise the header value is kTokenPrefix followed by the token.
    KXResponse post(const std::string &path, const std::string &wrapper, const std::string &token = "")
    {
        KXNet net(service.baseUrl());
        net.setCaFile(service.caFile());
        net.setTimeout(timeoutMs);
        net.appendHeader("Content-Type", "application/json");
        if (!token.empty())
            net.appendHeader(proto::kTokenHeader, proto::kTokenPrefix + token);
        return net.post(path, wrapper);
    }

    // Always enciphers under the service's default key, so a test of a path with its own key calls
    // post with a wrapper it builds itself.
    KXResponse postBody(const std::string &path, const Json::Value &body, const std::string &token = "")
    {
        return post(path, wrap(body.toStyledString(), CourseService::kDefaultCipherKey), token);
    }

    CourseService service;
    // Read each time a request is made, so a test can shorten it before posting.
    long timeoutMs = 10000;
};

// The sign member holds a fixed value. No test here installs a gate that checks it.
Json::Value sampleBody()
{
    Json::Value body(Json::objectValue);
    body["course_id"] = 42;
    body["name"] = "第一章";
    body[proto::kMemberSign] = "0123456789abcdef0123456789abcdef";
    return body;
}

} // namespace

TEST_F(ServiceTest, DecodesAndRecordsAnEncipheredRequest)
{
    // The queued reply answers, so the status is 200. The record then holds the decoded body, the
    // plain text, and the token with kTokenPrefix removed.
    service.queueReply("/api/course/list", ServiceReply::noData());
    const KXResponse r = postBody("/api/course/list", sampleBody(), "tok-1");
    ASSERT_EQ(r.code, 200) << r.body;

    const auto seen = service.requests("/api/course/list");
    ASSERT_EQ(seen.size(), 1u);
    const auto &req = seen[0];
    EXPECT_TRUE(req.decoded()) << req.error;
    EXPECT_EQ(req.scheme, proto::kWrapSchemeDefault);
    EXPECT_EQ(req.body, sampleBody());
    EXPECT_EQ(parse(req.plainBody), sampleBody());
    EXPECT_TRUE(req.hasTokenHeader);
    EXPECT_EQ(req.token, "tok-1");
    EXPECT_EQ(req.headers.find("Content-Type")->second, "application/json");
    // A path that was never posted to has a count of zero rather than an error.
    EXPECT_EQ(service.requestCount("/other"), 0u);
}

TEST_F(ServiceTest, RequestWithoutTokenHasNoTokenHeader)
{
    // A handler, not a queued reply, answers here. The test only looks at the recorded request and
    // ignores the client's reply.
    service.setHandler("/p", [](const kxtest::ServiceRequest &) { return ServiceReply::noData(); });
    postBody("/p", sampleBody());
    const auto seen = service.requests("/p");
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_FALSE(seen[0].hasTokenHeader);
    EXPECT_EQ(seen[0].token, "");
}

// The reply data is enciphered under the same default key the request used, and the envelope also
// carries a string uuid.
TEST_F(ServiceTest, EncipheredReplyCarriesTheDataUnderTheRequestKey)
{
    Json::Value data(Json::objectValue);
    data["token"] = "new-token";
    data["list"].append(1);
    service.queueReply("/api/login", ServiceReply::enciphered(data));
    const KXResponse r = postBody("/api/login", sampleBody());
    ASSERT_EQ(r.code, 200);

    const Json::Value env = parse(r.body);
    EXPECT_EQ(env[proto::kReplyCode].asInt(), 0);
    EXPECT_EQ(env[proto::kReplyEncrypted].asInt(), 1);
    ASSERT_TRUE(env[proto::kReplyData].isString());
    EXPECT_TRUE(env[proto::kReplyUuid].isString());
    std::string plain;
    ASSERT_TRUE(kxtest::decryptText(env[proto::kReplyData].asString(), CourseService::kDefaultCipherKey, &plain));
    EXPECT_EQ(parse(plain), data);
}

// A plain reply sets the encrypted flag to 0, keeps a data member that is not null, and puts the
// value under result.
TEST_F(ServiceTest, PlainReplyPutsTheTextUnderResult)
{
    Json::Value result(Json::objectValue);
    result["count"] = 3;
    service.queueReply("/p", ServiceReply::plain(result));
    const Json::Value env = parse(postBody("/p", sampleBody()).body);
    EXPECT_EQ(env[proto::kReplyCode].asInt(), 0);
    EXPECT_EQ(env[proto::kReplyEncrypted].asInt(), 0);
    EXPECT_TRUE(env.isMember(proto::kReplyData));
    EXPECT_FALSE(env[proto::kReplyData].isNull());
    EXPECT_EQ(env[proto::kReplyResult], result);
}

// The members of a noData reply sit beside the code, with no data or encrypted member. The value
// 4294967296 checks that a number beyond 32 bits survives the trip.
TEST_F(ServiceTest, NoDataReplyHasItsMembersAtTheTop)
{
    Json::Value members(Json::objectValue);
    members["used_space"] = Json::Int64(4294967296LL);
    service.queueReply("/p", ServiceReply::noData(members));
    const Json::Value env = parse(postBody("/p", sampleBody()).body);
    EXPECT_EQ(env[proto::kReplyCode].asInt(), 0);
    EXPECT_FALSE(env.isMember(proto::kReplyData));
    EXPECT_FALSE(env.isMember(proto::kReplyEncrypted));
    EXPECT_EQ(env["used_space"].asInt64(), 4294967296LL);
}

// Two queued errors answer two requests in order. An empty message still arrives as a string.
TEST_F(ServiceTest, ServiceErrorsCarryCodeAndMessage)
{
    service.queueReply("/p", ServiceReply::error(proto::kCodeLoginExpired, "登录已过期"));
    service.queueReply("/p", ServiceReply::error(-5, ""));
    Json::Value env = parse(postBody("/p", sampleBody()).body);
    EXPECT_EQ(env[proto::kReplyCode].asInt(), -123);
    EXPECT_EQ(env[proto::kReplyMessage].asString(), "登录已过期");
    env = parse(postBody("/p", sampleBody()).body);
    EXPECT_EQ(env[proto::kReplyCode].asInt(), -5);
    EXPECT_TRUE(env[proto::kReplyMessage].isString());
}

// Queued replies answer first, oldest first, and the handler answers only once the queue is empty.
// It echoes course_id 42 from sampleBody. All three requests are recorded.
TEST_F(ServiceTest, QueuedRepliesAnswerOnceEachThenTheHandler)
{
    service.setHandler("/p", [](const kxtest::ServiceRequest &req) {
        Json::Value m(Json::objectValue);
        m["echo"] = req.body["course_id"];
        return ServiceReply::noData(m);
    });
    service.queueReply("/p", ServiceReply::error(-7, "first"));
    service.queueReply("/p", ServiceReply::error(-8, "second"));
    EXPECT_EQ(parse(postBody("/p", sampleBody()).body)[proto::kReplyCode].asInt(), -7);
    EXPECT_EQ(parse(postBody("/p", sampleBody()).body)[proto::kReplyCode].asInt(), -8);
    const Json::Value env = parse(postBody("/p", sampleBody()).body);
    EXPECT_EQ(env[proto::kReplyCode].asInt(), 0);
    EXPECT_EQ(env["echo"].asInt(), 42);
    EXPECT_EQ(service.requestCount("/p"), 3u);
}

// With no handler and no fallback the path answers HTTP 404. After setFallback it answers 200.
// Both requests are recorded either way.
TEST_F(ServiceTest, UnregisteredPathAnswersTheFallback)
{
    EXPECT_EQ(postBody("/nowhere", sampleBody()).code, 404);
    service.setFallback(ServiceReply::noData());
    EXPECT_EQ(postBody("/nowhere", sampleBody()).code, 200);
    EXPECT_EQ(service.requestCount("/nowhere"), 2u);
}

// The gate refuses every token except "good". The second queued reply is the one that answers the
// good request, and its result comes back as "scripted".
TEST_F(ServiceTest, GateAnswersBeforeHandlersAndScripts)
{
    service.setGate([](const kxtest::ServiceRequest &req) -> std::optional<ServiceReply> {
        if (req.token != "good")
            return ServiceReply::error(proto::kCodeLoginExpired, "expired");
        return std::nullopt;
    });
    service.queueReply("/p", ServiceReply::plain(Json::Value("scripted")));
    EXPECT_EQ(parse(postBody("/p", sampleBody(), "bad").body)[proto::kReplyCode].asInt(), -123);
    // The gate answered: the scripted reply was still used up by that request.
    service.queueReply("/p", ServiceReply::plain(Json::Value("scripted")));
    const Json::Value env = parse(postBody("/p", sampleBody(), "good").body);
    EXPECT_EQ(env[proto::kReplyResult].asString(), "scripted");
}

// One injected fault: the queued reply, the HTTP status the client should see, and the exact body.
// An empty body means only the status is checked.
struct FaultCase {
    const char *name;
    ServiceReply reply;
    int code;
    std::string body;
};

TEST_F(ServiceTest, InjectedFaults)
{
    // The delayed envelope still arrives with status 200 after 50 ms. Its body is not checked.
    const FaultCase cases[] = {
        {"not json", ServiceReply::notJson("<html>oops</html>"), 200, "<html>oops</html>"},
        {"http 404", ServiceReply::httpError(404, "Not Found"), 404, "Not Found"},
        {"http 500", ServiceReply::httpError(500, "internal"), 500, "internal"},
        {"delayed envelope", ServiceReply::error(-9, "late").delayed(50), 200, ""},
    };
    for (const auto &c : cases) {
        service.queueReply("/f", c.reply);
        const KXResponse r = postBody("/f", sampleBody());
        EXPECT_EQ(r.code, c.code) << c.name;
        if (!c.body.empty()) {
            EXPECT_EQ(r.body, c.body) << c.name;
        }
    }
    // Each fault still records its request, four in all.
    EXPECT_EQ(service.requestCount("/f"), 4u);
}

// A dropped connection leaves no HTTP status, and the test accepts either of two client codes.
TEST_F(ServiceTest, DroppedConnectionGivesNoReply)
{
    service.queueReply("/f", ServiceReply::drop());
    const KXResponse r = postBody("/f", sampleBody());
    EXPECT_TRUE(r.code == 52 || r.code == 56) << r.code;
    EXPECT_EQ(service.requestCount("/f"), 1u);
}

// The reply is held for 60000 ms while the client gives up after 300 ms. releaseDelays then lets
// the held reply go instead of waiting out the full delay.
TEST_F(ServiceTest, LongDelayRunsIntoTheClientTimeout)
{
    service.queueReply("/f", ServiceReply::noData().delayed(60000));
    timeoutMs = 300;
    EXPECT_EQ(postBody("/f", sampleBody()).code, 28);
    service.releaseDelays();
}

// Each wrapper fails at a different stage: not JSON, no wrapper integer, a key the service does
// not use, and plain text that is not JSON. All four get status 200 and kCodeBadRequest even
// though a fallback is set, so the fallback does not answer undecodable requests.
TEST_F(ServiceTest, UndecodableRequestsGetTheBadRequestCode)
{
    struct Case {
        const char *name;
        std::string wrapper;
    };
    Json::Value noScheme(Json::objectValue);
    noScheme[proto::kWrapCipherText] = kxtest::encryptText("{}", CourseService::kDefaultCipherKey);
    const Case cases[] = {
        {"not json", "params=abc"},
        {"missing wrapper integer", noScheme.toStyledString()},
        {"wrong key", wrap(sampleBody().toStyledString(), "some other key")},
        {"body not json", wrap("plain words", CourseService::kDefaultCipherKey)},
    };
    service.setFallback(ServiceReply::noData());
    for (const auto &c : cases) {
        const KXResponse r = post("/bad", c.wrapper);
        EXPECT_EQ(r.code, 200) << c.name;
        EXPECT_EQ(parse(r.body)[proto::kReplyCode].asInt(), CourseService::kCodeBadRequest) << c.name;
    }
    const auto seen = service.requests("/bad");
    ASSERT_EQ(seen.size(), 4u);
    for (const auto &req : seen)
        EXPECT_FALSE(req.decoded());
    // The raw body is kept even when nothing could be decoded from it.
    EXPECT_EQ(seen[0].rawBody, "params=abc");

    // A transport fault still applies to a request the service cannot read.
    service.queueReply("/bad", ServiceReply::httpError(500, "x"));
    EXPECT_EQ(post("/bad", "garbage").code, 500);
}

// The version path gets its own key. The wrapper sends kWrapSchemeVersionCheck and the
// version-check member, and the record shows both decoded as sent.
TEST_F(ServiceTest, CipherKeyPerPath)
{
    service.setCipherKey(proto::kPathVersionCheck, "version-key");
    service.queueReply(proto::kPathVersionCheck, ServiceReply::enciphered(Json::Value("{\"v\":1}")));
    Json::Value body(Json::objectValue);
    body[proto::kMemberVersionCheck] = proto::kVersionCheckValue;
    const KXResponse r =
        post(proto::kPathVersionCheck, wrap(body.toStyledString(), "version-key", proto::kWrapSchemeVersionCheck));
    ASSERT_EQ(r.code, 200);
    const auto seen = service.requests(proto::kPathVersionCheck);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_TRUE(seen[0].decoded()) << seen[0].error;
    EXPECT_EQ(seen[0].scheme, 2021);
    EXPECT_EQ(seen[0].body[proto::kMemberVersionCheck].asInt(), 2222);

    // The reply is enciphered with the same key; a string payload goes out as its raw text.
    std::string plain;
    ASSERT_TRUE(kxtest::decryptText(parse(r.body)[proto::kReplyData].asString(), "version-key", &plain));
    EXPECT_EQ(plain, "{\"v\":1}");

    // Other paths keep the default key.
    EXPECT_EQ(service.cipherKey("/p"), CourseService::kDefaultCipherKey);
}

TEST_F(ServiceTest, RecordsCanBeCleared)
{
    service.setFallback(ServiceReply::noData());
    postBody("/a", sampleBody());
    postBody("/b", sampleBody());
    EXPECT_EQ(service.requests().size(), 2u);
    service.clearRequests();
    EXPECT_TRUE(service.requests().empty());
}

// Each sealed text decodes to a 12-byte nonce, the cipher text and a 16-byte tag, so "x" gives 29
// bytes and the 1000-byte text gives 1028. Decrypting with any other key must fail.
TEST(TestCipher, RoundTripAndTamperDetection)
{
    for (const std::string &text :
         {std::string(), std::string("x"), std::string("{\"a\":\"中文\"}"), std::string(1000, 'z')}) {
        const std::string sealed = kxtest::encryptText(text, "key");
        std::string raw;
        ASSERT_TRUE(kxtest::base64Decode(sealed, &raw));
        EXPECT_EQ(raw.size(), 12 + text.size() + 16);
        std::string back;
        ASSERT_TRUE(kxtest::decryptText(sealed, "key", &back));
        EXPECT_EQ(back, text);
        EXPECT_FALSE(kxtest::decryptText(sealed, "other key", &back));
    }
    // Fresh nonce each time.
    EXPECT_NE(kxtest::encryptText("same", "key"), kxtest::encryptText("same", "key"));

    std::string raw;
    ASSERT_TRUE(kxtest::base64Decode(kxtest::encryptText("payload", "key"), &raw));
    // Index 14 lies past the 12-byte nonce, inside the cipher text of "payload", so the tag check
    // must fail. On failure out keeps its old value.
    raw[14] ^= 1;
    std::string out = "untouched";
    EXPECT_FALSE(kxtest::decryptText(kxtest::base64Encode(raw), "key", &out));
    EXPECT_EQ(out, "untouched");
    EXPECT_FALSE(kxtest::decryptText("c2hvcnQ=", "key", &out)); // shorter than nonce + tag
}

// "foob" encodes with two padding characters. Each bad input breaks one rule: missing padding, a
// line break, padding in the middle, data after padding, or a character outside the alphabet.
TEST(TestCipher, Base64IsStrict)
{
    std::string out;
    EXPECT_EQ(kxtest::base64Encode("foob"), "Zm9vYg==");
    EXPECT_TRUE(kxtest::base64Decode("Zm9vYmE=", &out));
    EXPECT_EQ(out, "fooba");
    for (const char *bad : {"Zm9vYg=", "Zm9v\nYg==", "Zm=vYg==", "Zm9vYg==Zm9v", "Zm9*"})
        EXPECT_FALSE(kxtest::base64Decode(bad, &out)) << bad;
}
