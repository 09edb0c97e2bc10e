#include "job_fixture.h"

#include "mediatestutil.h"

#include "AwsLib/awsnames.h"
#include "data/clientinit.h"
#include "net/interface/checklogin.h"
#include "key_service.h"
#include "wire/protocolnames.h"
#include "test_pki.h"
#include "UpLoad/uploadenv.h"
#include "data/videodata.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEvent>
#include <QEventLoop>
#include <QVariant>

#include <cstdlib>
#include <filesystem>

namespace proto = kx::proto;

namespace jobtest {

const char *wayName(Way way)
{
    switch (way) {
    case Way::Flow:
        return "flow";
    case Way::Blocks:
        return "blocks";
    case Way::S3:
        return "s3";
    }
    return "?";
}

const char *modeName(Mode mode)
{
    return mode == Mode::KX6 ? "KX6" : "KX8";
}

namespace {

struct Shared {
    mediatest::TempDir media;
    std::string video, audio, picture, big, truncated, damaged;
    bool bigMade = false;
    bool truncatedMade = false;
    bool damagedMade = false;
    std::unique_ptr<kxtest::S3rver> s3;
    std::unique_ptr<kxtest::S3Proxy> proxy;
    std::string s3Error;
};

Shared *shared = nullptr;

// The ffmpeg that makes the clips and the reference transcodes: the system's, whatever the job
// itself is told to search.
std::string ffmpegProgram()
{
    return "ffmpeg";
}

bool makeMedia(const std::string &args, const std::string &out)
{
    const std::string cmd = ffmpegProgram() + " -hide_banner -loglevel error -nostdin -y " + args + " '" + out + "'";
    return std::system(cmd.c_str()) == 0;
}

void pushChange(std::vector<std::string> &list, const std::string &value)
{
    if (list.empty() || list.back() != value)
        list.push_back(value);
}

// Lets each queued call into an item run, then records what its row shows. The call is
// delivered here exactly once (the filter consumes the event after delivering it itself), so
// the row's states are seen one by one even when several calls wait in the queue.
class RowRecorder : public QObject {
public:
    RowRecorder(QObject *item, Row *row) : item_(item), row_(row) {}

    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched != item_ || event->type() != QEvent::MetaCall)
            return false;
        watched->removeEventFilter(this);
        const bool handled = watched->event(event);
        watched->installEventFilter(this);
        row_->snapshot();
        return handled;
    }

private:
    QObject *item_;
    Row *row_;
};

} // namespace

void Row::snapshot()
{
    auto text = [](const QLabel &l) { return l.text().toStdString(); };
    auto colour = [](const QLabel &l) { return l.property("type").toString().toStdString(); };
    if (!encrypt.text().isEmpty()) {
        pushChange(encryptTexts, text(encrypt));
        pushChange(encryptColours, colour(encrypt));
    }
    if (!upload.text().isEmpty()) {
        pushChange(uploadTexts, text(upload));
        pushChange(uploadColours, colour(upload));
    }
    if (!transcode.text().isEmpty()) {
        pushChange(transcodeTexts, text(transcode));
        pushChange(transcodeColours, colour(transcode));
    }
    pushChange(tooltips, tip.toolTip().toStdString());
}

void JobTest::SetUpTestSuite()
{
    shared = new Shared;
    const std::string dir = shared->media.path();
    shared->video = dir + "/clip.mp4";
    shared->audio = dir + "/tone.mp3";
    shared->picture = dir + "/still.png";
    shared->big = dir + "/noise.mp4";
    // Picture and tone, 3 s, with a key frame each second.
    makeMedia("-f lavfi -i testsrc=size=160x120:rate=25:duration=3"
              " -f lavfi -i sine=frequency=440:sample_rate=22050:duration=3"
              " -c:v libx264 -preset ultrafast -g 25 -pix_fmt yuv420p -c:a aac -b:a 32k -shortest",
              shared->video);
    makeMedia("-f lavfi -i sine=frequency=660:sample_rate=22050:duration=3 -c:a libmp3lame -b:a 32k", shared->audio);
    makeMedia("-f lavfi -i testsrc=size=160x120:rate=1:duration=1 -frames:v 1", shared->picture);

    std::string error;
    shared->s3 = std::make_unique<kxtest::S3rver>();
    if (!shared->s3->start({kBucket}, &error)) {
        shared->s3Error = error;
        return;
    }
    // The job hands the storage a bare host (it drops "http://" from the token's endpoint),
    // which the client speaks to over verified HTTPS: the proxy gives s3rver a TLS face with
    // the test CA and checks every request's signature on the way.
    const auto &pki = kxtest::SharedTestPki::instance();
    shared->proxy = std::make_unique<kxtest::S3Proxy>(shared->s3->port(), kxtest::S3rver::secretKey(), &pki.pki());
    if (!shared->proxy->start(&error))
        shared->s3Error = error;
}

