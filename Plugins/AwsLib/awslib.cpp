#include "AwsLib/awslib.h"

#include "awslib_logging.h"
#include "AwsLib/awsnames.h"
#include "AwsLib/s3client.h"
#include "AwsLib/transfer.h"
#include "kxnet/transport.h"

#include "bridge/bridge.h"

#include <atomic>
#include <cctype>
#include <memory>
#include <mutex>
#include <sys/stat.h>

#include <curl/curl.h>

namespace {

std::mutex g_sdkMutex;
int g_sdkUsers = 0;

const char kCancelledText[] = "upload cancelled !";

// The token and the access key travel as header values (x-amz-security-token, the credential
// of Authorization) and come from the service's upload-token reply: a line break in them
// would end the header and let the reply add its own.
bool hasLineBreakOrNul(const std::string &text)
{
    return text.find_first_of(std::string("\r\n\0", 3)) != std::string::npos;
}

std::string credentialProblem(const std::string &accessKey, const std::string &token)
{
    if (hasLineBreakOrNul(token))
        return "token contains CR, LF or NUL !";
    if (hasLineBreakOrNul(accessKey))
        return "access key contains CR, LF or NUL !";
    return std::string();
}

} // namespace

class AwsLibPrivate {
public:
    AwsLibPrivate(AwsLib *owner, bool logging) : owner(owner), logging(logging) {}
    ~AwsLibPrivate()
    {
        if (logging)
            kxaws::shutdownLogging();
    }

    void setError(const std::string &text)
    {
        std::lock_guard<std::mutex> lock(mutex);
        lastError = text;
    }

    // The steps of one upload.
    bool refusesStart(const std::string &localPath);
    std::shared_ptr<kxaws::TransferManager> makeManager(kxaws::PooledThreadExecutor *executor);
    void waitWithRetries(kxaws::TransferManager &manager, const std::shared_ptr<kxaws::TransferHandle> &handle);
    bool settle(kxaws::TransferManager &manager, const std::shared_ptr<kxaws::TransferHandle> &handle,
                const std::string &objectKey);

    std::shared_ptr<kxaws::S3Client> client;
    std::shared_ptr<kxaws::TransferHandle> transfer;
    std::string bucket;
    std::string lastError;
    std::string key;
    AwsLib *owner;
    bool logging;
    // Why the credentials of init cannot be sent; every upload fails with it before a request.
    std::string refused;

    mutable std::mutex mutex; // lastError may be read from another thread
    std::atomic<bool> stopRequested{false};
};

AwsLib::AwsLib() = default;

AwsLib::~AwsLib()
{
    delete d_p;
}

void AwsLib::initSdk()
{
    std::lock_guard<std::mutex> lock(g_sdkMutex);
    KX_Client::transport::initCurl();
    ++g_sdkUsers;
}

void AwsLib::shutdownSdk()
{
    // libcurl stays initialised: other parts of the program (the upload engine, the service
    // requests) use it on their own threads, and its global clean-up is not safe beside them.
    std::lock_guard<std::mutex> lock(g_sdkMutex);
    if (g_sdkUsers > 0)
        --g_sdkUsers;
}

namespace {

std::mutex g_proxyHookMutex;
AwsLib::ProxyHook g_proxyHook;

AwsLib::ProxyHook proxyHook()
{
    std::lock_guard<std::mutex> lock(g_proxyHookMutex);
    return g_proxyHook;
}

} // namespace

void AwsLib::setProxyHook(ProxyHook hook)
{
    std::lock_guard<std::mutex> lock(g_proxyHookMutex);
    g_proxyHook = std::move(hook);
}

bool AwsLib::proxyHookSet()
{
    return bool(proxyHook());
}

const char *AwsLib::notWiredError()
{
    return "object storage used before the program wired its proxy !";
}

