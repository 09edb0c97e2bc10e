#include "course_catalogue.h"

#include "wire/cataloguenames.h"

#include <algorithm>
#include <set>

namespace kxtest {

namespace proto = kx::proto;
namespace cat = kx::proto::catalogue;

namespace {

// A member counts only when present and of the right JSON type, so a number sent as a string is
// treated as missing.
bool hasInt(const Json::Value &body, const char *name)
{
    return body.isObject() && body.isMember(name) && body[name].isInt();
}

int intOf(const Json::Value &body, const char *name, int def = 0)
{
    return hasInt(body, name) ? body[name].asInt() : def;
}

bool hasText(const Json::Value &body, const char *name)
{
    return body.isObject() && body.isMember(name) && body[name].isString();
}

std::string textOf(const Json::Value &body, const char *name)
{
    return hasText(body, name) ? body[name].asString() : std::string();
}

// Read as int64 so that sizes, durations and block counts beyond 32 bits arrive whole.
int64_t int64Of(const Json::Value &body, const char *name, int64_t def = 0)
{
    return body.isObject() && body.isMember(name) && body[name].isInt64() ? body[name].asInt64() : def;
}

ServiceReply missing(const char *what)
{
    return ServiceReply::error(CourseCatalogue::kCodeBadValue, std::string("缺少参数 ") + what);
}

ServiceReply notFound(const char *what)
{
    return ServiceReply::error(CourseCatalogue::kCodeNotFound, std::string(what) + "不存在");
}

} // namespace

CourseCatalogue::CourseCatalogue(CourseService &service, int accountId, int secondNumber)
    : service_(service), accountId_(accountId), secondNumber_(secondNumber)
{
}

void CourseCatalogue::route(const char *path, Handler handler)
{
    // The lambda captures this, so the catalogue has to stay alive as long as the service may call
    // these handlers. The lock is held from checkAccount through the handler, so each reply sees
    // and leaves one consistent state.
    service_.setHandler(path, [this, handler](const ServiceRequest &request) {
        if (!request.body.isObject())
            return ServiceReply::error(CourseService::kCodeBadRequest, "bad body");
        std::lock_guard<std::mutex> lock(mutex_);
        if (auto refused = checkAccount(request.body))
            return *refused;
        return (this->*handler)(request.body);
    });
}

void CourseCatalogue::install()
{
    route(cat::kPathQueryCourse, &CourseCatalogue::queryCourse);
    route(cat::kPathQueryCourseDetail, &CourseCatalogue::courseDetail);
    route(cat::kPathQueryCourseFiles, &CourseCatalogue::courseFiles);
    route(cat::kPathAddCourse, &CourseCatalogue::addCourse);
    route(cat::kPathAddFile, &CourseCatalogue::addFileRecord);
    route(cat::kPathDeleteCourse, &CourseCatalogue::deleteCourse);
    route(cat::kPathDeleteFile, &CourseCatalogue::deleteFile);
    route(cat::kPathCheckCourseFile, &CourseCatalogue::checkCourseFile);
    route(cat::kPathUpdateCourse, &CourseCatalogue::updateCourse);
    route(cat::kPathMoveFile, &CourseCatalogue::moveFile);
    route(cat::kPathUpdateFile, &CourseCatalogue::updateFile);
    route(cat::kPathOrderFile, &CourseCatalogue::orderFile);
    route(cat::kPathKxsDeleteFile, &CourseCatalogue::kxsDeleteFile);
    route(cat::kPathKxsDeleteStudentFile, &CourseCatalogue::kxsDeleteStudentFile);
    route(cat::kPathKxsStudentFiles, &CourseCatalogue::kxsStudentFiles);
    route(cat::kPathKxsOrderFile, &CourseCatalogue::kxsOrderFile);
    route(cat::kPathKxsCourseDetail, &CourseCatalogue::kxsCourseDetail);
    route(cat::kPathKxsCourseFiles, &CourseCatalogue::kxsCourseFiles);
    route(cat::kPathKxsCopyFile, &CourseCatalogue::kxsCopyFile);
    route(cat::kPathKxsMoveFile, &CourseCatalogue::kxsMoveFile);
    route(cat::kPathKxsUpdateFile, &CourseCatalogue::kxsUpdateFile);
}

// ---------------------------------------------------------------------------------------------
// Seeding and inspection

int CourseCatalogue::addNode(Node node)
{
    std::lock_guard<std::mutex> lock(mutex_);
    return addNodeLocked(std::move(node));
}

int CourseCatalogue::addNodeLocked(Node node)
{
    // An id of 0 draws the next nextId_ value, and a nonzero id is kept as given. A course is its
    // own course, and chapters and parts take their parent's courseId, so parents must be added
    // first. Example: course 5, then a chapter under it and a part under that chapter, all end
    // with courseId 5.
    if (node.id == 0)
        node.id = ++nextId_;
    if (node.kind == cat::kKindCourse)
        node.courseId = node.id;
    else if (node.kind > cat::kKindCourse)
        node.courseId = courseOfNode(node.parentUuid);
    nodes_.push_back(node);
    return node.id;
}

int CourseCatalogue::addFile(File file)
{
    std::lock_guard<std::mutex> lock(mutex_);
    return addFileLocked(std::move(file));
}

int CourseCatalogue::addFileLocked(File file)
{
    if (file.id == 0)
        file.id = ++nextId_;
    // Every added file adds its size to usedSpace_; deleteFile, deleteCourse and replaceCover take
    // sizes back off. A file whose id is already in files_ overwrites that record, and its size is
    // still added.
    usedSpace_ += file.size;
    const int id = file.id;
    files_[id] = std::move(file);
    return id;
}

int CourseCatalogue::addFileUnder(int nodeId, File file)
{
    std::lock_guard<std::mutex> lock(mutex_);
    const Node *node = findNodeById(nodeId);
    // Returns 0 for an unknown node or a category, any kind below course. The id is drawn before
    // addFileLocked so that hlsId can default to it.
    if (!node || node->kind < cat::kKindCourse)
        return 0;
    file.nodeUuid = node->uuid;
    file.parentCid = node->id;
    if (const Node *course = findNodeById(node->courseId))
        file.courseUuid = course->uuid;
    if (file.id == 0)
        file.id = ++nextId_;
    if (file.hlsId == 0)
        file.hlsId = file.id;
    return addFileLocked(std::move(file));
}

int CourseCatalogue::replaceCover(int courseId, File cover)
{
    std::lock_guard<std::mutex> lock(mutex_);
    const Node *course = findNodeById(courseId);
    if (!course || course->kind != cat::kKindCourse)
        return 0;
    // Removes every kind-3 cover at the course and subtracts its size, so that after this call the
    // course has only the new cover. erase returns the next iterator, which keeps the loop valid.
    for (auto it = files_.begin(); it != files_.end();) {
        if (it->second.kind == 3 && it->second.nodeUuid == course->uuid) {
            usedSpace_ -= it->second.size;
            it = files_.erase(it);
        } else {
            ++it;
        }
    }
    cover.kind = 3;
    cover.nodeUuid = course->uuid;
    cover.courseUuid = course->uuid;
    cover.parentCid = course->id;
    return addFileLocked(std::move(cover));
}

int CourseCatalogue::addStudentCopy(int hlsId, int studentId, const std::string &userName)
{
    std::lock_guard<std::mutex> lock(mutex_);
    StudentCopy copy;
    copy.id = ++nextId_;
    copy.hlsId = hlsId;
    copy.studentId = studentId;
    copy.userName = userName;
    // Example: user name "user1" gives a copy named "user1.kxs". The hlsId is not checked against
    // any file.
    copy.name = userName + ".kxs";
    copies_.push_back(copy);
    return copy.id;
}

// Returns a copy, so a test can keep it while handlers go on changing the catalogue.
std::optional<CourseCatalogue::Node> CourseCatalogue::node(const std::string &uuid) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    for (const Node &n : nodes_)
        if (n.uuid == uuid)
            return n;
    return std::nullopt;
}

