// The demo services that scripts/run.sh starts: they come up, name their address and CA, and
// the client signs in with the printed account and reads the catalogue; a file registered or
// uploaded through them shows in its course's list, as with the real service; a sliced
// course's cover goes up to their object storage over TLS; and a course's saved cover, of
// either course kind, is downloaded from the address the course hands out.
#include "bridge/bridge.h"
#include "data/accountinfo.h"
#include "data/clientinit.h"
#include "data/datamgr.h"
#include "kxnet/kxmd5.h"
#include "kxnet/kxnet.h"
#include "data/coursetree.h"
#include "data/videodata.h"
#include "net/interface/addfiledata.h"
#include "wire/cataloguenames.h"
#include "net/interface/checklogin.h"
#include "net/interface/querycourse.h"
#include "net/interface/querycoursedetaildata.h"
#include "net/kxs_api/kxs_querycoursedetaildata.h"
#include "uploadVideo/ordinarycoverupload.h"
#include "net/interface/querycoursefilesdata.h"
#include "net/kxs_api/kxs_querycoursefiles.h"
#include "net/kxs_api/kxs_querysplitargs.h"
#include "net/kxs_api/kxs_updatefile.h"
#include "net/kxs_api/startuploadsessionnet.h"
#include "uploadVideo/kxs_addvideo.h"
#include "net/netbase.h"
#include "wire/protocolnames.h"
#include "ui_test_support.h"

#include <QColor>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QTreeWidgetItem>
#include <QProcess>
#include <QRegularExpression>

#include <cstdlib>
#include <memory>

namespace {

QString readText(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()).trimmed() : QString();
}

// Starts the demo services with `args` and waits for their "ready" line; `printed` gets what
// they printed up to it.
void startDemoServices(QProcess &demo, const QStringList &args, QString *printed)
{
    demo.setProcessChannelMode(QProcess::SeparateChannels);
    demo.start(QStringLiteral(KX_DEMO_SERVICES), args);
    ASSERT_TRUE(demo.waitForStarted(60000)) << demo.errorString().toStdString();
    while (!printed->contains(QStringLiteral("ready\n"))) {
        ASSERT_TRUE(demo.waitForReadyRead(120000))
            << "no ready line: " << printed->toStdString() << demo.readAllStandardError().toStdString();
        *printed += QString::fromUtf8(demo.readAllStandardOutput());
    }
}

using DemoServicesTest = kxtest::GuiTest;

// The demo services started as scripts/run.sh starts them, with the client signed in to them
// with the account they print, the way the program is configured by the script.
class SignedInDemo : public kxtest::GuiTest {
protected:
    void SetUp() override
    {
        kxtest::GuiTest::SetUp();
        const QString out = QString::fromStdString(root_) + QStringLiteral("/demo");
        outDir = out;
        QString printed;
        startDemoServices(demo, {QStringLiteral("--out"), out}, &printed);
        if (HasFatalFailure())
            return;
        const QRegularExpressionMatch m =
            QRegularExpression(QStringLiteral("demo account: (\\S+)  password: (\\S+)")).match(printed);
        ASSERT_TRUE(m.hasMatch()) << printed.toStdString();
        storage = QRegularExpression(QStringLiteral("object storage: (\\S+)")).match(printed).captured(1);
        const QString baseUrl = readText(out + QStringLiteral("/base_url"));
        const QString caFile = readText(out + QStringLiteral("/ca_file"));

        CD->appInfo()->setName("KXEncrypt2");
        // The program wires its upload libraries at start-up; so does this client.
        kx2::initClientLibrary();
        CD->settings()->setText(kx::proto::kSettingVersionBaseUrl, baseUrl.toStdString());
        KX_Client::KXNet::setDefaultCaFile(caFile.toStdString());
        // Object storage reads its CA from the environment, as the program started by
        // scripts/run.sh does.
        setenv("KX_CA_FILE", caFile.toUtf8().constData(), 1);
        NetBase::resetServerConfig();
        kx2::DataMgr::instance();
        CheckLogin login;
        std::string reply;
        ASSERT_TRUE(
            login.request(m.captured(1).toStdString(), kx_crypt::MD5::md5Data(m.captured(2).toStdString()), &reply))
            << login.errorText;
    }

