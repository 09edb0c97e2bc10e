#pragma once
// The course service's key and upload-way operations on top of the CourseService transport:
// the KX6 file key, the account's KX8 key parameters, block-key lists that answer any block
// index asked, the upload way with its storage id and flow server, and temporary
// object-storage credentials. Every handler checks the members it needs (types, the account
// id, the constants) and answers kCodeBadParams with the member's name when one is wrong.
// Key replies come enciphered, as the service sends them.
//
// install() after CourseServiceState::install(): the state's gate still checks signatures and
// tokens first.

#include "course_service.h"

#include <json/json.h>

#include <cstdint>
#include <mutex>
#include <string>

namespace kxtest {

class KeyService {
public:
    static constexpr int kCodeBadParams = -3;

    struct Config {
        int accountId = 1001; // the account id of the default login reply
        int businessTag = 12;
        int encryptKind = 8;
        int keyVersion = 3;
        int keyInterval = 60;
        std::string uploadWay = "ty";
        std::string flowUploadUrl = "https://flow2.example.test/upload";
        int storageId = 9;
        std::string endpoint = "http://oss.example.test:9000";
        std::string bucket = "kx-course-bucket";
        std::string accessKey = "AKIDTESTSTORAGE0001";
        std::string secretKey = "storage-secret-key-must-not-be-logged-0123456789";
        std::string sessionToken = "storage-session-token-must-not-be-logged-abcdef";
        std::string domain = "https://cdn.example.test/";
        int tokenStorageId = 10;
    };

    explicit KeyService(CourseService &service);
    KeyService(CourseService &service, const Config &config);

    void install();

    Config config() const;
    void setConfig(const Config &config);
    // Replaces the KX8 parameters reply with these members (a test of odd replies).
    void setKX8Reply(const Json::Value &reply);
    // Replaces the upload-way reply with these members.
    void setUploadTypeReply(const Json::Value &reply);

    // The keys the service hands out: the KX6 key of a file (64 characters) and the block key
    // of a file's block under a key version (32 characters).
    static std::string kx6Key(const std::string &itemUuid);
    static std::string blockKey(const std::string &itemUuid, int keyVersion, int64_t index);

    // Block indexes asked for, in order.
    std::vector<int64_t> askedBlocks() const;

private:
    ServiceReply kx6Handler(const ServiceRequest &request);
    ServiceReply kx8ParamsHandler(const ServiceRequest &request);
    ServiceReply kx8BHandler(const ServiceRequest &request);
    ServiceReply keyListHandler(const ServiceRequest &request);
    ServiceReply uploadTypeHandler(const ServiceRequest &request);
    ServiceReply uploadTokenHandler(const ServiceRequest &request);

    CourseService &service_;
    mutable std::mutex mutex_;
    Config config_;
    Json::Value kx8Reply_;
    Json::Value uploadTypeReply_;
    std::vector<int64_t> askedBlocks_;
    unsigned long replyCounter_ = 0;
};

} // namespace kxtest
