// Login and back-office requests against the stand-in course service.

#include "clientfixture.h"
#include "net/interface/checkloginen2back.h"
#include "net/interface/checklogin.h"

namespace proto = kx::proto;
using kxtest::ClientTest;
using kxtest::CourseServiceState;
using kxtest::ServiceReply;

namespace {

class LoginTest : public ClientTest {
protected:
    bool login(CheckLogin &request, std::string *reply)
    {
        return request.request(kAccount, kx_crypt::MD5::md5Data(kPassword), reply);
    }
};

TEST_F(LoginTest, LoginFillsTheAccountRecord)
{
    // A token stored beforehand shows that the login post carries no token header, even when the
    // account already holds one.
    account()->setToken(QStringLiteral("stale-token"));
    CheckLogin request;
    std::string reply;
    // On failure the request's errorCode and errorText are printed, so a broken login says what
    // the service answered.
    ASSERT_TRUE(login(request, &reply)) << request.errorCode << " " << request.errorText;
    EXPECT_EQ(request.errorCode, 0);
    EXPECT_FALSE(reply.empty());

    // Only posts to the login path are counted here; the version bootstrap that precedes the first
    // post goes to its own path and is not part of this list.
    const auto seen = service.requests(proto::kPathLogin);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_FALSE(seen[0].hasTokenHeader); // not even the stale one
    EXPECT_EQ(seen[0].body[proto::kLoginAccount].asString(), kAccount);
    EXPECT_EQ(seen[0].body[proto::kLoginDigest].asString(), kx_crypt::MD5::md5Data(kPassword));
    // The login type and the API version are fixed values that the request writes into every login
    // body, whatever the account.
    EXPECT_EQ(seen[0].body[proto::kLoginType].asInt(), 6);
    EXPECT_EQ(seen[0].body[proto::kLoginApiVersion].asString(), "20231206");
    // The service recomputes the signature of every body it receives, so zero bad signatures means
    // the client signed the login the same way.
    EXPECT_EQ(state->badSignatures(), 0) << state->lastSignatureError();

    AccountInfo *a = account();
    EXPECT_TRUE(a->isLoggedIn());
    // The stored token must equal the one the service issued last, which proves the stale token
    // set above was replaced.
    EXPECT_EQ(a->tokenUtf8(), state->lastToken());
    EXPECT_EQ(a->accountId(), 1001);
    EXPECT_EQ(a->secondAccountNumber(), 77);
    EXPECT_EQ(a->level(), 10);
    EXPECT_TRUE(a->levelAtLeast10());
    EXPECT_EQ(a->storageId(), 5);
    EXPECT_EQ(a->userName(), QStringLiteral("测试商户"));
    EXPECT_EQ(a->uploadWay(), "flow");
    EXPECT_EQ(a->upWayText(), "block");
    EXPECT_EQ(a->loginText(), "merchant-login");
    EXPECT_EQ(a->displayMode(), 1);
    EXPECT_EQ(a->flowTotal(), 10737418240LL);
    EXPECT_EQ(a->flowUsed(), 1073741824LL);
    // Free flow is derived as total minus used: 10737418240 - 1073741824 = 9663676416.
    EXPECT_EQ(a->flowFree(), 10737418240LL - 1073741824LL);
    EXPECT_EQ(a->totalSpace(), a->flowTotal());
    EXPECT_EQ(a->flowUploadServer(), "https://flow.example.test/upload");
    EXPECT_EQ(a->flowServerText(1), "t1");
    EXPECT_EQ(a->flowServerText(4), "t4");
    EXPECT_EQ(a->serverSplit(), 1);
    EXPECT_EQ(a->splitUploadSize(), 8388608);
    EXPECT_EQ(a->uploadProxies(), QStringList({"p1.example.test", "p2.example.test"}));
    EXPECT_TRUE(a->audioEncryption());
    EXPECT_EQ(a->quota(AccountInfo::QuotaStorage).free, 6000);
    EXPECT_EQ(a->studentAccountCount(), 30);
}

TEST_F(LoginTest, WrongDigestFailsWithTheServiceText)
{
    CheckLogin request;
    std::string reply = "untouched";
    EXPECT_FALSE(request.request(kAccount, kx_crypt::MD5::md5Data("wrong"), &reply));
    // The service's own code and text are copied into the request, and the reply buffer keeps its
    // earlier contents on failure.
    EXPECT_EQ(request.errorCode, CourseServiceState::kCodeBadLogin);
    EXPECT_EQ(request.errorText, "账号或密码错误");
    EXPECT_EQ(reply, "untouched");
}

TEST_F(LoginTest, UnsupportedUploadWayFailsAfterTheTokenIsStored)
{
    Json::Value reply = CourseServiceState::defaultLoginReply();
    // Only the upload-way member differs from the default reply, so any failure comes from that
    // value alone.
    reply["utype"] = "ftp";
    state->addAccount("odd", "digest", reply);
    CheckLogin request;
    std::string text;
    EXPECT_FALSE(request.request("odd", "digest", &text));
    // The error code stays 0 because the service reported success; the text is built by the client
    // and names the account's user name from the reply.
    EXPECT_EQ(request.errorCode, 0);
    EXPECT_EQ(request.errorText, "上传参数配置 up_type 测试商户 不支持!");
    // The token was stored before the upload way was checked, so a caller that sees false still
    // holds the fresh token.
    EXPECT_EQ(account()->tokenUtf8(), state->lastToken());
}

TEST_F(LoginTest, ReloginSendsTheStoredDigestEvenWhenEmpty)
{
    state->addAccount("nodigest", "");
    // The stored credentials, with an empty password, are what a later re-login reads; the request
    // below passes its own empty digest too.
    kx2::DataMgr::instance()->setCredentials(QStringLiteral("nodigest"), QString(), 0);
    CheckLogin request;
    std::string reply;
    ASSERT_TRUE(request.request("nodigest", "", &reply)) << request.errorText;
    // With every token expired, the next back-office post is answered as expired and has to sign
    // in again from the stored credentials.
    state->expireAllTokens();

    CheckLoginEn2BackData back;
    ASSERT_TRUE(back.request(&reply)) << back.errorCode << " " << back.errorText;
    const auto logins = service.requests(proto::kPathLogin);
    // Two logins are expected, the explicit one and the re-login; the second sends the empty
    // stored digest instead of skipping the login.
    ASSERT_EQ(logins.size(), 2u);
    EXPECT_EQ(logins[1].body[proto::kLoginAccount].asString(), "nodigest");
    EXPECT_EQ(logins[1].body[proto::kLoginDigest].asString(), "");
}

TEST_F(LoginTest, BackOfficeAddress)
{
    CheckLogin request;
    std::string reply;
    ASSERT_TRUE(login(request, &reply));

    const struct {
        const char *name;
        Json::Value data;
        QString expected;
    } cases[] = {
        {"address", Json::Value("https://admin.example.test/sso?t=1"),
         QStringLiteral("https://admin.example.test/sso?t=1")},
        {"a number", Json::Value(5), QString()},
        {"none", Json::Value(), QString()},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // A prior value is set so that a case expecting an empty URL proves the old address is
        // cleared, not kept.
        account()->setBackOfficeUrl(QStringLiteral("previous"));
        state->setBackOfficeData(c.data);
        // Clearing the recorded requests lets each case count exactly its own back-office post.
        service.clearRequests();
        CheckLoginEn2BackData back;
        ASSERT_TRUE(back.request(&reply)) << back.errorText;
        EXPECT_EQ(account()->backOfficeUrl(), c.expected);
        const auto seen = service.requests(proto::kPathLoginEn2Back);
        ASSERT_EQ(seen.size(), 1u);
        EXPECT_EQ(seen[0].token, state->lastToken());
        // The business id is sent as an integer; 77 matches the secondAccountNumber that the
        // default login reply produced in the first test.
        EXPECT_TRUE(seen[0].body[proto::kMemberBusiId].isInt());
        EXPECT_EQ(seen[0].body[proto::kMemberBusiId].asInt(), 77);
    }
    EXPECT_EQ(state->badSignatures(), 0) << state->lastSignatureError();
}

TEST_F(LoginTest, BackOfficeSendsZeroBusinessId)
{
    Json::Value reply = CourseServiceState::defaultLoginReply();
    // Without the business id member in the login reply, the back-office post must still carry the
    // member, with the value 0.
    reply.removeMember(proto::kAccountBusiId);
    state->addAccount("zero", "d0", reply);
    CheckLogin request;
    std::string text;
    ASSERT_TRUE(request.request("zero", "d0", &text)) << request.errorText;
    CheckLoginEn2BackData back;
    ASSERT_TRUE(back.request(&text));
    const auto seen = service.requests(proto::kPathLoginEn2Back);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_TRUE(seen[0].body.isMember(proto::kMemberBusiId));
    EXPECT_EQ(seen[0].body[proto::kMemberBusiId].asInt(), 0);
}

} // namespace
