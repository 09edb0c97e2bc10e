/*
 * Plays the course service's part in tests on top of a CourseService: it signs and checks request
 * bodies, answers the version check and the login, and issues and expires tokens. install() builds
 * the version reply and registers gate() and three handlers on the service. Each of these captures
 * this. For every request the gate runs first, checking the signature and the wrapper integer and
 * then the token, and only when it returns nothing does the service go on to a queued reply or a
 * handler. Every handler and every accessor of mutable state takes the one mutex, so tests can
 * read counters and change accounts while requests are being served.
 */
#include "course_service_state.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <cstdio>
#include <locale>
#include <sstream>

namespace kxtest {

namespace proto = kx::proto;

namespace {

// Hashes the bytes with MD5 through OpenSSL's EVP interface and writes each digest byte as two
// lower-case hex digits, high nibble first, so a 16-byte digest becomes 32 characters and a byte
// 0xa5 becomes "a5".
std::string md5Hex(const std::string &text)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    EVP_Digest(text.data(), text.size(), digest, &size, EVP_md5(), nullptr);
    static const char hex[] = "0123456789abcdef";
    std::string out;
    for (unsigned int i = 0; i < size; ++i) {
        out += hex[digest[i] >> 4];
        out += hex[digest[i] & 15];
    }
    return out;
}

// Numbers as the service formats them for the signature: whole values within 64 bits as
// digits, others like printf's %g.
std::string number(const Json::Value &v)
{
    // isInt64 is tried first so that 12345678 signs as "12345678"; through %g, which keeps six
    // significant digits, it would become "1.23457e+07". Non-whole values still go through %g, so
    // 3.14159265 signs as "3.14159".
    if (v.isInt64())
        return std::to_string(static_cast<long long>(v.asInt64()));
    char buf[64];
    std::snprintf(buf, sizeof buf, "%g", v.asDouble());
    return buf;
}

// Turns one member into its text in the signing string. Booleans are tested before numbers and
// give "1" or "0". Arrays give their elements joined by commas. Objects and null give nothing.
std::string valueText(const Json::Value &v)
{
    if (v.isString())
        return v.asString();
    if (v.isBool())
        return v.asBool() ? "1" : "0";
    if (v.isNumeric())
        return number(v);
    if (v.isArray()) {
        std::string out;
        // Every element after the first adds a comma even when it adds no text, so ["a", 2, true]
        // becomes "a,2,". A boolean, object or null element contributes only its separator.
        for (Json::ArrayIndex i = 0; i < v.size(); ++i) {
            if (i)
                out += ",";
            const Json::Value &e = v[i];
            if (e.isString())
                out += e.asString();
            else if (e.isNumeric() && !e.isBool())
                out += number(e);
        }
        return out;
    }
    return std::string();
}

// Fills the requested number of bytes from OpenSSL's generator and hex-encodes them at two
// characters per byte, so randomHex(8) gives 16 characters.
std::string randomHex(int bytes)
{
    std::string raw(size_t(bytes), '\0');
    RAND_bytes(reinterpret_cast<unsigned char *>(&raw[0]), bytes);
    static const char hex[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : raw) {
        out += hex[c >> 4];
        out += hex[c & 15];
    }
    return out;
}

// Gives an empty string both when the member is missing and when it is not a string, so callers
// see these cases the same as an empty value.
std::string textMember(const Json::Value &body, const char *name)
{
    return body.isObject() && body[name].isString() ? body[name].asString() : std::string();
}

} // namespace

// A body that is not an object signs as the empty string. Example: {"b":2,"a":"x","sign":"…"}
// gives "a=x&b=2&". The sign member is skipped, and a trailing & is left after the last pair.
std::string serviceSigningText(const Json::Value &body)
{
    if (!body.isObject())
        return std::string();
    std::vector<std::string> names = body.getMemberNames();
    std::sort(names.begin(), names.end());
    std::string text;
    for (const auto &name : names) {
        if (name == proto::kMemberSign)
            continue;
        text += name + "=" + valueText(body[name]) + "&";
    }
    return text;
}

