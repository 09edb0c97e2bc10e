// Memory through a working day: the catalogue, the open course's chapters and a chapter's file
// list reloaded again and again from the stand-in course service, each reply parsed into the
// course tree, the course and the chapter's files as the forms' reply slots do. Replaced trees,
// nodes and file items are released once nothing holds them, so the resident size after many
// reloads stays near the size after a few.
#include "cataloguefixture.h"
#include "data/accountinfo.h"
#include "data/coursetree.h"
#include "data/datamgr.h"
#include "net/interface/querycourse.h"
#include "net/interface/querycoursedetaildata.h"
#include "net/interface/querycoursefilesdata.h"

#include <QCoreApplication>

#include <malloc.h>
#include <unistd.h>

#include <cstdio>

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
    // A chapter with a long file list, so that every list reload replaces many items, and a
    // catalogue of many courses, so that every catalogue reload replaces many nodes.
    static constexpr int kFiles = 200;
    static constexpr int kCategories = 20;
    static constexpr int kCourses = 400;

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
        for (int i = 0; i < kCategories; ++i)
            catalogue->addNode(CourseCatalogue::makeNode(7, 1000 + i, "sub-" + std::to_string(i),
                                                         "子分类" + std::to_string(i), "root-1", i, 1));
        for (int i = 0; i < kCourses; ++i)
            catalogue->addNode(CourseCatalogue::makeNode(8, 2000 + i, "bulk-course-" + std::to_string(i),
                                                         "一门有着长长名字的课程，第" + std::to_string(i) + "门",
                                                         "sub-" + std::to_string(i % kCategories), i, 1));
        chapter.uuid = QStringLiteral("chapter-1");
        chapter.kind = 9;
    }

    // One catalogue reload (the course list, then the open course's detail and its first
    // chapter's files, as the panel's refresh opens the selected course again) and one
    // file-list reload of a chapter that stays, then the events of that round.
    void reload()
    {
        QueryCourse courses;
        std::string list;
        ASSERT_TRUE(courses.request(1001, &list)) << courses.errorText;
        QCoreApplication::processEvents();
        kx2::LeftTreeData *tree = kx2::DataMgr::instance()->account()->treeData();
        ASSERT_NE(tree, nullptr);
        ASSERT_EQ(tree->courseMap().size(), kCourses + 2);
        kx2::CourseData *course = tree->courseMap().value(QStringLiteral("course-1"));
        ASSERT_NE(course, nullptr);
        QueryCourseDetailData detail;
        std::string detailReply;
        ASSERT_TRUE(detail.request(course->uuid, &detailReply)) << detail.errorText;
        course->parseDetail(QString::fromStdString(detailReply));
        ASSERT_EQ(course->chapters.size(), 1);
        kx2::ChapterData *shown = course->chapters.first();
        QueryCourseFilesData shownFiles;
        std::string shownReply;
        ASSERT_TRUE(shownFiles.request(shown->uuid, &shownReply)) << shownFiles.errorText;
        shown->parseVideoList(QString::fromStdString(shownReply));
        ASSERT_EQ(shown->files.size(), kFiles + 1);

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

    // Kept, the replaced file items alone took about 80 MB per chapter reloaded, the
    // replaced trees some 40 MB more.
    constexpr long long kMargin = 6LL * 1024 * 1024;
    EXPECT_LT(afterTwoHundred - afterTen, kMargin)
        << "after 10 reloads " << afterTen / 1024 << " KiB, after 200 " << afterTwoHundred / 1024 << " KiB";
    EXPECT_EQ(kx2::filesAwaitingRelease(), 0);
    // What stays: the test's chapter, the current tree's nodes (a root category, the
    // sub-categories, the courses and the two seeded ones), the open course's chapter and part.
    EXPECT_EQ(kx2::liveNodeCount(), 1 + 1 + kCategories + kCourses + 2 + 2);
}

} // namespace
