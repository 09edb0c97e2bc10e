// The account and version records and their parsers.

#include "datafixture.h"

#include "data/accountinfo.h"
#include "wire/protocolnames.h"
#include "wire/valueqt.h"
#include "data/versioninfo.h"

namespace proto = kx::proto;
using kxtest::DataTest;

namespace {

// jsoncpp's third argument keeps comments. A text that fails to parse records a test failure but
// still returns the empty value, so the caller goes on with a null document.
Json::Value parse(const std::string &text)
{
    Json::Value v;
    Json::Reader reader;
    EXPECT_TRUE(reader.parse(text, v, true)) << text;
    return v;
}

// A login reply with the members the tests vary; the rest are left out.
Json::Value loginReply(const char *utype, const std::string &configJson = "{}")
{
    // Every reply carries the token "tok" and the name "商户". The failure message of a login
    // without an upload way quotes that name.
    Json::Value r(Json::objectValue);
    r[proto::kAccountToken] = "tok";
    r["up_name"] = "商户";
    // A null utype leaves the member out altogether, which is the case of a reply with no upload
    // way.
    if (utype)
        r["utype"] = utype;
    // The config text is parsed as given, so a case can pass a non-object such as an array.
    r["config"] = parse(configJson);
    return r;
}

// parseLoginReply takes text while parseAccountReply takes a document, so each reply is passed in
// both forms.
std::string text(const Json::Value &v)
{
    return v.toStyledString();
}

// --- AccountInfo ---

TEST(AccountInfo, ConfigValues)
{
    // The cases trace the defaults. A ten-character kxx_ecsup gives false and an eleven-character
    // one gives true, but only for the "ty" way. Any split size that is not a positive number (0,
    // the text "1048576", -4) keeps 0x500000, which is 5242880. A positive 6291456 is taken as it
    // is. Proxies are split on commas and empty parts are kept, so "a,,b" gives three entries,
    // while an empty text gives an empty list.
    const struct {
        const char *name;
        const char *utype;
        const char *config;
        bool useObjectStorage;
        qint64 splitSize;
        QStringList proxies;
    } cases[] = {
        {"ten characters of storage settings", "ty", R"({"kxx_ecsup": "0123456789"})", false, 0x500000, {}},
        {"eleven characters", "ty", R"({"kxx_ecsup": "0123456789a"})", true, 0x500000, {}},
        {"eleven characters, flow way", "flow", R"({"kxx_ecsup": "0123456789a"})", false, 0x500000, {}},
        {"split size 0", "ty", R"({"split_upsize": 0})", false, 0x500000, {}},
        {"split size as text", "ty", R"({"split_upsize": "1048576"})", false, 0x500000, {}},
        {"split size negative", "ty", R"({"split_upsize": -4})", false, 0x500000, {}},
        {"split size given", "ty", R"({"split_upsize": 6291456})", false, 6291456, {}},
        {"two commas in a row", "ty", R"({"up_proxy": "a,,b"})", false, 0x500000, {"a", "", "b"}},
        {"empty proxy text", "ty", R"({"up_proxy": ""})", false, 0x500000, {}},
        {"config not an object", "ty", R"([1, 2])", false, 0x500000, {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from a fresh record, so no value carries over from an earlier case.
        AccountInfo a;
        a.parseAccountReply(loginReply(c.utype, c.config));
        EXPECT_TRUE(a.isLoggedIn());
        EXPECT_EQ(a.useObjectStorage(), c.useObjectStorage);
        EXPECT_EQ(a.splitUploadSize(), c.splitSize);
        EXPECT_EQ(a.uploadProxies(), c.proxies);
    }
}

TEST(AccountInfo, StorageQuotaOfTheFlowWays)
{
    // The storage entry has a negative used amount. With total 10000, used read as 3000 and 1000
    // reserved, free is 10000 − 3000 − 1000 = 6000 in every way. The type-3000 entry gives 9 − 2 =
    // 7 free. The entries with an unlisted type, or no type at all, must not disturb the blocks
    // that are checked.
    const char *list = R"({"quotas": [{"type": 4000, "total": 10000, "used": -3000, "reserved": 1000},
                                      {"type": 3000, "total": 9, "used": 2, "reserved": 0},
                                      {"type": 1234, "total": 1}, {"total": 5}]})";
    for (const char *way : {"flow", "flow_ty", "ty"}) {
        SCOPED_TRACE(way);
        AccountInfo a;
        Json::Value root = loginReply(way);
        const Json::Value extra = parse(list);
        // Only the quota list is copied from the parsed object into the reply. The rest of the
        // reply stays the plain login reply.
        root[proto::kQuotaList] = extra[proto::kQuotaList];
        a.parseAccountReply(root);
        // An empty returned text means the login was accepted. Each test gives parseAccountReply
        // the document and parseLoginReply its text.
        ASSERT_EQ(a.parseLoginReply(text(root)), "");
        const AccountInfo::QuotaBlock q = a.quota(AccountInfo::QuotaStorage);
        EXPECT_EQ(q.total, 10000);
        EXPECT_EQ(q.used, 3000);
        EXPECT_EQ(q.free, 6000);
        // The reserved amount is reported only for "ty", yet the free amount above is 6000 in all
        // three ways.
        EXPECT_EQ(q.reserved, std::string(way) == "ty" ? 1000 : 0);
        EXPECT_EQ(a.quota(AccountInfo::QuotaEPoints).free, 7);
        EXPECT_FALSE(a.multiSplitAvailable());
        EXPECT_EQ(a.quota(AccountInfo::QuotaMultiSplit).total, 0);
        // The account's free space takes the storage free amount only in the "ty" way; the flow
        // ways read 0.
        EXPECT_EQ(a.freeSpace(), std::string(way) == "ty" ? 6000 : 0);
    }
}

