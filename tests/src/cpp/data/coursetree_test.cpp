// The course tree model and the media item's record, built from recorded service replies.

#include "datafixture.h"
#include "keptnode.h"

#include "data/accountinfo.h"
#include "data/coursetree.h"
#include "data/datamgr.h"
#include "wire/cataloguenames.h"
#include "net/interface/cataloguerequest.h"
#include "data/videodata.h"

#include <QApplication>
#include <QLabel>
#include <QPointer>
#include <QTreeWidgetItem>

#include <limits>
#include <memory>

namespace cat = kx::proto::catalogue;

namespace {

Json::Value parse(const std::string &text)
{
    Json::Value v;
    Json::Reader r;
    EXPECT_TRUE(r.parse(text, v)) << text;
    return v;
}

QString q(const char *text)
{
    return QString::fromUtf8(text);
}

template <typename Node>
Node &kept(Node *node)
{
    return *kxtest::keptNode(node);
}

// Runs the events of this round and those they post (the releases after a replacement).
void settle()
{
    for (int i = 0; i < 3; ++i)
        QCoreApplication::processEvents();
}

class CourseTreeTest : public kxtest::DataTest {
protected:
    void SetUp() override
    {
        // Labels need a widget application; made before the fixture's plain one would be.
        static int argc = 1;
        static char name[] = "kx_coursetree_test";
        static char *argv[] = {name, nullptr};
        if (!QCoreApplication::instance())
            new QApplication(argc, argv);
        DataTest::SetUp();
    }
};

// ---------------------------------------------------------------------------------------------
// Node fill

TEST_F(CourseTreeTest, NodeFillReadsEveryMemberAndConvertsOrdersBelowCourses)
{
    struct Case {
        const char *record;
        int kind, id, order, second, courseType;
        const char *name, *parent, *text3, *uuid, *description, *createTime;
    };
    const Case cases[] = {
        {R"({"node_kind":9,"desc":"d","id":12,"name":"第一章","sort_num":3,"parent_uuid":"c1","remark":"r",
             "num":4,"course_type":3,"uuid":"ch1","create_time":"2023-12-06T08:09:10"})",
         9, 12, 997, 4, 3, "第一章", "c1", "r", "ch1", "d", "2023-12-06_08:09:10"},
        // Courses and categories keep the service's order.
        {R"({"node_kind":8,"id":5,"sort_num":3,"uuid":"c1","create_time":""})", 8, 5, 3, 0, 0, "", "", "", "c1", "",
         ""},
        // No kind: 0, so the order is stored as sent.
        {R"({"sort_num":5,"uuid":"x"})", 0, 0, 5, 0, 0, "", "", "", "x", "", ""},
        // Members of the wrong type read as missing; an unparsable time gives an empty text.
        {R"({"node_kind":"9","id":"7","name":5,"sort_num":1.5,"create_time":"yesterday"})", 0, 0, 0, 0, 0, "", "", "",
         "", "", ""},
        // A part without an order: 1000 - 0.
        {R"({"node_kind":10})", 10, 0, 1000, 0, 0, "", "", "", "", "", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.record);
        kx2::CourseDataBase node;
        node.fromJson(parse(c.record));
        EXPECT_EQ(node.kind, c.kind);
        EXPECT_EQ(node.id, c.id);
        EXPECT_EQ(node.order, c.order);
        EXPECT_EQ(node.secondNumber, c.second);
        EXPECT_EQ(node.courseType, c.courseType);
        EXPECT_EQ(node.name, q(c.name));
        EXPECT_EQ(node.parentUuid, q(c.parent));
        EXPECT_EQ(node.text3, q(c.text3));
        EXPECT_EQ(node.uuid, q(c.uuid));
        EXPECT_EQ(node.description, q(c.description));
        EXPECT_EQ(node.createTime, q(c.createTime));
        EXPECT_EQ(node.courseId(), 0);
        EXPECT_FALSE(node.needsRefresh());
    }
}

