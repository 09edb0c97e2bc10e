// Sending at the next start: reports left in the private folder go to a stand-in report program
// in a test application folder whose name holds a blank and a quote.
#include "main/crashhandler.h"

#include "data/prompt.h"
#include "wire/protocolnames.h"

#include "bridge/bridge.h"
#include "ui_test_support.h"

#include <json/json.h>

#include <QString>

#include <filesystem>
#include <fstream>
#include <sstream>

#include <sys/stat.h>

namespace fs = std::filesystem;

namespace {

// The expected text of the outcome prompt whenever the program's output holds a success marker;
// the log must contain it as well.
const char kSuccess[] = "发送成功，感谢您的反馈！";

std::string readFile(const fs::path &path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void writeFile(const fs::path &path, const std::string &text)
{
    // Truncates any existing file and writes `text` as raw bytes.
    std::ofstream(path, std::ios::binary) << text;
}

// One recorded call of the prompt handler.
struct Prompt {
    QString title, text;
    QStringList buttons;
};

class CrashReportTest : public kxtest::GuiTest {
protected:
    void SetUp() override
    {
        kxtest::GuiTest::SetUp();
        CD->appInfo()->setName("KXEncrypt2");
        // This option becomes the document's `up_url`.
        CD->appInfo()->setOption("bug_report", bg::Value("https://127.0.0.1/upload"));
        // The folder name holds a blank, quotes and `$(x)`, so any wrong quoting when the program
        // is started would split the path or run a command substitution.
        appDir_ = fs::path(root_) / "app dir \"quoted\" $(x)";
        fs::create_directories(appDir_);
        seen_ = fs::path(root_) / "seen";
        fs::create_directories(seen_);
        // The folder is created here because the tests put reports into it by hand rather than
        // through a crash.
        crashDir_ = CrashHandler::crashFolder();
        fs::create_directories(crashDir_);
        setenv("KX_TEST_CRASH_DIR", crashDir_.c_str(), 1);
        setenv("KX_TEST_SEEN_DIR", seen_.c_str(), 1);
        // The handler's return value picks a button: the first prompt, when it is the crash
        // question, gets `askAnswer_`, and every other prompt gets 0, the first button.
        kx2::setPromptHandler([this](const QString &title, const QString &text, const QStringList &buttons) {
            prompts_.push_back({title, text, buttons});
            return prompts_.size() == 1 && title == QStringLiteral("软件异常") ? askAnswer_ : 0;
        });
    }
    void TearDown() override
    {
        // The handler captures `this`, so it is cleared before the fixture goes away.
        kx2::setPromptHandler({});
        kxtest::GuiTest::TearDown();
    }

    // The stand-in report program: records its arguments and copies the private folder, then
    // prints output.
    void writeScript(const std::string &output)
    {
        // The script prints the output from a file, so the output text needs no shell quoting.
        writeFile(appDir_ / "output.txt", output);
        const fs::path script = appDir_ / "BugReport";
        // The script writes its argument count and first argument, copies every file from the
        // crash folder into `seen_`, then prints `output.txt` from its own folder.
        writeFile(script, "#!/bin/sh\n"
                          "dir=$(dirname \"$0\")\n"
                          "printf '%s' \"$#\" > \"$KX_TEST_SEEN_DIR/argc\"\n"
                          "printf '%s' \"$1\" > \"$KX_TEST_SEEN_DIR/report\"\n"
                          "cp \"$KX_TEST_CRASH_DIR\"/* \"$KX_TEST_SEEN_DIR/\"\n"
                          "cat \"$dir/output.txt\"\n");
        // `owner_all` replaces the file's permissions with 0700, making the script executable.
        fs::permissions(script, fs::perms::owner_all);
    }

    fs::path leaveReport(const std::string &name = "KXEncrypt2_20250203_090507.dmp")
    {
        const fs::path report = fs::path(crashDir_) / name;
        // The `frame-text` line lets the tests check that the plain report never reaches the log.
        writeFile(report, "program: KXEncrypt2\nsignal: 11 SIGSEGV\nbacktrace:\nframe-text\n");
        return report;
    }

    std::string logText() const { return readFile(CD->logger()->filePath()); }

    fs::path appDir_, seen_;
    std::string crashDir_;
    std::vector<Prompt> prompts_;
    int askAnswer_ = 0;
};

struct OutputCase {
    const char *name;
    // When `program` is false no `BugReport` is written, which covers a missing program.
    bool program;
    std::string output;
    std::string outcome;
};

class CrashOutcomeTest : public CrashReportTest, public ::testing::WithParamInterface<OutputCase> {};

TEST_P(CrashOutcomeTest, OutputGivesOutcome)
{
    const OutputCase &c = GetParam();
    if (c.program)
        writeScript(c.output);
    const fs::path report = leaveReport();

    CrashReporter reporter;
    reporter.setProgramFolder(appDir_.string());
    // With `true` the reporter asks before sending; with `false`, as in the next tests, only the
    // outcome prompt appears.
    ASSERT_TRUE(reporter.install(true));

    ASSERT_EQ(prompts_.size(), 2u);
    EXPECT_EQ(prompts_[0].title, QStringLiteral("软件异常"));
    EXPECT_TRUE(prompts_[0].text.startsWith(QStringLiteral("'KXEncrypt2' 遇到问题需要关闭。")));
    EXPECT_EQ(prompts_[0].buttons, (QStringList{QStringLiteral("发送错误报告"), QStringLiteral("不发送")}));
    EXPECT_EQ(prompts_[1].title, QStringLiteral("提示"));
    EXPECT_EQ(prompts_[1].text.toStdString(), c.outcome);
    EXPECT_EQ(prompts_[1].buttons, QStringList{QStringLiteral("确定")});
    // The report is removed whatever the outcome was.
    EXPECT_FALSE(fs::exists(report));
    EXPECT_NE(logText().find(c.outcome), std::string::npos);
}

// Whenever a success marker appears, success wins over an error marker, in either order; an error
// line alone is shown as it is; output without any marker gives `"unknow error"`, spelled as the
// code has it.
INSTANTIATE_TEST_SUITE_P(Outputs, CrashOutcomeTest,
                         ::testing::Values(OutputCase{"Success", true, "working\n[Success]\n", kSuccess},
                                           OutputCase{"Error", true, "working\n[Error] upload failed 500\n",
                                                      "[Error] upload failed 500"},
                                           OutputCase{"ErrorThenSuccess", true, "[Error] first\n[Success]\n", kSuccess},
                                           OutputCase{"SuccessThenError", true, "[Success]\n[Error] late\n", kSuccess},
                                           OutputCase{"NoMarker", true, "nothing to say\n", "unknow error"},
                                           OutputCase{"MissingProgram", false, "", "程序'BugReport'被损坏，发送失败"}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(CrashReportTest, ProgramReceivesTheEncipheredReport)
{
    // The report must then decipher with this configured key instead of the default one.
    CD->config()->setValue(kx::crash::kCfgReportKey, bg::Value("site-report-key!"));
    // Both credential entries contain `digest`, so a leak into the copy or the log can be found by
    // searching for that word.
    CD->settings()->setText(kx::proto::kSettingCredentials, "account=someone pwd_md5=0123456789abcdef-digest");
    CD->settings()->setText(kx::proto::kSettingCredentialsOld, "pwd_md5=old-0123456789abcdef-digest");
    CD->settings()->setText(kx::proto::kSettingStoragePath, "/storage/here");
    ASSERT_TRUE(CD->settings()->save());
    writeScript("[Success]\n");
    const fs::path report = leaveReport();

    CrashReporter reporter;
    reporter.setProgramFolder(appDir_.string());
    // `before` and `after` bracket the sending, which bounds `pts`: it must lie 3600 seconds after
    // the moment of sending.
    const time_t before = time(nullptr);
    ASSERT_TRUE(reporter.install(false));
    const time_t after = time(nullptr);
    ASSERT_EQ(prompts_.size(), 1u);
    EXPECT_EQ(prompts_[0].text.toStdString(), kSuccess);

    // The program receives exactly one argument, the enciphered document.
    EXPECT_EQ(readFile(seen_ / "argc"), "1");
    bool ok = false;
    const std::string plain = CD->crypto()->decryptText(readFile(seen_ / "report"), "site-report-key!", &ok);
    ASSERT_TRUE(ok);
    Json::Value doc;
    ASSERT_TRUE(Json::Reader().parse(plain, doc));
    const std::string crashTime = doc["crash_time"].asString();
    // `crash_time` has a fixed length of 15, and its value reappears at the end of `up_save_as`.
    ASSERT_EQ(crashTime.size(), 15u);
    EXPECT_EQ(doc["app_name"].asString(), "KXEncrypt2");
    EXPECT_EQ(doc["version"].asString(), "4.5.6");
    EXPECT_EQ(doc["up_save_as"].asString(), "dump_KXEncrypt2_4.5.6_" + crashTime);
    EXPECT_EQ(doc["up_url"].asString(), "https://127.0.0.1/upload");
    EXPECT_EQ(doc["up_secret_key"].asString(), "");
    EXPECT_EQ(doc["up_access_key"].asString(), "");
    EXPECT_EQ(doc["sign"].asString(), "xxx");
    EXPECT_GE(doc["pts"].asInt64(), before + 3600);
    EXPECT_LE(doc["pts"].asInt64(), after + 3600);
    // Expected order of `files`: the report, the log file, an empty entry, and a copy of the
    // settings made inside the crash folder.
    ASSERT_EQ(doc["files"].size(), 4u);
    EXPECT_EQ(doc["files"][0].asString(), report.string());
    EXPECT_EQ(doc["files"][1].asString(), CD->logger()->filePath());
    EXPECT_EQ(doc["files"][2].asString(), "");
    const fs::path copy = doc["files"][3].asString();
    EXPECT_EQ(copy.parent_path().string(), crashDir_);
    EXPECT_NE(copy.string(), CD->settings()->filePath());

    // What the program saw: the report and the settings copy without the credentials entries.
    EXPECT_EQ(readFile(seen_ / report.filename()), "program: KXEncrypt2\nsignal: 11 SIGSEGV\nbacktrace:\nframe-text\n");
    // The copy keeps the other settings but drops both credential entries.
    const std::string copied = readFile(seen_ / copy.filename());
    EXPECT_NE(copied.find("/storage/here"), std::string::npos) << copied;
    EXPECT_EQ(copied.find("digest"), std::string::npos) << copied;
    EXPECT_EQ(copied.find(kx::proto::kSettingCredentialsOld), std::string::npos) << copied;
    // Both are gone afterwards; the real settings keep the entry.
    EXPECT_FALSE(fs::exists(copy));
    EXPECT_FALSE(fs::exists(report));
    EXPECT_NE(CD->settings()->getText(kx::proto::kSettingCredentials).find("digest"), std::string::npos);

    // Neither the digest nor the plain report reaches the log.
    const std::string log = logText();
    EXPECT_EQ(log.find("digest"), std::string::npos);
    EXPECT_EQ(log.find("frame-text"), std::string::npos);
    EXPECT_EQ(log.find("\"sign\""), std::string::npos);
    // The enciphered form must be missing from the log as well.
    EXPECT_EQ(log.find(readFile(seen_ / "report")), std::string::npos);

    // A handled report is not offered again.
    prompts_.clear();
    // With asking turned on, no prompt at all shows that no report was left behind.
    CrashReporter again;
    again.setProgramFolder(appDir_.string());
    ASSERT_TRUE(again.install(true));
    EXPECT_TRUE(prompts_.empty());
}

TEST_F(CrashReportTest, DefaultKeyDeciphersTheReport)
{
    writeScript("[Success]\n");
    leaveReport();
    CrashReporter reporter;
    reporter.setProgramFolder(appDir_.string());
    ASSERT_TRUE(reporter.install(false));
    bool ok = false;
    // With no key configured, the reporter enciphers with `kDefaultReportKey`, which is 16
    // characters long.
    CD->crypto()->decryptText(readFile(seen_ / "report"), kx::crash::kDefaultReportKey, &ok);
    EXPECT_TRUE(ok);
    EXPECT_EQ(std::string(kx::crash::kDefaultReportKey).size(), 16u);
}

TEST_F(CrashReportTest, DeclinedReportStartsNothing)
{
    writeScript("[Success]\n");
    const fs::path report = leaveReport();
    // Answer 1 selects the second button, which declines sending.
    askAnswer_ = 1;
    CrashReporter reporter;
    reporter.setProgramFolder(appDir_.string());
    ASSERT_TRUE(reporter.install(true));

    ASSERT_EQ(prompts_.size(), 1u);
    // The script never ran, yet the report is deleted and the log records the cancellation.
    EXPECT_FALSE(fs::exists(seen_ / "report"));
    EXPECT_FALSE(fs::exists(report));
    EXPECT_NE(logText().find("canceled"), std::string::npos);
    // Nothing is left in the private folder.
    EXPECT_TRUE(fs::is_empty(crashDir_));
}

} // namespace

namespace {

// The handler builds report names without the C library's time functions; they must agree.
TEST(CrashReportName, NamesTheLocalTime)
{
    struct Case {
        int year, month, day, hour, minute, second;
        const char *name;
    };
    // The cases cover a leap day, the year 2000 (a leap century, just after its 29 February), 2100
    // (a century that is not a leap year) and a negative time value.
    const Case cases[] = {
        {2025, 2, 3, 9, 5, 7, "KXEncrypt2_20250203_090507.dmp"},
        {2024, 2, 29, 23, 59, 59, "KXEncrypt2_20240229_235959.dmp"},
        {2000, 3, 1, 0, 0, 0, "KXEncrypt2_20000301_000000.dmp"},
        {2100, 12, 31, 12, 0, 1, "KXEncrypt2_21001231_120001.dmp"},
        {1969, 12, 31, 23, 59, 59, "KXEncrypt2_19691231_235959.dmp"},
    };
    for (const Case &c : cases) {
        struct tm t {};
        // `tm_year` counts from 1900 and `tm_mon` from 0; `timegm` reads the fields as UTC.
        t.tm_year = c.year - 1900;
        t.tm_mon = c.month - 1;
        t.tm_mday = c.day;
        t.tm_hour = c.hour;
        t.tm_min = c.minute;
        t.tm_sec = c.second;
        EXPECT_EQ(CrashHandler::reportName("KXEncrypt2", timegm(&t)), c.name);
    }
    // Every day of a stretch of years, against strftime.
    for (long long s = 946684800 - 86400 * 400; s < 946684800 + 86400LL * 3000; s += 86400 + 3601) {
        const time_t tt = time_t(s);
        struct tm t {};
        gmtime_r(&tt, &t);
        char expected[64];
        strftime(expected, sizeof expected, "p_%Y%m%d_%H%M%S.dmp", &t);
        // The loop stops at the first mismatch and prints the seconds value that produced it.
        ASSERT_EQ(CrashHandler::reportName("p", s), expected) << s;
    }
}

} // namespace