    void TearDown() override
    {
        unsetenv("KX_CA_FILE");
        KX_Client::KXNet::setDefaultCaFile(std::string());
        NetBase::resetServerConfig();
        if (demo.state() != QProcess::NotRunning) {
            demo.terminate();
            demo.waitForFinished(60000);
        }
        kxtest::GuiTest::TearDown();
    }

    // What reached the services, as they tell it when they stop.
    Json::Value stopAndReadArrivals()
    {
        demo.terminate();
        EXPECT_TRUE(demo.waitForFinished(60000));
        Json::Value root;
        Json::Reader reader;
        EXPECT_TRUE(reader.parse(readText(outDir + QStringLiteral("/arrivals.json")).toStdString(), root));
        return root;
    }

    QProcess demo;
    QString outDir;
    QString storage; // the object storage's address as printed
};

// The file names of a list reply's records (ordinary records name a file under one member,
// sliced ones under another).
QStringList namesIn(const std::string &listReply)
{
    QStringList names;
    Json::Value root;
    Json::Reader reader;
    if (!reader.parse(listReply, root))
        return names;
    namespace cat = kx::proto::catalogue;
    for (const Json::Value &f : root[cat::kFileList])
        names << QString::fromStdString(f.isMember(cat::kFileName) ? f[cat::kFileName].asString()
                                                                   : f[cat::kNodeName].asString());
    return names;
}

