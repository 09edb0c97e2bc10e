#include "data/coursetree.h"

#include "data/dpiscale.h"
#include "wire/cataloguenames.h"
#include "wire/jsonhelpers.h"
#include "data/videodata.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QLabel>
#include <QPointer>
#include <QSize>
#include <QThread>
#include <QTreeWidgetItem>

#include <atomic>
#include <limits>
#include <mutex>
#include <vector>

namespace cat = kx::proto::catalogue;
using namespace kx2::jsonfields;

namespace kx2 {

void sweepNodes();

namespace {

// The bin of objects kept to the end of the process (file items let go off the GUI thread,
// other kinds). A global root, so leak checkers see them as still reachable, which they are
// meant to be.
struct RetiredBin {
    std::mutex mutex;
    std::vector<kx::BaseData *> objects;
};

// Retired nodes whose holds have gone, waiting for the sweep on the GUI thread. The mutex also
// guards every node's hold count and flags.
struct PendingNodes {
    std::mutex mutex;
    std::vector<CourseDataBase *> nodes;
    bool sweepQueued = false;
};

PendingNodes &pendingNodes()
{
    static PendingNodes *p = new PendingNodes;
    return *p;
}

std::atomic<int> g_liveNodes{0};

RetiredBin &bin()
{
    static RetiredBin *b = new RetiredBin;
    return *b;
}

// Replaced file items waiting for their release (GUI thread only). A list's items are read by
// the rows of the one table that shows the list, which the reply slot that replaced them
// rebuilds or replaces in the same round, and by dialogs through guarded pointers. So an item
// is freed once the events queued before its replacement have run and no row shows it any
// more (its row widgets are released with the row); one still shown waits for a later round.
struct PendingFiles {
    std::vector<QPointer<VideoData>> items;
    bool sweepQueued = false;
};

PendingFiles &pendingFiles()
{
    static PendingFiles *p = new PendingFiles;
    return *p;
}

bool shownInARow(const VideoData *item)
{
    return item->rowWidget || item->tipWidget || item->encryptLabel || item->uploadLabel || item->transcodeLabel;
}

void sweepFiles()
{
    PendingFiles &p = pendingFiles();
    p.sweepQueued = false;
    std::vector<QPointer<VideoData>> waiting;
    for (QPointer<VideoData> &item : p.items) {
        if (!item)
            continue;
        if (shownInARow(item))
            waiting.push_back(item);
        else
            delete item.data();
    }
    p.items = std::move(waiting);
}

bool releaseLater(VideoData *item)
{
    QCoreApplication *app = QCoreApplication::instance();
    if (!app || QThread::currentThread() != app->thread() || item->thread() != app->thread())
        return false;
    PendingFiles &p = pendingFiles();
    p.items.emplace_back(item);
    if (!p.sweepQueued) {
        p.sweepQueued = true;
        QMetaObject::invokeMethod(app, &sweepFiles, Qt::QueuedConnection);
    }
    return true;
}

Json::Value arrayOrEmpty(const Json::Value &object, const char *name)
{
    const Json::Value *m = find(object, name);
    return m && m->isArray() ? *m : Json::Value(Json::arrayValue);
}

bool parseText(const QString &reply, Json::Value *root)
{
    const QByteArray bytes = reply.toUtf8();
    return parseJson(std::string(bytes.constData(), size_t(bytes.size())), root);
}

// A node made by the parse under way that nothing took over (a duplicate record, a chapter
// without order, a part without its chapter): nobody can hold it, so it goes at once, with
// its tree item, which no tree shows yet.
void discard(CourseDataBase *node)
{
    delete node;
}

template <typename Map>
void retireValues(Map &map)
{
    for (auto it = map.begin(); it != map.end(); ++it)
        retire(it.value());
    map.clear();
}

void fillFileMap(const QString &reply, FileMap &files)
{
    retireValues(files);
    Json::Value root;
    if (!parseText(reply, &root))
        return;
    const Json::Value list = arrayOrEmpty(root, cat::kFileList);
    for (Json::ArrayIndex i = 0; i < list.size(); ++i) {
        auto *item = new VideoData;
        item->fromJson(list[i]);
        files.insert(item->sequence, item);
    }
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Nodes

CourseDataBase::CourseDataBase() : treeItem(new QTreeWidgetItem(0))
{
    const int side = int(35 * dpiScale());
    treeItem->setSizeHint(0, QSize(side, side));
}

CourseDataBase::~CourseDataBase()
{
    if (life_.ownsItem)
        delete treeItem;
}

NodeLife::NodeLife()
{
    ++g_liveNodes;
}

NodeLife::NodeLife(const NodeLife &) : ownsItem(false)
{
    ++g_liveNodes;
}

NodeLife::~NodeLife()
{
    --g_liveNodes;
}

void CourseDataBase::fromJson(Json::Value record)
{
    kind = intOr(record, cat::kNodeKind, 0);
    description = jsonQString(record, cat::kNodeDescription);
    id = intOr(record, cat::kNodeId, 0);
    name = jsonQString(record, cat::kNodeName);
    order = intOr(record, cat::kNodeOrder, 0);
    // In 64 bits: for a reply value below 1000 - INT_MAX the shown order lies above the int
    // range and is held at its top instead of wrapping.
    if (kind > cat::kKindCourse)
        order = int(qMin(qint64(cat::kOrderBase) - order, qint64(std::numeric_limits<int>::max())));
    parentUuid = jsonQString(record, cat::kNodeParentUuid);
    text3 = jsonQString(record, cat::kNodeText3);
    secondNumber = intOr(record, cat::kNodeSecondNumber, 0);
    courseType = intOr(record, cat::kNodeCourseType, 0);
    uuid = jsonQString(record, cat::kNodeUuid);
    const QDateTime created = QDateTime::fromString(jsonQString(record, cat::kNodeCreateTime), Qt::ISODate);
    createTime = created.isValid() ? created.toString(QStringLiteral("yyyy-MM-dd_hh:mm:ss")) : QString();
}

Category::~Category() = default;

CourseData::CourseData(const CourseDataBase &node) : CourseDataBase(node)
{
}

CourseData::~CourseData()
{
    retireValues(chapters);
    retireValues(files);
}

void CourseData::parseDetail(const QString &reply)
{
    parseDetailWith(reply, {cat::kDetailCover, cat::kDetailCoverImage, cat::kDetailChapters, cat::kDetailParts, true});
}

void CourseData::parseKxsDetail(const QString &reply)
{
    parseDetailWith(
        reply, {cat::kKxsDetailCover, cat::kKxsDetailCoverImage, cat::kKxsDetailChapters, cat::kKxsDetailParts, false});
}

void CourseData::parseDetailWith(const QString &reply, const DetailNames &names)
{
    // The old chapters (and with them their parts) may still be shown: retired, freed once
    // nothing holds them.
    retireValues(chapters);

    Json::Value root;
    if (!parseText(reply, &root))
        return;

    const Json::Value cover = jsonGetObject(root, names.cover);
    coverImage_ = jsonQString(cover, names.coverImage);
    if (names.readCoverId)
        coverFileId_ = intOr(cover, cat::kNodeId, 0);

    const Json::Value chapterList = arrayOrEmpty(root, names.chapters);
    for (Json::ArrayIndex i = 0; i < chapterList.size(); ++i) {
        auto *chapter = new ChapterData;
        chapter->fromJson(chapterList[i]);
        chapter->parentCourse = this;
        chapter->path = name + QLatin1Char('/') + chapter->name;
        chapter->setCourseId(id);
        if (chapter->order != -1)
            chapters.insert(chapter->order, chapter);
        else
            discard(chapter);
    }

    const Json::Value partList = arrayOrEmpty(root, names.parts);
    for (Json::ArrayIndex i = 0; i < partList.size(); ++i) {
        auto *part = new PartData;
        part->fromJson(partList[i]);
        part->setCourseId(id);
        const QString parent = part->parentUuid.trimmed();
        ChapterData *owner = nullptr;
        for (auto it = chapters.cbegin(); it != chapters.cend(); ++it) {
            if (it.value()->uuid.trimmed() == parent) {
                owner = it.value();
                break;
            }
        }
        if (!owner) {
            discard(part);
            continue;
        }
        part->path = name + QLatin1Char('/') + owner->name + QLatin1Char('/') + part->name;
        part->setParentChapter(owner);
        owner->addPart(part);
    }
}

void CourseData::parseVideoList(const QString &reply)
{
    fillFileMap(reply, files);
}

ChapterData::~ChapterData()
{
    retireValues(parts);
    retireValues(files);
}

CourseDataBase *ChapterData::upperNode() const
{
    return parentCourse;
}

void ChapterData::addPart(PartData *part)
{
    parts.insert(part->order, part);
}

void ChapterData::parseVideoList(const QString &reply)
{
    fillFileMap(reply, files);
}

PartData::~PartData()
{
    retireValues(files);
}

CourseDataBase *PartData::upperNode() const
{
    return parentChapter_;
}

void PartData::parseVideoList(const QString &reply)
{
    fillFileMap(reply, files);
}

// ---------------------------------------------------------------------------------------------
// The account's tree

LeftTreeData::LeftTreeData(QMap<QString, Category *> roots, QMap<QString, Category *> categories,
                           QMap<QString, CourseData *> courses)
    : roots_(std::move(roots)), categories_(std::move(categories)), courses_(std::move(courses))
{
}

LeftTreeData::~LeftTreeData()
{
    retireValues(roots_);
    retireValues(categories_);
    retireValues(courses_);
}

LeftTreeData *LeftTreeData::fromCourseList(const Json::Value &list)
{
    if (!list.isArray())
        return nullptr;

    QMap<QString, Category *> roots;
    QMap<QString, Category *> categories;
    QMap<QString, CourseData *> courses;
    // A later record under a uuid already seen takes its place; the earlier node was made
    // here and is held by nobody.
    auto put = [](auto &map, auto *node) {
        auto it = map.find(node->uuid);
        if (it != map.end()) {
            discard(it.value());
            it.value() = node;
        } else {
            map.insert(node->uuid, node);
        }
    };

    for (Json::ArrayIndex i = 0; i < list.size(); ++i) {
        const Json::Value &record = list[i];
        switch (intOr(record, cat::kNodeKind, 0)) {
        case cat::kKindRootCategory: {
            auto *node = new Category;
            node->fromJson(record);
            put(roots, node);
            break;
        }
        case cat::kKindSubCategory: {
            auto *node = new Category;
            node->fromJson(record);
            put(categories, node);
            break;
        }
        case cat::kKindCourse: {
            auto *node = new CourseData;
            node->fromJson(record);
            node->setCourseId(node->id);
            put(courses, node);
            break;
        }
        default:
            break;
        }
    }
    return new LeftTreeData(std::move(roots), std::move(categories), std::move(courses));
}

void parseStudentHlsVideoList(const QString &reply, QMap<int, VideoData *> &map)
{
    // The per-student dialog releases its previous items itself.
    map.clear();
    Json::Value root;
    if (!parseText(reply, &root))
        return;
    const Json::Value list = arrayOrEmpty(root, cat::kStudentList);
    for (Json::ArrayIndex i = 0; i < list.size(); ++i) {
        auto *item = new VideoData;
        item->fromJson(list[i]);
        auto it = map.find(item->studentId);
        if (it != map.end()) {
            retire(it.value());
            it.value() = item;
        } else {
            map.insert(item->studentId, item);
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Letting go

namespace {

// Puts a retired node without holds on the sweep's list; true when there is no application
// object to sweep on, and the caller frees it at once. Under the pending lock.
bool queueLocked(PendingNodes &p, CourseDataBase *node, NodeLife &life)
{
    if (life.queued)
        return false;
    QCoreApplication *app = QCoreApplication::instance();
    if (!app)
        return true;
    life.queued = true;
    p.nodes.push_back(node);
    if (!p.sweepQueued) {
        p.sweepQueued = true;
        QMetaObject::invokeMethod(app, &sweepNodes, Qt::QueuedConnection);
    }
    return false;
}

} // namespace

// Frees the retired nodes that nobody held again since they were queued. Freeing a node lets
// its children go, which nobody holds either (a hold on a child holds its parents), so they
// go in the same sweep.
void sweepNodes()
{
    PendingNodes &p = pendingNodes();
    for (;;) {
        std::vector<CourseDataBase *> doomed;
        {
            std::lock_guard<std::mutex> lock(p.mutex);
            p.sweepQueued = false;
            for (CourseDataBase *node : p.nodes) {
                node->life_.queued = false;
                if (node->life_.retired && node->life_.holds == 0)
                    doomed.push_back(node);
            }
            p.nodes.clear();
        }
        if (doomed.empty())
            return;
        for (CourseDataBase *node : doomed)
            delete node;
    }
}

void holdNode(CourseDataBase *node)
{
    if (!node)
        return;
    PendingNodes &p = pendingNodes();
    std::lock_guard<std::mutex> lock(p.mutex);
    for (CourseDataBase *n = node; n; n = n->upperNode())
        ++n->life_.holds;
}

void releaseNode(CourseDataBase *node)
{
    if (!node)
        return;
    PendingNodes &p = pendingNodes();
    std::vector<CourseDataBase *> now;
    {
        std::lock_guard<std::mutex> lock(p.mutex);
        for (CourseDataBase *n = node; n; n = n->upperNode()) {
            if (--n->life_.holds == 0 && n->life_.retired && queueLocked(p, n, n->life_))
                now.push_back(n);
        }
    }
    for (CourseDataBase *n : now)
        delete n;
}

void retire(kx::BaseData *object)
{
    if (!object)
        return;
    if (auto *node = dynamic_cast<CourseDataBase *>(object)) {
        PendingNodes &p = pendingNodes();
        bool now = false;
        {
            std::lock_guard<std::mutex> lock(p.mutex);
            node->life_.retired = true;
            now = node->life_.holds == 0 && queueLocked(p, node, node->life_);
        }
        if (now)
            delete node;
        return;
    }
    // File items of a list go once nothing shows them; the rest stays in the bin.
    if (auto *item = dynamic_cast<VideoData *>(object); item && releaseLater(item))
        return;
    RetiredBin &b = bin();
    std::lock_guard<std::mutex> lock(b.mutex);
    b.objects.push_back(object);
}

void retire(LeftTreeData *tree)
{
    if (!tree)
        return;
    // Readers of the tree hold it only within the round (or by guarded pointer); its nodes
    // live on while held.
    QCoreApplication *app = QCoreApplication::instance();
    if (!app) {
        delete tree;
        return;
    }
    QMetaObject::invokeMethod(
        app, [tree] { delete tree; }, Qt::QueuedConnection);
}

int retiredCount()
{
    RetiredBin &b = bin();
    std::lock_guard<std::mutex> lock(b.mutex);
    return int(b.objects.size());
}

int liveNodeCount()
{
    return g_liveNodes;
}

int filesAwaitingRelease()
{
    int n = 0;
    for (const QPointer<VideoData> &item : pendingFiles().items)
        n += item ? 1 : 0;
    return n;
}

} // namespace kx2
