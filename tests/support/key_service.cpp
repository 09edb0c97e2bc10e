/*
 * Answers the key and upload-way requests on a CourseService by binding one handler per path in
 * install(). Each handler takes mutex_, checks the request body with a Check chain, and builds its
 * reply from config_ or from a reply a test put in place. Keys are derived from the item uuid, and
 * for block keys also the key version and block index. Tests can therefore recompute any key with
 * kx6Key or blockKey instead of storing it. replyCounter_ numbers reply uuids across all handlers,
 * and keyListHandler records each asked block index for askedBlocks().
 */
#include "key_service.h"

#include "wire/keynames.h"

#include <openssl/evp.h>

#include <cstring>

namespace kxtest {

namespace proto = kx::proto;

namespace {

// Writes two lowercase hex characters per digest byte, high nibble first, so the byte 0xa5 becomes
// "a5". SHA-256's 32 bytes give 64 characters and MD5's 16 bytes give 32, the key lengths the
// header promises.
std::string hexDigest(const EVP_MD *md, const std::string &text)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    EVP_Digest(text.data(), text.size(), digest, &size, md, nullptr);
    static const char hex[] = "0123456789abcdef";
    std::string out;
    for (unsigned int i = 0; i < size; ++i) {
        out += hex[digest[i] >> 4];
        out += hex[digest[i] & 15];
    }
    return out;
}

// Looks members up only in objects, so a body that is null, an array or a scalar gives nullptr and
// fails every check.
const Json::Value *member(const Json::Value &body, const char *name)
{
    return body.isObject() ? body.find(name, name + std::strlen(name)) : nullptr;
}

// The first problem with the body's members, "" when there is none.
struct Check {
    const Json::Value &body;
    // Only the first failing member is kept, because each check does nothing once problem is set.
    // The order of a chain therefore decides which name the error reports: for
    // text("a").integer("b") with both wrong, the reply names a.
    std::string problem;

    Check &text(const char *name)
    {
        const Json::Value *m = member(body, name);
        // An empty string fails just as a missing or non-string member does.
        if (problem.empty() && (!m || !m->isString() || m->asString().empty()))
            problem = name;
        return *this;
    }
    Check &integer(const char *name)
    {
        const Json::Value *m = member(body, name);
        // isInt is false for numbers outside the int range, so those fail here as well.
        if (problem.empty() && (!m || !m->isInt()))
            problem = name;
        return *this;
    }
    Check &equals(const char *name, int value)
    {
        const Json::Value *m = member(body, name);
        if (problem.empty() && (!m || !m->isInt() || m->asInt() != value))
            problem = name;
        return *this;
    }
    Check &int64AtLeast0(const char *name)
    {
        const Json::Value *m = member(body, name);
        // Negative indexes fail; zero, the first block, passes.
        if (problem.empty() && (!m || !m->isInt64() || m->asInt64() < 0))
            problem = name;
        return *this;
    }
    bool ok() const { return problem.empty(); }
    // The error carries kCodeBadParams and a message ending in the first failing member's name.
    ServiceReply error() const { return ServiceReply::error(KeyService::kCodeBadParams, "参数错误: " + problem); }
};

} // namespace

KeyService::KeyService(CourseService &service) : KeyService(service, Config())
{
}

KeyService::KeyService(CourseService &service, const Config &config) : service_(service), config_(config)
{
}

// Each lambda captures this, so this KeyService must stay alive as long as service_ may call these
// handlers. Both KX6 paths share one handler.
void KeyService::install()
{
    service_.setHandler(proto::kPathEncryptKeyKX6, [this](const ServiceRequest &r) { return kx6Handler(r); });
    service_.setHandler(proto::kPathEncryptKeyV6, [this](const ServiceRequest &r) { return kx6Handler(r); });
    service_.setHandler(proto::kPathEncryptKeyV8A, [this](const ServiceRequest &r) { return kx8ParamsHandler(r); });
    service_.setHandler(proto::kPathEncryptKeyV8B, [this](const ServiceRequest &r) { return kx8BHandler(r); });
    service_.setHandler(proto::kPathEncryptTimeKeyV8List,
                        [this](const ServiceRequest &r) { return keyListHandler(r); });
    service_.setHandler(proto::kPathUploadType, [this](const ServiceRequest &r) { return uploadTypeHandler(r); });
    service_.setHandler(proto::kPathUploadToken, [this](const ServiceRequest &r) { return uploadTokenHandler(r); });
}