// The separator added here follows the trailing & of the signing text, so the hashed text ends in
// "&&" plus the secret. For the example body above it is "a=x&b=2&&" followed by the secret.
std::string serviceSignature(const Json::Value &body, const std::string &secret)
{
    return md5Hex(serviceSigningText(body) + "&" + secret);
}

CourseServiceState::CourseServiceState(CourseService &service) : CourseServiceState(service, Config())
{
}

// Only these two paths start open. loginHandler refuses any request that carries a token header,
// so the login path has to stay open for a first login to get through the gate.
CourseServiceState::CourseServiceState(CourseService &service, const Config &config)
    : service_(service), config_(config)
{
    openPaths_.insert(proto::kPathVersionCheck);
    openPaths_.insert(proto::kPathLogin);
}

// The version reply is built before any handler is registered, so the first version check finds it
// ready. The version path gets its own cipher key, and other paths use requestCipherKey.
void CourseServiceState::install()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        versionReply_ = buildVersionReply();
    }
    service_.setCipherKey(config_.requestCipherKey);
    service_.setCipherKey(proto::kPathVersionCheck, config_.versionCipherKey);
    // Each callback captures this, so this object has to outlive every request the service can
    // still deliver.
    service_.setGate([this](const ServiceRequest &r) { return gate(r); });
    service_.setHandler(proto::kPathVersionCheck, [this](const ServiceRequest &r) { return versionHandler(r); });
    service_.setHandler(proto::kPathLogin, [this](const ServiceRequest &r) { return loginHandler(r); });
    service_.setHandler(proto::kPathLoginEn2Back, [this](const ServiceRequest &r) { return backOfficeHandler(r); });
}

Json::Value CourseServiceState::buildVersionReply() const
{
    Json::Value server(Json::objectValue);
    server[proto::kVersionServerApiHost] = " " + service_.baseUrl() + " "; // the client trims
    server[proto::kVersionServerUpHost] = service_.baseUrl();
    // When sendScheme is false the member is left out entirely, and gate() then expects
    // kWrapSchemeDefault instead of config_.scheme.
    if (config_.sendScheme)
        server[proto::kVersionServerScheme] = config_.scheme;
    server[proto::kVersionServerSignKey] = config_.signKey;
    server[proto::kVersionServerEnv] = config_.env;

    Json::Value extra(Json::objectValue);
    extra[proto::kExtraNewSave] = config_.newSave;
    extra[proto::kExtraCipherKey] = config_.requestCipherKey;
    extra[proto::kExtraOssEndpoint] = "https://oss.example.test";
    extra[proto::kExtraHelpUrl] = "https://help.example.test";

    Json::Value version(Json::objectValue);
    version[proto::kVersionInfoUrl] = "https://download.example.test/KXEncrypt2.exe";
    version[proto::kVersionInfoForce] = 0;
    version[proto::kVersionInfoVersion] = config_.latestVersion;
    version[proto::kVersionInfoContent] = "修复若干问题";
    // The extra document is written with no indentation and stored as a string member. The version
    // info therefore carries a JSON document nested as text, not as an object.
    Json::StreamWriterBuilder w;
    w["indentation"] = "";
    version[proto::kVersionInfoExtra] = Json::writeString(w, extra);

    Json::Value reply(Json::objectValue);
    reply[proto::kVersionServer] = server;
    reply[proto::kVersionInfo] = version;
    return reply;
}

Json::Value CourseServiceState::versionReply() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return versionReply_;
}

void CourseServiceState::setVersionReply(const Json::Value &reply)
{
    std::lock_guard<std::mutex> lock(mutex_);
    versionReply_ = reply;
}