void JobTest::TearDownTestSuite()
{
    delete shared;
    shared = nullptr;
}

kxtest::S3rver *JobTest::s3()
{
    return shared->s3.get();
}
kxtest::S3Proxy *JobTest::s3Proxy()
{
    return shared->proxy.get();
}

std::string JobTest::videoClip()
{
    return shared->video;
}
std::string JobTest::audioClip()
{
    return shared->audio;
}
std::string JobTest::pictureFile()
{
    return shared->picture;
}

std::string JobTest::bigClip()
{
    if (!shared->bigMade) {
        shared->bigMade = true;
        // Noise stored lossless: about 9 MB in 3 s, so the flow server gets several 2 MiB
        // parts and the upload service two 5 MiB blocks.
        makeMedia("-f lavfi -i nullsrc=s=320x240:r=25:d=3,geq=lum='random(1)*255':cb=128:cr=128"
                  " -c:v libx264 -preset ultrafast -qp 0",
                  shared->big);
    }
    return shared->big;
}

std::string JobTest::truncatedClip()
{
    if (!shared->truncatedMade) {
        shared->truncatedMade = true;
        // 20 s of picture and tone with the index (moov) at the start, as a recorder that
        // moves it there writes it; then only the first 40 % of the bytes: the header still
        // declares 20 s, the media data breaks off after about 8 s.
        const std::string whole = shared->media.path() + "/recording-whole.mp4";
        if (makeMedia("-f lavfi -i testsrc=size=160x120:rate=25:duration=20"
                      " -f lavfi -i sine=frequency=440:sample_rate=22050:duration=20"
                      " -c:v libx264 -preset ultrafast -g 25 -pix_fmt yuv420p -c:a aac -b:a 32k -shortest"
                      " -movflags +faststart",
                      whole)) {
            const std::string bytes = mediatest::readFile(whole);
            mediatest::writeFile(shared->media.path() + "/recording-cut.mp4", bytes.substr(0, bytes.size() * 40 / 100));
            shared->truncated = shared->media.path() + "/recording-cut.mp4";
        }
    }
    return shared->truncated;
}

std::string JobTest::damagedClip()
{
    if (!shared->damagedMade) {
        shared->damagedMade = true;
        // The video clip whose sample-size table (the "stsz" box) holds sizes near 3 GiB: the
        // demuxer refuses the index with error lines of its own, and the play time cannot be
        // read.
        std::string bytes = mediatest::readFile(shared->video);
        const size_t box = bytes.find("stsz");
        if (box != std::string::npos && box + 16 <= bytes.size()) {
            for (size_t at = box + 16; at + 4 <= bytes.size() && at < box + 16 + 4 * 50; at += 4)
                bytes.replace(at, 4, std::string("\xc0\x00\x00\x00", 4));
            shared->damaged = shared->media.path() + "/damaged.mp4";
            mediatest::writeFile(shared->damaged, bytes);
        }
    }
    return shared->damaged;
}

