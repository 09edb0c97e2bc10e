// The request base: signing rules, the post with its retries, the three reply shapes, the
// re-login and the version bootstrap, against the stand-in course service over HTTPS.

#include "clientfixture.h"
#include "connect_proxy.h"
#include "net/interface/checkloginen2back.h"
#include "net/interface/checklogin.h"
#include "net/interface/versioncheck.h"
#include "loopback_server.h"
#include "netfixturefile.h"
#include "net/networkstate.h"

#include <functional>
#include <thread>
#include <vector>

namespace proto = kx::proto;
using kxtest::ClientTest;
using kxtest::ServiceReply;

namespace {

Json::Value parse(const std::string &text)
{
    Json::Value v;
    Json::Reader reader;
    // A failed parse is recorded as a test failure showing the text, so a case cannot pass
    // unnoticed on a malformed body.
    EXPECT_TRUE(reader.parse(text, v, true)) << text;
    return v;
}

// ---------------------------------------------------------------------------------------------
// Signing (no service)

struct SignCase {
    const char *name;
    const char *body;     // JSON text of the body
    const char *expected; // the signing text of the body's own members, before the common ones
};

// The expected texts give the rules. Members are written as name=value& in byte order of their
// names. Null, object and empty array members write nothing after the equals sign. Array items are
// joined by commas, with booleans, nulls and nested items left empty. Whole reals print as
// integers and other reals with six significant digits. Booleans print as 1 and 0, and text is
// written unescaped.
TEST(Signing, WritesEachValueKindAndSortsNamesByByte)
{
    // In the last case 'Z' (0x5A) and '_' (0x5F) both sort before 'a' (0x61), giving Z=2&_=3&a=1&.
    // The largest unsigned 64-bit value is printed as a real: 1.84467e+19.
    const SignCase cases[] = {
        {"null member", R"({"n": null})", "n=&"},
        {"object member", R"({"o": {"x": 1}})", "o=&"},
        {"empty array", R"({"a": []})", "a=&"},
        {"array of mixed values", R"({"a": [1, "a", 2.5]})", "a=1,a,2.5&"},
        {"booleans, nulls and nesting inside arrays", R"({"a": [true, null, {"x": 1}, [2], 3]})", "a=,,,,3&"},
        {"whole real as integer", R"({"f": 7.0})", "f=7&"},
        {"fraction", R"({"f": 2.5})", "f=2.5&"},
        {"six significant digits", R"({"f": 1234567.5})", "f=1.23457e+06&"},
        {"negative integer", R"({"i": -5})", "i=-5&"},
        {"beyond 64 bits signed", R"({"u": 18446744073709551615})", "u=1.84467e+19&"},
        {"booleans", R"({"t": true, "u": false})", "t=1&u=0&"},
        {"text as is", R"({"s": "第一章 a=b&c"})", "s=第一章 a=b&c&"},
        {"capitals sort before small letters", R"({"a": 1, "Z": 2, "_": 3})", "Z=2&_=3&a=1&"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The client's text and the service's own implementation must agree on every case, or the
        // service would reject the signatures of real posts.
        EXPECT_EQ(NetBase::signingText(parse(c.body)), c.expected);
        // The stand-in service, written on its own, reads the same text.
        EXPECT_EQ(kxtest::serviceSigningText(parse(c.body)), c.expected);
    }
}

// The fixture provides the configuration and settings that signParams reads.
class SigningWithBridge : public ClientTest {};

TEST_F(SigningWithBridge, AddsTheCommonMembersAndSignsWithTheKey)
{
    // A known signing key lets the test recompute the expected signature itself.
    CD->config()->setValue(proto::kCfgSignKey, bg::Value("sign-key-1"));
    NetBase net;
    // The body already has a platform member, which lets the test see whether the common members
    // replace the caller's values.
    const Json::Value body = parse(net.signParams(R"({"course_id": 42, "platform": "linux", "f": 7.0})", false));
    ASSERT_TRUE(body.isObject());
    EXPECT_EQ(body[proto::kMemberPlatform].asString(), "windows"); // an existing member is overwritten
    EXPECT_EQ(body[proto::kMemberAppType].asInt(), 1);
    EXPECT_EQ(body[proto::kMemberClientType].asInt(), 1);
    EXPECT_EQ(body[proto::kMemberApiLevel].asInt(), 20000);
    EXPECT_EQ(body[proto::kMemberVersion].asString(), "4.5.6");
    EXPECT_EQ(body[proto::kMemberAppName].asString(), "KXEncrypt2");
    const int64_t now = CD->util()->now(1) / 1000000;
    // Both time members must lie within five of the current time taken here, which allows for the
    // time spent in the call.
    EXPECT_LE(std::llabs(body[proto::kMemberTimestamp].asInt64() - now), 5);
    EXPECT_LE(std::llabs(body[proto::kMemberRequestTime].asInt64() - now), 5);

    // The signature covers every member except the sign member itself, so that member is removed
    // before the text is rebuilt.
    Json::Value unsigned_ = body;
    unsigned_.removeMember(proto::kMemberSign);
    const std::string text = NetBase::signingText(unsigned_) + "&sign-key-1";
    // The body's text already ends with '&', and the key follows after one more '&', hence the
    // doubled ampersand before the key.
    EXPECT_NE(text.find("&&sign-key-1"), std::string::npos);
    EXPECT_NE(text.find("f=7&"), std::string::npos);
    EXPECT_EQ(body[proto::kMemberSign].asString(), kx_crypt::MD5::md5Data(text));
    EXPECT_EQ(body[proto::kMemberSign].asString(), kxtest::serviceSignature(body, "sign-key-1"));

    // The version check signs with the salt instead.
    const Json::Value check = parse(net.signParams(R"({"check_type": 2222})", true));
    // With the second argument true, the salt proto::kDefaultVersionSalt takes the place of the
    // configured key.
    EXPECT_EQ(check[proto::kMemberSign].asString(), kxtest::serviceSignature(check, proto::kDefaultVersionSalt));

    // Input that does not parse yields an empty string rather than a signed body.
    EXPECT_EQ(net.signParams("not json", false), "");
}

TEST(Codes, RetryableTransportResults)
{
    // Only the listed negative codes are retried; 0, positive codes and the others below,
    // including -52 and -404, are not.
    for (int code : {-56, -35, -28, -7, -6, -5, -3})
        EXPECT_TRUE(NetBase::isRetryableError(code)) << code;
    for (int code : {0, 3, 7, -2, -18, -22, -23, -52, -60, -404, -500, -123})
        EXPECT_FALSE(NetBase::isRetryableError(code)) << code;
}

TEST(Codes, UserTextsOfResults)
{
    kxtest::ensureApplication();
    // Several codes map to a text that depends on whether the machine currently reports itself
    // online, so the expected text is chosen the same way here.
    const QString offlineOrPoor = NetworkState::instance()->check_is_online()
                                      ? QStringLiteral("网络状况不佳，请重试")
                                      : QStringLiteral("网络未连接，请检查网络后重试");
    const struct {
        int code;
        QString text;
    } cases[] = {
        {-2, offlineOrPoor},
        {-28, offlineOrPoor},
        {-52, offlineOrPoor},
        {-56, offlineOrPoor},
        {-5, QStringLiteral("网络未连接，请检查网络后重试")},
        {-7, QStringLiteral("网络未连接，请检查网络后重试")},
        {-3, QStringLiteral("请求地址错误，请重启应用")},
        {-23, QStringLiteral("写入文件失败，请重试")},
        {-35, QStringLiteral("网络安全认证失败，请重启应用")},
        {-60, QStringLiteral("网络安全认证失败，请重启应用")},
        {-42, QStringLiteral("上传中途关闭")},
        {-404, QStringLiteral("请求链接错误，请重试")},
        {404, QStringLiteral("请求链接错误，请重试")},
        {-500, QString()},
        {-1, QString()},
    };
    // A status of 404 maps to the same text whether or not it is negated, while -500 and -1 map to
    // an empty text.
    for (const auto &c : cases)
        EXPECT_EQ(NetworkState::instance()->errorText(c.code), c.text) << c.code;
}

TEST(Headers, VerificationIsNeverSwitchedOff)
{
    // Neither the scheme's letter case nor plain http may lead setJsonHeader to turn peer
    // verification off.
    for (const char *url : {"https://127.0.0.1:1", "HTTPS://127.0.0.1:1", "http://127.0.0.1:1"}) {
        KX_Client::KXNet net(url);
        NetBase::setJsonHeader(net, url);
        EXPECT_TRUE(net.verifyPeerRequested()) << url;
    }
}

// ---------------------------------------------------------------------------------------------
// Against the stand-in service

class NetBaseTest : public ClientTest {
protected:
    // A request to a path that needs a token, after a real login.
    bool loginFirst()
    {
        std::string reply;
        CheckLogin login;
        // The password is sent as its MD5 digest, the form in which the service holds it.
        const bool ok = login.request(kAccount, kx_crypt::MD5::md5Data(kPassword), &reply);
        EXPECT_TRUE(ok) << login.errorCode << " " << login.errorText;
        return ok;
    }

    bool post(NetBase &net, const std::string &path, std::string *reply,
              const Json::Value &body = Json::Value(Json::objectValue))
    {
        // ensureServerConfig runs the version bootstrap when no configuration is loaded; because
        // of the short-circuit, a failed bootstrap means nothing is posted to the path.
        return net.ensureServerConfig() && net.postRequest(path, body, reply);
    }
};

TEST_F(NetBaseTest, VersionBootstrapRunsOnceAcceptedAndEveryVersionCheckAsksAgain)
{
    VersionCheck check;
    std::string reply = "untouched";
    ASSERT_TRUE(check.request(&reply)) << check.errorText;
    // A successful bootstrap stores its results in the configuration and leaves the caller's reply
    // buffer untouched.
    EXPECT_EQ(reply, "untouched");
    EXPECT_EQ(check.errorText, "");
    EXPECT_TRUE(NetBase::serverConfigLoaded());
    EXPECT_EQ(state->versionChecks(), 1);

    const auto seen = service.requests(proto::kPathVersionCheck);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].scheme, proto::kWrapSchemeVersionCheck);
    // The version check is wrapped in its own scheme and sent without a token, since it runs
    // before any login.
    EXPECT_FALSE(seen[0].hasTokenHeader);
    EXPECT_EQ(seen[0].body[proto::kMemberVersionCheck].asInt(), 2222);