// The shown order is 1000 minus the service's value, for chapters, parts and files alike. A
// value at the ends of the int range must give an order within it (no wrap, which the
// sanitized run reports), and the conversion back for a later edit must stay in range too.
TEST_F(CourseTreeTest, ShownOrderOfExtremeReplyValues)
{
    const int intMin = std::numeric_limits<int>::min();
    const int intMax = std::numeric_limits<int>::max();
    // back: the service's value after the conversion for a move or an upload; a held order
    // comes back as the value that shows it.
    const struct {
        int reply;
        int shown;
        int back;
    } cases[] = {
        {0, 1000, 0},
        {1000, 0, 1000},
        {-1, 1001, -1},
        {3, 997, 3},
        {intMax, 1000 - intMax, intMax},
        {1000 - intMax, intMax, 1000 - intMax},
        {999 - intMax, intMax, 1000 - intMax},
        {intMin, intMax, 1000 - intMax},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.reply);
        Json::Value record(Json::objectValue);
        record[cat::kNodeOrder] = c.reply;

        record[cat::kNodeKind] = 10;
        kx2::CourseDataBase part;
        part.fromJson(record);
        EXPECT_EQ(part.order, c.shown);

        record[cat::kNodeKind] = 8; // courses keep the service's value
        kx2::CourseDataBase course;
        course.fromJson(record);
        EXPECT_EQ(course.order, c.reply);

        kx2::VideoData file;
        file.fromJson(record);
        EXPECT_EQ(file.sequence, c.shown);
        EXPECT_EQ(kx::catalogue::serviceOrder(file.sequence), c.back);
    }
}

TEST_F(CourseTreeTest, NodeHasASizedTreeItemThatACourseCopyShares)
{
    kx2::CourseDataBase node;
    ASSERT_NE(node.treeItem, nullptr);
    EXPECT_EQ(node.treeItem->sizeHint(0), QSize(35, 35)); // 96 dpi under the test platform
    node.fromJson(parse(R"({"node_kind":8,"id":9,"name":"课程","uuid":"u"})"));
    node.setNeedsRefresh(true);

    kx2::CourseData course(node);
    EXPECT_EQ(course.treeItem, node.treeItem);
    EXPECT_EQ(course.name, q("课程"));
    EXPECT_EQ(course.id, 9);
    EXPECT_TRUE(course.needsRefresh());
    EXPECT_TRUE(course.chapters.isEmpty());
    EXPECT_EQ(course.coverFileId(), 0);
    // The copy goes first and leaves the shared item to the node, which frees it (the
    // sanitized run reports a second free or a leak).
}

// ---------------------------------------------------------------------------------------------
// Course list

TEST_F(CourseTreeTest, CourseListBuildsTheAccountTree)
{
    AccountInfo *account = kx2::DataMgr::instance()->account();
    const Json::Value list = parse(R"([
        {"node_kind":6,"id":1,"name":"根","uuid":"r1","sort_num":2},
        {"node_kind":7,"id":2,"name":"子","uuid":"s1","parent_uuid":"r1"},
        {"node_kind":8,"id":3,"name":"课程一","uuid":"c1","parent_uuid":"s1","course_type":1},
        {"node_kind":8,"id":4,"name":"课程一新","uuid":"c1","course_type":3},
        {"node_kind":9,"id":5,"name":"不在列表","uuid":"ch"},
        {"id":6,"uuid":"nokind"}
    ])");
    account->buildCourseTree(list); // on the GUI thread: in place at once

    kx2::LeftTreeData *tree = account->treeData();
    ASSERT_NE(tree, nullptr);
    ASSERT_EQ(tree->rootMap().size(), 1);
    EXPECT_EQ(tree->rootMap().value("r1")->name, q("根"));
    EXPECT_EQ(tree->rootMap().value("r1")->order, 2);
    ASSERT_EQ(tree->categoryMap().size(), 1);
    EXPECT_EQ(tree->categoryMap().value("s1")->parentUuid, "r1");
    ASSERT_EQ(tree->courseMap().size(), 1);
    kx2::CourseData *course = tree->courseMap().value("c1");
    EXPECT_EQ(course->name, q("课程一新")); // the later record under one uuid wins
    EXPECT_EQ(course->courseId(), 4);
    EXPECT_EQ(course->courseType, 3);

    // An empty list: a tree without nodes. Something that is no list: no tree at all. The
    // replaced trees go once the round that replaced them is over, and with them the nodes
    // nobody holds; a held course outlives its tree.
    const kx2::NodeRef<kx2::CourseData> held(course);
    const QPointer<kx2::LeftTreeData> first(tree);
    const int liveBefore = kx2::liveNodeCount();
    account->buildCourseTree(Json::Value(Json::arrayValue));
    ASSERT_NE(account->treeData(), nullptr);
    EXPECT_TRUE(account->treeData()->courseMap().isEmpty());
    account->buildCourseTree(parse(R"({"node_kind":6})"));
    EXPECT_EQ(account->treeData(), nullptr);
    EXPECT_TRUE(first) << "freed within the round that replaced it";
    EXPECT_EQ(kx2::liveNodeCount(), liveBefore);
    settle();
    EXPECT_FALSE(first);
    EXPECT_EQ(kx2::liveNodeCount(), liveBefore - 2); // the root and the sub-category
    EXPECT_EQ(course->name, q("课程一新"));
}

