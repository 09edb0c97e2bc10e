#pragma once
// The account's course catalogue as the service lists it: top-level categories and
// sub-categories, courses, and under a course its chapters and parts, each of the last three
// with its files (kx2::VideoData).
//
// Who frees what. A tree owns its categories and courses, a course its chapters and files, a
// chapter its parts and files, a part its files. An owner that lets a node go (a reparse
// replacing the chapters, a replaced tree going) retires it; a retired node is freed on the
// GUI thread once the events queued before that have run and nothing holds it. Forms that keep
// a node past the current round hold it through a NodeRef, which also holds the nodes above
// it (a part's chapter and course, a chapter's course), so the parent pointers of a held node
// stay good. A replaced tree itself goes after the round (forms keep it by guarded pointer).
// Replaced file items are freed on the GUI thread once the events queued before their
// replacement have run and no table row shows them: a list's rows are rebuilt by the slot that
// reparsed it, and dialogs hold files by guarded pointer. Order numbers of chapters, parts and
// files are kept as shown, 1000 minus the service's value; categories and courses keep the
// service's value.
//
// Threads: the course list is parsed on a request thread into a new tree that the GUI thread
// then swaps in (AccountInfo::buildCourseTree); detail and file lists are parsed on the GUI
// thread in the forms' reply slots. Nodes have no lock of their own; their hold counts do.

#include "data/basedata.h"

#include <QMap>
#include <QObject>
#include <QString>
#include <json/json.h>

class QTreeWidgetItem;

namespace kx2 {

class VideoData;
class ChapterData;
class PartData;

// Files of a node, by shown order; equal keys are all kept, the later insert first.
using FileMap = QMultiMap<int, VideoData *>;

// The life of one node: how many holders it has, whether its owner has let it go, whether it
// waits for the sweep, and whether it still owns its tree item. A copy of a node starts a life
// of its own and never owns the item it shares.
struct NodeLife {
    NodeLife();
    NodeLife(const NodeLife &);
    NodeLife &operator=(const NodeLife &) { return *this; }
    ~NodeLife();

    int holds = 0;
    bool retired = false;
    bool queued = false;
    bool ownsItem = true;
};

class CourseDataBase : public kx::BaseData {
public:
    // Makes the node's tree item (type 0, 35 x 35 pixels at 96 dpi). The node frees it with
    // itself until a tree widget shows it (treeItemShown): the widget then frees it with its
    // rows.
    CourseDataBase();
    // Copies every field and shares the tree item, which the copy never frees; a course node
    // is made this way from a new node record.
    CourseDataBase(const CourseDataBase &) = default;
    CourseDataBase &operator=(const CourseDataBase &) = default;
    ~CourseDataBase() override;

    // The node that must outlive this one: a chapter's course, a part's chapter.
    virtual CourseDataBase *upperNode() const { return nullptr; }
    // A tree widget has taken the tree item over.
    void treeItemShown() { life_.ownsItem = false; }

    // Fills the common fields from one record of a service list (missing members read as 0
    // or empty). Course id, refresh flag and tree item are left alone.
    void fromJson(Json::Value record);

    int courseId() const { return courseId_; }
    void setCourseId(int id) { courseId_ = id; }
    bool needsRefresh() const { return refreshPending_; }
    void setNeedsRefresh(bool pending) { refreshPending_ = pending; }

    int kind = 0;   // 6 top-level category, 7 sub-category, 8 course, 9 chapter, 10 part
    int id = 0;     // the node's id on the service
    int order = -1; // shown order (1000 - the service's value for kinds above 8)
    int secondNumber = 0;
    int courseType = 0; // 3: sliced course
    QString name;
    QString parentUuid;
    QString text3;
    QString uuid;
    QString description;
    QTreeWidgetItem *treeItem = nullptr;
    QString createTime; // "yyyy-MM-dd_hh:mm:ss"

private:
    friend void holdNode(CourseDataBase *node);
    friend void releaseNode(CourseDataBase *node);
    friend void retire(kx::BaseData *object);
    friend void sweepNodes();

    int courseId_ = 0;
    bool refreshPending_ = false;
    NodeLife life_;
};

class Category : public CourseDataBase {
public:
    Category() = default;
    ~Category() override;
};

class CourseData : public CourseDataBase {
public:
    CourseData() = default;
    explicit CourseData(const CourseDataBase &node);
    ~CourseData() override;

    // Rebuilds the chapters and parts from an ordinary course's detail reply and reads the
    // cover. A reply that is not JSON leaves the course without chapters.
    void parseDetail(const QString &reply);
    // The same for a sliced course, whose reply names its members apart and has no cover id.
    void parseKxsDetail(const QString &reply);
    // Rebuilds the course's own files from a file-list reply.
    void parseVideoList(const QString &reply);