TEST(AccountInfo, QuotasOfALaterLogin)
{
    AccountInfo a;
    Json::Value first = loginReply("ty");
    // Type 20000 gives 4 − 1 = 3 multi-split uses. Type 7000 gives 50 − 20 = 30 student accounts.
    first[proto::kQuotaList] = parse(R"([{"type": 20000, "total": 4, "used": 1, "reserved": 0},
                                         {"type": 7000, "total": 50, "used": 20, "reserved": 0}])");
    a.parseAccountReply(first);
    ASSERT_EQ(a.parseLoginReply(text(first)), "");
    EXPECT_TRUE(a.multiSplitAvailable());
    EXPECT_EQ(a.quota(AccountInfo::QuotaMultiSplit).free, 3);
    EXPECT_EQ(a.studentAccountCount(), 30);

    // Without those entries: the multi-split block is cleared, the student block keeps its
    // total but loses its free amount.
    Json::Value second = loginReply("ty");
    // The same record is reused, so this shows what a second login keeps or clears from the first
    // one.
    a.parseAccountReply(second);
    ASSERT_EQ(a.parseLoginReply(text(second)), "");
    EXPECT_FALSE(a.multiSplitAvailable());
    EXPECT_EQ(a.quota(AccountInfo::QuotaMultiSplit).total, 0);
    EXPECT_EQ(a.quota(AccountInfo::QuotaStudents).total, 50);
    EXPECT_EQ(a.studentAccountCount(), 0);
}

TEST(AccountInfo, FlowServerAndUnsupportedWays)
{
    Json::Value root = loginReply("flow");
    // The negative used amount is read as 40, so the flow free amount is 100 − 40 = 60. The
    // server_id 2 matches the flow server's id 2, which is why that server's upload URL is used.
    root[proto::kFlowQuota] = parse(R"({"total": 100, "used": -40, "server_id": 2})");
    root[proto::kFlowServer] = parse(R"({"id": 2, "param1": "a", "param2": "b", "param3": "c", "param4": "d",
                                         "upload_url": "https://flow/up"})");
    root[proto::kAccountDisplayMode] = 2;
    AccountInfo a;
    a.parseAccountReply(root);
    ASSERT_EQ(a.parseLoginReply(text(root)), "");
    EXPECT_EQ(a.flowFree(), 60);
    EXPECT_EQ(a.flowUploadServer(), "https://flow/up");
    EXPECT_EQ(a.flowServerText5Copy(), "https://flow/up");
    EXPECT_EQ(a.flowServerText(3), "c");
    EXPECT_EQ(a.displayMode(), 2);
    // After setFreeSpace, flowFree reports the set value rather than the quota's.
    a.setFreeSpace(10);
    EXPECT_EQ(a.flowFree(), 10);

    // Another server id: no upload server.
    root[proto::kFlowServer]["id"] = 3;
    a.parseAccountReply(root);
    ASSERT_EQ(a.parseLoginReply(text(root)), "");
    EXPECT_EQ(a.flowUploadServer(), "");

    // No upload way: the login fails with the user name and the display mode stays.
    Json::Value none = loginReply(nullptr);
    none[proto::kAccountDisplayMode] = 1;
    a.parseAccountReply(none);
    // The message quotes up_name "商户" from loginReply. A failed login does not take this reply's
    // display mode 1, so the earlier 2 remains, while the token is still read.
    EXPECT_EQ(a.parseLoginReply(text(none)), QStringLiteral("上传参数配置 up_type 商户 不支持!"));
    EXPECT_EQ(a.displayMode(), 2);
    EXPECT_EQ(a.uploadWay(), "");
    EXPECT_EQ(a.tokenUtf8(), "tok");

    // Not JSON: the unreadable-reply message.
    EXPECT_EQ(a.parseLoginReply("<html>"), QString::fromUtf8(proto::kUnreadableReplyMessage));
}

