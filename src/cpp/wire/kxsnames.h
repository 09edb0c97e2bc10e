#pragma once
// Wire names of the upload-session requests of cover uploads and sliced-course uploads,
// shared by the client and the stand-in course service. Role-named members are chosen once
// here; one datum keeps one name (the course id, file name, type and order members are those
// of the sliced-course file requests and of the course file records too).
//
// Plain C++ only (no Qt), so that the stand-in servers can include it too.

#include "wire/keynames.h"

namespace kx::proto {

inline constexpr char kPathCoverUploadArgs[] = "/account/getUploadCoverParams";
inline constexpr char kPathCoverUploadSession[] = "/account/addCourseCover";
inline constexpr char kPathSplitArgs[] = "/account/getUploadSplitParams";
inline constexpr char kPathUploadSession[] = "/account/startUploadSessionEx";
inline constexpr char kPathStudentUploadSession[] = "/account/startStudentUploadSession";

// Request members.
inline constexpr char kMemberCourseId[] = "course_id";
inline constexpr char kMemberExtension[] = "ext";
inline constexpr char kMemberParentCid[] = "parent_cid";
inline constexpr char kMemberServerSplit[] = "server_split";
inline constexpr char kMemberSplitCount[] = "snum"; // only with the multi-split choice
inline constexpr int kSplitCountValue = 4;
inline constexpr char kMemberSplitVersion[] = "ver_name";
inline constexpr char kSplitVersionValue[] = "v6";
// One name for the upload key of both sessions, although the parameter replies call it
// "upload_name" (cover) and "upload_key" (sliced file).
inline constexpr char kMemberUploadKey[] = "upload_key";
inline constexpr char kMemberFileName[] = "file_name";
inline constexpr char kMemberFileSize[] = "file_size";
inline constexpr char kMemberHlsUuid[] = "hls_uuid";
inline constexpr char kMemberFileType[] = "type";
inline constexpr char kMemberDuration[] = "duration";
inline constexpr char kMemberSegmentCount[] = "seg_num";
inline constexpr char kMemberFps[] = "fps";
// Not the plain "order_num" of the order request: the service keeps two names.
inline constexpr char kMemberOrder[] = "sort_num";
inline constexpr char kMemberParentHlsId[] = "parent_hls_id";
inline constexpr char kMemberStudentId[] = "student_id";
inline constexpr char kMemberMultiSplit[] = "mutil_split"; // spelled so by the service

// Kind texts of StartUploadSessionNet and the extension sent for video and audio.
inline constexpr char kKindVideo[] = "video";
inline constexpr char kKindAudio[] = "audio";
inline constexpr char kKindImage[] = "image";
inline constexpr char kSlicedExtension[] = "kxs";

// Cover-upload parameters reply (besides the storage names of keynames.h).
inline constexpr char kReplyUploadName[] = "upload_name";

// Split-parameters reply.
inline constexpr char kReplySplitDuration[] = "split_duration";
inline constexpr char kReplyUploadUrl[] = "upload_url";
inline constexpr char kReplyUploadKey[] = "upload_key";
inline constexpr char kReplySplitCount[] = "snum";
inline constexpr char kReplyHlsUuid[] = "hls_uuid";
inline constexpr char kReplyAvailable[] = "avaliable_num"; // spelled so by the service
inline constexpr char kReplyTarget[] = "target";
inline constexpr char kReplyFileId[] = "id";
inline constexpr char kReplyResolveIp[] = "resolve_ip";
inline constexpr char kReplyServerSplit[] = "server_split";

// Upload-session reply.
inline constexpr char kReplyUsedSpace[] = "used_space";
inline constexpr char kReplyAvailableSplits[] = "avaliable_scount";

// The local slicing road of one sliced-course file: the segment keys, an upload token and the
// file's two records. Their bodies name the account with kMemberAccountId (keynames.h).
inline constexpr char kPathSegmentKeys[] = "/account/getHlsSegmentKeys";
inline constexpr char kPathHlsUploadToken[] = "/account/getHlsUploadToken";
inline constexpr char kPathHlsFileInfo[] = "/account/addHlsFileInfo";
inline constexpr char kPathHlsFileValue[] = "/account/updateHlsFileInfo";

// The file record's id as the road's requests send it (the reply calls it "id", kReplyFileId).
inline constexpr char kMemberFileId[] = "file_id";
// The playlist the service knows the file by: the name of the enciphered playlist in the key
// reply, and the same name sent back with the record.
inline constexpr char kMemberPlaylistName[] = "m3u8_name";
inline constexpr const char *kReplyPlaylistName = kMemberPlaylistName;
// Segment-key reply: the playlist name, the playlist's own key, a key version (kKeyVersion of
// keynames.h) and one element per segment with its index, key and enciphered segment name.
inline constexpr char kReplyDefaultKey[] = "default_key";
inline constexpr char kReplySegmentKeys[] = "seg_keys";
inline constexpr char kReplySegmentName[] = "name";
// (Index and key of an element: kReplyKeyIndex and kReplyKeyText of keynames.h.)
// Upload-token reply: the storage id and the object-storage members of keynames.h, and the
// name the upload is stored under (kReplyUploadName).

} // namespace kx::proto