std::optional<CourseCatalogue::Node> CourseCatalogue::nodeById(int id) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    for (const Node &n : nodes_)
        if (n.id == id)
            return n;
    return std::nullopt;
}

std::optional<CourseCatalogue::File> CourseCatalogue::file(int id) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    const auto it = files_.find(id);
    return it == files_.end() ? std::nullopt : std::optional<File>(it->second);
}

std::vector<CourseCatalogue::Node> CourseCatalogue::nodes() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return nodes_;
}

std::vector<CourseCatalogue::File> CourseCatalogue::files() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<File> out;
    for (const auto &entry : files_)
        out.push_back(entry.second);
    return out;
}

std::vector<CourseCatalogue::StudentCopy> CourseCatalogue::studentCopies() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return copies_;
}

int64_t CourseCatalogue::usedSpace() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return usedSpace_;
}

// Replaces the running total, and later adds and deletes move from this value.
void CourseCatalogue::setUsedSpace(int64_t bytes)
{
    std::lock_guard<std::mutex> lock(mutex_);
    usedSpace_ = bytes;
}

void CourseCatalogue::setFileLimit(int limit)
{
    std::lock_guard<std::mutex> lock(mutex_);
    fileLimit_ = limit;
}

void CourseCatalogue::setReportUsedSpace(bool report)
{
    std::lock_guard<std::mutex> lock(mutex_);
    reportUsedSpace_ = report;
}

