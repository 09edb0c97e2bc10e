#pragma once
// Names of the catalogue requests (course queries, catalogue editing, file registration and
// deletion, updates, moves and ordering, and the sliced-course file requests), of their reply
// members and of the course-tree and file records the service lists. Shared by the client and
// the stand-in course service, like protocolnames.h; plain C++ only.
//
// One datum travels under one name in every request, reply and record: the account id and the
// second account number keep the names of the login reply (kx::proto::kAccountId,
// kx::proto::kAccountBusiId), and the members below that several requests send are declared
// once. The upload-session requests of sliced courses (wire/kxsnames.h) and the block-key
// list send the course id, file name, type, order, file size, duration, student id and item
// uuid under these same names; the two headers must agree on them.

#include "wire/protocolnames.h"

namespace kx::proto::catalogue {

// ---------------------------------------------------------------------------------------------
// Paths

// Course queries (ordinary courses).
inline constexpr char kPathQueryCourse[] = "/account/getCourseList";
inline constexpr char kPathQueryCourseDetail[] = "/account/getCourseDetail";
inline constexpr char kPathQueryCourseFiles[] = "/account/getCourseFiles";

// Catalogue editing.
inline constexpr char kPathAddCourse[] = "/account/addCourse";
inline constexpr char kPathAddFile[] = "/account/addFile";
inline constexpr char kPathDeleteCourse[] = "/account/deleteCourse";
inline constexpr char kPathDeleteFile[] = "/account/deleteFile";
inline constexpr char kPathCheckCourseFile[] = "/account/checkCourseFile";

// Updates, moves and ordering (ordinary courses).
inline constexpr char kPathUpdateCourse[] = "/account/updateCourse";
inline constexpr char kPathMoveFile[] = "/account/moveFile";
inline constexpr char kPathUpdateFile[] = "/account/updateFile";
inline constexpr char kPathOrderFile[] = "/account/orderFile";

// Sliced courses.
inline constexpr char kPathKxsDeleteFile[] = "/account/deleteKXSFile";
inline constexpr char kPathKxsDeleteStudentFile[] = "/account/deleteStudentKxsFile";
inline constexpr char kPathKxsStudentFiles[] = "/account/getStudentHlsFiles";
inline constexpr char kPathKxsOrderFile[] = "/account/orderKxsFile";
inline constexpr char kPathKxsCourseDetail[] = "/account/getKXSCourseDetail";
inline constexpr char kPathKxsCourseFiles[] = "/account/getKXSCourseFiles";
inline constexpr char kPathKxsCopyFile[] = "/account/copyKxsFile";
inline constexpr char kPathKxsMoveFile[] = "/account/moveKxsFile";
inline constexpr char kPathKxsUpdateFile[] = "/account/updateKxsFile";

// ---------------------------------------------------------------------------------------------
// Course-tree nodes: the members of a node record in the service's lists, which the requests
// that create and update a node send under the same names.

inline constexpr char kNodeKind[] = "node_kind"; // 6, 7, 8, 9, 10
inline constexpr char kNodeDescription[] = "desc";
inline constexpr char kNodeId[] = "id";          // also the cover object's file id
inline constexpr char kNodeName[] = "name";      // also a registered file's name
inline constexpr char kNodeOrder[] = "sort_num"; // also files; 1000 - shown for kinds > 8
inline constexpr char kNodeParentUuid[] = "parent_uuid";
inline constexpr char kNodeText3[] = "remark";
inline constexpr char kNodeSecondNumber[] = "num";
inline constexpr char kNodeCourseType[] = "course_type";
inline constexpr char kNodeUuid[] = "uuid"; // a new node's or a file's own uuid
inline constexpr char kNodeCreateTime[] = "create_time";

// Node kinds and the sliced course type.
inline constexpr int kKindRootCategory = 6;
inline constexpr int kKindSubCategory = 7;
inline constexpr int kKindCourse = 8;
inline constexpr int kKindChapter = 9;
inline constexpr int kKindPart = 10;
inline constexpr int kCourseTypeSliced = 3;

// Chapters, parts and files are shown as 1000 minus the service's order value.
inline constexpr int kOrderBase = 1000;

// ---------------------------------------------------------------------------------------------
// Course queries

// The course-list request's second member and its fixed text.
inline constexpr char kQuerySource[] = "src";
inline constexpr char kQuerySourceValue[] = "kxs";
// Course-list reply: the array of categories and courses.
inline constexpr char kCourseList[] = "course_list";
// The uuid of the node whose detail or files are asked for; also the node a file belongs to
// (file records, file registration, file move and update, node deletion).
inline constexpr char kNodeUuidRef[] = "node_uuid";

// Detail reply of an ordinary course.
inline constexpr char kDetailCover[] = "cover";
inline constexpr char kDetailCoverImage[] = "img_url";
inline constexpr char kDetailChapters[] = "chapters";
inline constexpr char kDetailParts[] = "parts";
// Detail reply of a sliced course: the sliced service names these four apart.
inline constexpr char kKxsDetailCover[] = "cover_info";
inline constexpr char kKxsDetailCoverImage[] = "image";
inline constexpr char kKxsDetailChapters[] = "chapter_list";
inline constexpr char kKxsDetailParts[] = "part_list";

// File-list reply: the array of file records.
inline constexpr char kFileList[] = "files";
// Per-student copies of a sliced file: the reply's array.
inline constexpr char kStudentList[] = "list";

// ---------------------------------------------------------------------------------------------
// File records (the file lists, the registration, the file requests)

inline constexpr char kFileId[] = "file_id";
inline constexpr char kFileUrl[] = "file_url";
inline constexpr char kFileDuration[] = "duration";
inline constexpr char kFileKind[] = "file_kind"; // not the node kind member
inline constexpr char kFileMd5[] = "file_md5";
inline constexpr char kFileStoredName[] = "store_name";
inline constexpr char kFileName[] = "file_name"; // a record's second name member
inline constexpr char kFileSize[] = "file_size";
inline constexpr char kFileRegister[] = "is_reg";
inline constexpr char kFileEncrypt[] = "enc_type";
inline constexpr char kFileBlockCount[] = "block_num";
inline constexpr char kFileBlockSize[] = "block_size";
inline constexpr char kFileServerId[] = "server_id";
inline constexpr char kFilePath[] = "file_path";
// Plain members of a record.
inline constexpr char kFileState[] = "state";
inline constexpr char kFileSnum[] = "snum";
inline constexpr char kFileType[] = "type"; // "video", "audio", "pdf", "image"
inline constexpr char kFileParentCid[] = "parent_cid";
inline constexpr char kFileCourseUuid[] = "course_uuid";
inline constexpr char kFileHlsId[] = "hls_id";
inline constexpr char kFileStudentId[] = "student_id";
inline constexpr char kFileUserName[] = "user_name";
inline constexpr char kFileCreateTime[] = "create_time";

// The account's used cloud space in bytes (64-bit), in the replies of the file registration,
// the file deletion and the node deletion.
inline constexpr char kUsedSpace[] = "used_space";

// ---------------------------------------------------------------------------------------------
// Single requests

// File-limit check.
inline constexpr char kCourseId[] = "course_id"; // also the sliced requests' course id
inline constexpr char kCheckFileNum[] = "file_num";
inline constexpr char kCheckLimitNum[] = "limit_num";
inline constexpr char kCheckIsLimit[] = "is_limit";

// File order of an ordinary course.
inline constexpr char kOrderUpperUuid[] = "upper_uuid";
inline constexpr char kOrderNum[] = "order_num";

// Sliced courses.
inline constexpr char kKxsType[] = "type"; // the course type 3 of the queries
inline constexpr char kKxsStudentRelateId[] = "student_hls_relate_id";
inline constexpr char kKxsCopyTarget[] = "to_cid";
inline constexpr char kKxsMoveTarget[] = "target_cid";

} // namespace kx::proto::catalogue
