// Which picked files the sliced-course manager turns into items: the same rules as the
// ordinary-course manager (one function serves both), each case run through both, with the
// sliced form's own differences (no 1 GiB warning, per-student ids, ".kxs" uploads).
#include "guiapp.h"
#include "mediatestutil.h"

#include "bridge/bridge.h"
#include "data/datamgr.h"
#include "data/prompt.h"
#include "data/videodata.h"
#include "wire/protocolnames.h"
#include "bridge/settinghelpers.h"
#include "uploadVideo/addvideomgr.h"
#include "uploadVideo/jobnames.h"
#include "uploadVideo/kxs_addvideo.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <vector>

using kx2::VideoData;

namespace {

// Builds picked files of known kinds in a temporary folder and runs them through the sliced-course
// manager and, where the case allows, the ordinary-course manager. The tests then compare the
// admitted items, their order numbers, student ids and stored names with a table, along with the
// prompt texts caught by a handler that records each one. The suite makes one two-second clip that
// every test copies. Each test restarts the bridge under its own settings folder and storage
// folder, so a case sees no choice left by an earlier one.
QString q(const char *utf8)
{
    return QString::fromUtf8(utf8);
}

// Sparse files are only resized to File::size and never written, so a file past 2 GiB costs no
// data and has no readable play time.
enum class Content { Video, Picture, Broken, Sparse };

struct File {
    const char *name;
    Content content;
    qint64 size = 0; // Sparse only
};

// orderStart and parentHlsId go to setUploadData and addFiles. added, orders and studentIds list,
// in the same sequence, the names, sequence numbers and student ids of the items expected to come
// out.
struct Case {
    const char *name;
    std::vector<File> files;
    int orderStart;
    int parentHlsId;
    std::vector<const char *> added;
    std::vector<int> orders;
    std::vector<int> studentIds;               // sliced form only
    std::vector<const char *> prompts;         // sliced form
    bool ordinaryToo;                          // the ordinary manager refuses the same
    std::vector<const char *> ordinaryPrompts; // when they differ; empty = same
};

// A name of n UTF-8 bytes ending in ".mp4": three-byte characters, then "a"s.
std::string nameOfBytes(size_t n)
{
    std::string s;
    // For n = 100 the body needs 96 bytes: 32 three-byte characters fill it exactly, no "a" is
    // added, and ".mp4" brings it to 100. For n = 101, one "a" follows the 96 bytes. n must be at
    // least 4 because n - 4 is unsigned.
    while (s.size() + 3 <= n - 4)
        s += "视";
    while (s.size() < n - 4)
        s += "a";
    return s + ".mp4";
}

class KxsAdmissionTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // Heap-held and static, so the clip is made once and outlives every test until
        // TearDownTestSuite deletes it.
        clipDir = new QTemporaryDir;
        clip = clipDir->filePath(QStringLiteral("clip.mp4")).toStdString();
        // Its two seconds appear later as the item's duration of 2.
        mediatest::makeAvClip(clip, 2);
    }
    static void TearDownTestSuite()
    {
        delete clipDir;
        clipDir = nullptr;
    }

    void SetUp() override
    {
        ASSERT_TRUE(std::filesystem::exists(clip)) << "ffmpeg could not make the clip";
        kxtest::ensureGuiApplication();
        ASSERT_TRUE(dir.isValid());
        // Points the bridge's settings at this test's temporary folder before the restart below,
        // so InitBridge starts from an empty configuration.
        setenv("XDG_CONFIG_HOME", qPrintable(dir.filePath(QStringLiteral("config"))), 1);
        bg::ShutdownBridge();
        ASSERT_TRUE(bg::InitBridge(0, nullptr));
        // Each prompt is answered with 0 and its text kept, so a test compares every box raised,
        // in order, against its table.
        kx2::setPromptHandler([this](const QString &, const QString &text, const QStringList &) {
            prompts << text;
            return 0;
        });
        ASSERT_TRUE(QDir(dir.path()).mkpath(QStringLiteral("out")));
        // Items take their output paths from this folder, which
        // ItemsCarryTheSlicedUploadNamesAndTheCourse checks as outDir.
        ASSERT_TRUE(kx2::DataMgr::instance()->setStoragePath(dir.filePath(QStringLiteral("out"))));
    }

    void TearDown() override
    {
        kx2::setPromptHandler(nullptr);
        bg::ShutdownBridge();
    }

    QString make(const File &f, const QString &sub)
    {
        QDir(dir.path()).mkpath(sub);
        const QString path = dir.filePath(sub + QLatin1Char('/') + QString::fromUtf8(f.name));
        // QFile::copy fails when the destination exists, so any earlier file of the same name is
        // removed first.
        QFile::remove(path);
        switch (f.content) {
        case Content::Video:
            EXPECT_TRUE(QFile::copy(QString::fromStdString(clip), path));
            break;
        case Content::Picture: {
            QImage image(4, 4, QImage::Format_RGB32);
            image.fill(Qt::red);
            EXPECT_TRUE(image.save(path, "PNG"));
            break;
        }
        case Content::Broken:
            mediatest::writeFile(path.toStdString(), "not a media file at all");
            break;
        case Content::Sparse: {
            QFile file(path);
            EXPECT_TRUE(file.open(QIODevice::WriteOnly));
            EXPECT_TRUE(file.resize(f.size));
            break;
        }
        }
        return path;
    }

    static std::vector<std::string> names(const QList<VideoData *> &items)
    {
        std::vector<std::string> out;
        for (VideoData *i : items)
            out.push_back(i->fileName.toStdString());
        return out;
    }

    static QStringList texts(const std::vector<const char *> &list)
    {
        QStringList out;
        for (const char *t : list)
            out << q(t);
        return out;
    }

    // clipDir and clip are shared by all tests; dir and prompts are fresh per test.
    static QTemporaryDir *clipDir;
    static std::string clip;
    QTemporaryDir dir;
    QStringList prompts;
};