bool AwsLib::init(bool logging, const std::string &endpoint, const std::string &bucket, const std::string &accessKey,
                  const std::string &secretKey, const std::string &token)
{
    if (d_p)
        return true;
    d_p = new AwsLibPrivate(this, logging);
    if (logging)
        kxaws::initializeLogging(std::make_shared<AwsLibLogging>(kxaws::LogLevel::Trace));

    BG_LOGD("[TY]: begin init cfg");
    kxaws::ClientConfig config;
    config.endpoint = kxaws::parseEndpoint(endpoint);
    config.region = kxaws::kRegion;
    config.proxy = [] {
        const ProxyHook hook = proxyHook();
        return hook ? hook() : std::string();
    };
    const StorageCredentials credentials{accessKey, secretKey, token, endpoint, bucket};
    d_p->client = std::make_shared<kxaws::S3Client>(credentials, config);
    d_p->bucket = bucket;
    d_p->refused = credentialProblem(accessKey, token);
    BG_LOGD("[TY]: endpoint %s, bucket %s, access key %s, token %s", config.endpoint.url().c_str(), bucket.c_str(),
            BG_SECRET(accessKey), BG_SECRET(token));
    return true;
}

namespace {

// Lower-cases a SHA-256 in hex; false when it is not 64 hex digits.
bool normaliseSha256(std::string &hash)
{
    bool hex = hash.size() == 64;
    for (char &c : hash) {
        hex = hex && std::isxdigit(static_cast<unsigned char>(c));
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return hex;
}

} // namespace

quint64 AwsLib::partSize()
{
    return kxaws::transferPartSize();
}

bool AwsLib::upload(const std::string &key, const std::string &localPath)
{
    return uploadWith(key, localPath, std::string(), PartSha256());
}

bool AwsLib::upload(const std::string &key, const std::string &localPath, const std::string &payloadSha256Hex)
{
    return upload(key, localPath, payloadSha256Hex, PartSha256());
}

bool AwsLib::upload(const std::string &key, const std::string &localPath, const std::string &payloadSha256Hex,
                    const PartSha256 &parts)
{
    AwsLibPrivate *d = d_p;
    if (!d)
        return false;
    // Signed as it is, a malformed hash would only come back as the storage's refusal.
    std::string hash = payloadSha256Hex;
    if (!normaliseSha256(hash)) {
        d->setError("payload SHA-256 is not 64 hex digits !");
        return false;
    }
    PartSha256 partHashes = parts;
    for (std::string &partHash : partHashes.hex) {
        if (!normaliseSha256(partHash)) {
            d->setError("part SHA-256 is not 64 hex digits !");
            return false;
        }
    }
    return uploadWith(key, localPath, hash, partHashes);
}

// Why an upload cannot start, as the error; false when it can.
bool AwsLibPrivate::refusesStart(const std::string &localPath)
{
    if (!proxyHook()) {
        // Without the wiring the upload would quietly go past the proxy the user chose.
        setError(AwsLib::notWiredError());
        BG_LOGE("[TY]: %s", AwsLib::notWiredError());
        return true;
    }
    if (bucket.empty()) {
        setError("bucket is empty !");
        return true;
    }
    if (!refused.empty()) {
        setError(refused);
        BG_LOGD("[TY]: credentials refused: %s", refused.c_str());
        return true;
    }
    struct stat st;
    if (stat(localPath.c_str(), &st) != 0) {
        setError(localPath + " does not exist .");
        return true;
    }
    return false;
}

std::shared_ptr<kxaws::TransferManager> AwsLibPrivate::makeManager(kxaws::PooledThreadExecutor *executor)
{
    kxaws::TransferManagerConfiguration tmc;
    tmc.client = client;
    tmc.executor = executor;
    AwsLibPrivate *d = this;
    tmc.uploadProgress = [d](const std::shared_ptr<kxaws::TransferHandle> &handle) {
        if (!d->owner->onUploadProgress(handle->key(), handle->bytesTransferred(), handle->totalBytes())) {
            BG_LOGD("[TY]: Stop Upload");
            d->stopRequested = true;
            handle->cancel();
        }
    };
    return kxaws::TransferManager::create(tmc);
}

void AwsLibPrivate::waitWithRetries(kxaws::TransferManager &manager,
                                    const std::shared_ptr<kxaws::TransferHandle> &handle)
{
    handle->waitUntilFinished();
    BG_LOGD("[TY]: Upload Finished");

    for (int i = 0; i < kxaws::kUploadRetries && handle->status() == kxaws::TransferStatus::Failed && !stopRequested;
         ++i) {
        BG_LOGD("[TY]: Retry Upload");
        manager.retryUpload(handle);
        handle->waitUntilFinished();
        BG_LOGD("[TY]: Retry Upload Finished");
    }
}

// The result of a transfer that ended: a stop, a failure, or a stored object whose size is
// checked against the file's.
bool AwsLibPrivate::settle(kxaws::TransferManager &manager, const std::shared_ptr<kxaws::TransferHandle> &handle,
                           const std::string &objectKey)
{
    // A stopped transfer never counts as done and always says so. The head request cannot
    // decide it: the key may hold an older object of the same size, or the object that the
    // stopped request left half written, which the storage reports with an error or a wrong
    // size while it is still being stored.
    if (stopRequested || handle->status() == kxaws::TransferStatus::Cancelled) {
        setError(kCancelledText);
        BG_LOGD("[TY]: Upload Cancelled");
        manager.abortMultipartUpload(handle);
        return false;
    }

    if (handle->status() == kxaws::TransferStatus::Failed) {
        std::string error = handle->lastError();
        setError(error);
        BG_LOGD("[TY]: Upload Failed: %s", error.c_str());
        // Parts already stored would stay (and be billed) with nobody to complete them.
        manager.abortMultipartUpload(handle);
        return false;
    }

    BG_LOGD("[TY]: upload file size: %llu", static_cast<unsigned long long>(handle->totalBytes()));
    uint64_t remoteSize = 0;
    kxaws::S3Outcome head = client->headObject(bucket, objectKey, &remoteSize);
    if (!head.ok) {
        std::string error = "get remote file size failed" + head.message;
        setError(error);
        BG_LOGD("[TY]: header Failed: %s", error.c_str());
        return false;
    }
    if (remoteSize != handle->totalBytes()) {
        std::string error =
            "get remote file size error !" + std::to_string(remoteSize) + " != " + std::to_string(handle->totalBytes());
        setError(error);
        BG_LOGD("[TY]: size error: %s", error.c_str());
        return false;
    }
    std::lock_guard<std::mutex> lock(mutex);
    return lastError.empty();
}

bool AwsLib::uploadWith(const std::string &key, const std::string &localPath, const std::string &payloadSha256Hex,
                        const PartSha256 &parts)
{
    AwsLibPrivate *d = d_p;
    if (!d)
        return false;
    d->setError(std::string());
    if (d->refusesStart(localPath))
        return false;
    d->key = key;
    d->stopRequested = false;

    auto executor = std::make_unique<kxaws::PooledThreadExecutor>(kxaws::kExecutorThreads);
    auto manager = d->makeManager(executor.get());

    BG_LOGD("[TY]: Start Upload");
    const kxaws::PartHashes partHashes{parts.partSize, parts.fileSize, parts.hex};
    auto handle = manager->uploadFile(localPath, d->bucket, key, kxaws::kContentType, payloadSha256Hex, partHashes);
    d->transfer = handle;
    // The handle is kept until the next upload; the file must not stay open that long (the
    // job removes its temporary files after the upload). The executor's threads are joined
    // first, so nothing reads the file any more.
    struct FileCloser {
        std::unique_ptr<kxaws::PooledThreadExecutor> &executor;
        std::shared_ptr<kxaws::TransferHandle> handle;
        ~FileCloser()
        {
            executor.reset();
            handle->closeFile();
        }
    } closer{executor, handle};
    d->waitWithRetries(*manager, handle);
    return d->settle(*manager, handle, key);
}

std::string AwsLib::lastError() const
{
    if (!d_p)
        return "d_p is nullptr !";
    std::lock_guard<std::mutex> lock(d_p->mutex);
    return d_p->lastError;
}

bool AwsLib::onUploadProgress(const std::string &, quint64, quint64)
{
    return true;
}