    EXPECT_EQ(NetBase::configText(proto::kCfgApiHost), service.baseUrl()); // trimmed
    EXPECT_EQ(NetBase::configText(proto::kCfgSignKey), state->config().signKey);
    EXPECT_EQ(NetBase::configText(proto::kCfgCipherKey), state->config().requestCipherKey);
    // The scheme recorded from the accepted reply is the one used by later posts.
    EXPECT_EQ(NetBase::configScheme(), 200);
    VersionInfo *version = kx2::DataMgr::instance()->version();
    EXPECT_EQ(version->latestVersion(), "4.5.7");
    EXPECT_EQ(version->currentVersion(), "4.5.6");
    EXPECT_TRUE(version->hasNewerVersion());

    // Later requests do not ask again.
    ASSERT_TRUE(loginFirst());
    // Once the configuration is loaded, the login skips the bootstrap, so the count stays at one.
    EXPECT_EQ(state->versionChecks(), 1);
    EXPECT_EQ(service.requestCount(proto::kPathVersionCheck), 1u);

    // A version check (the menu's) always asks, and sees a release made since the first.
    Json::Value newer = state->versionReply();
    // The version reply is changed so that the explicit check below can be seen picking up a later
    // release.
    newer[proto::kVersionInfo][proto::kVersionInfoVersion] = "4.6.0";
    state->setVersionReply(newer);
    ASSERT_TRUE(VersionCheck().request(&reply)) << reply;
    EXPECT_EQ(state->versionChecks(), 2);
    EXPECT_EQ(version->latestVersion(), "4.6.0");
    EXPECT_TRUE(NetBase::serverConfigLoaded());
    ASSERT_TRUE(loginFirst());
    EXPECT_EQ(service.requestCount(proto::kPathVersionCheck), 2u);
    EXPECT_EQ(state->badSignatures(), 0) << state->lastSignatureError();
}

