// The cover picture of an ordinary course, without the course dialog: sent over every upload
// way, registered before the old record is deleted, the free space kept; and each failure
// said once, with nothing registered. Against the stand-in course service with its catalogue,
// the key service, the flow server, the block service and s3rver.

#include "job_fixture.h"

#include "data/accountinfo.h"
#include "data/datamgr.h"
#include "data/videodata.h"
#include "mediatestutil.h"
#include "wire/cataloguenames.h"
#include "uploadVideo/addvideomgr.h"
#include "uploadVideo/ordinarycoverupload.h"

#include <QFileInfo>

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>

using namespace jobtest;
namespace cat = kx::proto::catalogue;

namespace {

class OrdinaryCoverTest : public JobTest {
protected:
    // Added to the catalogue in SetUp and passed as the record to replace, so each test starts
    // with an old cover present.
    static constexpr int kOldCoverId = 701;

    void SetUp() override
    {
        JobTest::SetUp();
        // If the base fixture failed, the catalogue may not exist, and adding a record would fail
        // again.
        if (HasFatalFailure())
            return;
        addOldCover(kOldCoverId);
        // A transfer's own report, as the course dialog's handler would show it.
        kx2::VideoData::setCoverErrorHandler([this](const QString &text) { record(&errors_, text); });
        // The disk probe is class-wide state, so it is reset both here and in TearDown to keep one
        // case's fake from leaking into the next test.
        OrdinaryCoverUpload::setFreeDiskProbe(nullptr);
    }

    void TearDown() override
    {
        // The handler captures this fixture, so it must be cleared before the fixture is
        // destroyed.
        kx2::VideoData::setCoverErrorHandler(nullptr);
        OrdinaryCoverUpload::setFreeDiskProbe(nullptr);
        JobTest::TearDown();
    }

    void addOldCover(int id)
    {
        kxtest::CourseCatalogue::File old;
        old.id = id;
        old.uuid = "old-cover-" + std::to_string(id);
        old.nodeUuid = kJobCourseUuid;
        old.name = "old.png";
        // kind 3 is the value newCover and coverOf treat as a cover record.
        old.kind = 3;
        old.size = 100;
        catalogue->addFile(old);
    }

    // With countsShown false, errorsShown stays empty, and the upload cannot count the errors
    // already shown. The handlers lock the mutex because they may be called off the test thread.
    OrdinaryCoverUpload::Messages messages(bool countsShown = true)
    {
        OrdinaryCoverUpload::Messages m;
        m.error = [this](const QString &text) { record(&errors_, text); };
        m.notice = [this](const QString &text) { record(&notices_, text); };
        if (countsShown)
            m.errorsShown = [this] {
                std::lock_guard<std::mutex> lock(mutex_);
                return int(errors_.size());
            };
        return m;
    }

    std::unique_ptr<kx2::VideoData> coverItem(const std::string &name)
    {
        // Each item gets its own copy of the test picture under the given name, inside the job
        // course.
        return OrdinaryCoverUpload::makeItem(QString::fromStdString(copyOf(pictureFile(), name)),
                                             QString::fromLatin1(kJobCourseUuid));
    }

    // The cover records registered besides the old ones.
    std::optional<kxtest::CourseCatalogue::File> newCover() const
    {
        // rfind with position 0 is a prefix test, so every record added by addOldCover is skipped.
        for (const auto &f : catalogue->files())
            if (f.kind == 3 && f.nodeUuid == kJobCourseUuid && f.uuid.rfind("old-cover-", 0) != 0)
                return f;
        return std::nullopt;
    }
    std::optional<kxtest::CourseCatalogue::File> coverOf(const kx2::VideoData &item) const
    {
        // Matches on the uuid the upload gave the item, so it finds that item's record and no
        // other.
        for (const auto &f : catalogue->files())
            if (f.kind == 3 && f.uuid == item.uuid.toStdString())
                return f;
        return std::nullopt;
    }

    // Returns the position in the request log, or -1 when the path was never requested; the order
    // check relies on that.
    int firstIndexOf(const std::string &path) const
    {
        const auto all = service.requests();
        for (size_t i = 0; i < all.size(); ++i)
            if (all[i].path == path)
                return int(i);
        return -1;
    }

    QStringList errors() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return errors_;
    }
    QStringList notices() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return notices_;
    }

