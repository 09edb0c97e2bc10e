/*
 * Stands in for the sliced-course upload service on a CourseService. install() binds each path to
 * answer(), which counts the call per path, lets a test hook replace the reply, and otherwise runs
 * the handler. Handlers check the body and share state under mutex_: one counter_ numbering cover
 * names, upload keys, segment keys, token names and file ids; the issued upload keys and cover
 * names the session handlers require; and the running used space. A split-args call must come
 * before its upload session, and a file-info call before its file-value call, which lists the file
 * in the catalogue when one is set.
 */
#include "kxs_upload_service.h"

#include "course_catalogue.h"
#include "wire/kxsnames.h"

#include <cstring>

namespace kxtest {

namespace proto = kx::proto;

namespace {

// Returns nullptr for a body that is not an object, so every check below fails on it.
const Json::Value *member(const Json::Value &body, const char *name)
{
    return body.isObject() ? body.find(name, name + std::strlen(name)) : nullptr;
}

// Checks only the type; callers that need a non-empty text test that themselves.
bool isText(const Json::Value &body, const char *name)
{
    const Json::Value *m = member(body, name);
    return m && m->isString();
}

bool isInt(const Json::Value &body, const char *name)
{
    const Json::Value *m = member(body, name);
    return m && m->isInt();
}

ServiceReply badParam(const std::string &name)
{
    // Error replies carry kCodeBadParams and a message ending in the member's name.
    return ServiceReply::error(KxsUploadService::kCodeBadParams, "参数错误: " + name);
}

// The local road's requests name the account; the token gate has already checked who it is.
bool namesAccount(const Json::Value &body)
{
    // An account id of zero or below fails.
    return isInt(body, proto::kMemberAccountId) && body[proto::kMemberAccountId].asInt() > 0;
}

} // namespace

KxsUploadService::KxsUploadService(CourseService &service) : KxsUploadService(service, Config())
{
}

KxsUploadService::KxsUploadService(CourseService &service, const Config &config) : service_(service), config_(config)
{
}

void KxsUploadService::install()
{
    // Every path goes through answer() with its own path text as the count key, so counts and hook
    // calls are kept per path.
    service_.setHandler(proto::kPathCoverUploadArgs, [this](const ServiceRequest &r) {
        return answer(proto::kPathCoverUploadArgs, r, &KxsUploadService::coverArgsHandler);
    });
    service_.setHandler(proto::kPathCoverUploadSession, [this](const ServiceRequest &r) {
        return answer(proto::kPathCoverUploadSession, r, &KxsUploadService::coverSessionHandler);
    });
    service_.setHandler(proto::kPathSplitArgs, [this](const ServiceRequest &r) {
        return answer(proto::kPathSplitArgs, r, &KxsUploadService::splitArgsHandler);
    });
    service_.setHandler(proto::kPathUploadSession, [this](const ServiceRequest &r) {
        return answer(proto::kPathUploadSession, r, &KxsUploadService::ordinarySessionHandler);
    });
    service_.setHandler(proto::kPathStudentUploadSession, [this](const ServiceRequest &r) {
        return answer(proto::kPathStudentUploadSession, r, &KxsUploadService::studentSessionHandler);
    });
    service_.setHandler(proto::kPathSegmentKeys, [this](const ServiceRequest &r) {
        return answer(proto::kPathSegmentKeys, r, &KxsUploadService::segmentKeysHandler);
    });
    service_.setHandler(proto::kPathHlsUploadToken, [this](const ServiceRequest &r) {
        return answer(proto::kPathHlsUploadToken, r, &KxsUploadService::uploadTokenHandler);
    });
    service_.setHandler(proto::kPathHlsFileInfo, [this](const ServiceRequest &r) {
        return answer(proto::kPathHlsFileInfo, r, &KxsUploadService::fileInfoHandler);
    });
    service_.setHandler(proto::kPathHlsFileValue, [this](const ServiceRequest &r) {
        return answer(proto::kPathHlsFileValue, r, &KxsUploadService::fileValueHandler);
    });
}

void KxsUploadService::setCatalogue(CourseCatalogue *catalogue)
{
    std::lock_guard<std::mutex> lock(mutex_);
    catalogue_ = catalogue;
}

bool KxsUploadService::listFile(int nodeId, const FileRecord &record, int multiSplit)
{
    // Callers hold mutex_, and this reads catalogue_ and config_ without taking it. With no
    // catalogue set, the file counts as listed.
    if (!catalogue_)
        return true;
    CourseCatalogue::File f;
    f.uuid = record.hlsUuid;
    f.name = record.fileName;
    f.storedName = record.playlistName;
    f.size = record.fileSize;
    f.duration = record.duration;
    f.type = record.type;
    // Audio maps to kind 1, image to 5, and every other type to 0.
    f.kind = record.type == proto::kKindAudio ? 1 : record.type == proto::kKindImage ? 5 : 0;
    f.order = record.order;
    // The split count comes from config only when the upload asked for multiple splits.
    f.snum = multiSplit ? config_.splitCount : 0;
    // Uploaded and cut: the last of the service's processing states.
    f.state = 4;
    // The listing succeeds only when addFileUnder returns a positive value; otherwise the caller
    // answers bad params for the parent.
    return catalogue_->addFileUnder(nodeId, f) > 0;
}

void KxsUploadService::setHook(Hook hook)
{
    std::lock_guard<std::mutex> lock(mutex_);
    hook_ = std::move(hook);
}

void KxsUploadService::resetCounts()
{
    std::lock_guard<std::mutex> lock(mutex_);
    // Clearing the counts makes the hook see the next call on each path as number 1 again.
    counts_.clear();
}

ServiceReply KxsUploadService::answer(const std::string &path, const ServiceRequest &request,
                                      ServiceReply (KxsUploadService::*handler)(const ServiceRequest &))
{
    // The hook is copied and the count taken under the lock, then the hook runs unlocked, so a
    // hook may call the locking accessors. n counts from 1 per path and includes calls the hook
    // answered. When the hook returns a reply, the handler never runs, so that call changes
    // nothing but the count.
    Hook hook;
    int n = 0;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        hook = hook_;
        n = ++counts_[path];
    }
    if (hook)
        if (std::optional<ServiceReply> reply = hook(path, n))
            return *reply;
    return (this->*handler)(request);
}