TEST_F(NetBaseTest, VersionBootstrapIsRepeatedUntilAReplyIsAccepted)
{
    // The first bootstrap reply is not JSON, so the login fails before any login post with -10 and
    // the unreadable-reply message.
    service.queueReply(proto::kPathVersionCheck, ServiceReply::notJson());
    std::string reply;
    CheckLogin first;
    EXPECT_FALSE(first.request(kAccount, kx_crypt::MD5::md5Data(kPassword), &reply));
    EXPECT_EQ(first.errorCode, -10);
    EXPECT_EQ(first.errorText, proto::kUnreadableReplyMessage);
    EXPECT_FALSE(NetBase::serverConfigLoaded());
    EXPECT_EQ(service.requestCount(proto::kPathLogin), 0u);

    // A decoded reply whose text is not JSON: false with the same message, error code 0.
    service.queueReply(proto::kPathVersionCheck, ServiceReply::enciphered(Json::Value("no json here")));
    VersionCheck second;
    EXPECT_FALSE(second.request(&reply));
    EXPECT_EQ(second.errorCode, 0);
    EXPECT_EQ(second.errorText, proto::kUnreadableReplyMessage);

    ASSERT_TRUE(loginFirst());
    ASSERT_TRUE(loginFirst());
    // The two failed attempts plus one accepted bootstrap make three checks; the second loginFirst
    // finds the configuration loaded and does not ask.
    EXPECT_EQ(service.requestCount(proto::kPathVersionCheck), 3u);
    EXPECT_EQ(state->badSignatures(), 0) << state->lastSignatureError();
}