KeyService::Config KeyService::config() const
{
    // Handlers read config_ under the same mutex, so a change made from a test thread applies from
    // the next request on.
    std::lock_guard<std::mutex> lock(mutex_);
    return config_;
}

void KeyService::setConfig(const Config &config)
{
    std::lock_guard<std::mutex> lock(mutex_);
    config_ = config;
}

void KeyService::setKX8Reply(const Json::Value &reply)
{
    // A non-null reply is sent as it stands instead of the one built from config_; setting a null
    // value brings the built reply back.
    std::lock_guard<std::mutex> lock(mutex_);
    kx8Reply_ = reply;
}

void KeyService::setUploadTypeReply(const Json::Value &reply)
{
    std::lock_guard<std::mutex> lock(mutex_);
    uploadTypeReply_ = reply;
}

std::string KeyService::kx6Key(const std::string &itemUuid)
{
    // The prefix keeps this key apart from the block keys of the same uuid.
    return hexDigest(EVP_sha256(), "kx6-file-key|" + itemUuid);
}

std::string KeyService::blockKey(const std::string &itemUuid, int keyVersion, int64_t index)
{
    // Example: uuid "u", version 3, index 7 hashes the text "kx8-block-key|u|3|7".
    return hexDigest(EVP_md5(), "kx8-block-key|" + itemUuid + "|" + std::to_string(keyVersion) + "|"
                                    + std::to_string(static_cast<long long>(index)));
}

std::vector<int64_t> KeyService::askedBlocks() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return askedBlocks_;
}

ServiceReply KeyService::kx6Handler(const ServiceRequest &request)
{
    std::lock_guard<std::mutex> lock(mutex_);
    Check check{request.body, {}};
    // The node only has to be an integer, while the kind and the account must equal the fixed
    // value and the configured account id.
    check.text(proto::kKeyItemKX6)
        .integer(proto::kKeyNode)
        .equals(proto::kKeyKind, proto::kKeyKindKX6Value)
        .equals(proto::kKeyAccountKX6, config_.accountId);
    if (!check.ok())
        return check.error();
    Json::Value data(Json::objectValue);
    // The key depends only on the item uuid, so two requests for one item get the same key but
    // different reply uuids.
    data[proto::kReplyCryptKey] = kx6Key(request.body[proto::kKeyItemKX6].asString());
    // The pre-increment makes the first reply uuid end in 1; the counter is shared with the KX8
    // handlers.
    data[proto::kReplyUuid] = "kx6-" + std::to_string(++replyCounter_);
    return ServiceReply::enciphered(data);
}

ServiceReply KeyService::kx8ParamsHandler(const ServiceRequest &request)
{
    std::lock_guard<std::mutex> lock(mutex_);
    Check check{request.body, {}};
    check.equals(proto::kMemberAccountId, config_.accountId);
    if (!check.ok())
        return check.error();
    // A reply set by a test is sent unchanged and does not advance replyCounter_.
    Json::Value data = kx8Reply_;
    if (data.isNull()) {
        data = Json::Value(Json::objectValue);
        data[proto::kReplyBusinessTag] = config_.businessTag;
        data[proto::kReplyEncryptKind] = config_.encryptKind;
        data[proto::kReplyKeyVersion] = config_.keyVersion;
        data[proto::kReplyKeyInterval] = config_.keyInterval;
        data[proto::kReplyUuid] = "kx8a-" + std::to_string(++replyCounter_);
    }
    return ServiceReply::enciphered(data);
}