ServiceReply KxsUploadService::ordinarySessionHandler(const ServiceRequest &request)
{
    return sessionHandler(request, false);
}

ServiceReply KxsUploadService::studentSessionHandler(const ServiceRequest &request)
{
    return sessionHandler(request, true);
}

KxsUploadService::Config KxsUploadService::config() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return config_;
}

void KxsUploadService::setConfig(const Config &config)
{
    std::lock_guard<std::mutex> lock(mutex_);
    config_ = config;
}

void KxsUploadService::addUpload(const std::string &uploadKey, const std::string &hlsUuid)
{
    std::lock_guard<std::mutex> lock(mutex_);
    // Registers an upload key by hand; registering the same key again replaces its uuid.
    uploadKeys_[uploadKey] = hlsUuid;
}

void KxsUploadService::addCoverName(const std::string &uploadName)
{
    std::lock_guard<std::mutex> lock(mutex_);
    // Names added here are accepted by coverSessionHandler just like issued ones.
    coverNames_.push_back(uploadName);
}

std::vector<std::string> KxsUploadService::issuedUploadKeys() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<std::string> keys;
    // Keys come out in map order, sorted by key text, not in the order they were issued.
    for (const auto &k : uploadKeys_)
        keys.push_back(k.first);
    return keys;
}

std::vector<std::string> KxsUploadService::issuedCoverNames() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return coverNames_;
}

std::map<int, std::string> KxsUploadService::covers() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return covers_;
}

int KxsUploadService::sessions() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return sessions_;
}

std::vector<KxsUploadService::SegmentKeys> KxsUploadService::issuedSegmentKeys() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return segmentKeys_;
}

std::vector<std::string> KxsUploadService::issuedTokenNames() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return tokenNames_;
}

std::map<int, KxsUploadService::FileRecord> KxsUploadService::fileRecords() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return records_;
}