QTemporaryDir *KxsAdmissionTest::clipDir = nullptr;
std::string KxsAdmissionTest::clip;

TEST_F(KxsAdmissionTest, BothManagersAdmitByTheSameRules)
{
    // Kept as locals because the cases below hold c_str pointers into them; these strings must
    // outlive the table.
    const std::string hundred = nameOfBytes(100);
    const std::string hundredOne = nameOfBytes(101);
    const std::vector<Case> cases = {
        {"name of 100 and 101 bytes",
         {{hundred.c_str(), Content::Video}, {hundredOne.c_str(), Content::Video}},
         0,
         0,
         {hundred.c_str()},
         {1},
         {0},
         {"文件名过长,请修改文件名"},
         true,
         {}},
        {"quotes",
         {{"x'y.mp4", Content::Video}, {"x\"y.mp4", Content::Video}, {"ok.mp4", Content::Video}},
         0,
         0,
         {"ok.mp4"},
         {1},
         {0},
         {"视频文件中不允许出现'\"的特殊字符"},
         true,
         {}},
        // Exactly 2 GiB passes the size rule and is then left out as an unreadable video; one
        // byte more is refused. The files after them are still added.
        {"2 GiB and one byte more",
         {{"big.mp4", Content::Sparse, 2147483649LL},
          {"p.png", Content::Picture},
          {"edge.mp4", Content::Sparse, 2147483648LL},
          {"late.png", Content::Picture}},
         0,
         0,
         {"p.png", "late.png"},
         {1, 2},
         {0, 0},
         {"edge.mp4文件获取时长失败", "加密视频大小不可以超过2G"},
         true,
         {"视频大小超过1G,有可能导致该视频播放不稳定", "edge.mp4文件获取时长失败", "加密视频大小不可以超过2G"}},
        {"one byte over 2 GiB alone",
         {{"big.mp4", Content::Sparse, 2147483649LL}},
         0,
         0,
         {},
         {},
         {},
         {"加密视频大小不可以超过2G"},
         true,
         {}},
        {"unreadable play time: that video alone is left out, by name",
         {{"still.png", Content::Picture}, {"broken.mp4", Content::Broken}, {"after.mp4", Content::Video}},
         0,
         0,
         {"still.png", "after.mp4"},
         {1, 2},
         {0, 0},
         {"broken.mp4文件获取时长失败"},
         true,
         {}},
        // Suffixes the cutter does not take, typed into the picker past its filter: named in
        // one box, the others added (the ordinary manager takes them all).
        {"suffixes the cutter does not take",
         {{"a.mov", Content::Video},
          {"ok.mp4", Content::Video},
          {"b.mkv", Content::Video},
          {"c.m4a", Content::Video},
          {"UP.MP4", Content::Video}},
         0,
         0,
         {"ok.mp4", "UP.MP4"},
         {1, 2},
         {0, 0},
         {"以下文件的格式不能切片上传（仅支持mp4、mp3、png、jpg、jpeg、bmp），未添加：\na.mov\nb.mkv\nc.m4a"},
         false,
         {}},
        {"order start 998 wraps",
         {{"a.mp4", Content::Video}, {"b.mp4", Content::Video}, {"c.mp4", Content::Video}},
         998,
         0,
         {"a.mp4", "b.mp4", "c.mp4"},
         {999, 1, 2},
         {0, 0, 0},
         {},
         true,
         {}},
        {"per-student ids",
         {{"1234_x.mp4", Content::Video}, {"abc.mp4", Content::Video}},
         0,
         77,
         {"1234_x.mp4", "abc.mp4"},
         {1, 2},
         {1234, 0},
         {},
         false,
         {}},
    };
    // Numbers the subfolders, so each case's files lie apart and same-named files from different
    // cases don't meet.
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString sub = QStringLiteral("case%1").arg(++n);
        QStringList paths;
        for (const File &f : c.files)
            paths << make(f, sub);

        KXS_AddVideoMgr sliced;
        // orderStart seeds the numbering: 998 yields 999 for the first item, then wraps to 1 and
        // 2, as the wrap case expects.
        sliced.setUploadData(QStringLiteral("sliced-uuid"), 55, c.orderStart);
        prompts.clear();
        // parentHlsId is passed here and must come back as every item's hlsId.
        sliced.addFiles(paths, c.parentHlsId);
        EXPECT_EQ(names(sliced.files), std::vector<std::string>(c.added.begin(), c.added.end()));
        // Straight after one addFiles on an empty manager, the new items are all of its items.
        EXPECT_EQ(sliced.newFiles, sliced.files);
        EXPECT_EQ(prompts, texts(c.prompts));
        std::vector<int> orders, students;
        for (VideoData *i : sliced.files) {
            orders.push_back(i->sequence);
            students.push_back(i->studentId);
            EXPECT_EQ(i->hlsId, c.parentHlsId);
        }
        EXPECT_EQ(orders, c.orders);
        EXPECT_EQ(students, c.studentIds);
        sliced.clearFiles();

        // Skipped for the suffix case, where the ordinary manager takes every file, and for
        // per-student ids, which only the sliced form assigns.
        if (!c.ordinaryToo)
            continue;
        AddVideoMgr ordinary;
        ordinary.setUploadData(QStringLiteral("node"), 1, c.orderStart);
        prompts.clear();
        ordinary.addFiles(paths);
        EXPECT_EQ(names(ordinary.fileList()), std::vector<std::string>(c.added.begin(), c.added.end()));
        // An empty ordinaryPrompts means the same boxes as the sliced form. The 2 GiB case lists
        // the ordinary form's extra 1 GiB warning before the others.
        EXPECT_EQ(prompts, texts(c.ordinaryPrompts.empty() ? c.prompts : c.ordinaryPrompts));
        ordinary.clearFiles();
    }
}