TEST(AccountInfo, WrongTypesReadAsDefaults)
{
    AccountInfo a;
    // Members of the wrong JSON type read as defaults and are not converted. The text "12" gives
    // id 0, a numeric token gives "", and 7.5 gives level 0. An array utype counts as no upload
    // way.
    Json::Value root = parse(R"({"uid": "12", "token": 5, "level": 7.5, "utype": ["ty"], "config": 3,
                                 "quotas": {"type": 4000}, "flow": "x", "flow_server": []})");
    a.parseAccountReply(root);
    EXPECT_EQ(a.accountId(), 0);
    EXPECT_EQ(a.token(), "");
    EXPECT_EQ(a.level(), 0);
    EXPECT_FALSE(a.parseLoginReply(text(root)).isEmpty()); // no upload way
    // A reply that is not an object at all.
    a.parseAccountReply(Json::Value(Json::arrayValue));
    EXPECT_EQ(a.parseLoginReply("[1]").isEmpty(), false);
}

// --- VersionInfo ---

class VersionInfoTest : public DataTest {
protected:
    static std::string configText(const char *entry)
    {
        return CD->config()->getValue(entry, bg::Value("<none>")).toString("<none>");
    }
};

// Host, key and version texts are trimmed of spaces and newlines. The "test" environment stores
// the suffix "(测试)". The "extra" member is itself a JSON text that is parsed a second time for
// new_save, aes_key, oss_endpoint and help_url. The trimmed latest version 4.5.7 is newer than the
// current 4.5.6.
TEST_F(VersionInfoTest, StoresTheServiceConfiguration)
{
    const std::string reply = R"({
        "server": {"api_host": "  https://api.test  ", "up_host": "https://up.test\n", "req_type": 321,
                   "md5_key": " k1 ", "env": "test"},
        "version_info": {"url": "https://dl", "force": 1, "version": " 4.5.7 ", "content": "新版本",
                         "extra": "{\"new_save\": true, \"aes_key\": \"ck\", \"oss_endpoint\": \"oe\", \"help_url\": \"hu\"}"}
    })";
    VersionInfo v;
    ASSERT_TRUE(v.parseReply(QString::fromStdString(reply)));
    EXPECT_EQ(configText(proto::kCfgApiHost), "https://api.test");
    EXPECT_EQ(configText(proto::kCfgUpHost), "https://up.test");
    EXPECT_EQ(CD->config()->getValue(proto::kCfgScheme).toInt(), 321);
    EXPECT_EQ(configText(proto::kCfgSignKey), "k1");
    EXPECT_EQ(configText(proto::kCfgEnvSuffix), "(测试)");
    EXPECT_TRUE(CD->config()->getValue(proto::kCfgNewSave).toBool());
    EXPECT_EQ(configText(proto::kCfgCipherKey), "ck");
    EXPECT_EQ(configText(proto::kCfgOssEndpoint), "oe");
    EXPECT_EQ(configText(proto::kCfgHelpUrl), "hu");
    // The API host must be stored as a text value, not as another value type.
    EXPECT_EQ(bg::ValueQt(CD->config()->getValue(proto::kCfgApiHost)).type(), bg::ValueQt::QText);
    EXPECT_EQ(v.latestVersion(), "4.5.7");
    EXPECT_EQ(v.currentVersion(), "4.5.6");
    EXPECT_EQ(v.downloadUrl(), "https://dl");
    EXPECT_EQ(v.updateText(), QStringLiteral("新版本"));
    EXPECT_EQ(v.forced(), 1);
    EXPECT_TRUE(v.hasNewerVersion());
}

