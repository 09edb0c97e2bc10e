#pragma once
// The course service's own behaviour on top of the CourseService transport: the version check
// that hands out the service configuration (hosts, signing key, cipher key), the login that
// checks the password digest and issues tokens, the back-office address, signature checks on
// every request and token checks on every path but the open ones. A test can expire tokens
// (the next request then gets -123), drop accounts (so that a re-login fails), and read what
// the service saw.
//
// install() sets the version path's cipher key, the handlers and the gate of the service; the
// gate answers bad signatures and bad tokens before queued replies and handlers are looked at.
// A request the gate answers still uses up the path's next queued reply (CourseService's rule),
// so a test that expects a -123 from the gate answers the path with a handler, not a queue.
// Queued transport faults win over the gate, as the transport answers them before decoding.

#include "course_service.h"

#include <json/json.h>

#include <map>
#include <mutex>
#include <set>
#include <string>

namespace kxtest {

// The service's side of the signature: "name=value&" for every member but "sign", names in
// byte order, then "&" and the secret; MD5 as lower-case hex.
std::string serviceSigningText(const Json::Value &body);
std::string serviceSignature(const Json::Value &body, const std::string &secret);

class CourseServiceState {
public:
    struct Config {
        std::string versionCipherKey = kx::proto::kDefaultVersionCipherKey;
        std::string versionSalt = kx::proto::kDefaultVersionSalt;
        std::string signKey = "kx-test-sign-key";
        // Cipher key of every other path; the service's default key, handed out by the
        // version reply's nested document.
        std::string requestCipherKey = CourseService::kDefaultCipherKey;
        std::string latestVersion = "4.5.7";
        std::string env = "test";
        bool newSave = true;
        int scheme = kx::proto::kWrapSchemeDefault;
        bool sendScheme = true;
    };

    explicit CourseServiceState(CourseService &service);
    CourseServiceState(CourseService &service, const Config &config);

    // Registers handlers and the gate on the service. Call before the first request.
    void install();

    const Config &config() const { return config_; }

    // The version reply's text form before encipherment; tests may replace it (a string value
    // is sent as raw text).
    Json::Value versionReply() const;
    void setVersionReply(const Json::Value &reply);

    // Accounts. reply: top-level members of the login reply (the token is added per login).
    static Json::Value defaultLoginReply();
    void addAccount(const std::string &account, const std::string &digest,
                    const Json::Value &reply = defaultLoginReply());
    void removeAccount(const std::string &account);
    // The back-office address of the checkLoginEn2Back reply (a Json value, so tests can send
    // a number or nothing).
    void setBackOfficeData(const Json::Value &data);

    // Tokens.
    std::string lastToken() const;
    bool tokenValid(const std::string &token) const;
    void expireToken(const std::string &token);
    void expireAllTokens();

    // Paths that need no token (the version check and the login are always open).
    void addOpenPath(const std::string &path);

    int logins() const;
    int failedLogins() const;
    int versionChecks() const;
    int badSignatures() const;
    int rejectedTokens() const;
    // Why the last rejected signature was rejected ("" when none was).
    std::string lastSignatureError() const;

    static constexpr int kCodeBadLogin = -1001;

private:
    std::optional<ServiceReply> gate(const ServiceRequest &request);
    ServiceReply versionHandler(const ServiceRequest &request);
    ServiceReply loginHandler(const ServiceRequest &request);
    ServiceReply backOfficeHandler(const ServiceRequest &request);
    Json::Value buildVersionReply() const;

    CourseService &service_;
    Config config_;

    mutable std::mutex mutex_;
    Json::Value versionReply_;
    std::map<std::string, std::pair<std::string, Json::Value>> accounts_;
    std::set<std::string> validTokens_;
    std::string lastToken_;
    std::set<std::string> openPaths_;
    Json::Value backOfficeData_ = "https://admin.example.test/sso?ticket=kx";
    unsigned long tokenCounter_ = 0;
    int logins_ = 0;
    int failedLogins_ = 0;
    int versionChecks_ = 0;
    int badSignatures_ = 0;
    int rejectedTokens_ = 0;
    std::string lastSignatureError_;
};

} // namespace kxtest
