#pragma once
// Wire names of the key requests (KX6 file key, KX8 key parameters and block-key lists) and of
// the upload-way requests (upload way, object-storage credentials), shared by the client and
// the stand-in course service. The Windows program kept the role-named ones scrambled; here
// they are plain constants, chosen once and read by both sides.
//
// Plain C++ only (no Qt), so that the stand-in servers can include it too.

#include "wire/protocolnames.h"

namespace kx::proto {

// ---------------------------------------------------------------------------------------------
// Encryption keys

inline constexpr char kPathEncryptKeyKX6[] = "/account/getEncryptKeyKX6";
inline constexpr char kPathEncryptKeyV6[] = "/account/getEncryptKeyV6";
inline constexpr char kPathEncryptKeyV8A[] = "/account/getEncryptKeyV8A";
inline constexpr char kPathEncryptKeyV8B[] = "/account/getEncryptKeyV8B";
inline constexpr char kPathEncryptTimeKeyV8List[] = "/account/getEncryptTimeKeyV8List";

// The account id as the login reply delivers it; sent by the KX8 requests.
inline constexpr const char *kMemberAccountId = kAccountId;
// The KX6 requests send the account id under the name of the second account number, as the
// service expects it there.
inline constexpr const char *kKeyAccountKX6 = kMemberBusiId;
// Item members of the KX6 and KX8B requests: names of their own, not the catalogue's uuid.
inline constexpr char kKeyItemKX6[] = "video_uuid";
inline constexpr char kKeyItemV8B[] = "file_uuid";
// The uuid member of the catalogue requests (a node's or a file's uuid); the block-key list
// names its item with it.
inline constexpr char kMemberItemUuid[] = "uuid";
inline constexpr char kKeyNode[] = "node_id";
// Constant of the KX6 requests; its meaning is the service's, the value is sent unchanged.
inline constexpr char kKeyKind[] = "key_kind";
inline constexpr int kKeyKindKX6Value = 2019;
inline constexpr char kKeyBlockIndex[] = "block_index"; // 64-bit, sent in full
// The key version travels under one name: in the KX8 parameters reply and in the list request.
inline constexpr char kKeyVersion[] = "key_version";
// Constant of the block-key list request; its meaning is the service's (the stand-in answers
// that many consecutive keys).
inline constexpr char kKeyListCount[] = "key_count";
inline constexpr int kKeyListCountValue = 10;

// KX6 key reply.
inline constexpr char kReplyCryptKey[] = "crypt_key";
// KX8 key parameters reply: four integers.
inline constexpr char kReplyBusinessTag[] = "busi_tag";
inline constexpr char kReplyEncryptKind[] = "encrypt_type";
inline constexpr const char *kReplyKeyVersion = kKeyVersion;
// Seconds of play time per key interval: the divisor of the duration in the KX8 run.
inline constexpr char kReplyKeyInterval[] = "key_interval";
// Block-key list reply: an array of {index, key}.
inline constexpr char kReplyKeyList[] = "key_list";
inline constexpr char kReplyKeyIndex[] = "index";
inline constexpr char kReplyKeyText[] = "key";

// ---------------------------------------------------------------------------------------------
// Upload way and object-storage credentials

inline constexpr char kPathUploadType[] = "/account/getUplodOssCtx"; // spelled so by the service
inline constexpr char kPathUploadToken[] = "/account/getKXUploadToken";

inline constexpr char kMemberStorageId[] = "oss_id";

// Upload-way reply.
inline constexpr char kReplyFlowUploadUrl[] = "flow_upload_url";
inline constexpr char kReplyUploadWay[] = "up_type";
inline constexpr char kReplyStorageId[] = "oss_id";
inline constexpr char kUploadWayFlow[] = "flow";
inline constexpr char kUploadWayObjectStorage[] = "ty";
inline constexpr char kUploadWayFlowAndStorage[] = "flow_ty";

// Object-storage credentials reply (also part of the cover-upload parameters).
inline constexpr char kReplyEndpoint[] = "end_point";
inline constexpr char kReplyBucket[] = "bucket";
inline constexpr char kReplyAccessKey[] = "up_akey";
inline constexpr char kReplySecretKey[] = "up_skey";
inline constexpr char kReplySessionToken[] = "up_token";
inline constexpr char kReplyDomain[] = "domain";

} // namespace kx::proto