TEST_F(NetBaseTest, UnreachableServiceIsPostedThreeTimes)
{
    // The version base URL points at a loopback port with no listener, so each connection attempt
    // fails.
    CD->settings()->setText(proto::kSettingVersionBaseUrl,
                            "https://127.0.0.1:" + std::to_string(kxtest::unusedLoopbackPort()));
    VersionCheck check;
    std::string reply;
    EXPECT_FALSE(check.request(&reply));
    EXPECT_EQ(check.errorCode, -7);
    EXPECT_EQ(check.errorText, "网络未连接，请检查网络后重试");
    // The connection failure is retryable, so it is tried three times and then reported as the
    // negated result -7.
    EXPECT_EQ(countOf(logText(), "try post result: 7,"), 3u);
    EXPECT_FALSE(NetBase::serverConfigLoaded());

    // The next request tries the version check again, now reachable.
    CD->settings()->setText(proto::kSettingVersionBaseUrl, service.baseUrl());
    EXPECT_TRUE(VersionCheck().request(&reply));
    EXPECT_EQ(state->versionChecks(), 1);
}

TEST_F(NetBaseTest, HttpResultsArePostedOnceWithTheirTexts)
{
    ASSERT_TRUE(loginFirst());
    const struct {
        int status;
        std::string body;
        std::string text;
    } cases[] = {
        {500, "Internal trouble", "Internal trouble"},
        {404, "Not Found", "请求链接错误，请重试"},
        {502, "", ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.status);
        service.clearRequests();
        service.queueReply("/api/test/echo", ServiceReply::httpError(c.status, c.body));
        NetBase net;
        std::string reply = "untouched";
        EXPECT_FALSE(post(net, "/api/test/echo", &reply));
        // An HTTP failure is reported as the negated status. The text is the body for 500, the
        // mapped text for 404 and empty for 502 with an empty body. None of these is retried.
        EXPECT_EQ(net.errorCode, -c.status);
        EXPECT_EQ(net.errorText, c.text);
        EXPECT_EQ(reply, "untouched");
        EXPECT_EQ(service.requestCount("/api/test/echo"), 1u);
    }
    // An unknown path: the service's own 404.
    NetBase net;
    std::string reply;
    // A path the service does not know gets the service's own 404, handled like the queued one.
    EXPECT_FALSE(post(net, "/api/no/such/path", &reply));
    EXPECT_EQ(net.errorCode, -404);
    EXPECT_EQ(net.errorText, "请求链接错误，请重试");
}

TEST_F(NetBaseTest, DroppedConnectionIsNotRetried)
{
    ASSERT_TRUE(loginFirst());
    service.queueReply("/api/test/echo", ServiceReply::drop());
    NetBase net;
    std::string reply;
    EXPECT_FALSE(post(net, "/api/test/echo", &reply));
    EXPECT_EQ(net.errorCode, -52); // empty reply: not among the retried results
    EXPECT_EQ(QString::fromStdString(net.errorText), NetworkState::instance()->errorText(-52));
    EXPECT_EQ(service.requestCount("/api/test/echo"), 1u);
}