TEST_F(DemoServicesTest, StartAndSignInWithThePrintedAccount)
{
    const QString out = QString::fromStdString(root_) + QStringLiteral("/demo");
    const QString configHome = QString::fromStdString(root_) + QStringLiteral("/home");
    QProcess demo;
    QString printed;
    startDemoServices(demo, {QStringLiteral("--out"), out, QStringLiteral("--config-home"), configHome}, &printed);
    if (HasFatalFailure())
        return;
    const QRegularExpressionMatch m =
        QRegularExpression(QStringLiteral("demo account: (\\S+)  password: (\\S+)")).match(printed);
    ASSERT_TRUE(m.hasMatch()) << printed.toStdString();
    const QString baseUrl = readText(out + QStringLiteral("/base_url"));
    const QString caFile = readText(out + QStringLiteral("/ca_file"));
    ASSERT_TRUE(baseUrl.startsWith(QStringLiteral("https://127.0.0.1:"))) << baseUrl.toStdString();
    ASSERT_TRUE(QFile::exists(caFile));
    // The program's own settings point at the service.
    EXPECT_TRUE(readText(configHome + QStringLiteral("/KXEncrypt2/settings.conf"))
                    .contains(QStringLiteral("VersionServiceUrl=") + baseUrl));

    CD->appInfo()->setName("KXEncrypt2");
    CD->settings()->setText(kx::proto::kSettingVersionBaseUrl, baseUrl.toStdString());
    KX_Client::KXNet::setDefaultCaFile(caFile.toStdString());
    NetBase::resetServerConfig();
    kx2::DataMgr::instance();
    CheckLogin login;
    std::string reply;
    EXPECT_TRUE(login.request(m.captured(1).toStdString(), kx_crypt::MD5::md5Data(m.captured(2).toStdString()), &reply))
        << login.errorText;
    EXPECT_TRUE(kx2::DataMgr::instance()->account()->isLoggedIn());
    QueryCourse courses;
    std::string list;
    EXPECT_TRUE(courses.request(kx2::DataMgr::instance()->account()->accountId(), &list)) << courses.errorText;
    EXPECT_NE(list.find("示例课程"), std::string::npos);

    KX_Client::KXNet::setDefaultCaFile(std::string());
    NetBase::resetServerConfig();
    demo.terminate();
    ASSERT_TRUE(demo.waitForFinished(60000));
    EXPECT_EQ(demo.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(demo.exitCode(), 0);
}

// Puts a sliced file named `name` under the node `parent` of the demo's sliced course, as a
// finished upload does (split parameters, then the upload session); a step refused fails the
// running test.
void uploadSliced(int course, int parent, const std::string &name)
{
    KXS_QuerySplitArgs split;
    std::string argsReply, reply;
    ASSERT_TRUE(split.request(course, "kxs", parent, 0, false, &argsReply)) << split.errorText;
    KXS_QuerySplitArgs::Args args;
    ASSERT_TRUE(KXS_QuerySplitArgs::parseArgs(argsReply, 0, &args));
    UploadSessionValues values;
    values.uploadKey = args.uploadKey;
    values.hlsUuid = args.hlsUuid;
    values.courseId = course;
    values.parentId = parent;
    values.order = 1;
    values.fileName = name;
    values.suffix = "mp4";
    values.fileSize = 8192;
    values.context = HlsContextValues{12, 25, 3};
    StartUploadSessionNet session(&values);
    ASSERT_TRUE(session.request(&reply)) << session.errorText;
}

TEST_F(SignedInDemo, RegisteredAndUploadedFilesAppearInTheirCourseLists)
{
    // An ordinary course: the registration after an upload.
    kx2::VideoData item;
    item.uuid = QStringLiteral("5c0e2f4a-7b1d-4e3a-9c8b-2d4f6a8b0c1e");
    item.fileName = QStringLiteral("新上传.mp4");
    item.courseId = QStringLiteral("demo-chapter");
    item.remoteUrl = QStringLiteral("https://flow.demo/1001-5c0e2f4a.kx8");
    item.fileMd5 = QStringLiteral("0123456789abcdef0123456789abcdef");
    item.storedName = QStringLiteral("1001-5c0e2f4a.kx8");
    item.uploadSize = 4096;
    item.sequence = 2;
    item.registerFlag = true;
    AddFileData add;
    std::string reply;
    ASSERT_TRUE(add.request(&item, false, &reply)) << add.errorText;
    QueryCourseFilesData files;
    std::string list;
    ASSERT_TRUE(files.request(QStringLiteral("demo-chapter"), &list)) << files.errorText;
    EXPECT_TRUE(namesIn(list).contains(QStringLiteral("新上传.mp4"))) << list;

    // A sliced course: the split parameters, then the upload session once the file is up.
    constexpr int kSlicedCourse = 5;
    constexpr int kSlicedChapter = 6;
    uploadSliced(kSlicedCourse, kSlicedChapter, "切片上传.mp4");
    if (HasFatalFailure())
        return;
    KXS_QueryCourseFiles sliced;
    ASSERT_TRUE(sliced.request(kSlicedCourse, &list)) << sliced.errorText;
    EXPECT_TRUE(namesIn(list).contains(QStringLiteral("切片上传.mp4"))) << list;
}

// The sliced files a node's page lists: the program asks with the node's own id.
QStringList slicedFilesOf(int node)
{
    KXS_QueryCourseFiles files;
    std::string list;
    EXPECT_TRUE(files.request(node, &list)) << files.errorText;
    return namesIn(list);
}

// A sliced chapter's page lists what was uploaded or copied into it (also after the copy), and
// nothing of the course's other files; the course's page lists them all.
TEST_F(SignedInDemo, ASlicedChapterListsWhatWasUploadedAndCopiedIntoIt)
{
    constexpr int kSlicedCourse = 5;
    constexpr int kSlicedChapter = 6;
    uploadSliced(kSlicedCourse, kSlicedCourse, "课程下.mp4");
    uploadSliced(kSlicedCourse, kSlicedChapter, "章节下.mp4");
    if (HasFatalFailure())
        return;
    EXPECT_EQ(slicedFilesOf(kSlicedChapter), QStringList({QStringLiteral("章节下.mp4")}));

    KXS_QueryCourseFiles files;
    std::string list;
    ASSERT_TRUE(files.request(kSlicedCourse, &list)) << files.errorText;
    int courseFile = 0;
    Json::Value root;
    ASSERT_TRUE(Json::Reader().parse(list, root)) << list;
    namespace cat = kx::proto::catalogue;
    for (const Json::Value &f : root[cat::kFileList])
        if (f[cat::kFileName].asString() == "课程下.mp4")
            courseFile = f[cat::kFileId].asInt();
    ASSERT_NE(courseFile, 0) << list;

    KXS_UpdateFile copy;
    std::string reply;
    ASSERT_TRUE(copy.copy(courseFile, &reply, kSlicedChapter)) << copy.errorText;
    QStringList chapter = slicedFilesOf(kSlicedChapter);
    chapter.sort();
    EXPECT_EQ(chapter, QStringList({QStringLiteral("章节下.mp4"), QStringLiteral("课程下.mp4")}));
    QStringList course = slicedFilesOf(kSlicedCourse);
    course.sort();
    EXPECT_EQ(course,
              QStringList({QStringLiteral("章节下.mp4"), QStringLiteral("课程下.mp4"), QStringLiteral("课程下.mp4")}));
}

// The demo's sliced course and a cover for it from the picture file, as the course dialog
// hands them to the cover upload.
void slicedCourseCover(const QString &picture, kx2::CourseData *course, kx2::VideoData *cover)
{
    course->kind = 8;
    course->id = 5;
    course->setCourseId(5);
    course->uuid = QStringLiteral("demo-sliced");
    course->courseType = 3;
    cover->kind = 3;
    cover->inputPath = picture;
    cover->uploadSize = QFileInfo(picture).size();
}

TEST_F(SignedInDemo, SlicedCourseCoverGoesUpToObjectStorageOverTls)
{
    EXPECT_TRUE(storage.startsWith(QStringLiteral("https://127.0.0.1:"))) << storage.toStdString();
    const QString picture = QString::fromStdString(root_) + QStringLiteral("/封面.png");
    QImage image(64, 36, QImage::Format_RGB32);
    image.fill(QColor(40, 120, 200));
    ASSERT_TRUE(image.save(picture));

    kx2::CourseData course;
    kx2::VideoData cover;
    slicedCourseCover(picture, &course, &cover);
    QString failure = QStringLiteral("left over");
    EXPECT_TRUE(KXS_AddVideoMgr::uploadCoverImage(&course, &cover, &failure)) << failure.toStdString();
    EXPECT_TRUE(failure.isEmpty()) << failure.toStdString();
}

// A plain picture of one colour, as a user's cover file; its bytes in *bytes.
QString coverPicture(const std::string &root, const QString &name, const QColor &colour, QByteArray *bytes)
{
    const QString path = QString::fromStdString(root) + QLatin1Char('/') + name;
    QImage image(64, 36, QImage::Format_RGB32);
    image.fill(colour);
    if (!image.save(path))
        return QString();
    QFile f(path);
    if (f.open(QIODevice::ReadOnly))
        *bytes = f.readAll();
    return path;
}

// The cover address a course detail reply hands out (either course kind's reply).
std::string coverAddress(const std::string &detailReply, bool sliced)
{
    namespace cat = kx::proto::catalogue;
    Json::Value root;
    Json::Reader reader;
    if (!reader.parse(detailReply, root))
        return std::string();
    return sliced ? root[cat::kKxsDetailCover][cat::kKxsDetailCoverImage].asString()
                  : root[cat::kDetailCover][cat::kDetailCoverImage].asString();
}

// What the address serves, as the course page and the course dialog download it.
QByteArray downloaded(const std::string &address, const std::string &root)
{
    const std::string local = root + "/downloaded.png";
    QFile::remove(QString::fromStdString(local));
    const KX_Client::KXResponse reply = KX_Client::KXNet::downLoad(address, local, true, 0, nullptr, nullptr);
    if (reply.code != 200)
        return QByteArray();
    QFile f(QString::fromStdString(local));
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// A saved cover shows: after the save of an ordinary course's cover (sent to the flow server,
// registered with the course) and of a sliced course's (object storage, registered through
// the cover session), the course's detail names an address that serves that picture; a
// second cover replaces the first there.
TEST_F(SignedInDemo, SavedCoversAreServedAtTheAddressTheirCourseHandsOut)
{
    OrdinaryCoverUpload::Messages messages;
    QStringList errors;
    messages.error = [&](const QString &text) { errors << text; };
    messages.notice = [&](const QString &text) { errors << text; };
    for (const QColor &colour : {QColor(200, 30, 140), QColor(30, 160, 60)}) {
        SCOPED_TRACE(colour.name().toStdString());
        QByteArray ordinaryBytes, slicedBytes;
        const QString ordinaryPicture = coverPicture(root_, QStringLiteral("普通封面.png"), colour, &ordinaryBytes);
        const QString slicedPicture = coverPicture(root_, QStringLiteral("切片封面.png"), colour, &slicedBytes);
        ASSERT_FALSE(ordinaryBytes.isEmpty());

        // An ordinary course: the old record first, as the course dialog knows it.
        QueryCourseDetailData detail;
        std::string reply;
        ASSERT_TRUE(detail.request(QStringLiteral("demo-course"), &reply)) << detail.errorText;
        Json::Value before;
        Json::Reader().parse(reply, before);
        const int oldCover = before[kx::proto::catalogue::kDetailCover][kx::proto::catalogue::kNodeId].asInt();
        std::unique_ptr<kx2::VideoData> item =
            OrdinaryCoverUpload::makeItem(ordinaryPicture, QStringLiteral("demo-course"));
        ASSERT_TRUE(OrdinaryCoverUpload(messages).upload(item.get(), oldCover)) << errors.join('\n').toStdString();
        ASSERT_TRUE(detail.request(QStringLiteral("demo-course"), &reply)) << detail.errorText;
        const std::string ordinaryAddress = coverAddress(reply, false);
        EXPECT_EQ(ordinaryAddress, item->remoteUrl.toStdString()) << reply;
        EXPECT_EQ(downloaded(ordinaryAddress, root_), ordinaryBytes) << ordinaryAddress;

        // A sliced course.
        kx2::CourseData course;
        kx2::VideoData cover;
        slicedCourseCover(slicedPicture, &course, &cover);
        QString failure;
        ASSERT_TRUE(KXS_AddVideoMgr::uploadCoverImage(&course, &cover, &failure)) << failure.toStdString();
        KXS_QueryCourseDetailData slicedDetail;
        ASSERT_TRUE(slicedDetail.request(5, &reply)) << slicedDetail.errorText;
        const std::string slicedAddress = coverAddress(reply, true);
        EXPECT_FALSE(slicedAddress.empty()) << reply;
        EXPECT_EQ(downloaded(slicedAddress, root_), slicedBytes) << slicedAddress;
    }
    EXPECT_TRUE(errors.isEmpty()) << errors.join('\n').toStdString();
}

// The demo account offers a proxy that works. Chosen, it carries the service requests of the
// run (through tunnels), and it passes plain requests on to an upload server (in absolute form,
// as a client that is not told to tunnel sends them); the services' arrivals count both.
TEST_F(SignedInDemo, TheOfferedProxyCarriesRequestsAndCountsThem)
{
    kx2::DataMgr *data = kx2::DataMgr::instance();
    const QStringList offered = data->account()->uploadProxies();
    ASSERT_EQ(offered.size(), 1) << offered.join(QLatin1Char(',')).toStdString();
    const QStringList parts = offered.first().split(QLatin1Char('-'));
    ASSERT_EQ(parts.size(), 2) << offered.first().toStdString();
    EXPECT_EQ(parts.at(0), QStringLiteral("演示代理"));
    const std::string address = parts.at(1).toStdString();

    data->setProxyAddress(address);
    QueryCourse courses;
    std::string list;
    EXPECT_TRUE(courses.request(data->account()->accountId(), &list)) << courses.errorText;
    data->setProxyAddress(std::string());

    QString flowBase = data->account()->flowServerText(5);
    ASSERT_TRUE(flowBase.startsWith(QStringLiteral("http://127.0.0.1:"))) << flowBase.toStdString();
    if (flowBase.endsWith(QLatin1Char('/')))
        flowBase.chop(1);
    KX_Client::KXNet plain(flowBase.toStdString());
    plain.SetProxy(address);
    const KX_Client::KXResponse answer = plain.post("/through-the-proxy", "{}");
    EXPECT_GE(answer.code, 200) << "no answer came back through the proxy";

    const Json::Value proxy = stopAndReadArrivals()["proxy"];
    EXPECT_GE(proxy["service"]["tunnels"].asInt(), 1);
    EXPECT_GT(proxy["service"]["bytes"].asInt64(), 0);
    ASSERT_EQ(proxy["flow"]["forwarded"].size(), 1u) << proxy.toStyledString();
    EXPECT_EQ(proxy["flow"]["forwarded"][0].asString(), "POST " + flowBase.toStdString() + "/through-the-proxy");
    EXPECT_EQ(proxy["flow"]["tunnels"].asInt(), 0);
    EXPECT_EQ(proxy["refused"].asInt(), 0);
}

} // namespace