// ---------------------------------------------------------------------------------------------
// Helpers (lock held)

std::optional<ServiceReply> CourseCatalogue::checkAccount(const Json::Value &body) const
{
    // Only members that are present are compared, so a body without them passes. A present member
    // that is not an integer reads as -1.
    if (body.isMember(proto::kAccountId) && intOf(body, proto::kAccountId, -1) != accountId_)
        return ServiceReply::error(kCodeBadAccount, "账号不匹配");
    if (body.isMember(proto::kAccountBusiId) && intOf(body, proto::kAccountBusiId, -1) != secondNumber_)
        return ServiceReply::error(kCodeBadAccount, "账号不匹配");
    return std::nullopt;
}

Json::Value CourseCatalogue::nodeRecord(const Node &n) const
{
    Json::Value r(Json::objectValue);
    r[cat::kNodeKind] = n.kind;
    r[cat::kNodeDescription] = n.description;
    r[cat::kNodeId] = n.id;
    r[cat::kNodeName] = n.name;
    r[cat::kNodeOrder] = n.order;
    r[cat::kNodeParentUuid] = n.parentUuid;
    r[cat::kNodeText3] = n.remark;
    r[cat::kNodeSecondNumber] = n.number;
    r[cat::kNodeCourseType] = n.courseType;
    r[cat::kNodeUuid] = n.uuid;
    r[cat::kNodeCreateTime] = n.createTime;
    return r;
}

// The record's type member is left out when the type is empty. Block count, block size, server id
// and file path are stored by addFileRecord but never listed.
Json::Value CourseCatalogue::fileRecord(const File &f, bool sliced) const
{
    Json::Value r(Json::objectValue);
    r[cat::kNodeUuidRef] = f.nodeUuid;
    r[cat::kFileUrl] = f.url;
    r[cat::kFileDuration] = Json::Int64(f.duration);
    r[cat::kFileKind] = f.kind;
    r[cat::kFileId] = f.id;
    r[cat::kFileMd5] = f.md5;
    r[cat::kFileStoredName] = f.storedName;
    // Sliced records carry the name under their own member.
    r[sliced ? cat::kFileName : cat::kNodeName] = f.name;
    r[cat::kNodeOrder] = f.order;
    r[cat::kFileSize] = Json::Int64(f.size);
    r[cat::kFileRegister] = f.registerFlag;
    r[cat::kNodeUuid] = f.uuid;
    r[cat::kFileEncrypt] = f.encryptKind;
    r[cat::kFileState] = f.state;
    r[cat::kFileSnum] = f.snum;
    if (!f.type.empty())
        r[cat::kFileType] = f.type;
    r[cat::kFileParentCid] = f.parentCid;
    r[cat::kFileCourseUuid] = f.courseUuid;
    r[cat::kFileHlsId] = f.hlsId;
    r[cat::kFileCreateTime] = f.createTime;
    return r;
}

// Reads usedSpace_ after the handler's own change, so a delete reply carries the total that the
// delete left behind.
Json::Value CourseCatalogue::withUsedSpace(Json::Value result) const
{
    if (reportUsedSpace_)
        result[cat::kUsedSpace] = Json::Int64(usedSpace_);
    return result;
}