private:
    void record(QStringList *list, const QString &text)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        list->append(text);
    }

    // mutable so the const getters can lock it.
    mutable std::mutex mutex_;
    QStringList errors_;
    QStringList notices_;
};

TEST_F(OrdinaryCoverTest, CoverGoesUpOverEveryWayAndIsRegisteredBeforeTheOldGoes)
{
    // Each pass deletes its old record, so the next pass registers a new one with the following
    // id.
    int oldId = kOldCoverId;
    for (Way way : {Way::Flow, Way::S3, Way::Blocks}) {
        SCOPED_TRACE(wayName(way));
        useWay(way);
        if (oldId != kOldCoverId)
            addOldCover(oldId);
        AccountInfo *account = kx2::DataMgr::instance()->account();
        // A known figure below the total, to compare with after registration and delete.
        account->setFreeSpace(account->totalSpace() - 1000);
        catalogue->setReportUsedSpace(false);
        const qint64 before = account->freeSpace();
        service.clearRequests();
        int titles = 0;
        QObject scope; // the counter's connection ends with this pass
        // A direct connection counts each emission as it happens, with no event loop to run.
        QObject::connect(
            AddVideoMgr::instance(), &AddVideoMgr::sig_updateTitleData, &scope, [&] { ++titles; },
            Qt::DirectConnection);

        const auto item = coverItem("新封面.png");
        const std::string picture = mediatest::readFile(item->inputPath.toStdString());
        OrdinaryCoverUpload road(messages());
        ASSERT_TRUE(road.checkSpace(item.get()));
        ASSERT_TRUE(road.upload(item.get(), oldId)) << errors().join('|').toStdString();

        EXPECT_TRUE(errors().isEmpty()) << errors().join('|').toStdString();
        EXPECT_TRUE(notices().isEmpty());
        const auto added = coverOf(*item);
        ASSERT_TRUE(added);
        // Block uploads are looked up by record uuid, the other ways by stored name.
        const std::string arrived = way == Way::Blocks ? uploaded(way, std::string(), added->uuid)
                                                       : uploaded(way, added->storedName, std::string());
        EXPECT_EQ(arrived, picture);
        // The stored name is the account id, a hyphen, the record uuid and .png.
        EXPECT_EQ(QString::fromStdString(added->storedName),
                  QString("%1-%2.png").arg(account->accountId()).arg(QString::fromStdString(added->uuid)));
        // The item uuid must not be in Qt's braced QUuid form.
        EXPECT_FALSE(item->uuid.contains('{') || item->uuid.contains(' '));
        EXPECT_FALSE(catalogue->file(oldId));
        ASSERT_GE(firstIndexOf(cat::kPathAddFile), 0);
        // The assertion above keeps this meaningful: without it, an absent add (-1) would always
        // compare lower. An absent delete (-1) fails here.
        EXPECT_LT(firstIndexOf(cat::kPathAddFile), firstIndexOf(cat::kPathDeleteFile));
        // Registered (- size) and the old record removed (+ size): the figure is back where it was.
        EXPECT_EQ(account->freeSpace(), before);
        EXPECT_EQ(titles, 2); // after the registration and after the delete
        // Restored so the next way starts from the catalogue's usual reporting.
        catalogue->setReportUsedSpace(true);
        ++oldId;
    }
}

TEST_F(OrdinaryCoverTest, WithoutAnOldRecordNothingIsDeleted)
{
    const auto item = coverItem("封面.png");
    OrdinaryCoverUpload road(messages());
    // An old id of 0 means there is no record to replace.
    ASSERT_TRUE(road.upload(item.get(), 0)) << errors().join('|').toStdString();
    EXPECT_TRUE(newCover());
    EXPECT_TRUE(catalogue->file(kOldCoverId));
    EXPECT_TRUE(service.requests(cat::kPathDeleteFile).empty());
}