ServiceReply KxsUploadService::coverArgsHandler(const ServiceRequest &request)
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (!isText(request.body, proto::kMemberExtension) || request.body[proto::kMemberExtension].asString().empty())
        return badParam(proto::kMemberExtension);
    // counter_ is shared with the other handlers, so cover numbers skip when other calls come
    // between. With counter_ at 2 and extension "jpg", the name is "covers/cover-3.jpg".
    const std::string name =
        "covers/cover-" + std::to_string(++counter_) + "." + request.body[proto::kMemberExtension].asString();
    // Recording the name is what lets the cover session accept it later.
    coverNames_.push_back(name);

    Json::Value data(Json::objectValue);
    data[proto::kReplyStorageId] = config_.coverStorageId;
    data[proto::kReplyFlowUploadUrl] = config_.coverFlowUploadUrl;
    data[proto::kReplyUploadWay] = config_.coverUploadWay;
    data[proto::kReplyUploadName] = name;
    data[proto::kReplyBucket] = config_.bucket;
    data[proto::kReplyEndpoint] = config_.endpoint;
    data[proto::kReplySessionToken] = config_.sessionToken;
    data[proto::kReplyAccessKey] = config_.accessKey;
    data[proto::kReplySecretKey] = config_.secretKey;
    return ServiceReply::enciphered(data);
}

ServiceReply KxsUploadService::coverSessionHandler(const ServiceRequest &request)
{
    std::lock_guard<std::mutex> lock(mutex_);
    const Json::Value &b = request.body;
    if (!isText(b, proto::kMemberUploadKey))
        return badParam(proto::kMemberUploadKey);
    if (!isInt(b, proto::kMemberCourseId) || b[proto::kMemberCourseId].asInt() <= 0)
        return badParam(proto::kMemberCourseId);
    if (!isText(b, proto::kMemberFileName) || b[proto::kMemberFileName].asString().empty())
        return badParam(proto::kMemberFileName);
    const Json::Value *size = member(b, proto::kMemberFileSize);
    // The size must be above zero here, while an upload session accepts zero.
    if (!size || !size->isInt64() || size->asInt64() <= 0)
        return badParam(proto::kMemberFileSize);
    if (!isInt(b, proto::kMemberStorageId) || b[proto::kMemberStorageId].asInt() != config_.coverStorageId)
        return badParam(proto::kMemberStorageId);
    const std::string key = b[proto::kMemberUploadKey].asString();
    bool issued = false;
    // Scans every issued name; a key never issued gets kCodeUnknownUpload rather than bad params.
    for (const auto &n : coverNames_)
        issued = issued || n == key;
    if (!issued)
        return ServiceReply::error(kCodeUnknownUpload, "上传信息不存在");
    const int courseId = b[proto::kMemberCourseId].asInt();
    // A second cover for the same course replaces the first name.
    covers_[courseId] = b[proto::kMemberFileName].asString();
    if (catalogue_) {
        // The course shows the cover from where it was stored, as the service hands it out.
        CourseCatalogue::File cover;
        cover.uuid = key;
        cover.name = b[proto::kMemberFileName].asString();
        cover.storedName = key;
        cover.url = config_.coverDownloadBase + key;
        cover.size = size->asInt64();
        cover.type = proto::kKindImage;
        // A zero from replaceCover is answered as a bad course id.
        if (catalogue_->replaceCover(courseId, cover) == 0)
            return badParam(proto::kMemberCourseId);
    }
    Json::Value result(Json::objectValue);
    // A negative coverUsedSpace leaves the used-space member out, and a cover never adds to
    // usedSpace.
    if (config_.coverUsedSpace >= 0)
        result[proto::kReplyUsedSpace] = Json::Int64(config_.coverUsedSpace);
    return ServiceReply::plain(result);
}

