#pragma once
// The course service's cover and sliced-course upload operations on top of the CourseService
// transport: cover-upload parameters (storage credentials and an upload name), the cover
// registration, split parameters (segment length, upload address, upload key and HLS uuid per
// file), the upload sessions of ordinary files and per-student copies, and the local slicing
// road's segment keys, upload token and file records. It remembers what it
// issued and refuses sessions for upload keys it never gave out; a session adds the file's
// size to the account's used space and a multi-split session uses up one multi-split pass.
// Bad members are answered with kCodeBadParams and the member's name.
//
// install() after CourseServiceState::install(): the state's gate still checks signatures and
// tokens first.

#include "course_service.h"

#include <json/json.h>

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace kxtest {

class CourseCatalogue;

class KxsUploadService {
public:
    static constexpr int kCodeBadParams = -3;
    static constexpr int kCodeUnknownUpload = -4;

    struct Config {
        int coverStorageId = 11;
        std::string coverUploadWay = "tianyi"; // "flow" or "tianyi"
        std::string coverFlowUploadUrl = "https://flow.example.test/cover";
        // Where a registered cover is downloaded: this followed by its upload name. With a
        // catalogue, the registration makes it the course's cover record at that address.
        std::string coverDownloadBase = "https://covers.example.test/";
        std::string bucket = "kx-cover-bucket";
        std::string endpoint = "oss.example.test";
        std::string accessKey = "AKIDCOVER0001";
        std::string secretKey = "cover-secret-key-must-not-be-logged-9876543210";
        std::string sessionToken = "cover-session-token-must-not-be-logged-fedcba";
        // "used_space" of the cover registration's reply; below 0 the reply has none.
        int64_t coverUsedSpace = -1;

        int splitDuration = 10;
        std::string uploadUrl = "https://up.example.test/hls";
        int splitCount = 4; // "snum" of the reply when the request asked for it
        int fileId = 321;
        std::string target = "hls/target";
        std::string resolveIp = "127.0.0.1";
        int serverSplit = 1; // below 0: the reply has no "server_split"

        int64_t usedSpace = 1000;    // account's used space before the first session
        int64_t availableSplits = 5; // multi-split passes left
    };

    explicit KxsUploadService(CourseService &service);
    KxsUploadService(CourseService &service, const Config &config);

    void install();
    // With a catalogue, an opened upload session and a completed local-road record add the
    // file to the catalogue's file lists (a per-student session a per-student copy), as the
    // service does, and a session for a node the catalogue lacks is refused. Without one
    // (tests of the requests alone) nothing is listed. A registered cover becomes its course's
    // cover record there.
    void setCatalogue(CourseCatalogue *catalogue);

    // Runs before each of this service's requests is answered (outside its lock), with the
    // path and the path's request number from 1; a reply it returns answers instead. Lets a
    // test fail the n-th file or act at a known point of a batch.
    using Hook = std::function<std::optional<ServiceReply>(const std::string &path, int n)>;
    void setHook(Hook hook);
    // Starts the hook's request numbers from 1 again.
    void resetCounts();

    Config config() const;
    void setConfig(const Config &config);

    // Registers an upload as if a parameters request had issued it, so that a test can post a
    // session with values of its own.
    void addUpload(const std::string &uploadKey, const std::string &hlsUuid);
    void addCoverName(const std::string &uploadName);

    // The keys of one segment-key reply (for the n-th file a test slices locally).
    struct SegmentKeys {
        int fileId = 0;
        std::string playlistName;
        std::string defaultKey;
        int keyVersion = 0;
        std::vector<std::string> keys;  // by segment index
        std::vector<std::string> names; // enciphered segment names, by index
    };
    // A file record of the local road.
    struct FileRecord {
        std::string fileName;
        std::string hlsUuid;
        int64_t fileSize = 0;
        int segments = 0;
        std::string type;
        int64_t duration = 0;
        int order = 0;
        std::string playlistName; // set by the completing request
        int parentId = 0;
        bool completed = false;
    };

    // What was issued and registered.
    std::vector<SegmentKeys> issuedSegmentKeys() const;
    std::vector<std::string> issuedTokenNames() const;
    // Record id -> record.
    std::map<int, FileRecord> fileRecords() const;
    std::vector<std::string> issuedUploadKeys() const;
    std::vector<std::string> issuedCoverNames() const;
    // Course id -> registered cover file name.
    std::map<int, std::string> covers() const;
    int sessions() const;

private:
    ServiceReply coverArgsHandler(const ServiceRequest &request);
    ServiceReply coverSessionHandler(const ServiceRequest &request);
    ServiceReply splitArgsHandler(const ServiceRequest &request);
    ServiceReply sessionHandler(const ServiceRequest &request, bool student);
    ServiceReply ordinarySessionHandler(const ServiceRequest &request);
    ServiceReply studentSessionHandler(const ServiceRequest &request);
    ServiceReply segmentKeysHandler(const ServiceRequest &request);
    ServiceReply uploadTokenHandler(const ServiceRequest &request);
    ServiceReply fileInfoHandler(const ServiceRequest &request);
    ServiceReply fileValueHandler(const ServiceRequest &request);

    ServiceReply answer(const std::string &path, const ServiceRequest &request,
                        ServiceReply (KxsUploadService::*handler)(const ServiceRequest &));

    // Adds the file of a finished upload to the catalogue (when there is one); false when
    // the node it names is unknown there.
    bool listFile(int nodeId, const FileRecord &record, int multiSplit);

    CourseService &service_;
    CourseCatalogue *catalogue_ = nullptr;
    mutable std::mutex mutex_;
    Hook hook_;
    std::map<std::string, int> counts_;
    Config config_;
    unsigned long counter_ = 0;
    std::vector<std::string> coverNames_;
    std::map<std::string, std::string> uploadKeys_; // upload key -> HLS uuid
    std::map<int, std::string> covers_;
    int sessions_ = 0;
    std::vector<SegmentKeys> segmentKeys_;
    std::vector<std::string> tokenNames_;
    std::map<int, FileRecord> records_;
};

} // namespace kxtest
