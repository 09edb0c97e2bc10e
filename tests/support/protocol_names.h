#pragma once
// Names on the wire between the client and the course service: JSON members of the wrapper,
// the signed body and the reply envelope, the token header, and the version-check request.
// The Windows program kept these scrambled; here they are plain constants so that the
// client's request base and the stand-in service read the same header. Request paths of the
// individual operations join this header as their requests are written.

namespace kx::proto {

// The posted document: exactly these two members.
inline constexpr char kWrapCipherText[] = "params";   // base64 cipher text of the signed body
inline constexpr char kWrapScheme[] = "type";         // wrapper integer (200 by default)
inline constexpr int kWrapSchemeDefault = 200;
inline constexpr int kWrapSchemeVersionCheck = 2021;

// Common members added to every body before signing, in the order they are added.
inline constexpr char kMemberTimestamp[] = "timestamp";     // seconds, 64-bit
inline constexpr char kMemberRequestTime[] = "req_time";    // seconds, from a second clock read
inline constexpr char kMemberAppType[] = "app_type";        // 1
inline constexpr char kMemberClientType[] = "client_type";  // 1
inline constexpr char kMemberPlatform[] = "platform";       // "windows"
inline constexpr char kMemberVersion[] = "version";         // application version
inline constexpr char kMemberAppName[] = "app_name";        // application name
inline constexpr char kMemberApiLevel[] = "api_level";      // 20000
inline constexpr char kMemberSign[] = "sign";               // MD5 of the signing text

// Reply envelope.
inline constexpr char kReplyCode[] = "code";         // integer; 0 or absent = success
inline constexpr char kReplyMessage[] = "msg";       // error text when code is not 0
inline constexpr char kReplyEncrypted[] = "encrypt"; // integer > 0: kReplyData is cipher text
inline constexpr char kReplyData[] = "data";         // present and not null: see kReplyResult
inline constexpr char kReplyResult[] = "result";     // reply text when data is plain
inline constexpr char kReplyUuid[] = "uuid";         // the service's request id, for logs

// Service error code for an expired login; the client signs in again and repeats the post.
inline constexpr int kCodeLoginExpired = -123;

// Session token header: name, and the text before the token in its value.
inline constexpr char kTokenHeader[] = "Authorization";
inline constexpr char kTokenPrefix[] = "Bearer ";

// The version check that loads the service configuration before the first real request.
inline constexpr char kPathVersionCheck[] = "/api/version/check";
inline constexpr char kMemberVersionCheck[] = "check_type";
inline constexpr int kVersionCheckValue = 2222;

} // namespace kx::proto
