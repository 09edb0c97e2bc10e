// Memory through a working day: the catalogue and a chapter's file list reloaded again and
// again from the stand-in course service, each reply parsed into the course tree and the
// chapter's files as the forms' reply slots do. The replaced file items are released, so the
// resident size after many reloads stays near the size after a few.
#include "cataloguefixture.h"
#include "data/accountinfo.h"
#include "data/coursetree.h"
#include "data/datamgr.h"
#include "net/interface/querycourse.h"
#include "net/interface/querycoursefilesdata.h"

#include <QCoreApplication>
#include <QTreeWidgetItem>

#include <malloc.h>
#include <unistd.h>

#include <cstdio>
#include <memory>

using kxtest::CatalogueTest;
using kxtest::CourseCatalogue;

namespace {

// Resident bytes after the allocator has handed back what it holds free.
long long residentBytes()
{
    malloc_trim(0);
    long long pages = 0;
    long long resident = 0;
    if (FILE *f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%lld %lld", &pages, &resident) != 2)
            resident = 0;
        std::fclose(f);
    }
    return resident * sysconf(_SC_PAGESIZE);
}

class ReloadMemoryTest : public CatalogueTest {
protected:
    // A chapter with a long file list, so that every list reload replaces many items.
    static constexpr int kFiles = 200;

    void SetUp() override
    {
        CatalogueTest::SetUp();
        if (HasFatalFailure())
            return;
        for (int i = 0; i < kFiles; ++i) {
            CourseCatalogue::File f;
            f.uuid = "bulk-" + std::to_string(i);
            f.nodeUuid = "chapter-1";
            f.name = "第" + std::to_string(i) + "课：一段足够长的文件名，像用户起的那样.mp4";
            f.url = "https://files.example.test/1001/" + f.uuid + ".kx8";
            f.md5 = "0123456789abcdef0123456789abcdef";
            f.storedName = "1001-" + f.uuid + ".kx8";
            f.order = i + 2;
            f.size = 1048576;
            f.type = "video";
            catalogue->addFile(f);
        }
        chapter.uuid = QStringLiteral("chapter-1");
        chapter.kind = 9;
        ownItem.reset(chapter.treeItem);
    }

    // One catalogue reload and one file-list reload, then the events of that round.
    void reload()
    {
        QueryCourse courses;
        std::string list;
        ASSERT_TRUE(courses.request(1001, &list)) << courses.errorText;
        QueryCourseFilesData files;
        std::string reply;
        ASSERT_TRUE(files.request(chapter.uuid, &reply)) << files.errorText;
        chapter.parseVideoList(QString::fromStdString(reply));
        ASSERT_EQ(chapter.files.size(), kFiles + 1);
        QCoreApplication::processEvents();
        // The stand-in records every request it decodes; that is the test's memory, not the
        // client's.
        service.clearRequests();
    }

    kx2::ChapterData chapter;
    // Nodes leave their tree item to the tree that shows them; this one is shown nowhere.
    std::unique_ptr<QTreeWidgetItem> ownItem;
};

TEST_F(ReloadMemoryTest, ResidentSizeStaysFlatOverManyReloads)
{
    // Warm-up: the first reloads grow the caches and pools that later ones reuse.
    for (int i = 0; i < 10; ++i)
        ASSERT_NO_FATAL_FAILURE(reload());
    const long long afterTen = residentBytes();
    for (int i = 10; i < 200; ++i)
        ASSERT_NO_FATAL_FAILURE(reload());
    const long long afterTwoHundred = residentBytes();

    // Kept, the 38000 replaced file items took about 80 MB. What remains is mostly the
    // replaced catalogue nodes (about 2 MB here), which stay for the forms that point at them.
    constexpr long long kMargin = 6LL * 1024 * 1024;
    EXPECT_LT(afterTwoHundred - afterTen, kMargin)
        << "after 10 reloads " << afterTen / 1024 << " KiB, after 200 " << afterTwoHundred / 1024 << " KiB";
    EXPECT_EQ(kx2::filesAwaitingRelease(), 0);
}

} // namespace