TEST_F(VersionInfoTest, MissingMembersAndOtherEnvironments)
{
    // An unknown environment such as "staging" must leave a suffix set earlier untouched.
    CD->config()->setValue(proto::kCfgEnvSuffix, bg::Value("kept"));
    VersionInfo v;
    // Only the cipher key is needed; the other members read as their defaults.
    ASSERT_TRUE(v.parseReply(R"({"server": {"env": "staging"}, "version_info": {"extra": "{\"aes_key\": \"ck\"}"}})"));
    EXPECT_EQ(configText(proto::kCfgEnvSuffix), "kept");
    // A missing api_host is stored as an empty text, unlike req_type below, which is not stored at
    // all.
    EXPECT_EQ(configText(proto::kCfgApiHost), "");
    // No wrapper integer in the reply: the requests keep their default.
    EXPECT_EQ(configText(proto::kCfgScheme), "<none>");
    EXPECT_FALSE(CD->config()->getValue(proto::kCfgNewSave).toBool());
    EXPECT_EQ(configText(proto::kCfgCipherKey), "ck");
    EXPECT_EQ(v.forced(), 0);

    // "prod" stores an empty suffix and "local" stores "(本地)". Each reply overwrites the suffix
    // left by the one before.
    for (const auto &env : {std::make_pair("prod", ""), std::make_pair("local", "(本地)")}) {
        ASSERT_TRUE(v.parseReply(
            QStringLiteral(R"({"server": {"env": "%1"}, "version_info": {"extra": "{\"aes_key\": \"ck\"}"}})")
                .arg(env.first)));
        EXPECT_EQ(configText(proto::kCfgEnvSuffix), env.second);
    }
    // A reply that is not JSON is refused.
    EXPECT_FALSE(v.parseReply("not json"));
}

// The cipher key of every later request comes from the nested document: a reply without a
// usable one is refused as a whole, and nothing of it is stored.
TEST_F(VersionInfoTest, ReplyWithoutACipherKeyIsRefused)
{
    // The cases are: not an object; no version_info; an extra that is not JSON; an extra without
    // aes_key; an empty key; a key that is only a space; and a numeric key. Each one must be
    // refused.
    const char *const replies[] = {
        "[]",
        R"({"server": {"api_host": "https://api.test", "env": "test"}})",
        R"({"server": {"api_host": "https://api.test"}, "version_info": {"extra": "new_save: true"}})",
        R"({"server": {"api_host": "https://api.test"}, "version_info": {"extra": "{\"new_save\": true}"}})",
        R"({"server": {"api_host": "https://api.test"}, "version_info": {"extra": "{\"aes_key\": \"\"}"}})",
        R"({"server": {"api_host": "https://api.test"}, "version_info": {"extra": "{\"aes_key\": \" \"}"}})",
        R"({"server": {"api_host": "https://api.test"}, "version_info": {"extra": "{\"aes_key\": 7}"}})",
    };
    for (const char *reply : replies) {
        SCOPED_TRACE(reply);
        VersionInfo v;
        EXPECT_FALSE(v.parseReply(QString::fromUtf8(reply)));
        // All four entries must still be unset after a refusal. This shows that nothing from the
        // server block is written before the key check.
        EXPECT_EQ(configText(proto::kCfgApiHost), "<none>");
        EXPECT_EQ(configText(proto::kCfgEnvSuffix), "<none>");
        EXPECT_EQ(configText(proto::kCfgNewSave), "<none>");
        EXPECT_EQ(configText(proto::kCfgCipherKey), "<none>");
    }
}

TEST_F(VersionInfoTest, VersionsCompareAsNumbers)
{
    // Each reply carries a cipher key so that it parses, which leaves only the version to vary.
    const QString form = QStringLiteral(R"({"version_info": {"version": "%1", "extra": "{\"aes_key\": \"ck\"}"}})");
    const struct {
        const char *latest;
        bool newer;
    } cases[] = {
        {"4.5.6", false}, {" 4.5.6 ", false}, {"4.5.7", true}, {"4.10.0", true},
        {"4.5.5", false}, {"", false},        {"5", true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.latest);
        VersionInfo v;
        ASSERT_TRUE(v.parseReply(form.arg(c.latest)));
        EXPECT_EQ(v.hasNewerVersion(), c.newer);
    }
    // Compared as text, "4.10.0" would sort before "4.9.0". Numerically 10 > 9, so the update must
    // still count as newer.
    CD->appInfo()->setVersion("4.9.0");
    VersionInfo v;
    ASSERT_TRUE(v.parseReply(form.arg("4.10.0")));
    EXPECT_TRUE(v.hasNewerVersion());
}

} // namespace
