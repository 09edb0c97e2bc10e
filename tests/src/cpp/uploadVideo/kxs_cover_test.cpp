// The cover picture of a sliced course through KXS_AddVideoMgr::uploadCoverImage: over the
// flow server and over S3 object storage, registered at the stand-in only after the picture
// arrived, with the account's free space taken from the registration; and the roads on which
// nothing may be registered. No token or storage secret reaches the log or the debug output.

#include "kxs_fixture.h"

#include "bridge/bridge.h"
#include "data/accountinfo.h"
#include "data/coursetree.h"
#include "data/datamgr.h"
#include "data/videodata.h"
#include "mediatestutil.h"
#include "wire/kxsnames.h"
#include "s3rver.h"
#include "uploadVideo/kxs_addvideo.h"

#include <QFileInfo>

#include <filesystem>
#include <memory>

using namespace jobtest;

namespace {

// Fixture that drives KXS_AddVideoMgr::uploadCoverImage against the servers the KxsJobTest base
// starts, with one course and one cover item prepared for each test and the debug output captured
// for the secret checks.
class KxsCoverTest : public KxsJobTest {
protected:
    void SetUp() override
    {
        KxsJobTest::SetUp();
        // Stop before touching the members if the base setup failed fatally, since the servers and
        // account the tests use may then be absent.
        if (HasFatalFailure())
            return;
        course.id = kJobCourseId;
        course.setCourseId(kJobCourseId);
        cover.kind = 3;
        // The picture is copied under a non-ASCII name with an upper-case suffix, and the first
        // test checks that both survive into the issued name and the registration.
        cover.inputPath = QString::fromStdString(copyOf(pictureFile(), "封面.PNG"));
        debug = std::make_unique<DebugCapture>();
    }

    void TearDown() override
    {
        // The capture is dropped before the base teardown, in the reverse order of SetUp.
        debug.reset();
        KxsJobTest::TearDown();
    }

    // Sets the way covers are sent and points the flow URL, with a trailing slash, at the flow
    // server; usedSpace is the figure the registration reply carries, and -1 leaves it out.
    void useCoverWay(const std::string &way, int64_t usedSpace = -1)
    {
        kxtest::KxsUploadService::Config c = upload->config();
        c.coverUploadWay = way;
        c.coverFlowUploadUrl = flow->baseUrl() + "/";
        c.coverUsedSpace = usedSpace;
        upload->setConfig(c);
    }

    // Expected bytes come from the copied file on disk, so uploads are compared with what was
    // actually sent.
    std::string pictureBytes() const { return mediatest::readFile(cover.inputPath.toStdString()); }

    // No secret in the debug output or the log file.
    void expectNoSecrets()
    {
        const std::string token = kx2::DataMgr::instance()->account()->tokenUtf8();
        // An empty token would be found at position 0 of every line, so it is ruled out before the
        // search.
        ASSERT_FALSE(token.empty());
        const std::vector<std::string> secrets{token, kxtest::S3rver::secretKey(), upload->config().secretKey,
                                               upload->config().sessionToken};
        bool sawJob = false;
        for (const std::string &line : debug->lines()) {
            // Seeing a job line proves the capture held real output, so finding no secret is not
            // just the result of an empty capture.
            sawJob = sawJob || line.find("[json_info]:") != std::string::npos;
            for (const std::string &s : secrets)
                EXPECT_EQ(line.find(s), std::string::npos) << line;
        }
        EXPECT_TRUE(sawJob);
        // The log is read through the logger's file path; the assertion ends the check when there
        // is no logger to read.
        ASSERT_TRUE(CD && CD->logger());
        const std::string log = mediatest::readFile(CD->logger()->filePath());
        for (const std::string &s : secrets)
            EXPECT_EQ(log.find(s), std::string::npos) << "secret in the log";
    }