// Pointers into nodes_; any push_back or erase on nodes_ invalidates them, so they must not be
// kept across one.
CourseCatalogue::Node *CourseCatalogue::findNode(const std::string &uuid)
{
    for (Node &n : nodes_)
        if (n.uuid == uuid)
            return &n;
    return nullptr;
}

CourseCatalogue::Node *CourseCatalogue::findNodeById(int id)
{
    for (Node &n : nodes_)
        if (n.id == id)
            return &n;
    return nullptr;
}

CourseCatalogue::File *CourseCatalogue::findFile(int id)
{
    const auto it = files_.find(id);
    return it == files_.end() ? nullptr : &it->second;
}

// 0 for an unknown uuid or for a node above course level, so files at a category belong to no
// course.
int CourseCatalogue::courseOfNode(const std::string &uuid) const
{
    for (const Node &n : nodes_)
        if (n.uuid == uuid)
            return n.kind >= cat::kKindCourse ? n.courseId : 0;
    return 0;
}

bool CourseCatalogue::nodeWithin(const std::string &uuid, const Node &ancestor) const
{
    // Walks parent links upward from uuid. A category or course that is not itself the ancestor
    // ends the walk, so a category never contains files by this test. Example: with a file at part
    // P in chapter C in course K, ancestor C matches on the second step and K on the third.
    std::string at = uuid;
    // Bounded by the number of nodes, so that a parent loop in seeded data cannot hang a reply.
    for (size_t steps = 0; steps <= nodes_.size() && !at.empty(); ++steps) {
        if (at == ancestor.uuid)
            return true;
        const Node *node = nullptr;
        for (const Node &n : nodes_)
            if (n.uuid == at)
                node = &n;
        if (!node || node->kind <= cat::kKindCourse)
            return false;
        at = node->parentUuid;
    }
    return false;
}

// ---------------------------------------------------------------------------------------------
// Queries

ServiceReply CourseCatalogue::queryCourse(const Json::Value &body)
{
    if (!hasInt(body, proto::kAccountId))
        return missing(proto::kAccountId);
    // Lists only kinds up to course, meaning categories and courses; chapters and parts come from
    // the detail queries.
    if (textOf(body, cat::kQuerySource) != cat::kQuerySourceValue)
        return missing(cat::kQuerySource);
    Json::Value list(Json::arrayValue);
    for (const Node &n : nodes_)
        if (n.kind <= cat::kKindCourse)
            list.append(nodeRecord(n));
    Json::Value data(Json::objectValue);
    data[cat::kCourseList] = list;
    // The course list travels enciphered, as the service sends it.
    return ServiceReply::enciphered(data);
}

// Two passes: chapters directly under the course, then parts whose parent is one of those
// chapters. Both lists follow the order of nodes_.
void CourseCatalogue::chaptersAndParts(const Node &course, Json::Value *chapters, Json::Value *parts) const
{
    std::set<std::string> chapterUuids;
    for (const Node &n : nodes_) {
        if (n.kind == cat::kKindChapter && n.parentUuid == course.uuid) {
            chapters->append(nodeRecord(n));
            chapterUuids.insert(n.uuid);
        }
    }
    for (const Node &n : nodes_)
        if (n.kind == cat::kKindPart && chapterUuids.count(n.parentUuid))
            parts->append(nodeRecord(n));
}

ServiceReply CourseCatalogue::courseDetail(const Json::Value &body)
{
    const Node *course = findNode(textOf(body, cat::kNodeUuidRef));
    if (!course || course->kind != cat::kKindCourse)
        return notFound("课程");
    Json::Value chapters(Json::arrayValue);
    Json::Value parts(Json::arrayValue);
    chaptersAndParts(*course, &chapters, &parts);
    Json::Value cover(Json::objectValue);
    // When a course has several cover files, the last one in iteration order fills the cover
    // object.
    for (const auto &entry : files_) {
        if (entry.second.kind == 3 && entry.second.nodeUuid == course->uuid) {
            cover[cat::kNodeId] = entry.second.id;
            cover[cat::kDetailCoverImage] = entry.second.url;
        }
    }
    Json::Value result(Json::objectValue);
    result[cat::kDetailCover] = cover;
    result[cat::kDetailChapters] = chapters;
    result[cat::kDetailParts] = parts;
    return ServiceReply::plain(result);
}