TEST_F(KxsAdmissionTest, ItemsCarryTheSlicedUploadNamesAndTheCourse)
{
    KXS_AddVideoMgr mgr;
    mgr.setUploadData(QStringLiteral("sliced-uuid"), 55, 0);
    mgr.setParentNode(500);
    mgr.addFiles(
        {make({"v.mp4", Content::Video}, QStringLiteral("f")), make({"p.PNG", Content::Picture}, QStringLiteral("f"))});
    ASSERT_EQ(mgr.files.size(), 2);
    // outDir is the absolute storage folder with a trailing slash, so encryptedPath is simply
    // outDir plus storedName.
    const QString out = QDir(dir.filePath(QStringLiteral("out"))).absolutePath() + QLatin1Char('/');
    EXPECT_EQ(mgr.outDir, out);
    for (VideoData *i : mgr.files) {
        SCOPED_TRACE(i->fileName.toStdString());
        EXPECT_EQ(i->uuid.size(), 36);
        EXPECT_EQ(i->parentCid, 55);
        EXPECT_EQ(i->courseId, QStringLiteral("sliced-uuid"));
        EXPECT_EQ(i->encryptedPath, out + i->storedName);
        // Video and picture alike are stored under "0-" followed by the item's 36-character uuid.
        EXPECT_TRUE(i->storedName.startsWith(QStringLiteral("0-") + i->uuid));
    }
    EXPECT_EQ(mgr.files[0]->kind, 0);
    EXPECT_EQ(mgr.files[0]->duration, 2);
    // The video is stored under the sliced extension, while the picture keeps its own upper-case
    // suffix and gets a 32-character MD5.
    EXPECT_TRUE(mgr.files[0]->storedName.endsWith(QStringLiteral(".kxs")));
    EXPECT_EQ(mgr.files[1]->kind, 5);
    EXPECT_TRUE(mgr.files[1]->storedName.endsWith(QStringLiteral(".PNG")));
    EXPECT_EQ(mgr.files[1]->fileMd5.size(), 32);

    // A new target empties the list and resets orderCounter to 0, even though 1200 is passed as
    // the order start.
    mgr.setUploadData(QStringLiteral("other"), 56, 1200);
    EXPECT_TRUE(mgr.files.isEmpty()) << "a new target empties the list";
    EXPECT_EQ(mgr.orderCounter, 0);
    mgr.clearFiles();
}