// ---------------------------------------------------------------------------------------------
// Course detail

const char kOrdinaryDetail[] = R"({
    "cover": {"id": 77, "img_url": "https://img.example.test/c.png"},
    "chapters": [
        {"node_kind":9,"id":11,"name":"三","uuid":"ch3","sort_num":3},
        {"node_kind":9,"id":12,"name":"五","uuid":"ch5","sort_num":5},
        {"node_kind":9,"id":13,"name":"五乙","uuid":"ch5b","sort_num":5},
        {"node_kind":9,"id":14,"name":"丢弃","uuid":"chx","sort_num":1001},
        {"id":15,"name":"无类","uuid":"ch0","sort_num":5}
    ],
    "parts": [
        {"node_kind":10,"id":21,"name":"节一","uuid":"p1","parent_uuid":"  ch3 ","sort_num":1},
        {"node_kind":10,"id":22,"name":"节二","uuid":"p2","parent_uuid":"ch3","sort_num":1},
        {"node_kind":10,"id":23,"name":"孤儿","uuid":"p3","parent_uuid":"nowhere","sort_num":1}
    ]
})";

TEST_F(CourseTreeTest, OrdinaryDetailBuildsChaptersAndParts)
{
    kx2::CourseData &course = kept(new kx2::CourseData);
    course.fromJson(parse(R"({"node_kind":8,"id":40,"name":"课程","uuid":"c"})"));
    course.parseDetail(q(kOrdinaryDetail));

    EXPECT_EQ(course.coverFileId(), 77);
    EXPECT_EQ(course.coverImage(), "https://img.example.test/c.png");

    // Keys 1000 - v; the order-5 chapters come before the order-3 one; among equal keys the
    // later record first. The chapter without a kind keeps its 5; order 1001 gives -1: dropped.
    QList<QString> uuids;
    QList<int> keys;
    for (auto it = course.chapters.cbegin(); it != course.chapters.cend(); ++it) {
        uuids << it.value()->uuid;
        keys << it.key();
    }
    EXPECT_EQ(uuids, (QList<QString>{"ch0", "ch5b", "ch5", "ch3"}));
    EXPECT_EQ(keys, (QList<int>{5, 995, 995, 997}));

    kx2::ChapterData *ch3 = course.chapters.value(997);
    ASSERT_NE(ch3, nullptr);
    EXPECT_EQ(ch3->parentCourse, &course);
    EXPECT_EQ(ch3->path, q("课程/三"));
    EXPECT_EQ(ch3->courseId(), 40);
    ASSERT_EQ(ch3->parts.size(), 2); // " ch3 " matched after trimming; the orphan dropped
    for (kx2::PartData *part : ch3->parts) {
        EXPECT_EQ(part->parentChapter(), ch3);
        EXPECT_EQ(part->courseId(), 40);
        EXPECT_EQ(part->order, 999);
        EXPECT_TRUE(part->path.startsWith(q("课程/三/节")));
    }
    for (kx2::ChapterData *other : course.chapters) {
        if (other != ch3) {
            EXPECT_TRUE(other->parts.isEmpty());
        }
    }

    // A second reply rebuilds (without a cover object the cover reads as none); one that is
    // not JSON leaves the course without chapters and the cover as it was.
    course.parseDetail(q(R"({"chapters":[{"node_kind":9,"uuid":"n","sort_num":1}]})"));
    EXPECT_EQ(course.chapters.size(), 1);
    EXPECT_EQ(course.coverFileId(), 0);
    course.parseDetail(q(kOrdinaryDetail));
    course.parseDetail(q("<html>"));
    EXPECT_TRUE(course.chapters.isEmpty());
    EXPECT_EQ(course.coverFileId(), 77);
}

