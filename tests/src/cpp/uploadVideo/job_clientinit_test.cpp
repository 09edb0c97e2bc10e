// The upload engine's wiring comes from the client library's start-up, not from the job
// manager: a first user of the engine other than the job (the cover upload, the sliced-course
// uploader) finds the account's upload-service address and the system proxy in place. This
// program never makes the job manager.

#include "job_fixture.h"

#include "connect_proxy.h"
#include "data/clientinit.h"
#include "data/datamgr.h"
#include "mediatestutil.h"
#include "UpLoad/upload.h"
#include "UpLoad/uploadenv.h"
#include "data/videodata.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>

using namespace jobtest;

namespace {

// A loopback port that is bound but does not listen: every connection to it is refused.
class RefusingPort {
public:
    RefusingPort()
    {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (fd_ >= 0 && ::bind(fd_, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0) {
            socklen_t n = sizeof a;
            ::getsockname(fd_, reinterpret_cast<sockaddr *>(&a), &n);
            port_ = ntohs(a.sin_port);
        }
    }
    ~RefusingPort()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    int port() const { return port_; }

private:
    int fd_ = -1;
    int port_ = 0;
};

class ScopedEnv {
public:
    ScopedEnv(const char *name, const std::string &value) : name_(name) { ::setenv(name, value.c_str(), 1); }
    ~ScopedEnv() { ::unsetenv(name_); }

private:
    const char *name_;
};

// A picture item as the cover upload makes it, under the given uuid.
void makePictureItem(kx2::VideoData *item, const std::string &picture, const QString &uuid)
{
    item->kind = 5;
    item->inputPath = QString::fromStdString(picture);
    item->uuid = uuid;
    item->storedName = QStringLiteral("1001-") + uuid + QStringLiteral(".png");
    item->uploadSize = static_cast<qint64>(mediatest::readFile(picture).size());
}

} // namespace

TEST_F(JobTest, EngineUsedWithoutTheJobManagerFindsTheAccountsServiceAndTheProxy)
{
    useWay(Way::Blocks);
    kx2::initClientLibrary();
    kx2::initClientLibrary(); // a second call changes nothing
    EXPECT_EQ(UploadEnv::uploadServiceAddress(), blocks->uploadUrl());

    // A picture goes up as it is, as a cover would: through the upload service the account
    // names, with no job manager in the process.
    const std::string picture = copyOf(pictureFile(), "封面.png");
    kx2::VideoData item;
    makePictureItem(&item, picture, QStringLiteral("0b9f3c1e-5a7d-4c2b-9e8f-1a2b3c4d5e6f"));
    share::UpLoad engine;
    int part = 0;
    qint64 offset = 0;
    QString message;
    EXPECT_EQ(engine.uploadBlocks(item.upFile(), kBlockSize, &part, &offset, item.uploadSize, 2, &message), 0)
        << message.toStdString();
    const auto stored = blocks->upload(item.uuid.toStdString());
    ASSERT_TRUE(stored.has_value()) << "nothing reached the account's upload service";
    EXPECT_EQ(stored->data, mediatest::readFile(picture));

    // Flow parts go through the system proxy: an unreachable one keeps them from the server,
    // and without it the same file goes straight there.
    item.uploadUrlOverride = flow->uploadUrl() + "/" + item.storedName.toStdString();
    {
        RefusingPort proxy;
        ASSERT_NE(proxy.port(), 0);
        const std::string proxyAddress = "127.0.0.1:" + std::to_string(proxy.port());
        ScopedEnv env("https_proxy", "http://" + proxyAddress);
        EXPECT_EQ(UploadEnv::systemProxyServer(), proxyAddress);
        part = 0;
        EXPECT_NE(engine.uploadSplit(item.upFile(), &part, &message, 0, item.upFileName()), 0);
        EXPECT_EQ(flow->requestCount(), 0u) << "a flow part went around the proxy";
    }
    EXPECT_EQ(UploadEnv::systemProxyServer(), "");
    part = 0;
    EXPECT_EQ(engine.uploadSplit(item.upFile(), &part, &message, 0, item.upFileName()), 0) << message.toStdString();
    EXPECT_GT(flow->requestCount(), 0u);
}

namespace {

// Sets the proxy the user picks in the upload window for the test's duration.
class ChosenProxy {
public:
    explicit ChosenProxy(const std::string &address) { kx2::DataMgr::instance()->setProxyAddress(address); }
    ~ChosenProxy() { kx2::DataMgr::instance()->setProxyAddress(std::string()); }
};

} // namespace

// The proxy the user chose in the upload window carries the engine's transfers: flow parts in
// place of the system proxy (which here refuses every connection), block uploads instead of
// going direct. The choice is read at each transfer: back on "无", blocks go direct again.
TEST_F(JobTest, ChosenProxyCarriesTheEnginesTransfers)
{
    useWay(Way::Blocks);
    kx2::initClientLibrary();
    kxtest::ConnectProxy proxy;
    std::string error;
    ASSERT_TRUE(proxy.start(&error)) << error;
    RefusingPort systemProxy;
    ASSERT_NE(systemProxy.port(), 0);
    ScopedEnv env("https_proxy", "http://127.0.0.1:" + std::to_string(systemProxy.port()));

    const std::string picture = copyOf(pictureFile(), "封面.png");
    kx2::VideoData item;
    makePictureItem(&item, picture, QStringLiteral("5d1c2b3a-4e5f-4a6b-8c7d-9e0f1a2b3c4d"));
    share::UpLoad engine;
    QString message;
    {
        ChosenProxy chosen("127.0.0.1:" + std::to_string(proxy.port()));
        int part = 0;
        qint64 offset = 0;
        EXPECT_EQ(engine.uploadBlocks(item.upFile(), kBlockSize, &part, &offset, item.uploadSize, 2, &message), 0)
            << message.toStdString();
        ASSERT_TRUE(blocks->upload(item.uuid.toStdString()).has_value());
        EXPECT_GE(proxy.tunnels(), 1) << "the block upload went around the chosen proxy";
        const int afterBlocks = proxy.tunnels();

        item.uploadUrlOverride = flow->uploadUrl() + "/" + item.storedName.toStdString();
        part = 0;
        EXPECT_EQ(engine.uploadSplit(item.upFile(), &part, &message, 0, item.upFileName()), 0) << message.toStdString();
        EXPECT_GT(flow->requestCount(), 0u);
        EXPECT_GT(proxy.tunnels(), afterBlocks) << "flow parts did not take the chosen proxy";
        EXPECT_EQ(proxy.refused(), 0);
    }

    const int before = proxy.tunnels();
    item.uuid = QStringLiteral("6e2d3c4b-5f6a-4b7c-9d8e-0f1a2b3c4d5e");
    int part = 0;
    qint64 offset = 0;
    EXPECT_EQ(engine.uploadBlocks(item.upFile(), kBlockSize, &part, &offset, item.uploadSize, 2, &message), 0)
        << message.toStdString();
    EXPECT_TRUE(blocks->upload(item.uuid.toStdString()).has_value());
    EXPECT_EQ(proxy.tunnels(), before) << "with no proxy chosen the block upload goes direct";
}

// Without the start-up wiring the engine sends nothing: a clear message instead of a post to
// an empty address.
TEST_F(JobTest, EngineUsedBeforeTheWiringRefusesWithAClearError)
{
    useWay(Way::Blocks);
    UploadEnv::reset();
    const std::string picture = copyOf(pictureFile(), "封面.png");
    kx2::VideoData item;
    makePictureItem(&item, picture, QStringLiteral("7f3e4d5c-6a7b-4c8d-8e9f-1a2b3c4d5e6f"));
    share::UpLoad engine;
    int part = 0;
    qint64 offset = 0;
    QString message;
    EXPECT_NE(engine.uploadBlocks(item.upFile(), kBlockSize, &part, &offset, item.uploadSize, 2, &message), 0);
    EXPECT_EQ(message, QStringLiteral("上传失败：上传组件未初始化，请重新启动程序"));
    EXPECT_FALSE(blocks->upload(item.uuid.toStdString()).has_value());
    item.uploadUrlOverride = flow->uploadUrl() + "/" + item.storedName.toStdString();
    message.clear();
    EXPECT_NE(engine.uploadSplit(item.upFile(), &part, &message, 0, item.upFileName()), 0);
    EXPECT_EQ(message, QStringLiteral("上传失败：上传组件未初始化，请重新启动程序"));
    EXPECT_EQ(flow->requestCount(), 0u);
    EXPECT_FALSE(kx2::clientLibraryWired());

    // A signed-in account without an upload-service address: a message, not a post to "".
    kx2::initClientLibrary();
    EXPECT_TRUE(kx2::clientLibraryWired());
    UploadEnv::setUploadServiceAddressHook([] { return std::string(); });
    message.clear();
    EXPECT_NE(engine.uploadBlocks(item.upFile(), kBlockSize, &part, &offset, item.uploadSize, 2, &message), 0);
    EXPECT_EQ(message, QStringLiteral("上传失败：账号没有可用的上传服务地址，请重新登录后重试"));
}