// The sliced uploads' extension follows its configuration entry; unset, empty or set to the
// default it is ".kxs". Pictures keep their own suffix whatever it says.
TEST_F(KxsAdmissionTest, TheSlicedExtensionFollowsItsSetting)
{
    struct Case {
        const char *setting; // nullptr: unset
        const char *video;
    };
    // The unset case must run first: a value written by a later case stays in the configuration
    // for the rest of the loop.
    const Case cases[] = {{nullptr, ".kxs"}, {"", ".kxs"}, {".kxs", ".kxs"}, {".kxh", ".kxh"}};
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.setting ? c.setting : "unset");
        if (c.setting)
            CD->config()->setValue(kx::job::kCfgSlicedExtension, bg::Value(std::string(c.setting)));
        KXS_AddVideoMgr mgr;
        mgr.setUploadData(QStringLiteral("sliced-uuid"), 55, 0);
        const QString sub = QStringLiteral("ext") + QString::number(++n);
        mgr.addFiles({make({"v.mp4", Content::Video}, sub), make({"p.png", Content::Picture}, sub)});
        ASSERT_EQ(mgr.files.size(), 2);
        EXPECT_EQ(mgr.files[0]->storedName.toStdString(), "0-" + mgr.files[0]->uuid.toStdString() + c.video);
        EXPECT_TRUE(mgr.files[1]->storedName.endsWith(QStringLiteral(".png")));
        mgr.clearFiles();
    }
    // Puts the default extension back once the loop is done.
    CD->config()->setValue(kx::job::kCfgSlicedExtension, bg::Value(std::string(kx::job::kDefaultSlicedExtension)));
}

} // namespace