// The second quota entry reuses q only after all four of its members are overwritten, so nothing
// carries over from the first entry. Values beyond 32 bits, such as the 10737418240 flow total,
// are built as Int64.
Json::Value CourseServiceState::defaultLoginReply()
{
    Json::Value r(Json::objectValue);
    r[proto::kAccountId] = 1001;
    r[proto::kAccountBusiId] = 77;
    r[proto::kAccountLevel] = 10;
    r["oss_id"] = 5;
    r["up_name"] = "测试商户";
    r["utype"] = "flow";
    r["up_way"] = "block";
    r[proto::kAccountLoginText] = "merchant-login";
    r[proto::kAccountDisplayMode] = 1;

    Json::Value config(Json::objectValue);
    config["server_split"] = 1;
    config["split_upsize"] = Json::Int64(8388608);
    config["ty_proxy"] = "ty.example.test:8080";
    config["up_proxy"] = "p1.example.test,p2.example.test";
    config["audio_enc"] = 1;
    config["kxx_open"] = 0;
    config["kxx_ecsup"] = "";
    r["config"] = config;

    Json::Value flow(Json::objectValue);
    flow[proto::kFlowQuotaTotal] = Json::Int64(10737418240LL);
    flow[proto::kFlowQuotaUsed] = Json::Int64(-1073741824LL);
    flow["server_id"] = 3;
    r[proto::kFlowQuota] = flow;

    Json::Value server(Json::objectValue);
    server["id"] = 3;
    server[proto::kFlowServerText1] = "t1";
    server[proto::kFlowServerText2] = "t2";
    server[proto::kFlowServerText3] = "t3";
    server[proto::kFlowServerText4] = "t4";
    server[proto::kFlowServerText5] = "https://flow.example.test/upload";
    r[proto::kFlowServer] = server;

    Json::Value quotas(Json::arrayValue);
    Json::Value q(Json::objectValue);
    q[proto::kQuotaType] = 4000;
    q[proto::kQuotaTotal] = Json::Int64(10000);
    q[proto::kQuotaUsed] = Json::Int64(-3000);
    q[proto::kQuotaReserved] = Json::Int64(1000);
    quotas.append(q);
    q[proto::kQuotaType] = 7000;
    q[proto::kQuotaTotal] = Json::Int64(50);
    q[proto::kQuotaUsed] = Json::Int64(20);
    q[proto::kQuotaReserved] = Json::Int64(0);
    quotas.append(q);
    r[proto::kQuotaList] = quotas;
    return r;
}

// An account of the same name is replaced, digest and reply together. Tokens it was already issued
// stay in validTokens_.
void CourseServiceState::addAccount(const std::string &account, const std::string &digest, const Json::Value &reply)
{
    std::lock_guard<std::mutex> lock(mutex_);
    accounts_[account] = {digest, reply};
}

// Tokens already issued to the account stay valid. Only later logins with that name fail.
void CourseServiceState::removeAccount(const std::string &account)
{
    std::lock_guard<std::mutex> lock(mutex_);
    accounts_.erase(account);
}

void CourseServiceState::setBackOfficeData(const Json::Value &data)
{
    std::lock_guard<std::mutex> lock(mutex_);
    backOfficeData_ = data;
}

std::string CourseServiceState::lastToken() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return lastToken_;
}

bool CourseServiceState::tokenValid(const std::string &token) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return validTokens_.count(token) != 0;
}

void CourseServiceState::expireToken(const std::string &token)
{
    std::lock_guard<std::mutex> lock(mutex_);
    validTokens_.erase(token);
}

void CourseServiceState::expireAllTokens()
{
    std::lock_guard<std::mutex> lock(mutex_);
    validTokens_.clear();
}

void CourseServiceState::addOpenPath(const std::string &path)
{
    std::lock_guard<std::mutex> lock(mutex_);
    openPaths_.insert(path);
}

int CourseServiceState::logins() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return logins_;
}

int CourseServiceState::failedLogins() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return failedLogins_;
}

int CourseServiceState::versionChecks() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return versionChecks_;
}

int CourseServiceState::badSignatures() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return badSignatures_;
}

int CourseServiceState::rejectedTokens() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return rejectedTokens_;
}

std::string CourseServiceState::lastSignatureError() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return lastSignatureError_;
}