    kx2::CourseData course;
    kx2::VideoData cover;
    std::unique_ptr<DebugCapture> debug;
};

TEST_F(KxsCoverTest, CoverGoesUpAndIsRegisteredWithTheFreeSpaceItLeaves)
{
    struct Case {
        const char *name;
        Way way;
        const char *coverWay;
        int64_t usedSpace; // in the registration reply; -1 none
    };
    // Each way runs with and without a used-space figure, so both branches of the free-space rule
    // below are exercised.
    const Case cases[] = {
        {"flow, reply without used space", Way::Flow, "flow", -1},
        {"flow, reply with used space", Way::Flow, "flow", 5000000},
        {"tianyi, reply with used space", Way::S3, "tianyi", 7000000},
        {"tianyi, reply without used space", Way::S3, "tianyi", -1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        useWay(c.way);
        useCoverWay(c.coverWay, c.usedSpace);
        AccountInfo *account = kx2::DataMgr::instance()->account();
        // Free space starts 123456 below the total, so a result counted from the total differs
        // from one counted from this starting value.
        account->setFreeSpace(account->totalSpace() - 123456);
        const qint64 before = account->freeSpace();

        // The failure text is pre-filled, so the empty check below shows that a successful call
        // clears it.
        QString failure = "left over";
        ASSERT_TRUE(KXS_AddVideoMgr::uploadCoverImage(&course, &cover, &failure)) << failure.toStdString();
        EXPECT_TRUE(failure.isEmpty());

        // Issued names accumulate over the loop, so back() is the one for this case's call.
        const std::string name = upload->issuedCoverNames().back();
        EXPECT_EQ(name.substr(name.size() - 4), ".PNG"); // queried with the suffix as written
        EXPECT_EQ(uploaded(c.way, name, std::string()), pictureBytes());
        ASSERT_EQ(upload->covers().count(kJobCourseId), 1u);
        EXPECT_EQ(upload->covers().at(kJobCourseId), "封面.PNG");
        const qint64 size = QFileInfo(cover.inputPath).size();
        // Worked: with 5000000 reported, free space is total minus the storage quota's reserved
        // amount minus 5000000; with none, it is total minus 123456 minus the picture's size.
        const qint64 expected =
            c.usedSpace >= 0 ? account->totalSpace() - account->quota(AccountInfo::QuotaStorage).reserved - c.usedSpace
                             : before - size;
        EXPECT_EQ(account->freeSpace(), expected);
    }
    // Checked once after all cases, over everything the loop wrote.
    expectNoSecrets();
}

TEST_F(KxsCoverTest, NothingIsRegisteredWithoutAConfirmedPicture)
{
    struct Case {
        const char *name;
        const char *coverWay;
        bool flowDown;
        bool refuseRegistration;
        const char *failure;
    };
    // The first case names a way the manager does not handle, the second stops the flow server,
    // and the third makes registration return an error whose text must come back as the failure.
    const Case cases[] = {
        {"unknown upload type", "ty", false, false, ""},
        {"failed flow transfer", "flow", true, false, ""},
        {"refused registration", "flow", false, true, "课程封面登记失败"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        useCoverWay(c.coverWay);
        if (c.flowDown)
            flow->stop();
        if (c.refuseRegistration)
            service.queueReply(kx::proto::kPathCoverUploadSession, kxtest::ServiceReply::error(-9, c.failure));
        const qint64 before = kx2::DataMgr::instance()->account()->freeSpace();

        QString failure;
        EXPECT_FALSE(KXS_AddVideoMgr::uploadCoverImage(&course, &cover, &failure));
        EXPECT_EQ(failure.toStdString(), c.failure);
        EXPECT_TRUE(upload->covers().empty());
        EXPECT_EQ(kx2::DataMgr::instance()->account()->freeSpace(), before);
        if (c.refuseRegistration) {
            // Here the picture did reach the flow server; only registration failed, yet nothing is
            // registered and free space is unchanged.
            EXPECT_EQ(uploaded(Way::Flow, upload->issuedCoverNames().back(), std::string()), pictureBytes());
        }
        if (c.flowDown) {
            std::string error;
            // The flow server is restarted so later cases and tests find it running.
            ASSERT_TRUE(flow->start(&error)) << error;
        }
    }
    expectNoSecrets();
}

TEST_F(KxsCoverTest, ARefusedQueryReturnsItsTextAndAMissingPictureNone)
{
    // A refused upload-arguments query passes its error text through as the failure.
    service.queueReply(kx::proto::kPathCoverUploadArgs, kxtest::ServiceReply::error(-5, "封面参数获取失败"));
    QString failure;
    EXPECT_FALSE(KXS_AddVideoMgr::uploadCoverImage(&course, &cover, &failure));
    EXPECT_EQ(failure.toStdString(), "封面参数获取失败");

    // The failure still holds the previous text, so the empty check shows that a missing input
    // file resets it and reports nothing.
    cover.inputPath = QString::fromStdString(filesDir + "/missing.png");
    EXPECT_FALSE(KXS_AddVideoMgr::uploadCoverImage(&course, &cover, &failure));
    EXPECT_TRUE(failure.isEmpty());
    EXPECT_TRUE(upload->covers().empty());
}

// Object storage is spoken to over TLS; a store that answers in clear (as the demo's once did)
// fails the transfer, and the user is told why rather than only that it failed.
TEST_F(KxsCoverTest, AFailedStorageTransferSaysWhy)
{
    useWay(Way::S3);
    useCoverWay("tianyi");
    kxtest::KeyService::Config c = keys->config();
    // Handing out the S3 server's own URL as the storage endpoint is what makes the transfer fail
    // here.
    c.endpoint = s3()->url();
    keys->setConfig(c);

    QString failure;
    EXPECT_FALSE(KXS_AddVideoMgr::uploadCoverImage(&course, &cover, &failure));
    EXPECT_TRUE(failure.startsWith(QStringLiteral("上传失败"))) << failure.toStdString();
    // A failure longer than the prefix and its comma shows that a reason follows it.
    EXPECT_GT(failure.size(), QStringLiteral("上传失败,").size()) << "no reason given";
    EXPECT_TRUE(upload->covers().empty());
    expectNoSecrets();
}

TEST(KxsCoverJob, ProxyTakesASchemeOnlyForBareLocalAddresses)
{
    struct Case {
        const char *env;
        const char *expected;
    };
    const Case cases[] = {
        {"127.0.0.1:8080", "http://127.0.0.1:8080"},
        {"192.168.1.2:3128", "http://192.168.1.2:3128"},
        {"10.0.0.1:3128", "10.0.0.1:3128"},
        {"", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.env);
        // The other two spellings are cleared on each pass, so a variable set in the environment
        // cannot change the result.
        unsetenv("http_proxy");
        unsetenv("HTTPS_PROXY");
        if (*c.env)
            setenv("https_proxy", c.env, 1);
        else
            unsetenv("https_proxy");
        EXPECT_EQ(KXS_AddVideoMgr::jobProxy(), c.expected);
    }
    // Cleared so later tests do not inherit the proxy.
    unsetenv("https_proxy");
}

// The proxy the user chose in the upload window goes into the jobs in place of the system's,
// under the same rule; back on "无" the system proxy does again.
TEST(KxsCoverJob, ChosenProxyGoesIntoTheJobsInPlaceOfTheSystems)
{
    struct Case {
        const char *chosen;
        const char *system;
        const char *expected;
    };
    // A bare local choice gains a scheme, a host name or an address that already has a scheme is
    // kept, and an empty choice falls back to the system variable under its own rule.
    const Case cases[] = {
        {"127.0.0.1:3128", "10.0.0.1:8080", "http://127.0.0.1:3128"},
        {"proxy.example.test:3128", "10.0.0.1:8080", "proxy.example.test:3128"},
        {"http://192.168.5.5:80", "", "http://192.168.5.5:80"},
        {"", "10.0.0.1:8080", "10.0.0.1:8080"},
        {"", "", ""},
    };
    unsetenv("http_proxy");
    unsetenv("HTTPS_PROXY");
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.chosen) + " / " + c.system);
        if (*c.system)
            setenv("https_proxy", c.system, 1);
        else
            unsetenv("https_proxy");
        // The choice is set on every pass, replacing the previous case's.
        kx2::DataMgr::instance()->setProxyAddress(c.chosen);
        EXPECT_EQ(KXS_AddVideoMgr::jobProxy(), c.expected);
    }
    // Reset to no choice so later tests see only the system proxy.
    kx2::DataMgr::instance()->setProxyAddress(std::string());
    unsetenv("https_proxy");
}

} // namespace