ServiceReply KxsUploadService::splitArgsHandler(const ServiceRequest &request)
{
    std::lock_guard<std::mutex> lock(mutex_);
    const Json::Value &b = request.body;
    // These integers only need the right type; their values are not checked.
    for (const char *name : {proto::kMemberCourseId, proto::kMemberParentCid, proto::kMemberServerSplit})
        if (!isInt(b, name))
            return badParam(name);
    if (!isText(b, proto::kMemberExtension) || b[proto::kMemberExtension].asString().empty())
        return badParam(proto::kMemberExtension);
    if (!isText(b, proto::kMemberSplitVersion) || b[proto::kMemberSplitVersion].asString() != proto::kSplitVersionValue)
        return badParam(proto::kMemberSplitVersion);
    // The split count is optional, but if sent it must equal the fixed value. Whether it was sent
    // decides if the reply carries config_.splitCount or 0.
    const Json::Value *snum = member(b, proto::kMemberSplitCount);
    if (snum && (!snum->isInt() || snum->asInt() != proto::kSplitCountValue))
        return badParam(proto::kMemberSplitCount);

    // Key and uuid share one number and are paired in uploadKeys_, so the session must send both
    // from the same reply. With counter_ at 4 they are hls-upload-key-5-0123456789abcdef and
    // hls-uuid-5.
    const std::string n = std::to_string(++counter_);
    const std::string uploadKey = "hls-upload-key-" + n + "-0123456789abcdef";
    const std::string hlsUuid = "hls-uuid-" + n;
    uploadKeys_[uploadKey] = hlsUuid;

    Json::Value data(Json::objectValue);
    data[proto::kReplySplitDuration] = config_.splitDuration;
    data[proto::kReplyUploadUrl] = config_.uploadUrl;
    data[proto::kReplyUploadName] = "hls/" + hlsUuid;
    data[proto::kReplyUploadKey] = uploadKey;
    data[proto::kReplySplitCount] = snum ? config_.splitCount : 0;
    data[proto::kReplyHlsUuid] = hlsUuid;
    data[proto::kReplyAvailable] = 1;
    data[proto::kReplyTarget] = config_.target;
    data[proto::kReplyFileId] = config_.fileId;
    data[proto::kReplyResolveIp] = config_.resolveIp;
    // A negative serverSplit leaves the member out of the reply.
    if (config_.serverSplit >= 0)
        data[proto::kReplyServerSplit] = config_.serverSplit;
    return ServiceReply::enciphered(data);
}

ServiceReply KxsUploadService::sessionHandler(const ServiceRequest &request, bool student)
{
    std::lock_guard<std::mutex> lock(mutex_);
    const Json::Value &b = request.body;
    // These must be strings but may be empty.
    for (const char *name : {proto::kMemberUploadKey, proto::kMemberFileName, proto::kMemberHlsUuid,
                             proto::kMemberFileType, proto::kMemberExtension})
        if (!isText(b, name))
            return badParam(name);
    for (const char *name : {proto::kMemberCourseId, proto::kMemberParentCid, proto::kMemberDuration,
                             proto::kMemberSegmentCount, proto::kMemberFps, proto::kMemberOrder,
                             proto::kMemberParentHlsId, proto::kMemberStudentId, proto::kMemberMultiSplit})
        if (!isInt(b, name))
            return badParam(name);
    const Json::Value *size = member(b, proto::kMemberFileSize);
    // The size must be an int64 of zero or more.
    if (!size || !size->isInt64() || size->asInt64() < 0)
        return badParam(proto::kMemberFileSize);
    const int multi = b[proto::kMemberMultiSplit].asInt();
    if (multi != 0 && multi != 1)
        return badParam(proto::kMemberMultiSplit);
    // A student upload needs a positive student id and parent id; either failing is reported under
    // the student id.
    if (student && (b[proto::kMemberStudentId].asInt() <= 0 || b[proto::kMemberParentHlsId].asInt() <= 0))
        return badParam(proto::kMemberStudentId);

    // The key must have been issued and paired with the same uuid; otherwise nothing is recorded
    // and kCodeUnknownUpload is returned.
    const auto issued = uploadKeys_.find(b[proto::kMemberUploadKey].asString());
    if (issued == uploadKeys_.end() || issued->second != b[proto::kMemberHlsUuid].asString())
        return ServiceReply::error(kCodeUnknownUpload, "上传信息不存在");
    // A student upload adds only a student copy under the parent file and no FileRecord, but it
    // still counts toward sessions and used space below.
    if (student) {
        if (catalogue_)
            catalogue_->addStudentCopy(b[proto::kMemberParentHlsId].asInt(), b[proto::kMemberStudentId].asInt(),
                                       "student-" + std::to_string(b[proto::kMemberStudentId].asInt()));
    } else {
        FileRecord record;
        record.fileName = b[proto::kMemberFileName].asString();
        record.hlsUuid = b[proto::kMemberHlsUuid].asString();
        record.fileSize = size->asInt64();
        record.segments = b[proto::kMemberSegmentCount].asInt();
        record.type = b[proto::kMemberFileType].asString();
        record.duration = b[proto::kMemberDuration].asInt();
        record.order = b[proto::kMemberOrder].asInt();
        // The file goes under the node it was added to, or the course itself.
        const int parent = b[proto::kMemberParentCid].asInt();
        // A failed listing returns before sessions_ and usedSpace change.
        if (!listFile(parent > 0 ? parent : b[proto::kMemberCourseId].asInt(), record, multi))
            return badParam(proto::kMemberParentCid);
    }

    ++sessions_;
    // Example: a used space of 1000 and a 250-byte file give a reply of 1250.
    config_.usedSpace += size->asInt64();
    // Available splits drop by one per multi-split session and stop at zero.
    if (multi == 1 && config_.availableSplits > 0)
        --config_.availableSplits;
    Json::Value data(Json::objectValue);
    data[proto::kReplyUsedSpace] = Json::Int64(config_.usedSpace);
    data[proto::kReplyAvailableSplits] = Json::Int64(config_.availableSplits);
    return ServiceReply::plain(data);
}