// The secret, the signature and the expected scheme are worked out before the lock, because they
// read only the request and config_. The version check is signed with versionSalt and expects
// kWrapSchemeVersionCheck. Every other path uses signKey and the configured scheme.
std::optional<ServiceReply> CourseServiceState::gate(const ServiceRequest &request)
{
    const bool versionCheck = request.path == proto::kPathVersionCheck;
    const std::string secret = versionCheck ? config_.versionSalt : config_.signKey;
    const std::string sent = textMember(request.body, proto::kMemberSign);
    const std::string expected = serviceSignature(request.body, secret);
    const int wantScheme = versionCheck ? proto::kWrapSchemeVersionCheck
                                        : (config_.sendScheme ? config_.scheme : proto::kWrapSchemeDefault);

    std::lock_guard<std::mutex> lock(mutex_);
    std::string why;
    // The checks run in order, so only the first failure is recorded: a missing sign member, then
    // a mismatch, then the wrapper integer. A wrong wrapper integer also counts as a bad signature
    // and gets the same reply code.
    if (sent.empty())
        why = "no signature";
    else if (sent != expected)
        why = "signature " + sent + " expected " + expected + " over " + serviceSigningText(request.body);
    else if (request.scheme != wantScheme)
        why = "wrapper integer " + std::to_string(request.scheme);
    if (!why.empty()) {
        ++badSignatures_;
        lastSignatureError_ = why;
        return ServiceReply::error(proto::kCodeBadSignature, "签名错误");
    }

    // This is reached only with a good signature. A path outside openPaths_ passes only when it
    // has a token header whose token is still in validTokens_. A request with no header, or with
    // an expired token, is counted and gets the login-expired code.
    if (openPaths_.count(request.path) == 0 && (!request.hasTokenHeader || validTokens_.count(request.token) == 0)) {
        ++rejectedTokens_;
        return ServiceReply::error(proto::kCodeLoginExpired, "登录已过期");
    }
    // Returning nothing lets the service go on to the path's queued reply or its handler.
    return std::nullopt;
}

// Every call is counted, malformed ones included. The body must be an object whose version-check
// member is an int equal to kVersionCheckValue. Otherwise -1 is returned and the stored reply is
// not sent.
ServiceReply CourseServiceState::versionHandler(const ServiceRequest &request)
{
    std::lock_guard<std::mutex> lock(mutex_);
    ++versionChecks_;
    if (!request.body.isObject() || !request.body[proto::kMemberVersionCheck].isInt()
        || request.body[proto::kMemberVersionCheck].asInt() != proto::kVersionCheckValue)
        return ServiceReply::error(-1, "bad version check");
    return ServiceReply::enciphered(versionReply_);
}

// The account and the digest are read before the lock, since they depend only on the request. A
// missing account member looks up the empty name, which fails unless such an account was added.
ServiceReply CourseServiceState::loginHandler(const ServiceRequest &request)
{
    const std::string account = textMember(request.body, proto::kLoginAccount);
    const std::string digest = textMember(request.body, proto::kLoginDigest);
    std::lock_guard<std::mutex> lock(mutex_);
    const auto it = accounts_.find(account);
    // A request that already carries a token header is refused even when the digest is right, and
    // it counts as a failed login.
    if (it == accounts_.end() || it->second.first != digest || request.hasTokenHeader) {
        ++failedLogins_;
        return ServiceReply::error(kCodeBadLogin, "账号或密码错误");
    }
    ++logins_;
    // The counter makes each token distinct even if the random part repeats. The first login gives
    // "tok-1-" followed by 16 hex characters.
    const std::string token = "tok-" + std::to_string(++tokenCounter_) + "-" + randomHex(8);
    validTokens_.insert(token);
    lastToken_ = token;
    // The stored reply is copied so that the token goes only into this answer. noData places its
    // members at the top of the envelope.
    Json::Value reply = it->second.second;
    reply[proto::kAccountToken] = token;
    return ServiceReply::noData(reply);
}

// Sends backOfficeData_ under the data member of a plain reply. After setBackOfficeData with a
// null value, the result object goes out with no data member.
ServiceReply CourseServiceState::backOfficeHandler(const ServiceRequest &)
{
    std::lock_guard<std::mutex> lock(mutex_);
    Json::Value result(Json::objectValue);
    if (!backOfficeData_.isNull())
        result[proto::kReplyData] = backOfficeData_;
    return ServiceReply::plain(result);
}

} // namespace kxtest