TEST_F(NetBaseTest, ReplyShapes)
{
    ASSERT_TRUE(loginFirst());
    Json::Value data(Json::objectValue);
    data["course_id"] = 9;
    data["name"] = "第一章";

    Json::Value plainNoResult(Json::objectValue);
    // A data member holding an empty object, with the encryption flag at 0, gives a successful
    // post whose reply is the written text of a null value.
    plainNoResult[proto::kReplyData] = Json::Value(Json::objectValue);
    plainNoResult[proto::kReplyEncrypted] = 0;

    // With a null data member the whole envelope is handed back, which is why its top-level extra
    // member can be read.
    Json::Value nullData(Json::objectValue);
    nullData[proto::kReplyData] = Json::Value();
    nullData["extra"] = "top";

    const struct {
        const char *name;
        ServiceReply reply;
        std::function<void(const std::string &)> check;
    } cases[] = {
        {"enciphered data", ServiceReply::enciphered(data), [&](const std::string &r) { EXPECT_EQ(parse(r), data); }},
        {"plain result", ServiceReply::plain(data), [&](const std::string &r) { EXPECT_EQ(parse(r), data); }},
        {"data without result", ServiceReply::noData(plainNoResult),
         [](const std::string &r) { EXPECT_EQ(r, "null\n"); }},
        {"no data member", ServiceReply::noData(data),
         [](const std::string &r) { EXPECT_EQ(parse(r)["name"].asString(), "第一章"); }},
        {"null data member", ServiceReply::noData(nullData),
         [](const std::string &r) { EXPECT_EQ(parse(r)["extra"].asString(), "top"); }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // A queued reply is used by the next post to that path, so each case meets its own reply.
        service.queueReply("/api/test/shape", c.reply);
        NetBase net;
        std::string reply;
        ASSERT_TRUE(post(net, "/api/test/shape", &reply)) << net.errorText;
        EXPECT_EQ(net.errorCode, 0);
        c.check(reply);
    }
}

TEST_F(NetBaseTest, FailedRepliesKeepTheReplyPlaceAndSayWhy)
{
    ASSERT_TRUE(loginFirst());
    ServiceReply wrongKey = ServiceReply::enciphered(Json::Value(Json::objectValue));
    // A reply enciphered with a key the client does not hold cannot be deciphered and counts as
    // unreadable (-10).
    wrongKey.cipherKey = "some other key";
    Json::Value bareCode(Json::objectValue);
    // A code without a message falls back to the generic text.
    bareCode[proto::kReplyCode] = 9;

    const struct {
        const char *name;
        ServiceReply reply;
        int code;
        std::string text;
    } cases[] = {
        {"service error with message", ServiceReply::error(4001, "课程不存在"), 4001, "课程不存在"},
        {"service error without message", ServiceReply::noData(bareCode), 9, "unknow error !"},
        {"not JSON", ServiceReply::notJson(), -10, proto::kUnreadableReplyMessage},
        {"does not decipher", wrongKey, -10, proto::kUnreadableReplyMessage},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        service.queueReply("/api/test/fail", c.reply);
        NetBase net;
        std::string reply = "untouched";
        EXPECT_FALSE(post(net, "/api/test/fail", &reply));
        EXPECT_EQ(net.errorCode, c.code);
        EXPECT_EQ(net.errorText, c.text);
        EXPECT_EQ(reply, "untouched");
    }
}

TEST_F(NetBaseTest, ExpiredTokenSignsInOnceAndRepeatsThePost)
{
    ASSERT_TRUE(loginFirst());
    const std::string oldToken = state->lastToken();
    // Only the current token is expired, so the next post is answered as expired and a re-login
    // issues a fresh one.
    state->expireToken(oldToken);
    service.clearRequests();

    NetBase net;
    std::string reply;
    service.setHandler("/api/test/data",
                       [](const kxtest::ServiceRequest &) { return ServiceReply::plain(Json::Value("fine")); });
    ASSERT_TRUE(post(net, "/api/test/data", &reply)) << net.errorCode << " " << net.errorText;
    EXPECT_EQ(parse(reply).asString(), "fine");
    // Two logins: the one in loginFirst and the single re-login made inside the post.
    EXPECT_EQ(state->logins(), 2);

    const auto posts = service.requests("/api/test/data");
    ASSERT_EQ(posts.size(), 2u);
    EXPECT_EQ(posts[0].token, oldToken);
    EXPECT_EQ(posts[1].token, state->lastToken());
    EXPECT_NE(posts[1].token, oldToken);
    // The same signed body is sent again, not signed anew.
    EXPECT_EQ(posts[0].plainBody, posts[1].plainBody);
    EXPECT_EQ(account()->tokenUtf8(), state->lastToken());

    const auto logins = service.requests(proto::kPathLogin);
    // Requests were cleared after loginFirst, so only the re-login is listed; it uses the stored
    // account and digest and carries no token header.
    ASSERT_EQ(logins.size(), 1u);
    EXPECT_EQ(logins[0].body[proto::kLoginAccount].asString(), kAccount);
    EXPECT_EQ(logins[0].body[proto::kLoginDigest].asString(), kx_crypt::MD5::md5Data(kPassword));
    EXPECT_FALSE(logins[0].hasTokenHeader);
    EXPECT_EQ(state->badSignatures(), 0) << state->lastSignatureError();
}

TEST_F(NetBaseTest, FailedReloginEndsWithLoginExpired)
{
    ASSERT_TRUE(loginFirst());
    state->expireAllTokens();
    // With the account removed, the re-login fails, and the post ends with -123 and a fixed text
    // instead of the service's reply.
    state->removeAccount(kAccount);

    NetBase net;
    std::string reply = "untouched";
    EXPECT_FALSE(post(net, "/api/test/data", &reply));
    EXPECT_EQ(net.errorCode, -123);
    EXPECT_EQ(net.errorText, "登入信息失效，请重新登入");
    EXPECT_EQ(reply, "untouched");
    EXPECT_EQ(state->failedLogins(), 1);
}

TEST_F(NetBaseTest, SecondExpiryAfterAReloginIsFinal)
{
    ASSERT_TRUE(loginFirst());
    // The service keeps answering -123 although the login succeeds.
    service.queueReply("/api/test/data", ServiceReply::error(-123, "expired"));
    // Two expired answers are queued. The first leads to a re-login; the second, after that
    // re-login, is final because each post signs in again at most once.
    service.queueReply("/api/test/data", ServiceReply::error(-123, "expired"));

    NetBase net;
    std::string reply;
    EXPECT_FALSE(post(net, "/api/test/data", &reply));
    EXPECT_EQ(net.errorCode, -123);
    EXPECT_EQ(net.errorText, "登入信息失效，请重新登入");
    EXPECT_EQ(state->logins(), 2); // the first login and exactly one re-login
    EXPECT_EQ(service.requestCount("/api/test/data"), 2u);

    // The bound is per post: a later request may sign in again.
    service.queueReply("/api/test/data", ServiceReply::error(-123, "expired"));
    service.queueReply("/api/test/data", ServiceReply::plain(Json::Value(1)));
    NetBase later;
    EXPECT_TRUE(post(later, "/api/test/data", &reply)) << later.errorText;
    EXPECT_EQ(state->logins(), 3);
}

TEST_F(NetBaseTest, ServiceRejectsABodySignedWithAnotherKey)
{
    ASSERT_TRUE(loginFirst());
    EXPECT_EQ(state->badSignatures(), 0) << state->lastSignatureError();
    // Changing the key after the login makes the next body be signed with a key the service does
    // not share.
    CD->config()->setValue(proto::kCfgSignKey, bg::Value("not the session key"));
    NetBase net;
    std::string reply;
    // postRequest is called directly because the login has already loaded the configuration.
    EXPECT_FALSE(net.postRequest("/api/account/checkCourseFile", Json::Value(Json::objectValue), &reply));
    EXPECT_EQ(net.errorCode, proto::kCodeBadSignature);
    EXPECT_EQ(net.errorText, "签名错误");
    EXPECT_EQ(state->badSignatures(), 1);
}

TEST_F(NetBaseTest, ConcurrentRequestsEachSignInAgain)
{
    ASSERT_TRUE(loginFirst());
    state->expireAllTokens();
    service.setHandler("/api/test/data",
                       [](const kxtest::ServiceRequest &) { return ServiceReply::plain(Json::Value("ok")); });

    constexpr int kThreads = 4;
    // Each thread writes only its own slot, and all threads are joined before the slots are read.
    bool results[kThreads] = {};
    std::string texts[kThreads];
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        threads.emplace_back([&, i] {
            NetBase net;
            std::string reply;
            results[i] = net.postRequest("/api/test/data", Json::Value(Json::objectValue), &reply);
            texts[i] = net.errorText;
        });
    }
    for (auto &t : threads)
        t.join();
    for (int i = 0; i < kThreads; ++i)
        EXPECT_TRUE(results[i]) << texts[i];
    // Each request that met the expired token signed in once (later ones may already have
    // found a fresh token).
    EXPECT_GE(state->logins(), 2);
    // The upper bound is the first login plus at most one re-login per thread.
    EXPECT_LE(state->logins(), 1 + kThreads);
    // Whichever re-login finished last, the token the account holds at the end is one the service
    // still accepts.
    EXPECT_TRUE(state->tokenValid(account()->tokenUtf8()));
    EXPECT_EQ(state->badSignatures(), 0) << state->lastSignatureError();
}

