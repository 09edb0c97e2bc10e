// The data manager: saved credentials and folders, the folder check, the hardware probe
// through a stand-in probe program, and the free helpers.

#include "datafixture.h"

#include "data/datamgr.h"
#include "data/prompt.h"
#include "wire/protocolnames.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>

#include <json/json.h>

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

namespace proto = kx::proto;
using kxtest::DataTest;

namespace {

// Pumps the Qt event loop in 20 ms slices so the probe's process signals reach the manager, and
// returns once probeRunning() is false or 30 s have passed. Each test calls it before its manager
// goes out of scope.
void waitForProbe(kx2::DataMgr &dm)
{
    // Only a guard against a hung child; a probe normally reports within milliseconds.
    QElapsedTimer timer;
    timer.start();
    while (dm.probeRunning() && timer.elapsed() < 30000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

// Reads the raw bytes of a file, so a test can search the saved settings or the log for plain
// text.
std::string readFile(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Records every prompt and answers with a fixed button.
struct PromptRecorder {
    // The handler captures this, so the recorder must stay at one address while it is installed.
    // The answer is the index of the button to press: 0 is the first button.
    explicit PromptRecorder(int answer = 0)
    {
        kx2::setPromptHandler([this, answer](const QString &title, const QString &text, const QStringList &buttons) {
            titles << title;
            texts << text;
            lastButtons = buttons;
            return answer;
        });
    }
    // Clears the handler so that later prompts do not reach a destroyed recorder. Only one
    // recorder may be alive at a time, because any recorder's destructor removes the handler for
    // everyone.
    ~PromptRecorder() { kx2::setPromptHandler(nullptr); }
    QStringList titles;
    QStringList texts;
    QStringList lastButtons;
};

class DataMgrTest : public DataTest {
protected:
    // Fixes the free space at 4096 MiB, far above the 100 MiB threshold that LowSpaceAsksTheUser
    // exercises. Folder checks in other tests therefore never prompt about space, whatever disk
    // the tests run on.
    void SetUp() override
    {
        DataTest::SetUp();
        kx2::DataMgr::setFreeSpaceSource([](const QString &) { return qint64(4096); });
    }
    void TearDown() override
    {
        // Restores the real measurement so the fixed value does not leak into later tests.
        kx2::DataMgr::setFreeSpaceSource(nullptr);
        DataTest::TearDown();
    }

    QString folder(const char *name) const { return QString::fromStdString(root_) + "/" + name; }

    // Returns the raw cipher text as saved. The "<absent>" marker tells a missing entry apart from
    // an empty one.
    static std::string storedEntry(const char *name)
    {
        bool found = false;
        const std::string text = CD->settings()->getText(name, &found);
        return found ? text : std::string("<absent>");
    }

    // Decrypts with the default credentials key and parses the JSON. A failure at either step is
    // recorded as a test failure, and the returned value is then null.
    static Json::Value decipheredEntry(const char *name)
    {
        bool ok = false;
        const std::string plain = CD->crypto()->decryptText(storedEntry(name), proto::kDefaultCredentialsKey, &ok);
        Json::Value v;
        Json::Reader reader;
        EXPECT_TRUE(ok && reader.parse(plain, v, true));
        return v;
    }

    // Writes an entry encrypted the same way the manager reads it. The save puts it in the file
    // before the next restart or load.
    static void storeEntry(const char *name, const std::string &plain)
    {
        CD->settings()->setText(name, CD->crypto()->encryptText(plain, proto::kDefaultCredentialsKey));
        CD->settings()->save();
    }
};

TEST_F(DataMgrTest, FirstStartHasNothingSaved)
{
    kx2::DataMgr dm;
    EXPECT_EQ(dm.accountName(), "");
    EXPECT_EQ(dm.passwordDigest(), "");
    // An empty digest is still a non-null QString, so callers can compare it without a null check.
    EXPECT_FALSE(dm.passwordDigest().isNull());
    EXPECT_EQ(dm.accountNumber(), 0);
    EXPECT_EQ(dm.autoLogin(), 0);
    EXPECT_EQ(dm.storagePath(), "");
    EXPECT_EQ(dm.lastPickedFile(), "");
    EXPECT_EQ(dm.serverSplit, 0);
    waitForProbe(dm);
}

TEST_F(DataMgrTest, CredentialsAndFoldersSurviveARestart)
{
    {
        kx2::DataMgr dm;
        dm.serverSplit = 0;
        ASSERT_TRUE(dm.setStoragePath(folder("out")));
        // A non-ASCII path checks that the text survives the round trip through the settings file.
        dm.setLastPickedFile(QStringLiteral("/媒体/第一课.mp4"));
        dm.setCredentials(QStringLiteral("merchant01"), QStringLiteral("0123456789abcdef0123456789abcdef"), 1);
        waitForProbe(dm);
    }
    // Reads the file only after the first manager is destroyed. Neither the account nor the digest
    // may appear there as plain text, and the file must be readable by its owner alone.
    const std::string file = readFile(CD->settings()->filePath());
    EXPECT_EQ(file.find("merchant01"), std::string::npos);
    EXPECT_EQ(file.find("0123456789abcdef0123456789abcdef"), std::string::npos);
    struct stat st {};
    ASSERT_EQ(stat(CD->settings()->filePath(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // After restartBridge, a fresh manager must load everything the first one saved.
    restartBridge();
    kx2::DataMgr dm;
    EXPECT_EQ(dm.accountName(), "merchant01");
    EXPECT_EQ(dm.passwordDigest(), "0123456789abcdef0123456789abcdef");
    EXPECT_EQ(dm.autoLogin(), 1);
    EXPECT_EQ(dm.storagePath(), folder("out"));
    EXPECT_EQ(dm.lastPickedFile(), QStringLiteral("/媒体/第一课.mp4"));
    EXPECT_EQ(dm.serverSplit, 0);
    waitForProbe(dm);
}

TEST_F(DataMgrTest, DigestIsKeptOnDiskOnlyWithAutomaticSignIn)
{
    {
        kx2::DataMgr dm;
        dm.setCredentials(QStringLiteral("merchant02"), QStringLiteral("feedfacefeedfacefeedfacefeedface"), 0);
        EXPECT_EQ(dm.passwordDigest(), "feedfacefeedfacefeedfacefeedface"); // this session keeps it
        waitForProbe(dm);
    }
    // The old entry name unless the version check chose the new one.
    EXPECT_EQ(storedEntry(proto::kSettingCredentials), "<absent>");
    const Json::Value entry = decipheredEntry(proto::kSettingCredentialsOld);
    EXPECT_EQ(entry[proto::kCredAccount].asString(), "merchant02");
    // With automatic sign-in off, the digest is saved empty while the account name is still saved.
    EXPECT_EQ(entry[proto::kCredDigest].asString(), "");
    EXPECT_EQ(entry[proto::kCredAutoLogin].asInt(), 0);

    restartBridge();
    kx2::DataMgr dm;
    EXPECT_EQ(dm.autoLogin(), 0);
    // With option 0, the saved account name is not loaded either. The "option 0" case of
    // StoredEntries shows the same behaviour.
    EXPECT_EQ(dm.accountName(), "");
    EXPECT_EQ(dm.passwordDigest(), "");
    EXPECT_EQ(dm.serverSplit, 0); // saved with the credentials
    waitForProbe(dm);
}

TEST_F(DataMgrTest, EntryNameFollowsTheVersionCheckFlag)
{
    CD->config()->setValue(proto::kCfgNewSave, bg::Value(true));
    kx2::DataMgr dm;
    // An account number above 2^32 is stored as decimal text.
    dm.setCredentialsById(5000000000LL, QStringLiteral("d"), 1);
    waitForProbe(dm);
    EXPECT_EQ(storedEntry(proto::kSettingCredentialsOld), "<absent>");
    EXPECT_EQ(decipheredEntry(proto::kSettingCredentials)[proto::kCredAccount].asString(), "5000000000");
}

// The flag that names the entry lives only in the process's configuration store, and the
// next start loads before any version check: whatever the last session chose must be found
// again, and no copy under the other name may be left to sign an older account in.
TEST_F(DataMgrTest, CredentialsSurviveARestartUnderEitherEntryName)
{
    for (const bool newName : {true, false}) {
        SCOPED_TRACE(newName ? "new name" : "old name");
        const char *chosen = newName ? proto::kSettingCredentials : proto::kSettingCredentialsOld;
        const char *other = newName ? proto::kSettingCredentialsOld : proto::kSettingCredentials;
        restartBridge();
        // Sets up the stale state: nothing under the chosen name, and an older account's entry
        // under the other name.
        CD->settings()->remove(chosen);
        storeEntry(other, R"({"account": "older01", "pwd_md5": "0ld0ld0ld0ld", "auto_login": 1})");

        CD->config()->setValue(proto::kCfgNewSave, bg::Value(newName));
        {
            kx2::DataMgr dm;
            dm.setCredentials(QStringLiteral("merchant03"), QStringLiteral("c0ffeec0ffeec0ffeec0ffeec0ffee00"), 1);
            waitForProbe(dm);
        }

        restartBridge();
        // The flag is gone after the restart, so the next load cannot rely on it to pick the
        // entry.
        ASSERT_FALSE(CD->config()->contains(proto::kCfgNewSave));
        // Saving under one name must remove the copy under the other name.
        EXPECT_EQ(storedEntry(other), "<absent>");
        EXPECT_EQ(decipheredEntry(chosen)[proto::kCredAccount].asString(), "merchant03");
        kx2::DataMgr dm;
        EXPECT_EQ(dm.accountName(), "merchant03");
        EXPECT_EQ(dm.passwordDigest(), "c0ffeec0ffeec0ffeec0ffeec0ffee00");
        EXPECT_EQ(dm.autoLogin(), 1);
        waitForProbe(dm);
    }
}

// Which entry a start reads, by what the configuration store holds then and which entries the
// file has. Both entries are found only in files from before saving removed the other one.
TEST_F(DataMgrTest, LoadFindsTheEntryTheLastSessionWrote)
{
    // When only one entry exists, it is read whatever the flag says, for example True with only
    // the old entry gives "old". When both entries exist, a set flag decides, and with no flag the
    // new entry wins.
    enum Flag { Unset, False, True };
    const struct {
        Flag flag;
        bool oldEntry;
        bool newEntry;
        const char *account;
    } cases[] = {
        {Unset, true, false, "old"}, {Unset, false, true, "new"}, {Unset, true, true, "new"},
        {False, false, true, "new"}, {True, true, false, "old"},  {False, true, true, "old"},
        {True, true, true, "new"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << "flag " << c.flag << ", old " << c.oldEntry << ", new " << c.newEntry);
        restartBridge();
        CD->settings()->remove(proto::kSettingCredentialsOld);
        CD->settings()->remove(proto::kSettingCredentials);
        if (c.oldEntry)
            storeEntry(proto::kSettingCredentialsOld, R"({"account": "old", "pwd_md5": "d", "auto_login": 1})");
        if (c.newEntry)
            storeEntry(proto::kSettingCredentials, R"({"account": "new", "pwd_md5": "d", "auto_login": 1})");
        if (c.flag != Unset)
            CD->config()->setValue(proto::kCfgNewSave, bg::Value(c.flag == True));

        kx2::DataMgr dm;
        // Each case writes its own account name, "old" or "new", into the entry it creates, so the
        // loaded name shows which entry was read.
        EXPECT_EQ(dm.accountName(), c.account);
        waitForProbe(dm);
    }
}

TEST_F(DataMgrTest, StoredEntries)
{
    const struct {
        const char *name;
        std::string plain; // "" leaves the entry absent
        bool tamper;
        const char *serverSplit; // stored "ServerSplit" text, null for none
        QString account;
        qint64 number;
        QString digest;
        int autoLogin;
        bool foldersLoaded;
        int expectedSplit;
    } cases[] = {
        {"account beyond 32 bits", R"({"account": 5000000000, "pwd_md5": "d1", "auto_login": 1})", false, nullptr,
         "5000000000", 5000000000LL, "d1", 1, true, 1},
        {"account as text", R"({"account": "m3", "pwd_md5": "d3", "auto_login": 2})", false, "0", "m3", 0, "d3", 2,
         true, 0},
        {"option 0", R"({"account": "m4", "pwd_md5": "d4", "auto_login": 0})", false, "7", "", 0, "", 0, true, 7},
        {"digest not a text", R"({"account": "m5", "pwd_md5": 5, "auto_login": 1})", false, nullptr, "", 0, "", 0, true,
         1},
        {"not JSON inside", "account=m6", false, "3", "", 0, "", 0, false, 0},
        {"tampered cipher text", R"({"account": "m7", "pwd_md5": "d7", "auto_login": 1})", true, "3", "", 0, "", 0,
         false, 0},
        {"no entry", "", false, "3", "", 0, "", 0, false, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        restartBridge();
        CD->settings()->remove(proto::kSettingCredentialsOld);
        CD->settings()->remove(proto::kSettingServerSplit);
        // The storage path is written as plain text. Whether it is loaded depends only on the
        // credentials entry being readable.
        CD->settings()->setText(proto::kSettingStoragePath, "/srv/out");
        if (!c.plain.empty()) {
            storeEntry(proto::kSettingCredentialsOld, c.plain);
            if (c.tamper) {
                std::string text = storedEntry(proto::kSettingCredentialsOld);
                // Swaps the middle character to 'A', or to 'B' if it already was 'A', so the
                // cipher text always changes.
                text[text.size() / 2] = text[text.size() / 2] == 'A' ? 'B' : 'A';
                CD->settings()->setText(proto::kSettingCredentialsOld, text);
            }
        }
        if (c.serverSplit)
            CD->settings()->setText(proto::kSettingServerSplit, c.serverSplit);
        CD->settings()->save();

        kx2::DataMgr dm;
        EXPECT_EQ(dm.accountName(), c.account);
        EXPECT_EQ(dm.accountNumber(), c.number);
        EXPECT_EQ(dm.passwordDigest(), c.digest);
        EXPECT_EQ(dm.autoLogin(), c.autoLogin);
        EXPECT_EQ(dm.storagePath(), c.foldersLoaded ? "/srv/out" : "");
        EXPECT_EQ(dm.serverSplit, c.expectedSplit);
        waitForProbe(dm);
    }
}

TEST_F(DataMgrTest, FolderCheck)
{
    kx2::DataMgr dm;
    waitForProbe(dm);

    { // A missing folder is made.
        PromptRecorder prompts;
        EXPECT_TRUE(dm.setStoragePath(folder("new")));
        EXPECT_TRUE(QFileInfo(folder("new")).isDir());
        EXPECT_TRUE(prompts.texts.isEmpty());
        // The check's write test removed its probe file after making the folder.
        EXPECT_TRUE(QDir(folder("new")).entryList(QDir::Files).isEmpty()); // the write test left nothing
    }
    { // Invalid: empty, or a parent that does not exist.
        // A null QString counts as empty, and a path whose parent is missing cannot be made. Each
        // bad path gives exactly one prompt with a single button.
        for (const QString &bad : {QString(), folder("no/such/parent")}) {
            PromptRecorder prompts;
            EXPECT_FALSE(dm.setStoragePath(bad));
            ASSERT_EQ(prompts.texts.size(), 1);
            EXPECT_EQ(prompts.titles[0], QStringLiteral("提示"));
            EXPECT_EQ(prompts.texts[0], QStringLiteral("存储路径无效, 请重新选择 '文件夹' 路径!"));
            EXPECT_EQ(prompts.lastButtons, QStringList{QStringLiteral("确定")});
        }
        // A rejected path leaves the previously accepted folder in place.
        EXPECT_EQ(dm.storagePath(), folder("new"));
    }
    { // A file the user keeps under the test's name survives.
        // 1.txt is the name the check uses for its write test. A user's file with that name must
        // keep its contents, and no other file may be left beside it.
        QDir().mkdir(folder("kept"));
        QFile user(folder("kept") + "/1.txt");
        ASSERT_TRUE(user.open(QIODevice::WriteOnly));
        user.write("notes");
        user.close();
        EXPECT_TRUE(dm.checkFolderUsable(folder("kept")));
        ASSERT_TRUE(user.open(QIODevice::ReadOnly));
        EXPECT_EQ(user.readAll(), "notes");
        EXPECT_EQ(QDir(folder("kept")).entryList(QDir::Files), QStringList{"1.txt"});
    }
    if (geteuid() != 0) { // the super-user may write anywhere
        QDir().mkdir(folder("readonly"));
        // 0500 allows reading and listing but not writing.
        chmod(folder("readonly").toUtf8().constData(), 0500);
        PromptRecorder prompts;
        EXPECT_FALSE(dm.checkFolderUsable(folder("readonly")));
        ASSERT_EQ(prompts.texts.size(), 1);
        EXPECT_EQ(prompts.texts[0],
                  QStringLiteral("当前路径没有读写权限,请以管理员权限运行软件 \n %1").arg(folder("readonly")));
        // Restores write permission so the fixture can remove the folder afterwards.
        chmod(folder("readonly").toUtf8().constData(), 0700);
    }
}

TEST_F(DataMgrTest, LowSpaceAsksTheUser)
{
    kx2::DataMgr dm;
    waitForProbe(dm);
    QDir().mkdir(folder("space"));
    const struct {
        qint64 freeMiB;
        int answer;
        bool asked;
        bool result;
    } cases[] = {
        {100, 1, false, true},
        {99, 0, true, true},
        {99, 1, true, false},
        {0, 1, true, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.freeMiB);
        kx2::DataMgr::setFreeSpaceSource([&](const QString &) { return c.freeMiB; });
        PromptRecorder prompts(c.answer);
        EXPECT_EQ(dm.checkFolderUsable(folder("space")), c.result);
        EXPECT_EQ(prompts.texts.size(), c.asked ? 1 : 0);
        if (c.asked) {
            EXPECT_EQ(prompts.texts[0],
                      QStringLiteral("保存位置%1分区空间不足100M, 可能会导致保存视频失败！ ").arg(folder("space")));
            EXPECT_EQ(prompts.lastButtons, QStringList({QStringLiteral("继续"), QStringLiteral("取消")}));
        }
    }
    // The real measurement of an existing folder is not 0.
    kx2::DataMgr::setFreeSpaceSource(nullptr);
    // With no source installed, freeDiskSpaceMiB measures the real filesystem.
    EXPECT_GT(kx2::DataMgr::freeDiskSpaceMiB(folder("space")), 0);
}

class ProbeTest : public DataMgrTest {
protected:
    // Writes a shell script with the given body and makes it executable. Reusing a name overwrites
    // the previous script, so each case runs its own body.
    QString script(const char *name, const std::string &body)
    {
        const QString path = folder(name);
        std::ofstream out(path.toStdString());
        out << "#!/bin/sh\n" << body << "\n";
        out.close();
        chmod(path.toUtf8().constData(), 0755);
        return path;
    }
};

TEST_F(ProbeTest, ProbeOutputs)
{
    const struct {
        const char *name;
        std::string body;
        QString encoder;
        QString decoder;
        QString label;
    } cases[] = {
        {"both found", "printf '%s' 'h264_nvenc|d3d11va'", "h264_nvenc", "d3d11va", "[英伟达]"},
        {"amd", "printf '%s' 'h264_amf|null'", "h264_amf", "", "[AMD]"},
        {"intel, progress on stderr", "echo 'probe encoder h264_qsv ... ' >&2; printf '%s' 'h264_qsv|qsv'", "h264_qsv",
         "qsv", "[Intel]"},
        {"none", "printf '%s' 'null|null'", "", "", "[默认]"},
        {"no separator", "printf '%s' 'h264_qsv'", "", "", "[默认]"},
        {"three pieces", "printf '%s' 'a|b|c'", "", "", "[默认]"},
        {"exit code 1", "printf '%s' 'h264_amf|cuda'; exit 1", "", "", "[默认]"},
        {"killed", "printf '%s' 'h264_amf|cuda'; kill -9 $$", "", "", "[默认]"},
    };
    kx2::DataMgr dm;
    waitForProbe(dm);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // startProbe replaces the previous result, so each case checks the outcome of its own
        // script.
        ASSERT_TRUE(dm.startProbe(script("accelprobe-fake", c.body)));
        waitForProbe(dm);
        EXPECT_EQ(dm.hardwareEncoder(), c.encoder);
        EXPECT_EQ(dm.hardwareDecoder(), c.decoder);
        EXPECT_EQ(dm.hardwareEncoderLabel(), c.label);
    }
    const std::string log = readFile(CD->logger()->filePath());
    // The log records each parsed result and a separate line for an available encoder. A
    // "null|null" result is logged with empty names.
    EXPECT_NE(log.find("hardware decoder: d3d11va, encoder: h264_nvenc."), std::string::npos);
    EXPECT_NE(log.find("hardware encoder: h264_nvenc is avaliable"), std::string::npos);
    EXPECT_NE(log.find("hardware decoder: , encoder: ."), std::string::npos); // also for null|null
}

TEST_F(ProbeTest, MissingProbeLeavesNoEncoder)
{
    kx2::DataMgr dm;
    waitForProbe(dm);
    // startProbe returns true even for a program that does not exist. The failure shows up only
    // afterwards, as no encoder and no running probe.
    ASSERT_TRUE(dm.startProbe(folder("no-such-accelprobe")));
    waitForProbe(dm);
    EXPECT_FALSE(dm.probeRunning());
    EXPECT_EQ(dm.hardwareEncoder(), "");
    EXPECT_EQ(dm.hardwareDecoder(), "");
    EXPECT_EQ(dm.hardwareEncoderLabel(), "[默认]");
    // And a probe can be started again afterwards.
    ASSERT_TRUE(dm.startProbe(script("accelprobe-ok", "printf '%s' 'h264_nvenc|cuda'")));
    waitForProbe(dm);
    EXPECT_EQ(dm.hardwareEncoder(), "h264_nvenc");
}

TEST_F(DataMgrTest, InstanceIsMadeOnce)
{
    // instance() makes the manager once and returns the same pointer on every call. Its account
    // and version objects exist from the start.
    kx2::DataMgr *a = kx2::DataMgr::instance();
    EXPECT_EQ(a, kx2::DataMgr::instance());
    EXPECT_NE(a->account(), nullptr);
    EXPECT_NE(a->version(), nullptr);
    waitForProbe(*a);
}

// --- free helpers ---

TEST(Helpers, SizeTexts)
{
    // Sizes are shown in MiB with two decimals until they reach 1073741824 bytes, which is 1 GiB.
    // One byte less is 1023.999… MiB, which rounds to "1024.00M". Negative sizes never switch to
    // G, so -2147483648 gives "-2048.00M".
    const struct {
        qint64 bytes;
        const char *text;
    } cases[] = {
        {0, "0.00M"},
        {1572864, "1.50M"},
        {1073741823, "1024.00M"},
        {1073741824, "1.00G"},
        {2147483648LL, "2.00G"},
        {-1048576, "-1.00M"},
        {-2147483648LL, "-2048.00M"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(formatSize(c.bytes), QString::fromLatin1(c.text)) << c.bytes;
}

TEST(Helpers, SystemProxyFromTheEnvironment)
{
    // Clears the three variables so the machine's own environment cannot affect the result.
    for (const char *v : {"https_proxy", "HTTPS_PROXY", "http_proxy"})
        unsetenv(v);
    EXPECT_EQ(systemProxyServer(), "");
    setenv("https_proxy", "http://proxy.example.test:3128/", 1);
    // The scheme and the trailing slash are stripped, leaving host:port.
    EXPECT_EQ(systemProxyServer(), "proxy.example.test:3128");
    unsetenv("https_proxy");
    EXPECT_EQ(homePath(), QDir::homePath());
}

} // namespace
