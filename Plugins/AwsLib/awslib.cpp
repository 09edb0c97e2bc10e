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

    std::shared_ptr<kxaws::S3Client> client;
    std::shared_ptr<kxaws::TransferHandle> transfer;
    std::string bucket;
    std::string lastError;
    std::string key;
    AwsLib *owner;
    bool logging;
    // Why the credentials of init cannot be sent; every upload fails with it before a request.
    std::string refused;

    mutable std::mutex mutex;              // lastError may be read from another thread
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

bool AwsLib::init(bool logging, const std::string &endpoint, const std::string &bucket,
                  const std::string &accessKey, const std::string &secretKey, const std::string &token)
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

bool AwsLib::upload(const std::string &key, const std::string &localPath)
{
    return uploadWith(key, localPath, std::string());
}

bool AwsLib::upload(const std::string &key, const std::string &localPath, const std::string &payloadSha256Hex)
{
    AwsLibPrivate *d = d_p;
    if (!d)
        return false;
    std::string hash = payloadSha256Hex;
    bool hex = hash.size() == 64;
    for (char &c : hash) {
        hex = hex && std::isxdigit(static_cast<unsigned char>(c));
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    if (!hex) {
        // Signed as it is, a malformed hash would only come back as the storage's refusal.
        d->setError("payload SHA-256 is not 64 hex digits !");
        return false;
    }
    return uploadWith(key, localPath, hash);
}

bool AwsLib::uploadWith(const std::string &key, const std::string &localPath, const std::string &payloadSha256Hex)
{
    AwsLibPrivate *d = d_p;
    if (!d)
        return false;
    d->setError(std::string());
    if (!proxyHook()) {
        // Without the wiring the upload would quietly go past the proxy the user chose.
        d->setError(notWiredError());
        BG_LOGE("[TY]: %s", notWiredError());
        return false;
    }
    if (d->bucket.empty()) {
        d->setError("bucket is empty !");
        return false;
    }
    if (!d->refused.empty()) {
        d->setError(d->refused);
        BG_LOGD("[TY]: credentials refused: %s", d->refused.c_str());
        return false;
    }
    struct stat st;
    if (stat(localPath.c_str(), &st) != 0) {
        d->setError(localPath + " does not exist .");
        return false;
    }
    d->key = key;
    d->stopRequested = false;

    auto executor = std::make_unique<kxaws::PooledThreadExecutor>(kxaws::kExecutorThreads);
    kxaws::TransferManagerConfiguration tmc;
    tmc.client = d->client;
    tmc.executor = executor.get();
    tmc.uploadProgress = [d](const std::shared_ptr<kxaws::TransferHandle> &handle) {
        if (!d->owner->onUploadProgress(handle->key(), handle->bytesTransferred(), handle->totalBytes())) {
            BG_LOGD("[TY]: Stop Upload");
            d->stopRequested = true;
            handle->cancel();
        }
    };
    auto manager = kxaws::TransferManager::create(tmc);

    BG_LOGD("[TY]: Start Upload");
    auto handle = manager->uploadFile(localPath, d->bucket, key, kxaws::kContentType, payloadSha256Hex);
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
    handle->waitUntilFinished();
    BG_LOGD("[TY]: Upload Finished");

    for (int i = 0; i < kxaws::kUploadRetries && handle->status() == kxaws::TransferStatus::Failed &&
                    !d->stopRequested;
         ++i) {
        BG_LOGD("[TY]: Retry Upload");
        manager->retryUpload(handle);
        handle->waitUntilFinished();
        BG_LOGD("[TY]: Retry Upload Finished");
    }

    // A stopped transfer never counts as done and always says so. The head request cannot
    // decide it: the key may hold an older object of the same size, or the object that the
    // stopped request left half written, which the storage reports with an error or a wrong
    // size while it is still being stored.
    if (d->stopRequested || handle->status() == kxaws::TransferStatus::Cancelled) {
        d->setError(kCancelledText);
        BG_LOGD("[TY]: Upload Cancelled");
        manager->abortMultipartUpload(handle);
        return false;
    }

    if (handle->status() == kxaws::TransferStatus::Failed) {
        std::string error = handle->lastError();
        d->setError(error);
        BG_LOGD("[TY]: Upload Failed: %s", error.c_str());
        // Parts already stored would stay (and be billed) with nobody to complete them.
        manager->abortMultipartUpload(handle);
        return false;
    }

    BG_LOGD("[TY]: upload file size: %llu", static_cast<unsigned long long>(handle->totalBytes()));
    uint64_t remoteSize = 0;
    kxaws::S3Outcome head = d->client->headObject(d->bucket, key, &remoteSize);
    if (!head.ok) {
        std::string error = "get remote file size failed" + head.message;
        d->setError(error);
        BG_LOGD("[TY]: header Failed: %s", error.c_str());
        return false;
    }
    if (remoteSize != handle->totalBytes()) {
        std::string error = "get remote file size error !" + std::to_string(remoteSize) + " != " +
                            std::to_string(handle->totalBytes());
        d->setError(error);
        BG_LOGD("[TY]: size error: %s", error.c_str());
        return false;
    }
    std::lock_guard<std::mutex> lock(d->mutex);
    return d->lastError.empty();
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
