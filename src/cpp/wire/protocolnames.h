#pragma once
// Names shared by the service client and the stand-in course service: JSON members of the
// wrapper, the signed body and the reply envelope, the token header, request paths and reply
// members, and the names under which the client keeps its settings and the service
// configuration. The Windows program kept these scrambled; here they are plain constants in
// one header so that the client and the stand-in read the same names. Request paths of
// further operations join this header as their requests are written.
//
// Plain C++ only (no Qt), so that the stand-in servers can include it too.

namespace kx::proto {

// ---------------------------------------------------------------------------------------------
// Wire protocol

// The posted document: exactly these two members.
inline constexpr char kWrapCipherText[] = "params"; // base64 cipher text of the signed body
inline constexpr char kWrapScheme[] = "type";       // wrapper integer (200 by default)
inline constexpr int kWrapSchemeDefault = 200;
inline constexpr int kWrapSchemeVersionCheck = 2021;

// Common members added to every body before signing, in the order they are added.
inline constexpr char kMemberTimestamp[] = "timestamp";    // seconds, 64-bit
inline constexpr char kMemberRequestTime[] = "req_time";   // seconds, from a second clock read
inline constexpr char kMemberAppType[] = "app_type";       // 1
inline constexpr char kMemberClientType[] = "client_type"; // 1
inline constexpr char kMemberPlatform[] = "platform";      // "windows"
inline constexpr char kMemberVersion[] = "version";        // application version
inline constexpr char kMemberAppName[] = "app_name";       // application name
inline constexpr char kMemberApiLevel[] = "api_level";     // 20000
inline constexpr char kMemberSign[] = "sign";              // MD5 of the signing text

inline constexpr int kAppTypeValue = 1;
inline constexpr int kClientTypeValue = 1;
inline constexpr char kPlatformValue[] = "windows"; // the service knows the client by this
inline constexpr int kApiLevelValue = 20000;

// Reply envelope.
inline constexpr char kReplyCode[] = "code";         // integer; 0 or absent = success
inline constexpr char kReplyMessage[] = "msg";       // error text when code is not 0
inline constexpr char kReplyEncrypted[] = "encrypt"; // integer > 0: kReplyData is cipher text
inline constexpr char kReplyData[] = "data";         // present and not null: see kReplyResult
inline constexpr char kReplyResult[] = "result";     // reply text when data is plain
inline constexpr char kReplyUuid[] = "uuid";         // the service's request id, for logs

// Service error code for an expired login; the client signs in again and repeats the post.
inline constexpr int kCodeLoginExpired = -123;
// Service error code for a body whose signature does not match (the stand-in uses it; the
// client only shows the message).
inline constexpr int kCodeBadSignature = -2;

// The error code and user text for a reply that cannot be read (not JSON, or not
// decipherable); the version check and the login parser show the same text.
inline constexpr int kCodeUnreadableReply = -10;
inline constexpr char kUnreadableReplyMessage[] = "服务器返回的数据无法解析，请稍后重试";

// Client-side refusal to post without a cipher key: the key derived from the empty text is
// known to everyone, so the body and the token would travel as good as clear. Far from the
// transport and HTTP results, which are posted as their negatives.
inline constexpr int kCodeNoCipherKey = -1000;
inline constexpr char kNoCipherKeyMessage[] = "服务配置缺少通信密钥，请求未发送，请稍后重试";

// Session token header: name, and the text before the token in its value.
inline constexpr char kTokenHeader[] = "Authorization";
inline constexpr char kTokenPrefix[] = "Bearer ";

// ---------------------------------------------------------------------------------------------
// Version check: loads the service configuration before the first real request.

inline constexpr char kPathVersionCheck[] = "/api/version/check";
inline constexpr char kMemberVersionCheck[] = "check_type";
inline constexpr int kVersionCheckValue = 2222;

// The version service is reached before any configuration exists, so its address, path, cipher
// key and signing salt are built in. They are read from these settings, with the built-in
// values as defaults, so that a deployment (or a test) can point the client elsewhere.
inline constexpr char kSettingVersionBaseUrl[] = "VersionServiceUrl";
inline constexpr char kSettingVersionPath[] = "VersionServicePath";
inline constexpr char kSettingVersionCipherKey[] = "VersionServiceKey";
inline constexpr char kSettingVersionSalt[] = "VersionServiceSalt";
inline constexpr char kDefaultVersionBaseUrl[] = "https://version.kxencrypt.com";
inline constexpr char kDefaultVersionCipherKey[] = "kx2-version-cipher-key";
// 25 ASCII characters, agreed with the service.
inline constexpr char kDefaultVersionSalt[] = "kx2-version-salt-20210601";

// Version reply (the reply text the envelope yields): two objects.
inline constexpr char kVersionServer[] = "server";          // service configuration
inline constexpr char kVersionServerApiHost[] = "api_host"; // base URL of ordinary requests
inline constexpr char kVersionServerUpHost[] = "up_host";   // base URL of upload-side requests
inline constexpr char kVersionServerScheme[] = "req_type";  // wrapper integer for requests
inline constexpr char kVersionServerSignKey[] = "md5_key";  // signing key of requests
inline constexpr char kVersionServerEnv[] = "env";          // "prod", "test" or "local"
inline constexpr char kVersionInfo[] = "version_info";      // the version record
inline constexpr char kVersionInfoUrl[] = "url";            // download address
inline constexpr char kVersionInfoForce[] = "force";        // 1: mandatory update
inline constexpr char kVersionInfoVersion[] = "version";    // latest version text
inline constexpr char kVersionInfoContent[] = "content";    // update text
inline constexpr char kVersionInfoExtra[] = "extra";        // nested JSON document as text
// Members of the nested document.
inline constexpr char kExtraNewSave[] = "new_save";         // bool: credentials entry name
inline constexpr char kExtraCipherKey[] = "aes_key";        // cipher key of ordinary requests
inline constexpr char kExtraOssEndpoint[] = "oss_endpoint"; // object-storage endpoint
inline constexpr char kExtraHelpUrl[] = "help_url";         // help page of the service

// ---------------------------------------------------------------------------------------------
// Configuration-store entries (bg::Config) that the version reply fills and requests read.

inline constexpr char kCfgApiHost[] = "api_host";     // base URL of ordinary requests
inline constexpr char kCfgUpHost[] = "up_host";       // base URL of upload-side requests
inline constexpr char kCfgScheme[] = "req_type";      // wrapper integer, default 200
inline constexpr char kCfgSignKey[] = "Nmd5_key";     // signing key of ordinary requests
inline constexpr char kCfgEnvSuffix[] = "env_suffix"; // "", "(测试)" or "(本地)" for titles
// The design names no source for the cipher key of ordinary requests; the version reply's
// nested document carries it, so requests cannot be read by whoever sniffs the version check.
inline constexpr char kCfgCipherKey[] = "cipher_key";
inline constexpr char kCfgNewSave[] = "new_save"; // bool: which credentials entry
inline constexpr char kCfgOssEndpoint[] = "oss_endpoint";
inline constexpr char kCfgHelpUrl[] = "help_url";

// ---------------------------------------------------------------------------------------------
// Login

inline constexpr char kPathLogin[] = "/api/account/login";
inline constexpr char kLoginAccount[] = "account";
inline constexpr char kLoginDigest[] = "pwd_md5";
inline constexpr char kLoginType[] = "login_type";
inline constexpr int kLoginTypeValue = 6; // the service's meaning; sent as is
inline constexpr char kLoginApiVersion[] = "api_version";
inline constexpr char kLoginApiVersionValue[] = "20231206";

inline constexpr char kPathLoginEn2Back[] = "/account/checkLoginEn2Back";
inline constexpr char kMemberBusiId[] = "busi_id";

// Login reply, root members (besides the plain ones: "oss_id", "up_name", "utype", "config",
// "up_way").
inline constexpr char kAccountId[] = "uid";
inline constexpr char kAccountToken[] = "token";
// One datum, one name: the back-office login sends this number as "busi_id", so the reply
// carries it under the same name.
inline constexpr char kAccountBusiId[] = "busi_id";
inline constexpr char kAccountLevel[] = "level";
inline constexpr char kAccountLoginText[] = "login_info";
inline constexpr char kAccountDisplayMode[] = "show_type";
inline constexpr char kFlowQuota[] = "flow"; // object
inline constexpr char kFlowQuotaTotal[] = "total";
inline constexpr char kFlowQuotaUsed[] = "used";
inline constexpr char kFlowServer[] = "flow_server"; // object
inline constexpr char kFlowServerText1[] = "param1";
inline constexpr char kFlowServerText2[] = "param2";
inline constexpr char kFlowServerText3[] = "param3";
inline constexpr char kFlowServerText4[] = "param4";
inline constexpr char kFlowServerText5[] = "upload_url";
inline constexpr char kQuotaList[] = "quotas"; // array
inline constexpr char kQuotaType[] = "type";
inline constexpr char kQuotaTotal[] = "total";
inline constexpr char kQuotaUsed[] = "used";
inline constexpr char kQuotaReserved[] = "reserved";

// ---------------------------------------------------------------------------------------------
// Client settings (bg::Settings) of the data manager.

// Two names for the credentials entry; the version check's "new_save" flag chooses the first.
inline constexpr char kSettingCredentials[] = "Credentials2";
inline constexpr char kSettingCredentialsOld[] = "Credentials";
inline constexpr char kCredAccount[] = "account";
inline constexpr char kCredDigest[] = "pwd_md5";
inline constexpr char kCredAutoLogin[] = "auto_login";
inline constexpr char kSettingStoragePath[] = "StoragePath";
inline constexpr char kSettingLastPickedFile[] = "LastPickedFile";
inline constexpr char kSettingServerSplit[] = "ServerSplit";
// Key of the credentials cipher: a configuration entry that overrides the built-in default.
inline constexpr char kCfgCredentialsKey[] = "credentials_key";
inline constexpr char kDefaultCredentialsKey[] = "kx2-credentials-store-key";

} // namespace kx::proto