// One key and one enciphered name per segment the client counted, a key of 32 characters and
// more, as the cipher needs, that differs from file to file and from segment to segment.
ServiceReply KxsUploadService::segmentKeysHandler(const ServiceRequest &request)
{
    std::lock_guard<std::mutex> lock(mutex_);
    const Json::Value &b = request.body;
    if (!namesAccount(b))
        return badParam(proto::kMemberAccountId);
    if (!isInt(b, proto::kMemberFileId))
        return badParam(proto::kMemberFileId);
    // The count must lie between 2 and 10000, and each segment gets a key, a name and a list
    // element.
    if (!isInt(b, proto::kMemberSegmentCount) || b[proto::kMemberSegmentCount].asInt() < 2
        || b[proto::kMemberSegmentCount].asInt() > 10000)
        return badParam(proto::kMemberSegmentCount);

    const std::string n = std::to_string(++counter_);
    // Keys are padded to 40 characters with letters chosen by the current length.
    // "segment-key-1-list-" is 19 characters, so 'T' (A plus 19) comes next, then 'U'. A prefix of
    // 40 or more is kept unpadded.
    const auto keyText = [&n](const std::string &what) {
        std::string key = "segment-key-" + n + "-" + what + "-";
        while (key.size() < 40)
            key.push_back(char('A' + key.size() % 26));
        return key;
    };
    SegmentKeys issued;
    issued.fileId = b[proto::kMemberFileId].asInt();
    issued.playlistName = "play-" + n + "_cipher.m3u8";
    issued.defaultKey = keyText("list");
    // The key version is fixed at 3, whatever the request or config holds.
    issued.keyVersion = 3;
    Json::Value list(Json::arrayValue);
    for (int i = 0; i < b[proto::kMemberSegmentCount].asInt(); ++i) {
        issued.keys.push_back(keyText(std::to_string(i)));
        issued.names.push_back("seg-" + n + "-" + std::to_string(i) + ".kxts");
        Json::Value element(Json::objectValue);
        element[proto::kReplyKeyIndex] = i;
        element[proto::kReplyKeyText] = issued.keys.back();
        element[proto::kReplySegmentName] = issued.names.back();
        list.append(element);
    }
    Json::Value data(Json::objectValue);
    data[proto::kReplyPlaylistName] = issued.playlistName;
    data[proto::kReplyDefaultKey] = issued.defaultKey;
    data[proto::kKeyVersion] = issued.keyVersion;
    data[proto::kReplySegmentKeys] = list;
    // Kept for issuedSegmentKeys(), so a test can decrypt segments with the keys that were handed
    // out.
    segmentKeys_.push_back(std::move(issued));
    return ServiceReply::enciphered(data);
}