TEST_F(NetBaseTest, SecretsStayOutOfTheLog)
{
    ASSERT_TRUE(loginFirst());
    NetBase net;
    std::string reply;
    // The back-office post carries the token header and a signed body, so its logging could expose
    // the token or keys.
    ASSERT_TRUE(CheckLoginEn2BackData().request(&reply));
    const std::string log = logText();
    // The log must show the post took place while holding none of the token, the password digest,
    // the signing key or the cipher key.
    EXPECT_NE(log.find("do_post"), std::string::npos);
    EXPECT_EQ(log.find(state->lastToken()), std::string::npos);
    EXPECT_EQ(log.find(kx_crypt::MD5::md5Data(kPassword)), std::string::npos);
    EXPECT_EQ(log.find(state->config().signKey), std::string::npos);
    EXPECT_EQ(log.find(state->config().requestCipherKey), std::string::npos);
}

// ---------------------------------------------------------------------------------------------
// Hostile and incomplete replies

TEST_F(NetBaseTest, VersionReplyWithoutAUsableCipherKeyIsNotAccepted)
{
    const Json::Value good = state->versionReply();
    // Builds a version reply whose nested extra document, a JSON text inside the version info, is
    // edited or dropped, then written back compactly without indentation.
    auto withExtra = [&](const std::function<void(Json::Value & extra, bool *drop)> &change) {
        Json::Value reply = good;
        Json::Value extra;
        Json::Reader().parse(reply[proto::kVersionInfo][proto::kVersionInfoExtra].asString(), extra);
        bool drop = false;
        change(extra, &drop);
        Json::StreamWriterBuilder w;
        w["indentation"] = "";
        if (drop)
            reply[proto::kVersionInfo].removeMember(proto::kVersionInfoExtra);
        else
            reply[proto::kVersionInfo][proto::kVersionInfoExtra] = Json::writeString(w, extra);
        return reply;
    };
    Json::Value notJsonExtra = good;
    // Nested text that does not parse as JSON.
    notJsonExtra[proto::kVersionInfo][proto::kVersionInfoExtra] = "{not json";
    const struct {
        const char *name;
        Json::Value reply;
    } cases[] = {
        {"no nested document", withExtra([](Json::Value &, bool *drop) { *drop = true; })},
        {"nested document not JSON", notJsonExtra},
        {"no key member", withExtra([](Json::Value &e, bool *) { e.removeMember(proto::kExtraCipherKey); })},
        {"empty key", withExtra([](Json::Value &e, bool *) { e[proto::kExtraCipherKey] = ""; })},
        {"blank key", withExtra([](Json::Value &e, bool *) { e[proto::kExtraCipherKey] = "  \t"; })},
        {"key not a text", withExtra([](Json::Value &e, bool *) { e[proto::kExtraCipherKey] = 12345; })},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        service.clearRequests();
        state->setVersionReply(c.reply);
        VersionCheck check;
        std::string reply;
        // The check itself returns true, but errorText reports the bad configuration and nothing
        // is marked as loaded.
        EXPECT_TRUE(check.request(&reply));
        EXPECT_EQ(check.errorText, "版本参数配置错误！");
        EXPECT_FALSE(NetBase::serverConfigLoaded());
        // Refused as a whole: nothing of the reply was stored.
        EXPECT_EQ(NetBase::configText(proto::kCfgCipherKey), "");
        EXPECT_EQ(NetBase::configText(proto::kCfgApiHost), "");

        // A request meanwhile asks again, and posts nothing without a key.
        CheckLogin login;
        EXPECT_FALSE(login.request(kAccount, kx_crypt::MD5::md5Data(kPassword), &reply));
        EXPECT_EQ(login.errorCode, proto::kCodeNoCipherKey);
        EXPECT_EQ(login.errorText, proto::kNoCipherKeyMessage);
        // Two checks: the one above and the login's own bootstrap attempt. The login then fails
        // with proto::kCodeNoCipherKey and never reaches the login path.
        EXPECT_EQ(service.requestCount(proto::kPathVersionCheck), 2u);
        EXPECT_EQ(service.requestCount(proto::kPathLogin), 0u);
    }

    // With the good reply restored, the next login's bootstrap is accepted and stores the
    // service's cipher key.
    state->setVersionReply(good);
    ASSERT_TRUE(loginFirst());
    EXPECT_TRUE(NetBase::serverConfigLoaded());
    EXPECT_EQ(NetBase::configText(proto::kCfgCipherKey), state->config().requestCipherKey);
}