ServiceReply CourseCatalogue::courseFiles(const Json::Value &body)
{
    const std::string uuid = textOf(body, cat::kNodeUuidRef);
    if (!findNode(uuid))
        return notFound("节点");
    Json::Value list(Json::arrayValue);
    // Only files directly at the node are listed, covers excepted; kxsCourseFiles also includes
    // the files below the node.
    for (const auto &entry : files_)
        if (entry.second.nodeUuid == uuid && entry.second.kind != 3)
            list.append(fileRecord(entry.second, false));
    Json::Value result(Json::objectValue);
    result[cat::kFileList] = list;
    return ServiceReply::plain(result);
}

// ---------------------------------------------------------------------------------------------
// Catalogue editing

ServiceReply CourseCatalogue::addCourse(const Json::Value &body)
{
    // Presence and type are checked first, so an empty name passes this test and is refused just
    // after. The uuid comes from the client and must not already exist.
    for (const char *m : {cat::kNodeUuid, cat::kNodeName, cat::kNodeParentUuid, cat::kNodeDescription})
        if (!hasText(body, m))
            return missing(m);
    for (const char *m : {proto::kAccountId, cat::kNodeKind, cat::kNodeOrder, cat::kNodeCourseType})
        if (!hasInt(body, m))
            return missing(m);
    Node n;
    n.uuid = textOf(body, cat::kNodeUuid);
    n.name = textOf(body, cat::kNodeName);
    n.parentUuid = textOf(body, cat::kNodeParentUuid);
    n.description = textOf(body, cat::kNodeDescription);
    n.kind = intOf(body, cat::kNodeKind);
    n.order = intOf(body, cat::kNodeOrder);
    n.courseType = intOf(body, cat::kNodeCourseType);
    if (n.name.empty())
        return ServiceReply::error(kCodeBadValue, "名称不能为空");
    if (n.kind < cat::kKindRootCategory || n.kind > cat::kKindPart)
        return ServiceReply::error(kCodeBadValue, "节点类型错误");
    if (findNode(n.uuid))
        return ServiceReply::error(kCodeDuplicate, "节点已存在");
    // Everything but a top-level category or a course outside any category hangs under a node.
    const bool needsParent = n.kind > cat::kKindCourse || n.kind == cat::kKindSubCategory;
    // Kinds up to course other than sub-category skip this check, so a course with an empty parent
    // uuid is accepted at top level.
    if (needsParent && !findNode(n.parentUuid))
        return notFound("上级节点");
    Json::Value result(Json::objectValue);
    result[cat::kNodeId] = addNodeLocked(n);
    return ServiceReply::noData(result);
}

ServiceReply CourseCatalogue::addFileRecord(const Json::Value &body)
{
    // Six text members are required. The numeric members default to 0 when missing, so a missing
    // size adds nothing to usedSpace_. The referenced node may be of any kind, and courseUuid,
    // parentCid and hlsId are not set here.
    for (const char *m :
         {cat::kNodeUuid, cat::kNodeName, cat::kNodeUuidRef, cat::kFileUrl, cat::kFileMd5, cat::kFileStoredName})
        if (!hasText(body, m))
            return missing(m);
    if (!findNode(textOf(body, cat::kNodeUuidRef)))
        return notFound("节点");
    File f;
    f.uuid = textOf(body, cat::kNodeUuid);
    f.name = textOf(body, cat::kNodeName);
    f.nodeUuid = textOf(body, cat::kNodeUuidRef);
    f.url = textOf(body, cat::kFileUrl);
    f.md5 = textOf(body, cat::kFileMd5);
    f.storedName = textOf(body, cat::kFileStoredName);
    f.registerFlag = intOf(body, cat::kFileRegister);
    f.size = int64Of(body, cat::kFileSize);
    f.kind = intOf(body, cat::kFileKind);
    f.order = intOf(body, cat::kNodeOrder);
    f.duration = int64Of(body, cat::kFileDuration);
    f.encryptKind = intOf(body, cat::kFileEncrypt);
    f.blockCount = int64Of(body, cat::kFileBlockCount);
    f.blockSize = int64Of(body, cat::kFileBlockSize);
    f.serverId = intOf(body, cat::kFileServerId);
    f.filePath = textOf(body, cat::kFilePath);
    Json::Value result(Json::objectValue);
    result[cat::kFileId] = addFileLocked(f);
    return ServiceReply::noData(withUsedSpace(result));
}