void JobTest::SetUp()
{
    ASSERT_TRUE(std::filesystem::exists(shared->video) && std::filesystem::exists(shared->audio)
                && std::filesystem::exists(shared->picture))
        << "ffmpeg could not make the clips";
    // Every way's account names the object store, so without it no test here can run.
    ASSERT_TRUE(shared->s3Error.empty() && shared->proxy) << "object store: " << shared->s3Error;
    CatalogueTest::SetUp();
    if (HasFatalFailure())
        return;

    keys = std::make_unique<kxtest::KeyService>(service);
    keys->install();

    kxtest::CourseCatalogue::Node course;
    course.kind = 8;
    course.id = kJobCourseId;
    course.uuid = kJobCourseUuid;
    course.name = "加密课程";
    course.parentUuid = "root-1";
    course.order = 5;
    course.courseType = 1;
    catalogue->addNode(course);

    flow = std::make_unique<kxtest::FlowServer>();
    blocks = std::make_unique<kxtest::BlockService>();
    std::string error;
    ASSERT_TRUE(flow->start(&error)) << error;
    ASSERT_TRUE(blocks->start(&error)) << error;

    // The upload-service address comes from the account through the client library's
    // start-up wiring, as in the program; only the engine's private settings are set here.
    kx2::initClientLibrary();
    UploadEnv::setCaFile(service.caFile());
    UploadEnv::setTempRoot(QString::fromStdString(root_ + "/upload-tmp"));
    QDir().mkpath(QString::fromStdString(root_ + "/upload-tmp"));
    // The engine's waits between attempts are not slept: a failing server fails fast.
    UploadEnv::setWaitHook([](long) {});
    setenv(kxaws::kCaFileEnv, service.caFile().c_str(), 1);

    storageDir = root_ + "/encrypted";
    filesDir = root_ + "/picked";
    QDir().mkpath(QString::fromStdString(storageDir));
    QDir().mkpath(QString::fromStdString(filesDir));
    ASSERT_TRUE(kx2::DataMgr::instance()->setStoragePath(QString::fromStdString(storageDir)));
    kx2::DataMgr::instance()->ignoreUploadErrors = false;

    useWay(Way::Flow);
}

void JobTest::TearDown()
{
    rows_.clear();
    for (QObject *f : filters_)
        delete f;
    filters_.clear();
    kx2::DataMgr::setFreeSpaceSource(nullptr);
    kx2::DataMgr::instance()->ignoreUploadErrors = false;
    unsetenv(kxaws::kCaFileEnv);
    if (flow)
        flow->stop();
    if (blocks)
        blocks->stop();
    UploadEnv::setWaitHook(nullptr);
    UploadEnv::setCaFile(std::string());
    CatalogueTest::TearDown();
}

void JobTest::useWay(Way way)
{
    const long long tenGiB = 10737418240LL;
    Json::Value reply = kxtest::CourseServiceState::defaultLoginReply();
    reply["utype"] = way == Way::Flow ? "flow" : "ty";
    reply["config"]["audio_enc"] = 1;
    // The object-storage settings are the upload service's address; longer than 10
    // characters, they send the "ty" way through that service instead of S3.
    reply["config"]["kxx_ecsup"] = way == Way::Blocks ? blocks->uploadUrl() : "";
    reply[proto::kFlowQuota][proto::kFlowQuotaTotal] = Json::Int64(tenGiB);
    reply[proto::kFlowQuota][proto::kFlowQuotaUsed] = Json::Int64(0);
    reply[proto::kFlowServer][proto::kFlowServerText5] = flow->baseUrl() + "/";
    Json::Value &quotas = reply[proto::kQuotaList];
    for (Json::Value &q : quotas)
        if (q[proto::kQuotaType].asInt() == 4000) {
            q[proto::kQuotaTotal] = Json::Int64(tenGiB);
            q[proto::kQuotaUsed] = Json::Int64(0);
            q[proto::kQuotaReserved] = Json::Int64(0);
        }
    state->addAccount(kAccount, kx_crypt::MD5::md5Data(kPassword), reply);

    kxtest::KeyService::Config c = keys->config();
    c.uploadWay = way == Way::Flow ? "flow" : "ty";
    c.flowUploadUrl = flow->baseUrl() + "/";
    c.endpoint = "http://" + shared->proxy->hostPort();
    c.bucket = kBucket;
    c.accessKey = kxtest::S3rver::accessKey();
    c.secretKey = kxtest::S3rver::secretKey();
    keys->setConfig(c);

    CheckLogin login;
    std::string text;
    ASSERT_TRUE(login.request(kAccount, kx_crypt::MD5::md5Data(kPassword), &text)) << login.errorText;
    service.clearRequests();
}

std::string JobTest::copyOf(const std::string &clip, const std::string &name) const
{
    const std::string path = filesDir + "/" + name;
    std::filesystem::copy_file(clip, path, std::filesystem::copy_options::overwrite_existing);
    return path;
}