// A form may hold a part, a chapter or a course while the catalogue and the course's detail
// are reloaded. A held node keeps the nodes above it (its parent pointers stay good); the
// rest of what was replaced is freed after the round, and the held ones once let go.
TEST_F(CourseTreeTest, HeldNodesOutliveTheirReplacementAndGoWhenLetGo)
{
    AccountInfo *account = kx2::DataMgr::instance()->account();
    account->buildCourseTree(parse(R"([{"node_kind":8,"id":40,"name":"课程","uuid":"c"}])"));
    kx2::CourseData *course = account->treeData()->courseMap().value("c");
    ASSERT_NE(course, nullptr);
    course->parseDetail(q(kOrdinaryDetail));
    course->parseVideoList(q(R"({"files":[{"file_id":1,"name":"a.mp4"}]})"));
    kx2::ChapterData *ch3 = course->chapters.value(997);
    ASSERT_NE(ch3, nullptr);
    ch3->parseVideoList(q(R"({"files":[{"file_id":2,"name":"b.mp4"}]})"));
    const QPointer<kx2::VideoData> courseFile = course->files.first();
    const QPointer<kx2::VideoData> chapterFile = ch3->files.first();
    settle();
    const int liveBefore = kx2::liveNodeCount();

    auto heldPart = std::make_unique<kx2::NodeRef<kx2::PartData>>(ch3->parts.first());
    // The course's detail again, then the catalogue: the part's chapter and course are both
    // replaced. The three other old chapters go; the held part's chapter (with its other part)
    // and course (with its new four chapters and two parts) stay.
    course->parseDetail(q(kOrdinaryDetail));
    account->buildCourseTree(Json::Value(Json::arrayValue));
    settle();
    EXPECT_EQ(kx2::liveNodeCount(), liveBefore - 3 + 6);
    kx2::PartData *part = *heldPart;
    ASSERT_EQ(part->parentChapter(), ch3);
    EXPECT_EQ(ch3->parentCourse, course);
    EXPECT_EQ(course->name, q("课程"));
    EXPECT_EQ(ch3->path, q("课程/三"));
    EXPECT_TRUE(chapterFile && courseFile) << "files of held nodes stay";

    heldPart.reset();
    settle();
    EXPECT_EQ(kx2::liveNodeCount(), liveBefore - 7);
    EXPECT_FALSE(chapterFile);
    EXPECT_FALSE(courseFile);
}

TEST_F(CourseTreeTest, SlicedDetailUsesItsOwnNamesAndNoCoverId)
{
    kx2::CourseData &course = kept(new kx2::CourseData);
    course.fromJson(parse(R"({"node_kind":8,"id":41,"name":"切片","uuid":"k","course_type":3})"));
    course.parseKxsDetail(q(R"({
        "cover_info": {"id": 9, "image": "https://img.example.test/k.png"},
        "chapter_list": [{"node_kind":9,"name":"章","uuid":"a","sort_num":2}],
        "part_list": [{"node_kind":10,"name":"节","uuid":"b","parent_uuid":"a","sort_num":7}],
        "chapters": [{"node_kind":9,"name":"不读","uuid":"z","sort_num":1}]
    })"));
    EXPECT_EQ(course.coverImage(), "https://img.example.test/k.png");
    EXPECT_EQ(course.coverFileId(), 0);
    ASSERT_EQ(course.chapters.size(), 1);
    kx2::ChapterData *chapter = course.chapters.value(998);
    ASSERT_NE(chapter, nullptr);
    ASSERT_EQ(chapter->parts.size(), 1);
    EXPECT_EQ(chapter->parts.value(993)->path, q("切片/章/节"));

    // An empty reply object: no chapters, no cover.
    course.parseKxsDetail(q("{}"));
    EXPECT_TRUE(course.chapters.isEmpty());
    EXPECT_TRUE(course.coverImage().isEmpty());
}

// ---------------------------------------------------------------------------------------------
// File lists and records

