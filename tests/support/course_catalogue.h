#pragma once
// The course service's catalogue: a small stateful store of categories, courses, chapters,
// parts, file records, per-student copies and the account's used space, answering every
// catalogue request (queries, creation, updates, moves, ordering, deletion, file registration
// and the file-limit check, for ordinary and sliced courses) from that state. Together with
// CourseServiceState (version check, login, token and signature checks) it makes add, query,
// update, move, order and delete real round trips; CourseService records each decoded body.
//
// Orders are kept as the service's values; the client shows 1000 minus them for chapters,
// parts and files. Requests that send the account id or the second account number are
// refused when those do not match the account the catalogue belongs to.
//
// Call install() after CourseServiceState::install() (it sets only the catalogue's paths).

#include "course_service.h"

#include <json/json.h>

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace kxtest {

class CourseCatalogue {
public:
    struct Node {
        int kind = 0; // 6, 7, 8, 9, 10
        int id = 0;   // given by the catalogue when 0
        std::string uuid;
        std::string name;
        std::string parentUuid;
        std::string description;
        int order = 0; // the service's value
        int courseType = 0;
        int courseId = 0; // the course's id for courses, chapters and parts
        std::string remark;
        int number = 0;
        std::string createTime = "2023-12-06T08:09:10";
    };
    // A node with the members a seeded catalogue sets.
    static Node makeNode(int kind, int id, const std::string &uuid, const std::string &name,
                         const std::string &parentUuid, int order, int courseType)
    {
        Node n;
        n.kind = kind;
        n.id = id;
        n.uuid = uuid;
        n.name = name;
        n.parentUuid = parentUuid;
        n.order = order;
        n.courseType = courseType;
        return n;
    }

    struct File {
        int id = 0; // given by the catalogue when 0
        std::string uuid;
        std::string nodeUuid;
        std::string name;
        std::string url;
        std::string md5;
        std::string storedName;
        int kind = 0;
        int order = 0; // the service's value
        int64_t size = 0;
        int64_t duration = 0;
        int registerFlag = 0;
        int encryptKind = 0;
        int64_t blockCount = 0;
        int64_t blockSize = 0;
        int serverId = 0;
        std::string filePath;
        std::string type; // "video", "audio", "pdf", "image" or ""
        int hlsId = 0;
        int parentCid = 0;
        std::string courseUuid;
        int state = 0;
        int snum = 0;
        std::string createTime = "2023-05-06T07:08:09";
    };

    struct StudentCopy {
        int id = 0;
        int hlsId = 0;
        int studentId = 0;
        std::string userName;
        std::string name;
    };

    static constexpr int kCodeNotFound = -404;
    static constexpr int kCodeBadAccount = -401;
    static constexpr int kCodeBadValue = -400;
    static constexpr int kCodeDuplicate = -409;

    explicit CourseCatalogue(CourseService &service, int accountId = 1001, int secondNumber = 77);

    void install();

    // --- seeding and inspection (any thread) ---
    int addNode(Node node);
    int addFile(File file);
    int addStudentCopy(int hlsId, int studentId, const std::string &userName);
    // Files the service records itself once an upload is complete (a sliced course's files):
    // the record goes under the node with this id (course, chapter or part), which also sets
    // its node uuid, course uuid and parent id; its HLS id is its own id unless set. 0 when
    // there is no such node.
    int addFileUnder(int nodeId, File file);
    // A course's cover as the service records it when a sliced course's cover is registered:
    // the course's cover record (kind 3) becomes this one, under the course with this id; an
    // earlier cover record of the course goes. 0 when there is no such course.
    int replaceCover(int courseId, File cover);
    std::optional<Node> node(const std::string &uuid) const;
    std::optional<Node> nodeById(int id) const;
    std::optional<File> file(int id) const;
    std::vector<Node> nodes() const;
    std::vector<File> files() const;
    std::vector<StudentCopy> studentCopies() const;
    int64_t usedSpace() const;
    void setUsedSpace(int64_t bytes);
    // Most files a course may hold (the file-limit check); 50 unless set.
    void setFileLimit(int limit);
    // Whether replies carry the used-space member (on unless switched off).
    void setReportUsedSpace(bool report);

private:
    using Handler = ServiceReply (CourseCatalogue::*)(const Json::Value &);
    void route(const char *path, Handler handler);

    // Handlers; the catalogue's lock is held while they run.
    ServiceReply queryCourse(const Json::Value &body);
    ServiceReply courseDetail(const Json::Value &body);
    ServiceReply courseFiles(const Json::Value &body);
    ServiceReply addCourse(const Json::Value &body);
    ServiceReply addFileRecord(const Json::Value &body);
    ServiceReply deleteCourse(const Json::Value &body);
    ServiceReply deleteFile(const Json::Value &body);
    ServiceReply checkCourseFile(const Json::Value &body);
    ServiceReply updateCourse(const Json::Value &body);
    ServiceReply moveFile(const Json::Value &body);
    ServiceReply updateFile(const Json::Value &body);
    ServiceReply orderFile(const Json::Value &body);
    ServiceReply kxsDeleteFile(const Json::Value &body);
    ServiceReply kxsDeleteStudentFile(const Json::Value &body);
    ServiceReply kxsStudentFiles(const Json::Value &body);
    ServiceReply kxsOrderFile(const Json::Value &body);
    ServiceReply kxsCourseDetail(const Json::Value &body);
    ServiceReply kxsCourseFiles(const Json::Value &body);
    ServiceReply kxsCopyFile(const Json::Value &body);
    ServiceReply kxsMoveFile(const Json::Value &body);
    ServiceReply kxsUpdateFile(const Json::Value &body);

    std::optional<ServiceReply> checkAccount(const Json::Value &body) const;
    Json::Value nodeRecord(const Node &node) const;
    // The records of a course's chapters and of the parts under them, as the detail replies list them.
    void chaptersAndParts(const Node &course, Json::Value *chapters, Json::Value *parts) const;
    Json::Value fileRecord(const File &file, bool sliced) const;
    Json::Value withUsedSpace(Json::Value result) const;
    Node *findNode(const std::string &uuid);
    Node *findNodeById(int id);
    File *findFile(int id);
    int courseOfNode(const std::string &uuid) const;
    // Whether the node named `uuid` is `ancestor` or lies under it.
    bool nodeWithin(const std::string &uuid, const Node &ancestor) const;
    int addNodeLocked(Node node);
    int addFileLocked(File file);

    CourseService &service_;
    const int accountId_;
    const int secondNumber_;

    mutable std::mutex mutex_;
    std::vector<Node> nodes_;
    std::map<int, File> files_;
    std::vector<StudentCopy> copies_;
    int nextId_ = 100;
    int64_t usedSpace_ = 0;
    int fileLimit_ = 50;
    bool reportUsedSpace_ = true;
};

} // namespace kxtest