ServiceReply CourseCatalogue::deleteCourse(const Json::Value &body)
{
    // Any node may be removed this way, not only a course.
    const std::string uuid = textOf(body, cat::kNodeUuidRef);
    if (!findNode(uuid))
        return notFound("节点");
    // The node and everything below it, with their files.
    std::set<std::string> doomed{uuid};
    // Grows the set until a pass adds nothing, so the order of nodes_ does not matter. Example:
    // with nodes_ ordered part P, chapter C, course K and K deleted, pass one adds C, pass two
    // adds P, and pass three adds nothing.
    for (bool grew = true; grew;) {
        grew = false;
        for (const Node &n : nodes_)
            if (doomed.count(n.parentUuid) && doomed.insert(n.uuid).second)
                grew = true;
    }
    nodes_.erase(std::remove_if(nodes_.begin(), nodes_.end(), [&](const Node &n) { return doomed.count(n.uuid); }),
                 nodes_.end());
    for (auto it = files_.begin(); it != files_.end();) {
        if (doomed.count(it->second.nodeUuid)) {
            // Files of every removed node go with it, covers included, and their sizes come off
            // usedSpace_. Student copies are left untouched.
            usedSpace_ -= it->second.size;
            it = files_.erase(it);
        } else {
            ++it;
        }
    }
    return ServiceReply::noData(withUsedSpace(Json::Value(Json::objectValue)));
}

ServiceReply CourseCatalogue::deleteFile(const Json::Value &body)
{
    File *f = findFile(intOf(body, cat::kFileId, -1));
    if (!f)
        return notFound("文件");
    // The size is read through f before erasing by id, and f is not used after the erase.
    usedSpace_ -= f->size;
    files_.erase(f->id);
    return ServiceReply::noData(withUsedSpace(Json::Value(Json::objectValue)));
}

ServiceReply CourseCatalogue::checkCourseFile(const Json::Value &body)
{
    if (!hasInt(body, cat::kCourseId))
        return missing(cat::kCourseId);
    const int courseId = intOf(body, cat::kCourseId);
    // Counts non-cover files whose node belongs to the course through courseOfNode. Example: 3
    // files against a limit of 3 reports the limit as reached.
    int count = 0;
    for (const auto &entry : files_)
        if (entry.second.kind != 3 && courseOfNode(entry.second.nodeUuid) == courseId)
            ++count;
    Json::Value result(Json::objectValue);
    result[cat::kCheckFileNum] = count;
    result[cat::kCheckLimitNum] = fileLimit_;
    result[cat::kCheckIsLimit] = count >= fileLimit_;
    return ServiceReply::plain(result);
}

// ---------------------------------------------------------------------------------------------
// Updates, moves and ordering

ServiceReply CourseCatalogue::updateCourse(const Json::Value &body)
{
    Node *n = findNodeById(intOf(body, cat::kNodeId, -1));
    if (!n)
        return notFound("节点");
    for (const char *m : {cat::kNodeParentUuid, cat::kNodeDescription, cat::kNodeName})
        if (!hasText(body, m))
            return missing(m);
    if (!hasInt(body, cat::kNodeOrder))
        return missing(cat::kNodeOrder);
    const std::string parent = textOf(body, cat::kNodeParentUuid);
    // Looked up by id, not uuid. Only a self-parent is refused: the new parent need not exist, and
    // courseId stays as it was on this node and below it.
    if (parent == n->uuid)
        return ServiceReply::error(kCodeBadValue, "不能移动到自身");
    n->parentUuid = parent;
    n->description = textOf(body, cat::kNodeDescription);
    n->name = textOf(body, cat::kNodeName);
    n->order = intOf(body, cat::kNodeOrder);
    return ServiceReply::noData();
}