ServiceReply KeyService::kx8BHandler(const ServiceRequest &request)
{
    std::lock_guard<std::mutex> lock(mutex_);
    Check check{request.body, {}};
    check.equals(proto::kMemberAccountId, config_.accountId).text(proto::kKeyItemV8B);
    if (!check.ok())
        return check.error();
    Json::Value data(Json::objectValue);
    // The B key uses the KX6 derivation, so kx6Key also reproduces it.
    data[proto::kReplyCryptKey] = kx6Key(request.body[proto::kKeyItemV8B].asString());
    data[proto::kReplyUuid] = "kx8b-" + std::to_string(++replyCounter_);
    return ServiceReply::enciphered(data);
}

ServiceReply KeyService::keyListHandler(const ServiceRequest &request)
{
    std::lock_guard<std::mutex> lock(mutex_);
    Check check{request.body, {}};
    check.text(proto::kMemberItemUuid)
        .equals(proto::kMemberAccountId, config_.accountId)
        .int64AtLeast0(proto::kKeyBlockIndex)
        .equals(proto::kKeyVersion, config_.keyVersion)
        .equals(proto::kKeyListCount, proto::kKeyListCountValue);
    if (!check.ok())
        return check.error();

    // The asked block and the ones after it, as many as the request's count.
    const std::string uuid = request.body[proto::kMemberItemUuid].asString();
    const int64_t first = request.body[proto::kKeyBlockIndex].asInt64();
    // The index is recorded under the lock before the reply is built, so askedBlocks() lists
    // requests in the order they were handled.
    askedBlocks_.push_back(first);
    Json::Value list(Json::arrayValue);
    // Keys run upward from the asked index: if the count were 3, asking for 5 would give indexes
    // 5, 6 and 7.
    for (int i = 0; i < proto::kKeyListCountValue; ++i) {
        Json::Value e(Json::objectValue);
        e[proto::kReplyKeyIndex] = Json::Int64(first + i);
        e[proto::kReplyKeyText] = blockKey(uuid, config_.keyVersion, first + i);
        list.append(e);
    }
    Json::Value data(Json::objectValue);
    data[proto::kReplyKeyList] = list;
    data[proto::kReplyUuid] = "kx8l-" + std::to_string(++replyCounter_);
    return ServiceReply::enciphered(data);
}

ServiceReply KeyService::uploadTypeHandler(const ServiceRequest &request)
{
    std::lock_guard<std::mutex> lock(mutex_);
    Check check{request.body, {}};
    check.equals(proto::kMemberAccountId, config_.accountId).integer(proto::kMemberStorageId);
    if (!check.ok())
        return check.error();
    // Upload-way replies go out plain rather than enciphered, and a reply set by a test replaces
    // the built one.
    if (!uploadTypeReply_.isNull())
        return ServiceReply::plain(uploadTypeReply_);
    Json::Value data(Json::objectValue);
    data[proto::kReplyUploadWay] = config_.uploadWay;
    data[proto::kReplyFlowUploadUrl] = config_.flowUploadUrl;
    data[proto::kReplyStorageId] = config_.storageId;
    return ServiceReply::plain(data);
}

ServiceReply KeyService::uploadTokenHandler(const ServiceRequest &request)
{
    std::lock_guard<std::mutex> lock(mutex_);
    // No body member is checked; the configured credentials are returned enciphered.
    Json::Value data(Json::objectValue);
    data[proto::kReplyEndpoint] = config_.endpoint;
    data[proto::kReplyBucket] = config_.bucket;
    data[proto::kReplyAccessKey] = config_.accessKey;
    data[proto::kReplySecretKey] = config_.secretKey;
    data[proto::kReplySessionToken] = config_.sessionToken;
    data[proto::kReplyDomain] = config_.domain;
    data[proto::kReplyStorageId] = config_.tokenStorageId;
    return ServiceReply::enciphered(data);
}

} // namespace kxtest