TEST_F(NetBaseTest, EmptyCipherKeyPostsNothing)
{
    ASSERT_TRUE(loginFirst());
    service.clearRequests();
    NetBase net;
    std::string reply = "untouched";
    // do_post is given an empty cipher key directly and must fail before anything is sent.
    EXPECT_FALSE(net.do_post("/api/test/echo", net.signParams("{}", false), &reply, service.baseUrl(), "",
                             account()->tokenUtf8(), 200));
    EXPECT_EQ(net.errorCode, proto::kCodeNoCipherKey);
    EXPECT_EQ(net.errorText, proto::kNoCipherKeyMessage);
    EXPECT_EQ(reply, "untouched");
    EXPECT_EQ(service.requestCount("/api/test/echo"), 0u);
}

// A reply nested deeper than any real one, as the whole envelope or as the deciphered data
// that the request parses again: an unreadable reply, never a crash.
TEST_F(NetBaseTest, DeeplyNestedRepliesAreUnreadable)
{
    ASSERT_TRUE(loginFirst());
    // The fixture file holds a JSON text nested deeper than any real reply.
    const std::string deep = kxtest::netFixture("deep_nesting_reply.json");

    // Sent as the raw body, the envelope itself fails to parse and the post ends with -10.
    service.queueReply("/api/test/deep", ServiceReply::notJson(deep));
    NetBase net;
    std::string reply = "untouched";
    EXPECT_FALSE(post(net, "/api/test/deep", &reply));
    EXPECT_EQ(net.errorCode, -10);
    EXPECT_EQ(net.errorText, proto::kUnreadableReplyMessage);
    EXPECT_EQ(reply, "untouched");

    // Deciphered data is a text the request reads itself: the login finds it unreadable.
    service.queueReply(proto::kPathLogin, ServiceReply::enciphered(Json::Value(deep)));
    CheckLogin login;
    EXPECT_FALSE(login.request(kAccount, kx_crypt::MD5::md5Data(kPassword), &reply));

    // And the version bootstrap the same way, before any configuration is loaded.
    NetBase::resetServerConfig();
    service.queueReply(proto::kPathVersionCheck, ServiceReply::enciphered(Json::Value(deep)));
    VersionCheck check;
    EXPECT_FALSE(check.request(&reply));
    EXPECT_EQ(check.errorText, proto::kUnreadableReplyMessage);
    EXPECT_FALSE(NetBase::serverConfigLoaded());
}