ServiceReply CourseCatalogue::moveFile(const Json::Value &body)
{
    File *f = findFile(intOf(body, cat::kFileId, -1));
    if (!f)
        return notFound("文件");
    const std::string target = textOf(body, cat::kNodeUuidRef);
    if (!findNode(target))
        return notFound("目标节点");
    // Any existing node is accepted as a target, and parentCid and courseUuid stay unchanged;
    // kxsMoveFile updates parentCid as well.
    f->nodeUuid = target;
    return ServiceReply::noData();
}

ServiceReply CourseCatalogue::updateFile(const Json::Value &body)
{
    File *f = findFile(intOf(body, cat::kFileId, -1));
    if (!f)
        return notFound("文件");
    // The node reference must match the file's current node, so a request naming the node the file
    // was at before a move is refused.
    if (textOf(body, cat::kNodeUuidRef) != f->nodeUuid)
        return ServiceReply::error(kCodeBadValue, "文件不属于该节点");
    if (!hasInt(body, cat::kNodeOrder))
        return missing(cat::kNodeOrder);
    const std::string name = textOf(body, cat::kNodeName);
    if (name.empty())
        return ServiceReply::error(kCodeBadValue, "名称不能为空");
    f->name = name;
    f->order = intOf(body, cat::kNodeOrder);
    return ServiceReply::noData();
}

ServiceReply CourseCatalogue::orderFile(const Json::Value &body)
{
    File *f = findFile(intOf(body, cat::kFileId, -1));
    if (!f)
        return notFound("文件");
    if (!hasInt(body, cat::kOrderNum))
        return missing(cat::kOrderNum);
    f->order = intOf(body, cat::kOrderNum);
    // courseUuid takes the upper-uuid member as sent, and a missing member sets it to "".
    f->courseUuid = textOf(body, cat::kOrderUpperUuid);
    return ServiceReply::noData();
}

// ---------------------------------------------------------------------------------------------
// Sliced courses

ServiceReply CourseCatalogue::kxsDeleteFile(const Json::Value &body)
{
    // route's checkAccount has already compared this member with secondNumber_ when present; here
    // it also has to be present as an integer.
    if (!hasInt(body, proto::kAccountBusiId))
        return missing(proto::kAccountBusiId);
    return deleteFile(body);
}

ServiceReply CourseCatalogue::kxsDeleteStudentFile(const Json::Value &body)
{
    const int id = intOf(body, cat::kKxsStudentRelateId, -1);
    // Copies are looked up by their own id, not by hlsId, and only the first match is removed.
    const auto it = std::find_if(copies_.begin(), copies_.end(), [id](const StudentCopy &c) { return c.id == id; });
    if (it == copies_.end())
        return notFound("学员文件");
    copies_.erase(it);
    return ServiceReply::noData();
}

ServiceReply CourseCatalogue::kxsStudentFiles(const Json::Value &body)
{
    // A missing hlsId reads as -1 and yields an empty list. The type member is always "video".
    const int hlsId = intOf(body, cat::kFileHlsId, -1);
    Json::Value list(Json::arrayValue);
    for (const StudentCopy &c : copies_) {
        if (c.hlsId != hlsId)
            continue;
        Json::Value r(Json::objectValue);
        r[cat::kFileId] = c.id;
        r[cat::kFileName] = c.name;
        r[cat::kFileHlsId] = c.hlsId;
        r[cat::kFileStudentId] = c.studentId;
        r[cat::kFileUserName] = c.userName;
        r[cat::kFileType] = "video";
        list.append(r);
    }
    Json::Value result(Json::objectValue);
    result[cat::kStudentList] = list;
    return ServiceReply::plain(result);
}

ServiceReply CourseCatalogue::kxsOrderFile(const Json::Value &body)
{
    File *f = findFile(intOf(body, cat::kFileId, -1));
    if (!f)
        return notFound("文件");
    if (!hasInt(body, cat::kOrderNum) || !hasInt(body, cat::kFileParentCid))
        return missing(cat::kOrderNum);
    f->order = intOf(body, cat::kOrderNum);
    f->parentCid = intOf(body, cat::kFileParentCid);
    return ServiceReply::noData();
}