TEST_F(CourseTreeTest, FileListsFillEveryNodeKindByShownOrder)
{
    const QString reply = q(R"({"files":[
        {"file_id":1,"name":"a.mp4","sort_num":2},
        {"file_id":2,"name":"b.mp4","sort_num":2},
        {"file_id":3,"name":"c.mp4"}
    ]})");
    kx2::CourseData &course = kept(new kx2::CourseData);
    kx2::ChapterData &chapter = kept(new kx2::ChapterData);
    kx2::PartData &part = kept(new kx2::PartData);
    course.parseVideoList(reply);
    chapter.parseVideoList(reply);
    part.parseVideoList(reply);
    for (const kx2::FileMap *files : {&course.files, &chapter.files, &part.files}) {
        ASSERT_EQ(files->size(), 3);
        QList<int> ids;
        for (kx2::VideoData *item : *files)
            ids << item->recordId;
        EXPECT_EQ(ids, (QList<int>{2, 1, 3})); // 998 (later first), then 1000
        EXPECT_EQ(files->firstKey(), 998);
    }
    part.parseVideoList(q(R"({"files":[]})"));
    EXPECT_TRUE(part.files.isEmpty());
    chapter.parseVideoList(q("not json"));
    EXPECT_TRUE(chapter.files.isEmpty());
    course.parseVideoList(q(R"({"files":{"file_id":1}})"));
    EXPECT_TRUE(course.files.isEmpty());
}

// A reloaded list's old items are freed once the round that replaced them is over, but not
// while a table row still shows one; the next round frees it after its row went.
TEST_F(CourseTreeTest, ReplacedFileItemsAreFreedOnceNoRowShowsThem)
{
    const QString reply = q(R"({"files":[{"file_id":1,"name":"a.mp4"},{"file_id":2,"name":"b.mp4"}]})");
    kx2::ChapterData &chapter = kept(new kx2::ChapterData);
    chapter.parseVideoList(reply);
    QList<QPointer<kx2::VideoData>> first;
    for (kx2::VideoData *item : chapter.files)
        first << item;
    auto row = std::make_unique<QWidget>();
    first[0]->setRowWidget(row.get());

    chapter.parseVideoList(reply);
    // Still this round: queued signals may yet carry the old items.
    EXPECT_TRUE(first[0] && first[1]);
    QCoreApplication::processEvents();
    EXPECT_TRUE(first[0]) << "freed while a row shows it";
    EXPECT_FALSE(first[1]);
    EXPECT_EQ(kx2::filesAwaitingRelease(), 1);

    row.reset();
    chapter.parseVideoList(reply);
    QCoreApplication::processEvents();
    EXPECT_FALSE(first[0]);
    EXPECT_EQ(kx2::filesAwaitingRelease(), 0);
    EXPECT_EQ(chapter.files.size(), 2);
}