    int coverFileId() const { return coverFileId_; }
    QString coverImage() const { return coverImage_; }
    void setCoverImage(const QString &image) { coverImage_ = image; }
    QString coverPath() const { return coverPath_; }
    void setCoverPath(const QString &path) { coverPath_ = path; }
    // Where the course stands in the catalogue: category names and the course name joined by
    // "/", written by the catalogue panel when it places the course; the course page's header
    // shows it.
    QString pathText() const { return pathText_; }
    void setPathText(const QString &text) { pathText_ = text; }

    QMultiMap<int, ChapterData *> chapters;
    FileMap files;

private:
    struct DetailNames {
        const char *cover;
        const char *coverImage;
        const char *chapters;
        const char *parts;
        bool readCoverId;
    };
    void parseDetailWith(const QString &reply, const DetailNames &names);

    QString coverImage_;
    int coverFileId_ = 0;
    QString coverPath_;
    QString pathText_;
};

class ChapterData : public CourseDataBase {
public:
    ChapterData() = default;
    ~ChapterData() override;

    CourseDataBase *upperNode() const override;

    void addPart(PartData *part);
    void parseVideoList(const QString &reply);

    QMultiMap<int, PartData *> parts;
    FileMap files;
    CourseData *parentCourse = nullptr;
    QString path; // course name "/" chapter name
};

class PartData : public CourseDataBase {
public:
    PartData() = default;
    ~PartData() override;

    CourseDataBase *upperNode() const override;

    void parseVideoList(const QString &reply);
    ChapterData *parentChapter() const { return parentChapter_; }
    void setParentChapter(ChapterData *chapter) { parentChapter_ = chapter; }

    FileMap files;
    QString path; // course name "/" chapter name "/" part name

private:
    ChapterData *parentChapter_ = nullptr;
};

// The account's tree: categories and courses by uuid. Built once and then only read. Going, it
// lets its nodes go (retire).
class LeftTreeData : public QObject {
public:
    LeftTreeData() = default;
    LeftTreeData(QMap<QString, Category *> roots, QMap<QString, Category *> categories,
                 QMap<QString, CourseData *> courses);
    ~LeftTreeData() override;

    // A new tree from the course-list array; nullptr when the value is not an array. Any
    // thread; the tree belongs to the calling thread until moved.
    static LeftTreeData *fromCourseList(const Json::Value &list);

    QMap<QString, Category *> rootMap() const { return roots_; }
    QMap<QString, Category *> categoryMap() const { return categories_; }
    QMap<QString, CourseData *> courseMap() const { return courses_; }

private:
    QMap<QString, Category *> roots_;
    QMap<QString, Category *> categories_;
    QMap<QString, CourseData *> courses_;
};

// Rebuilds a per-student file map from the per-student list reply, keyed by student id (a
// later copy of the same student replaces the earlier one). The caller releases the items
// that were in the map before.
void parseStudentHlsVideoList(const QString &reply, QMap<int, VideoData *> &map);

// An owner lets something go. A node is freed once nothing holds it, on the GUI thread after
// the events queued before (at once when there is no application object); a replaced file
// item once, in addition, no table row shows it (one retired on another thread is kept to the
// end of the process); a tree after the events queued before. Any thread.
void retire(kx::BaseData *object);
void retire(LeftTreeData *tree);
// How many objects are kept to the end of the process (tests).
int retiredCount();
// How many replaced file items still wait for their release (tests; GUI thread).
int filesAwaitingRelease();
// How many nodes are alive (tests).
int liveNodeCount();

// Holds a node, and the nodes above it, for as long as the NodeRef lives. Any thread.
void holdNode(CourseDataBase *node);
void releaseNode(CourseDataBase *node);

// A node pointer that keeps the node (and the nodes above it) from being freed while it
// points there; reads like the plain pointer.
template <typename T>
class NodeRef {
public:
    NodeRef() = default;
    NodeRef(T *node) : node_(node) { holdNode(node_); }
    NodeRef(const NodeRef &other) : NodeRef(other.node_) {}
    ~NodeRef() { releaseNode(node_); }

    NodeRef &operator=(T *node)
    {
        if (node != node_) {
            holdNode(node);
            T *old = node_;
            node_ = node;
            releaseNode(old);
        }
        return *this;
    }
    NodeRef &operator=(const NodeRef &other) { return *this = other.node_; }

    T *get() const { return node_; }
    operator T *() const { return node_; }
    T *operator->() const { return node_; }

private:
    T *node_ = nullptr;
};

} // namespace kx2