std::string JobTest::referenceTranscode(const std::string &input) const
{
    const std::string suffix = std::filesystem::path(input).extension().string();
    const std::string out = root_ + "/reference" + suffix;
    const std::string cmd = ffmpegProgram() + " -hide_banner -loglevel error -nostdin -i '" + input
                            + "' -max_muxing_queue_size 9999 -y '" + out + "'";
    if (std::system(cmd.c_str()) != 0)
        return std::string();
    return mediatest::readFile(out);
}

Row *JobTest::attachRow(kx2::VideoData *item)
{
    auto row = std::make_unique<Row>();
    item->setRowLabels(&row->encrypt, &row->upload, &row->transcode);
    item->setTipWidget(&row->tip);
    auto *recorder = new RowRecorder(item, row.get());
    item->installEventFilter(recorder);
    filters_.push_back(recorder);
    Row *raw = row.get();
    rows_[item] = std::move(row);
    return raw;
}

bool JobTest::pumpUntil(const std::function<bool()> &done, int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > timeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QCoreApplication::sendPostedEvents();
    }
    return true;
}

void JobTest::pumpFor(int ms)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

std::string JobTest::decryptKX6(const std::string &container, const std::string &itemUuid, size_t plainSize)
{
    // A reader knows the true length only from the document in the header: it must be the
    // length of what was enciphered (the transcoded copy), and the payload that length rounded
    // up to whole AES blocks.
    const enctest::Parts p = enctest::splitContainer(std::vector<uint8_t>(container.begin(), container.end()));
    if (!p.ok || p.payload.size() != (plainSize + 15) / 16 * 16)
        return std::string();
    QJsonParseError error;
    const QByteArray header = QByteArray::fromStdString(enctest::unbase64(p.header));
    const QJsonObject doc = QJsonDocument::fromJson(header, &error).object();
    if (error.error != QJsonParseError::NoError || doc.value("video_filesize").toDouble() != double(plainSize))
        return std::string();
    std::vector<uint8_t> payload = p.payload;
    enctest::decipher(payload, 0, payload.size(), kxtest::KeyService::kx6Key(itemUuid).substr(0, 32));
    return std::string(payload.begin(), payload.begin() + long(plainSize));
}

std::string JobTest::decryptKX8(const std::string &container, const std::string &itemUuid, int keyVersion,
                                long long duration, int keyInterval, size_t plainSize)
{
    const enctest::Parts p = enctest::splitContainer(std::vector<uint8_t>(container.begin(), container.end()));
    if (!p.ok || p.payload.size() < plainSize)
        return std::string();
    // The engine's block layout: the input cut into (duration / interval + 1) pieces, rounded
    // down to whole 256 KiB chunks, at least one chunk.
    const long long n = keyInterval > 0 ? duration / keyInterval : 0;
    long long blockSize = (static_cast<long long>(plainSize) / (n + 1)) / 262144 * 262144;
    if (blockSize < 262144)
        blockSize = 262144;
    const auto plain = enctest::decipherBlocks(p.payload, int64_t(plainSize), blockSize, [&](int64_t index) {
        return enctest::md5Hex(kxtest::KeyService::blockKey(itemUuid, keyVersion, index) + std::to_string(index));
    });
    return std::string(plain.begin(), plain.end());
}

std::string JobTest::headerOf(const std::string &container, bool kx6)
{
    const enctest::Parts p = enctest::splitContainer(std::vector<uint8_t>(container.begin(), container.end()));
    if (!p.ok)
        return std::string();
    return kx6 ? enctest::unbase64(p.header) : p.header;
}

std::string JobTest::uploaded(Way way, const std::string &storedName, const std::string &itemUuid) const
{
    switch (way) {
    case Way::Flow: {
        const auto f = flow->file(storedName);
        return f ? *f : std::string();
    }
    case Way::Blocks: {
        const auto u = blocks->upload(itemUuid);
        return u ? u->data : std::string();
    }
    case Way::S3: {
        std::string data;
        return shared->s3->getObject(kBucket, storedName, &data) ? data : std::string();
    }
    }
    return std::string();
}

} // namespace jobtest