TEST_F(CourseTreeTest, FileRecordFillsTheItem)
{
    kx2::VideoData item;
    item.fromJson(parse(R"({
        "node_uuid":"ch1","file_url":"https://f.example.test/x.kx","duration":180,"file_kind":1,"file_id":55,
        "file_md5":"0123","store_name":"1001-u.kx","name":"第一课.mp4","sort_num":10,"file_size":5000000000,
        "is_reg":1,"uuid":"u","enc_type":8,"state":2,"snum":4,"type":"image","parent_cid":9,
        "course_uuid":"c1","hls_id":31,"student_id":7,"user_name":"张三","create_time":"2023-05-06T07:08:09"
    })"));
    EXPECT_EQ(item.courseId, "ch1");
    EXPECT_EQ(item.remoteUrl, "https://f.example.test/x.kx");
    EXPECT_EQ(item.duration, 180);
    EXPECT_EQ(item.kind, 5); // "type" wins over the kind member
    EXPECT_EQ(item.recordId, 55);
    EXPECT_EQ(item.fileMd5, "0123");
    EXPECT_EQ(item.storedName, "1001-u.kx");
    EXPECT_EQ(item.fileName, q("第一课.mp4"));
    EXPECT_EQ(item.sequence, 990);
    EXPECT_EQ(item.sourceSize, 5000000000LL);
    EXPECT_EQ(item.registerFlag, 1);
    EXPECT_EQ(item.uuid, "u");
    EXPECT_EQ(item.encryptKind, 8);
    EXPECT_EQ(item.state, 2);
    EXPECT_EQ(item.snum, 4);
    EXPECT_EQ(item.parentCid, 9);
    EXPECT_EQ(item.courseUuid, "c1");
    EXPECT_EQ(item.hlsId, 31);
    EXPECT_EQ(item.studentId, 7);
    EXPECT_EQ(item.userName, q("张三"));
    EXPECT_EQ(item.createTime, "2023-05-06");
    EXPECT_EQ(item.durationText(), "00:03:00");
    EXPECT_EQ(item.keyBlockCount, -1);

    struct Case {
        const char *record;
        int kind;
        const char *name;
        int sequence;
        const char *createTime;
    };
    const Case cases[] = {
        {R"({"file_kind":2,"type":"other","file_name":"切片.kxs"})", 2, "切片.kxs", 1000, ""},
        {R"({"file_kind":5,"type":"video","name":"","file_name":"备用"})", 0, "备用", 1000, ""},
        {R"({"type":"audio","create_time":"2023-13-45T00:00:00"})", 1, "", 1000, ""},
        {R"({"type":"pdf","sort_num":1000,"create_time":"2024-02-29"})", 2, "", 0, "2024-02-29"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.record);
        kx2::VideoData other;
        other.fromJson(parse(c.record));
        EXPECT_EQ(other.kind, c.kind);
        EXPECT_EQ(other.fileName, q(c.name));
        EXPECT_EQ(other.sequence, c.sequence);
        EXPECT_EQ(other.createTime, q(c.createTime));
    }
}

TEST_F(CourseTreeTest, PerStudentListKeepsTheLastCopyOfAStudent)
{
    QMap<int, kx2::VideoData *> map;
    kx2::parseStudentHlsVideoList(q(R"({"list":[
        {"file_id":1,"student_id":7,"user_name":"甲"},
        {"file_id":2,"student_id":8,"user_name":"乙"},
        {"file_id":3,"student_id":7,"user_name":"甲二"}
    ]})"),
                                  map);
    ASSERT_EQ(map.size(), 2);
    EXPECT_EQ(map.value(7)->recordId, 3);
    EXPECT_EQ(map.value(8)->userName, q("乙"));
    std::unique_ptr<kx2::VideoData> a(map.value(7)), b(map.value(8)); // the dialog's part

    kx2::parseStudentHlsVideoList(q("nope"), map);
    EXPECT_TRUE(map.isEmpty());
}

TEST_F(CourseTreeTest, RowStateColoursEachColumn)
{
    QLabel encrypt, upload, transcode, tip;
    kx2::VideoData item;
    item.setRowLabels(&encrypt, &upload, &transcode);
    item.setTipWidget(&tip);

    item.slot_setUploadState(QString(), QString(), q("转码成功"));
    EXPECT_EQ(transcode.property("type").toString(), "green");
    EXPECT_EQ(transcode.text(), q("转码成功"));
    EXPECT_FALSE(encrypt.property("type").isValid());

    // A step under way is not drawn in the failure colour.
    item.slot_setUploadState("45%", QString());
    EXPECT_EQ(encrypt.property("type").toString(), "blue");
    item.slot_setUploadState(QString(), QString(), q("0.0%[0.625x]"));
    EXPECT_EQ(transcode.property("type").toString(), "blue");
    EXPECT_FALSE(upload.property("type").isValid());

    item.slot_setUploadState(QString(), q("准备中"));
    EXPECT_EQ(upload.property("type").toString(), "blue");
    item.slot_setUploadState(q("已加密"), q("上传失败"), q("转码失败"));
    EXPECT_EQ(encrypt.property("type").toString(), "green");
    EXPECT_EQ(upload.property("type").toString(), "red");
    EXPECT_EQ(transcode.property("type").toString(), "red");

    item.slot_setUploadErrMsg(q("上传失败,网络错误"));
    EXPECT_EQ(tip.toolTip(), q("上传失败,网络错误"));
    EXPECT_FALSE(tip.isHidden());
    item.slot_setUploadErrMsg(QString());
    EXPECT_TRUE(tip.toolTip().isEmpty());
    EXPECT_TRUE(tip.isHidden());
}

} // namespace