namespace {

// Until the user chooses a folder, both managers write into a folder of the program's own
// under the user's data folder, which is then kept as the choice; never loose into the home
// folder.
TEST_F(KxsAdmissionTest, WithoutAChosenFolderFilesGoToTheProgramsOwnDataFolder)
{
    const QString data = dir.filePath(QStringLiteral("data"));
    // Points the user's data folder into the temporary folder, so the program's default output
    // folder lands there; the assertion below confirms it.
    setenv("XDG_DATA_HOME", qPrintable(data), 1);
    const QString expected = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) + "/output";
    ASSERT_TRUE(expected.startsWith(data + QLatin1Char('/'))) << expected.toStdString();
    // A fresh settings folder each time: no folder chosen.
    const auto forgetFolder = [this](const char *config) {
        // The bridge writes its settings back when it shuts down: the old folder first.
        bg::ShutdownBridge();
        // Each call gets its own settings folder name, so no folder chosen earlier in this test is
        // found.
        setenv("XDG_CONFIG_HOME", qPrintable(dir.filePath(QString::fromUtf8(config))), 1);
        ASSERT_TRUE(bg::InitBridge(0, nullptr));
        // The data manager reads its stored choices only beside saved credentials; saving
        // those writes its current folder too, which is then taken back.
        kx2::DataMgr::instance()->setCredentials(QStringLiteral("1001"), QString(32, QLatin1Char('0')), 1);
        // Clears the folder that the credential save just wrote. Reloading then leaves no chosen
        // folder, which the assertion checks.
        ASSERT_TRUE(setSettingText(kx::proto::kSettingStoragePath, QString()));
        kx2::DataMgr::instance()->loadSettings();
        ASSERT_TRUE(kx2::DataMgr::instance()->storagePath().isEmpty());
    };

    forgetFolder("config-ordinary");
    AddVideoMgr ordinary;
    ordinary.setUploadData(QStringLiteral("node"), 1, 0);
    ordinary.addFiles({make({"v.mp4", Content::Video}, QStringLiteral("default"))});
    ASSERT_EQ(ordinary.fileList().size(), 1);
    VideoData *item = ordinary.fileList()[0];
    // Both the encrypted and the transcoded copy go to the default folder. That folder is then
    // stored as the chosen one and created on disk.
    EXPECT_EQ(QFileInfo(item->encryptedPath).absolutePath(), expected);
    EXPECT_EQ(QFileInfo(item->transcodePath).absolutePath(), expected);
    EXPECT_EQ(kx2::DataMgr::instance()->storagePath(), expected);
    EXPECT_TRUE(QFileInfo(expected).isDir());
    ordinary.clearFiles();

    // Forgets the folder again so the sliced manager does not inherit the choice the ordinary
    // manager just stored.
    forgetFolder("config-sliced");
    KXS_AddVideoMgr sliced;
    sliced.setUploadData(QStringLiteral("sliced-uuid"), 55, 0);
    sliced.addFiles({make({"v.mp4", Content::Video}, QStringLiteral("default"))});
    ASSERT_EQ(sliced.files.size(), 1);
    // The sliced manager's outDir is the same default folder with a trailing slash.
    EXPECT_EQ(sliced.outDir, expected + QLatin1Char('/'));
    EXPECT_EQ(QFileInfo(sliced.files[0]->encryptedPath).absolutePath(), expected);
    EXPECT_EQ(kx2::DataMgr::instance()->storagePath(), expected);
    sliced.clearFiles();
    unsetenv("XDG_DATA_HOME");
}

} // namespace