ServiceReply CourseCatalogue::kxsCourseDetail(const Json::Value &body)
{
    // Unlike courseDetail, the course is found by numeric id and must be asked for with the sliced
    // course type. The cover object holds only the image URL.
    if (intOf(body, cat::kKxsType) != cat::kCourseTypeSliced)
        return ServiceReply::error(kCodeBadValue, "课程类型错误");
    const Node *course = findNodeById(intOf(body, cat::kCourseId, -1));
    if (!course || course->kind != cat::kKindCourse)
        return notFound("课程");
    Json::Value chapters(Json::arrayValue);
    Json::Value parts(Json::arrayValue);
    chaptersAndParts(*course, &chapters, &parts);
    Json::Value cover(Json::objectValue);
    for (const auto &entry : files_)
        if (entry.second.kind == 3 && entry.second.nodeUuid == course->uuid)
            cover[cat::kKxsDetailCoverImage] = entry.second.url;
    Json::Value result(Json::objectValue);
    result[cat::kKxsDetailCover] = cover;
    result[cat::kKxsDetailChapters] = chapters;
    result[cat::kKxsDetailParts] = parts;
    return ServiceReply::plain(result);
}

ServiceReply CourseCatalogue::kxsCourseFiles(const Json::Value &body)
{
    if (intOf(body, cat::kKxsType) != cat::kCourseTypeSliced)
        return ServiceReply::error(kCodeBadValue, "课程类型错误");
    // The program asks for a chapter's or a part's files with that node's id in the course
    // member: the reply holds the files at that node and under it (a course's: all of them).
    const Node *node = findNodeById(intOf(body, cat::kCourseId, -1));
    if (!node)
        return notFound("课程");
    Json::Value list(Json::arrayValue);
    // Covers are skipped, and the records use the sliced form, with the name under the file-name
    // member.
    for (const auto &entry : files_)
        if (entry.second.kind != 3 && nodeWithin(entry.second.nodeUuid, *node))
            list.append(fileRecord(entry.second, true));
    Json::Value result(Json::objectValue);
    result[cat::kFileList] = list;
    return ServiceReply::plain(result);
}

ServiceReply CourseCatalogue::kxsCopyFile(const Json::Value &body)
{
    const File *f = findFile(intOf(body, cat::kFileId, -1));
    if (!f)
        return notFound("文件");
    const Node *target = findNodeById(intOf(body, cat::kKxsCopyTarget, -1));
    if (!target)
        return notFound("目标节点");
    // The copy keeps every other member of the original, uuid, md5, url and hlsId included, and
    // addFileLocked gives it a new id.
    File copy = *f;
    copy.id = 0;
    copy.nodeUuid = target->uuid;
    copy.parentCid = target->id;
    // A copy points at the same stored segments: it takes no further space.
    copy.size = 0;
    Json::Value result(Json::objectValue);
    result[cat::kFileId] = addFileLocked(copy);
    // After the copy was added at size 0, so usedSpace_ did not grow, its record gets the
    // original's size back, so the listed size matches the source.
    files_[result[cat::kFileId].asInt()].size = f->size;
    return ServiceReply::noData(result);
}

ServiceReply CourseCatalogue::kxsMoveFile(const Json::Value &body)
{
    File *f = findFile(intOf(body, cat::kFileId, -1));
    if (!f)
        return notFound("文件");
    const Node *target = findNodeById(intOf(body, cat::kKxsMoveTarget, -1));
    if (!target)
        return notFound("目标节点");
    // The target is found by id; courseUuid stays unchanged.
    f->nodeUuid = target->uuid;
    f->parentCid = target->id;
    return ServiceReply::noData();
}

ServiceReply CourseCatalogue::kxsUpdateFile(const Json::Value &body)
{
    File *f = findFile(intOf(body, cat::kFileId, -1));
    if (!f)
        return notFound("文件");
    // A missing course id reads as -1 and never matches. Example: a file at a part of course 7
    // needs course id 7. The name is read from the file-name member, unlike updateFile.
    if (intOf(body, cat::kCourseId, -1) != courseOfNode(f->nodeUuid))
        return ServiceReply::error(kCodeBadValue, "文件不属于该课程");
    if (!hasInt(body, cat::kNodeOrder))
        return missing(cat::kNodeOrder);
    const std::string name = textOf(body, cat::kFileName);
    if (name.empty())
        return ServiceReply::error(kCodeBadValue, "名称不能为空");
    f->name = name;
    f->order = intOf(body, cat::kNodeOrder);
    return ServiceReply::noData();
}

} // namespace kxtest