ServiceReply KxsUploadService::uploadTokenHandler(const ServiceRequest &request)
{
    std::lock_guard<std::mutex> lock(mutex_);
    const Json::Value &b = request.body;
    if (!namesAccount(b))
        return badParam(proto::kMemberAccountId);
    // Each token gets a new upload name, recorded in order for issuedTokenNames().
    const std::string name = "hls/token-" + std::to_string(++counter_);
    tokenNames_.push_back(name);
    Json::Value data(Json::objectValue);
    data[proto::kReplyStorageId] = config_.coverStorageId;
    data[proto::kReplyEndpoint] = config_.endpoint;
    data[proto::kReplyBucket] = config_.bucket;
    data[proto::kReplyAccessKey] = config_.accessKey;
    data[proto::kReplySecretKey] = config_.secretKey;
    data[proto::kReplySessionToken] = config_.sessionToken;
    data[proto::kReplyDomain] = "https://" + config_.endpoint;
    data[proto::kReplyUploadName] = name;
    return ServiceReply::enciphered(data);
}

ServiceReply KxsUploadService::fileInfoHandler(const ServiceRequest &request)
{
    std::lock_guard<std::mutex> lock(mutex_);
    const Json::Value &b = request.body;
    if (!namesAccount(b))
        return badParam(proto::kMemberAccountId);
    for (const char *name : {proto::kMemberFileName, proto::kMemberHlsUuid, proto::kMemberFileType})
        if (!isText(b, name) || b[name].asString().empty())
            return badParam(name);
    const std::string type = b[proto::kMemberFileType].asString();
    // Only video, audio, image and "pdf" are accepted.
    if (type != proto::kKindVideo && type != proto::kKindAudio && type != proto::kKindImage && type != "pdf")
        return badParam(proto::kMemberFileType);
    for (const char *name : {proto::kMemberSegmentCount, proto::kMemberOrder})
        if (!isInt(b, name))
            return badParam(name);
    // Size and duration must both be int64 values of zero or more.
    for (const char *name : {proto::kMemberFileSize, proto::kMemberDuration}) {
        const Json::Value *m = member(b, name);
        if (!m || !m->isInt64() || m->asInt64() < 0)
            return badParam(name);
    }
    FileRecord record;
    record.fileName = b[proto::kMemberFileName].asString();
    record.hlsUuid = b[proto::kMemberHlsUuid].asString();
    record.fileSize = b[proto::kMemberFileSize].asInt64();
    record.segments = b[proto::kMemberSegmentCount].asInt();
    record.type = type;
    record.duration = b[proto::kMemberDuration].asInt64();
    record.order = b[proto::kMemberOrder].asInt();
    // File ids start above 500 and share counter_: with counter_ at 6 the id is 507. The record is
    // kept but not listed until fileValueHandler completes it.
    const int id = 500 + int(++counter_);
    records_[id] = record;
    Json::Value data(Json::objectValue);
    data[proto::kReplyFileId] = id;
    return ServiceReply::plain(data);
}

ServiceReply KxsUploadService::fileValueHandler(const ServiceRequest &request)
{
    std::lock_guard<std::mutex> lock(mutex_);
    const Json::Value &b = request.body;
    if (!namesAccount(b))
        return badParam(proto::kMemberAccountId);
    for (const char *name : {proto::kMemberFileId, proto::kMemberParentCid, proto::kMemberOrder})
        if (!isInt(b, name))
            return badParam(name);
    if (!isText(b, proto::kMemberPlaylistName) || b[proto::kMemberPlaylistName].asString().empty())
        return badParam(proto::kMemberPlaylistName);
    const auto record = records_.find(b[proto::kMemberFileId].asInt());
    // An id that fileInfoHandler never returned gets kCodeUnknownUpload.
    if (record == records_.end())
        return ServiceReply::error(kCodeUnknownUpload, "上传信息不存在");
    // These replace what the file-info call or an earlier value call set.
    record->second.playlistName = b[proto::kMemberPlaylistName].asString();
    record->second.parentId = b[proto::kMemberParentCid].asInt();
    record->second.order = b[proto::kMemberOrder].asInt();
    // The file is listed only on the first successful call, under the parent id as sent (zero
    // included) and with no split count. A failed listing leaves completed false, so a retry lists
    // again.
    if (!record->second.completed && !listFile(record->second.parentId, record->second, 0))
        return badParam(proto::kMemberParentCid);
    record->second.completed = true;
    // Every call adds the file size, repeat calls included.
    config_.usedSpace += record->second.fileSize;
    Json::Value data(Json::objectValue);
    data[proto::kReplyUsedSpace] = Json::Int64(config_.usedSpace);
    return ServiceReply::plain(data);
}

} // namespace kxtest