// The system proxy (the environment's here) for a test's duration.
class SystemProxy {
public:
    // Saves and unsets both spellings of no_proxy, then points https_proxy at the given proxy; the
    // destructor removes https_proxy and restores only the saved values that were non-empty.
    explicit SystemProxy(const std::string &proxyUrl)
    {
        // A no_proxy list that names the loopback address would let the posts bypass it.
        const char *names[2] = {"no_proxy", "NO_PROXY"};
        for (int i = 0; i < 2; ++i) {
            const char *v = getenv(names[i]);
            noProxy_[i] = v ? v : "";
            unsetenv(names[i]);
        }
        setenv("https_proxy", proxyUrl.c_str(), 1);
    }
    ~SystemProxy()
    {
        unsetenv("https_proxy");
        if (!noProxy_[0].empty())
            setenv("no_proxy", noProxy_[0].c_str(), 1);
        if (!noProxy_[1].empty())
            setenv("NO_PROXY", noProxy_[1].c_str(), 1);
    }

private:
    // Saved values of no_proxy and NO_PROXY, in the same order as the names in the constructor.
    std::string noProxy_[2];
};

// Service posts go through the system proxy (the environment's here): the stand-in service is
// reached only through the proxy's tunnels.
TEST_F(NetBaseTest, PostsGoThroughTheSystemProxy)
{
    kxtest::ConnectProxy proxy;
    std::string error;
    ASSERT_TRUE(proxy.start(&error)) << error;
    SystemProxy environment(proxy.url());

    ASSERT_TRUE(loginFirst()); // the version check and the login
    std::string reply;
    service.queueReply("/api/test/echo", ServiceReply::plain(Json::Value("via proxy")));
    NetBase net;
    ASSERT_TRUE(post(net, "/api/test/echo", &reply)) << net.errorText;
    EXPECT_EQ(parse(reply).asString(), "via proxy");

    const std::string target = "127.0.0.1:" + std::to_string(service.port());
    const std::vector<std::string> targets = proxy.targets();
    // One tunnel per post (version check, login, echo), each to the service's loopback address,
    // and none refused.
    EXPECT_EQ(proxy.tunnels(), 3);
    EXPECT_EQ(targets, std::vector<std::string>(3, target));
    EXPECT_EQ(proxy.refused(), 0);
    EXPECT_EQ(service.requestCount(proto::kPathVersionCheck), 1u);
    EXPECT_EQ(service.requestCount(proto::kPathLogin), 1u);
    EXPECT_EQ(service.requestCount("/api/test/echo"), 1u);
}

// The upload proxy the user chose carries the service posts in place of the system proxy,
// which here would refuse them; without a choice the system proxy is used again.
TEST_F(NetBaseTest, PostsGoThroughTheChosenProxyInPlaceOfTheSystems)
{
    kxtest::ConnectProxy chosen, system;
    std::string error;
    ASSERT_TRUE(chosen.start(&error)) << error;
    ASSERT_TRUE(system.start(&error)) << error;
    SystemProxy environment(system.url());
    // The destructor clears the chosen proxy when the test leaves, including through a failed
    // ASSERT, so later tests use the system proxy.
    struct ClearChoice {
        ~ClearChoice() { kx2::DataMgr::instance()->setProxyAddress(std::string()); }
    } clearChoice;

    kx2::DataMgr::instance()->setProxyAddress("127.0.0.1:" + std::to_string(chosen.port()));
    ASSERT_TRUE(loginFirst()); // the version check and the login
    std::string reply;
    service.queueReply("/api/test/echo", ServiceReply::plain(Json::Value("via the chosen proxy")));
    NetBase net;
    ASSERT_TRUE(post(net, "/api/test/echo", &reply)) << net.errorText;
    EXPECT_EQ(parse(reply).asString(), "via the chosen proxy");
    EXPECT_EQ(chosen.tunnels(), 3);
    // The system proxy saw no tunnel while a choice was set.
    EXPECT_EQ(system.tunnels(), 0);

    kx2::DataMgr::instance()->setProxyAddress(std::string());
    service.queueReply("/api/test/echo", ServiceReply::plain(Json::Value("via the system proxy")));
    NetBase again;
    ASSERT_TRUE(post(again, "/api/test/echo", &reply)) << again.errorText;
    // After the choice is cleared, the next post goes through the system proxy: the chosen proxy
    // stays at 3 and the system proxy reaches 1.
    EXPECT_EQ(chosen.tunnels(), 3);
    EXPECT_EQ(system.tunnels(), 1);
}

} // namespace