TEST_F(OrdinaryCoverTest, EachFailureIsSaidOnceAndRegistersNothing)
{
    struct Case {
        const char *name;
        std::function<void()> arrange;
        QString message;  // "*": any text
        bool countsShown; // the caller can tell whether the transfer reported itself
    };
    AccountInfo *account = kx2::DataMgr::instance()->account();
    const Case cases[] = {
        {"cloud space", [&] { account->setFreeSpace(10); }, "云空间不足", true},
        {"local disk", [] { OrdinaryCoverUpload::setFreeDiskProbe([](const QString &) { return qint64(100); }); },
         "本地磁盘空间不足", true},
        {"unknown upload way",
         [&] {
             auto cfg = keys->config();
             cfg.uploadWay = "other";
             keys->setConfig(cfg);
         },
         "封面上传失败，不支持的上传方式：other", true},
        {"refused registration",
         [&] { service.queueReply(cat::kPathAddFile, kxtest::ServiceReply::error(-9, "封面登记失败")); },
         "封面登记失败", true},
        {"transfer refused, reported through the item", [&] { flow->failNext(kxtest::UploadFault::ServiceError); },
         "injected failure", true},
        {"transfer refused, caller cannot tell", [&] { flow->failNext(kxtest::UploadFault::ServiceError); }, "*",
         false},
    };
    // Each case starts on the flow way; its arrange step then breaks exactly one thing.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        useWay(Way::Flow);
        c.arrange();
        service.clearRequests();
        const qint64 before = account->freeSpace();
        const auto item = coverItem("封面.png");
        const QStringList errorsBefore = errors();

        OrdinaryCoverUpload road(messages(c.countsShown));
        // && stops after a failed space check, so upload runs only for cases where space passes.
        EXPECT_FALSE(road.checkSpace(item.get()) && road.upload(item.get(), kOldCoverId));

        // Only the errors added during this case count.
        const QStringList said = errors().mid(errorsBefore.size());
        // When the caller cannot count the errors shown, both the transfer's own report and the
        // fixed message may appear, so only the fixed one is required.
        if (c.message == "*") {
            ASSERT_FALSE(said.isEmpty());
            EXPECT_TRUE(said.contains("封面上传失败")) << said.join('|').toStdString();
        } else {
            ASSERT_EQ(said.size(), 1) << said.join('|').toStdString();
            EXPECT_EQ(said.front(), c.message);
        }
        EXPECT_FALSE(newCover());
        EXPECT_TRUE(catalogue->file(kOldCoverId));
        EXPECT_TRUE(service.requests(cat::kPathDeleteFile).empty());
        EXPECT_EQ(account->freeSpace(), before);
        // Undo the space and disk fakes so the next case starts with room.
        OrdinaryCoverUpload::setFreeDiskProbe(nullptr);
        account->setFreeSpace(account->totalSpace());
    }
}

TEST_F(OrdinaryCoverTest, AnOldRecordThatCannotBeDeletedKeepsTheNewCoverAndSaysSo)
{
    service.queueReply(cat::kPathDeleteFile, kxtest::ServiceReply::error(-9, "封面删除失败"));
    const auto item = coverItem("封面.png");
    OrdinaryCoverUpload road(messages());
    // A failed delete still counts as success; the outcome goes out as a notice, not as an error.
    EXPECT_TRUE(road.upload(item.get(), kOldCoverId));
    EXPECT_TRUE(newCover());
    EXPECT_TRUE(catalogue->file(kOldCoverId));
    EXPECT_TRUE(errors().isEmpty());
    EXPECT_EQ(notices(), QStringList{"新封面已保存，但旧封面删除失败，旧封面仍保留在云空间中\n封面删除失败"});
}

TEST_F(OrdinaryCoverTest, FreeDiskIsCountedInWholeGibibytes)
{
    struct Case {
        qint64 bytes;
        qint64 gib;
    };
    // Whole GiB round down: (1<<30)-1 bytes gives 0, 5<<30 gives 5, and 0 or a failed probe (-1)
    // gives 0.
    for (const Case &c : {Case{0, 0}, Case{-1, 0}, Case{(qint64(1) << 30) - 1, 0}, Case{qint64(5) << 30, 5}}) {
        SCOPED_TRACE(c.bytes);
        OrdinaryCoverUpload::setFreeDiskProbe([&](const QString &) { return c.bytes; });
        EXPECT_EQ(OrdinaryCoverUpload::freeDiskGiB(QStringLiteral("/")), c.gib);
    }
    OrdinaryCoverUpload::setFreeDiskProbe(nullptr);
    // With the fake cleared, the real probe must find some free space on the test files' disk.
    EXPECT_GT(OrdinaryCoverUpload::freeDiskBytes(QString::fromStdString(filesDir)), 0);
}

} // namespace
