// Fixed names and values of the object-storage client.
#pragma once

namespace kxaws {

// The object-storage host used when the upload token names no endpoint: the storage service
// of the "ty" upload way, whose region is "cn". A deployment setting, so it can be replaced
// through kEndpointSetting without a new build.
constexpr const char kBuiltInEndpoint[] = "oos-cn.ctyunapi.cn";
// Bridge setting that replaces kBuiltInEndpoint: a host[:port], or a URL whose "http://" or
// "https://" chooses the scheme (plain HTTP only ever when written out like that).
constexpr const char kEndpointSetting[] = "ObjectStorageEndpoint";
// Environment variable naming a PEM file of CAs to trust instead of the system store, so that
// tests can run the storage peer behind their own test CA with verification on. The transport
// policy of the network library (transport.h) reads it for every transfer of the program.
constexpr const char kCaFileEnv[] = "KX_CA_FILE";

constexpr const char kRegion[] = "cn";
constexpr const char kService[] = "s3";
constexpr const char kContentType[] = "application/octet-stream";

// Part size of multipart uploads and the size above which a file goes up in parts. S3 takes
// parts of 5 MiB and more (except the last).
constexpr unsigned long long kDefaultPartSize = 5ull * 1024 * 1024;
constexpr unsigned long long kDefaultMultipartThreshold = 5ull * 1024 * 1024;
// Threads of the executor that runs one upload's requests.
constexpr int kExecutorThreads = 5;
// Further attempts after a failed transfer.
constexpr int kUploadRetries = 5;

} // namespace kxaws
