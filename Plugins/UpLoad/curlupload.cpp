#include "UpLoad/curlupload.h"

#include "kxjson/boundedjson.h"
#include "bridge/bridge.h"
#include "UpLoad/replyjson.h"
#include "kxnet/transport.h"
#include "UpLoad/uploadenv.h"

#include <cjson/cJSON.h>

#include <QDebug>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstring>
#include <vector>
#include <memory>
#include <mutex>
#include <sstream>

namespace {

const char *kStopMessage = "手动停止，上传失败";
const char *kUnreadablePartReply = "上传失败,服务器应答无法识别(errcode:-1)";

long long steadyMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The easy handle of the calling thread, reset for each request. libcurl keeps the
// connection with the handle, so the pieces of one file (and the next file's) go over one
// kept-alive connection where the server allows it, instead of a new connection (and a new
// TLS handshake) per piece.
CURL *threadHandle()
{
    struct Handle {
        CURL *curl = nullptr;
        ~Handle()
        {
            if (curl)
                curl_easy_cleanup(curl);
        }
    };
    static thread_local Handle handle;
    if (handle.curl)
        curl_easy_reset(handle.curl);
    else
        handle.curl = curl_easy_init();
    return handle.curl;
}

// One request's handle with its form and header list, released whatever the outcome. The
// handle is the thread's own (shared) unless an own one is asked for, as by the address
// escaping that happens while the thread's handle is set up for the request.
struct Easy {
    CURL *curl = nullptr;
    curl_mime *mime = nullptr;
    curl_slist *headers = nullptr;
    bool shared = true;
    explicit Easy(bool useThreadHandle = true) : shared(useThreadHandle)
    {
        KX_Client::transport::initCurl();
        curl = shared ? threadHandle() : curl_easy_init();
        if (curl)
            mime = curl_mime_init(curl);
    }
    ~Easy()
    {
        if (curl && shared) {
            // The handle outlives this request: it must keep no pointer into what is freed here.
            curl_easy_setopt(curl, CURLOPT_MIMEPOST, nullptr);
            curl_easy_setopt(curl, CURLOPT_HTTPHEADER, nullptr);
            curl_easy_setopt(curl, CURLOPT_CONNECT_TO, nullptr);
        } else if (curl) {
            curl_easy_cleanup(curl);
        }
        if (mime)
            curl_mime_free(mime);
        if (headers)
            curl_slist_free_all(headers);
    }
    Easy(const Easy &) = delete;
    Easy &operator=(const Easy &) = delete;
    bool ok() const { return curl && mime; }

    void addText(const char *field, const std::string &value)
    {
        curl_mimepart *part = curl_mime_addpart(mime);
        curl_mime_name(part, field);
        curl_mime_data(part, value.data(), value.size());
    }
    // name/type null: libcurl's own (the file's base name, application/octet-stream).
    void addFile(const char *field, const std::string &path, const char *name, const char *type)
    {
        curl_mimepart *part = curl_mime_addpart(mime);
        curl_mime_name(part, field);
        curl_mime_filedata(part, path.c_str());
        if (name)
            curl_mime_filename(part, name);
        if (type)
            curl_mime_type(part, type);
    }

    // The bytes of a file the caller holds in memory, sent as the file's part under the name
    // libcurl would give the file (its base name) unless one is given. libcurl reads them
    // through the callbacks below, without a copy; it rewinds them for a resent request.
    void addBytes(const char *field, const QByteArray &bytes, const std::string &path, const char *name,
                  const char *type)
    {
        sources.push_back(std::make_unique<Source>());
        Source *source = sources.back().get();
        source->bytes = &bytes;
        curl_mimepart *part = curl_mime_addpart(mime);
        curl_mime_name(part, field);
        curl_mime_data_cb(part, static_cast<curl_off_t>(bytes.size()), &Source::read, &Source::seek, nullptr, source);
        const size_t slash = path.find_last_of('/');
        curl_mime_filename(part, name ? name : (slash == std::string::npos ? path : path.substr(slash + 1)).c_str());
        if (type)
            curl_mime_type(part, type);
    }
    struct Source {
        const QByteArray *bytes = nullptr;
        size_t at = 0;
        static size_t read(char *buffer, size_t size, size_t count, void *arg)
        {
            auto *s = static_cast<Source *>(arg);
            const size_t n = std::min(size * count, static_cast<size_t>(s->bytes->size()) - s->at);
            std::memcpy(buffer, s->bytes->constData() + s->at, n);
            s->at += n;
            return n;
        }
        static int seek(void *arg, curl_off_t offset, int origin)
        {
            auto *s = static_cast<Source *>(arg);
            if (origin != SEEK_SET || offset < 0 || offset > static_cast<curl_off_t>(s->bytes->size()))
                return CURL_SEEKFUNC_CANTSEEK;
            s->at = static_cast<size_t>(offset);
            return CURL_SEEKFUNC_OK;
        }
    };
    std::vector<std::unique_ptr<Source>> sources;

    // The options every upload request shares. progressClient null: the callback never aborts.
    void configure(const std::string &url, std::string *reply, std::string *headerText, void *progressClient)
    {
        curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
        // Addresses come from the service's replies: the transport policy keeps them to http
        // and https without redirects, verifies peer and host and trusts the CA file.
        KX_Client::transport::applySecurity(curl, UploadEnv::caFile());
        // libcurl reads the scheme without regard to case, as the storage client does; an
        // address that names none is spoken to over TLS (libcurl would guess plain HTTP).
        curl_easy_setopt(curl, CURLOPT_DEFAULT_PROTOCOL, "https");
        curl_easy_setopt(curl, CURLOPT_MIMEPOST, mime);
        curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &CurlUpload::appendToString);
        curl_easy_setopt(curl, CURLOPT_WRITEDATA, reply);
        if (headerText) {
            curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, &CurlUpload::appendToString);
            curl_easy_setopt(curl, CURLOPT_HEADERDATA, headerText);
        }
        curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, &CurlUpload::progressCallback);
        curl_easy_setopt(curl, CURLOPT_XFERINFODATA, progressClient);
        // Transfers run on worker threads; signals would reach the wrong one.
        curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(curl, CURLOPT_HEADER, 0L);
        // Parts are megabytes: do not wait for a 100-continue that some servers never send.
        headers = curl_slist_append(headers, "Expect:");
        curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    }
    // proxy "" means direct: set explicitly so libcurl does not take one from the environment.
    void setProxy(const std::string &proxy) { KX_Client::transport::applyProxy(curl, proxy, true); }
    long status() const
    {
        long code = 0;
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &code);
        return code;
    }
};

std::string escape(CURL *curl, const std::string &value)
{
    char *out = curl_easy_escape(curl, value.data(), static_cast<int>(value.size()));
    std::string text = out ? out : "";
    curl_free(out);
    return text;
}

QString transportFailureText(int code)
{
    return QString::fromUtf8("上传失败,") + QString::fromStdString(CurlUpload::curlErrorText(code))
           + QString::fromUtf8(",请检查网络后重试(errcode:") + QString::number(code) + ")";
}

QString httpFailureText(long status)
{
    return QString::fromUtf8("上传失败, http请求出现错误(errcode:") + QString::number(status) + ")";
}

void setText(QString *errorText, const QString &text)
{
    if (errorText)
        *errorText = text;
}

// Reads an integer member and a text member of a JSON object reply; a member counts only when
// present and of its type.
void readServiceReply(const std::string &reply, const char *codeName, int *code, std::string *message)
{
    *code = -1;
    message->clear();
    Json::Value root;
    if (!upload::parseReplyJson(reply, &root) || !root.isObject())
        return;
    const Json::Value c = root.get(codeName, Json::Value());
    if (c.isInt())
        *code = c.asInt();
    const Json::Value m = root.get("errmsg", Json::Value());
    if (m.isString())
        *message = m.asString();
}

// The flow server answers a stored part with JSON: a 200 whose body is not JSON (no body, an
// error page of something in between, a text too deep to read) says nothing was stored, and
// counting it as accepted would end the upload with the server short of a part and never
// joining the file. Such a reply refuses the part with code -1 and *unreadable set. JSON
// refuses it only when it names a non-zero numeric "errid"; JSON without one (or not an object)
// is an accepted part.
bool partRefused(const std::string &reply, int *code, std::string *message, bool *unreadable)
{
    Json::Value root;
    *unreadable = false;
    if (!upload::parseReplyJson(reply, &root)) {
        *code = -1;
        message->clear();
        *unreadable = true;
        return true;
    }
    if (!root.isObject())
        return false;
    const Json::Value errid = root.get("errid", Json::Value());
    if (!errid.isNumeric() || errid.asDouble() == 0)
        return false;
    // A number that is not a plain int (a fraction, beyond int) still refuses; its code is -1.
    *code = errid.isInt() ? errid.asInt() : -1;
    const Json::Value errmsg = root.get("errmsg", Json::Value());
    *message = errmsg.isString() ? errmsg.asString() : std::string();
    return true;
}

bool isPlainHost(const std::string &s)
{
    if (s.empty() || s.size() > 253)
        return false;
    for (unsigned char c : s)
        if (!(std::isalnum(c) || c == '.' || c == '-'))
            return false;
    return s.front() != '-' && s.front() != '.';
}

bool isIpv6Literal(const std::string &s)
{
    if (s.size() < 2 || s.size() > 45 || s.find(':') == std::string::npos)
        return false;
    for (unsigned char c : s)
        if (!(std::isxdigit(c) || c == ':' || c == '.'))
            return false;
    return true;
}

} // namespace

constexpr long CurlUpload::kServiceWaitsMs[4];

CurlUpload::CurlUpload(share::IUpFile *file) : file_(file)
{
}

size_t CurlUpload::appendToString(char *data, size_t size, size_t count, void *user)
{
    auto *text = static_cast<std::string *>(user);
    const size_t n = size * count;
    if (!text)
        return n;
    if (text->size() + n > kMaxReplyBytes)
        return 0; // libcurl ends the transfer with a write error
    text->append(data, n);
    return n;
}

int CurlUpload::progressCallback(void *clientp, curl_off_t, curl_off_t dlnow, curl_off_t, curl_off_t ulnow)
{
    auto *self = static_cast<CurlUpload *>(clientp);
    if (!self)
        return 0;
    if (self->file_ && self->file_->isStopped())
        return -1;
    if (self->stallLimitMs_ <= 0)
        return 0;
    const curl_off_t moved = dlnow + ulnow;
    const long long now = steadyMs();
    if (moved != self->movedBytes_) {
        self->movedBytes_ = moved;
        self->lastMoveMs_ = now;
        return 0;
    }
    if (now - self->lastMoveMs_ < self->stallLimitMs_)
        return 0;
    self->stalled_ = true;
    return -1;
}

CURLcode CurlUpload::perform(CURL *curl)
{
    stallLimitMs_ = UploadEnv::stallTimeoutMs();
    movedBytes_ = -1;
    lastMoveMs_ = steadyMs();
    stalled_ = false;
    CURLcode rc = curl_easy_perform(curl);
    if (rc == CURLE_ABORTED_BY_CALLBACK && stalled_) {
        // Not the user's stop: nothing moved for the stall time. Reported as the time-out it is,
        // so that it is retried as any failed transfer and never shown as a stop.
        BG_LOGE("transfer stalled for %ld ms", stallLimitMs_);
        rc = CURLE_OPERATION_TIMEDOUT;
    }
    stallLimitMs_ = 0;
    return rc;
}

std::string CurlUpload::curlErrorText(int code)
{
    switch (code) {
    case 1:
        return "错误的协议";
    case 2:
        return "初始化失败";
    case 3:
        return "URL格式不正确";
    case 4:
        return "请求协议错误";
    case 5:
        return "无法解析代理";
    case 6:
        return "无法解析主机地址";
    case 7:
        return "无法连接到主机地址";
    case 8:
        return "远程服务器不可用";
    case 9:
        return "资源访问错误";
    case 42:
        return "上传停止";
    case 43:
        return "Curl内部错误";
    case 56:
        return "网络无连接";
    default:
        return "网络错误";
    }
}

bool CurlUpload::checkReply(const std::string &reply)
{
    std::string message = "default value, upload failed !\n" + reply;
    int code = -1;
    // cJSON stops at its own nesting limit, but only after recursing that far: a reply
    // nested deeper than ours ever are is not handed to it at all.
    cJSON *root = kxjson::depthWithin(reply, upload::kMaxReplyDepth) ? cJSON_ParseWithLength(reply.data(), reply.size())
                                                                     : nullptr;
    if (root) {
        const cJSON *errid = cJSON_GetObjectItemCaseSensitive(root, "errid");
        if (cJSON_IsNumber(errid))
            code = errid->valueint;
        const cJSON *errmsg = cJSON_GetObjectItemCaseSensitive(root, "errmsg");
        if (cJSON_IsString(errmsg) && errmsg->valuestring)
            message = errmsg->valuestring;
        cJSON_Delete(root);
    }
    if (code == 0) {
        lastCode_ = 0;
        lastErrorText_.clear();
        if (file_)
            file_->onFinished(tag_, name_, std::string());
        return true;
    }
    lastCode_ = code;
    lastErrorText_ = QString::fromStdString(message);
    if (file_)
        file_->onError(code, message);
    return false;
}

bool CurlUpload::uploadFile(const std::string &name, const std::string &path, const std::string &address)
{
    name_ = name;
    address_ = address;
    // The Windows build hands libcurl the path in the system code page; on Linux that is UTF-8.
    localPath_ = path;
    qDebug() << "mark :" << name.c_str() << path.c_str() << address.c_str();

    Easy easy;
    if (!easy.ok()) {
        lastCode_ = CURLE_FAILED_INIT;
        lastErrorText_ = transportFailureText(lastCode_);
        return false;
    }
    easy.addFile("file1", localPath_, name_.c_str(), "application/octet-stream");
    std::string reply;
    easy.configure(address_, &reply, nullptr, this);
    easy.setProxy(UploadEnv::flowProxy());

    const CURLcode rc = perform(easy.curl);
    if (rc != CURLE_OK) {
        lastCode_ = rc;
        lastErrorText_ = rc == CURLE_ABORTED_BY_CALLBACK ? QString::fromUtf8(kStopMessage) : transportFailureText(rc);
        BG_LOGE("upload file failed: %d, %s", static_cast<int>(rc), address_.c_str());
        return false;
    }
    return checkReply(reply);
}

int CurlUpload::uploadPart(const std::string &name, const std::string &path, const std::string &address,
                           QString *errorText, const std::string &knownMd5, const QByteArray *body)
{
    name_ = name;
    address_ = address;
    localPath_ = path;
    qDebug() << "mark :" << name.c_str() << path.c_str() << address.c_str();

    Easy easy;
    if (!easy.ok()) {
        lastCode_ = CURLE_FAILED_INIT;
        lastErrorText_ = transportFailureText(lastCode_);
        setText(errorText, lastErrorText_);
        return lastCode_;
    }
    const std::string digest = knownMd5.empty() ? bg::Crypto().fileMd5(localPath_) : knownMd5;
    qDebug() << "file1_md5" << digest.c_str();
    if (body)
        easy.addBytes("file1", *body, localPath_, name_.c_str(), "application/octet-stream");
    else
        easy.addFile("file1", localPath_, name_.c_str(), "application/octet-stream");
    easy.addText("file1_md5", digest);
    std::string reply;
    easy.configure(address_, &reply, nullptr, this);
    easy.setProxy(UploadEnv::flowProxy());
    curl_easy_setopt(easy.curl, CURLOPT_TIMEOUT_MS, UploadEnv::partTimeoutMs());

    auto stopped = [this] { return file_ && file_->isStopped(); };
    int code = 0;
    QString message;
    for (int attempt = 0; attempt < kPartAttempts; ++attempt) {
        reply.clear();
        const CURLcode rc = perform(easy.curl);
        if (attempt >= 1)
            UploadEnv::wait(kPartPauseMs, stopped);
        if (rc == CURLE_ABORTED_BY_CALLBACK) {
            code = rc;
            message = QString::fromUtf8(kStopMessage);
            break;
        }
        if (rc != CURLE_OK) {
            code = rc;
            message = transportFailureText(rc);
            continue;
        }
        // Refused parts are tried again: any status but 200, a reply that is not JSON, or an
        // explicit non-zero "errid".
        const long status = easy.status();
        if (status != 200) {
            code = static_cast<int>(status);
            message = httpFailureText(status);
            continue;
        }
        int errid = -1;
        std::string errmsg;
        bool unreadable = false;
        if (partRefused(reply, &errid, &errmsg, &unreadable)) {
            code = errid;
            message = unreadable ? QString::fromUtf8(kUnreadablePartReply)
                                 : QString::fromUtf8("上传失败,") + QString::fromStdString(errmsg);
            if (unreadable)
                BG_LOGE("flow part reply is not JSON: %s", reply.substr(0, 200).c_str());
            continue;
        }
        code = 0;
        message.clear();
        break;
    }
    lastCode_ = code;
    lastErrorText_ = message;
    if (code != 0) {
        BG_LOGE("flow part failed: %d, %s", code, name_.c_str());
        setText(errorText, message);
    }
    return code;
}

bool CurlUpload::uploadCover(const std::string &path, const std::string &name, const std::string &address)
{
    Easy easy;
    if (!easy.ok())
        return false;
    easy.addText("path", "device_cover");
    easy.addFile("file1", path, name.c_str(), nullptr);
    std::string reply;
    // No file asks this transfer to stop: its progress client only watches for a stall.
    CurlUpload watch(nullptr);
    easy.configure(address, &reply, nullptr, &watch);
    easy.setProxy(UploadEnv::chosenProxy());
    const CURLcode rc = watch.perform(easy.curl);
    if (rc != CURLE_OK) {
        BG_LOGE("cover upload failed: %d", static_cast<int>(rc));
        return false;
    }
    // A completed exchange is not yet a stored cover: an error page is a failure too.
    const long status = easy.status();
    if (status != 200)
        BG_LOGE("cover upload failed, http_code:[%ld]", status);
    return status == 200;
}

std::string CurlUpload::connectToEntry(const std::string &url, const std::string &address)
{
    if (address.empty())
        return std::string();
    std::string target;
    if (isPlainHost(address))
        target = address;
    else if (isIpv6Literal(address))
        target = "[" + address + "]";
    else if (address.size() > 2 && address.front() == '[' && address.back() == ']'
             && isIpv6Literal(address.substr(1, address.size() - 2)))
        target = address;
    else
        return std::string();

    CURLU *u = curl_url();
    if (!u)
        return std::string();
    std::string entry;
    char *host = nullptr;
    char *port = nullptr;
    // Read as the transfer reads it: any case of the scheme, https when it names none.
    if (curl_url_set(u, CURLUPART_URL, url.c_str(), CURLU_DEFAULT_SCHEME) == CURLUE_OK
        && curl_url_get(u, CURLUPART_HOST, &host, 0) == CURLUE_OK
        && curl_url_get(u, CURLUPART_PORT, &port, CURLU_DEFAULT_PORT) == CURLUE_OK && host && port) {
        entry = std::string(host) + ":" + port + ":" + target + ":" + port;
    }
    curl_free(host);
    curl_free(port);
    curl_url_cleanup(u);
    return entry;
}

int CurlUpload::runServiceRequest(const std::string &url, const std::string &path, const std::string &connectTo,
                                  bool segment, QString *errorText, const QByteArray *body)
{
    Easy easy;
    if (!easy.ok()) {
        setText(errorText, transportFailureText(CURLE_FAILED_INIT));
        return CURLE_FAILED_INIT;
    }
    if (body)
        easy.addBytes("file", *body, path, nullptr, nullptr);
    else
        easy.addFile("file", path, nullptr, nullptr);
    std::string reply;
    std::string headerText;
    easy.configure(url, &reply, &headerText, this);
    easy.setProxy(UploadEnv::chosenProxy());
    curl_slist *pins = nullptr;
    if (!connectTo.empty()) {
        // A "host::address" resolve entry makes libcurl refuse the transfer; a connect-to
        // entry keeps the address's host name (TLS name checks, Host header) and only
        // changes where the connection goes.
        pins = curl_slist_append(pins, connectTo.c_str());
        curl_easy_setopt(easy.curl, CURLOPT_CONNECT_TO, pins);
        qDebug() << "[setResolveIP]:" << connectTo.c_str();
        BG_LOGE("set resolve ip : %s", connectTo.c_str());
    }
    qDebug() << "url: " << url.c_str();
    BG_LOGE("upload file:[%s]", path.c_str());
    BG_LOGE("upload url:[%s]", url.c_str());
    if (segment)
        BG_LOGE("local_file_:[%s]", path.c_str());

    auto stopped = [this] { return file_ && file_->isStopped(); };
    CURLcode rc = CURLE_OK;
    long status = 0;
    for (int attempt = 0; attempt < 4; ++attempt) {
        if (kServiceWaitsMs[attempt] > 0)
            UploadEnv::wait(kServiceWaitsMs[attempt], stopped);
        reply.clear();
        headerText.clear();
        rc = perform(easy.curl);
        status = easy.status();
        BG_LOGE("error code[%d]", static_cast<int>(rc));
        BG_LOGD("header_data[%s].", headerText.c_str());
        BG_LOGE("http_code:[%ld]", status);
        // A trace line for whoever reads the log; the terminal stays quiet.
        BG_LOGD("[]Http_code: %ld.", status);
        if (status == 200 || rc == CURLE_ABORTED_BY_CALLBACK)
            break;
    }
    curl_easy_setopt(easy.curl, CURLOPT_CONNECT_TO, nullptr);
    curl_slist_free_all(pins);
    qDebug() << "返回报文：" << static_cast<int>(rc) << reply.c_str();
    BG_LOGE("upload response:[%s]", reply.c_str());

    int errcode = -1;
    std::string errmsg;
    readServiceReply(reply, "errcode", &errcode, &errmsg);

    if (rc == CURLE_OK) {
        if (errcode != 0) {
            setText(errorText, QString::fromUtf8("上传失败,") + QString::fromStdString(errmsg));
            return errcode;
        }
        if (status == 200)
            return 0;
        setText(errorText, httpFailureText(status));
        return static_cast<int>(status);
    }
    if (rc == CURLE_ABORTED_BY_CALLBACK) {
        setText(errorText, QString::fromUtf8(kStopMessage));
        return rc;
    }
    setText(errorText, transportFailureText(rc));
    return rc;
}

int CurlUpload::uploadBlock(const std::string &path, const std::string &address, const std::string &uuid,
                            const std::string &partMd5, const std::string &fileMd5Text, const std::string &uploadKey,
                            const std::string &type, const std::string &state, QString *errorText,
                            const QByteArray *body)
{
    Easy escaper(false);
    if (!escaper.ok()) {
        setText(errorText, transportFailureText(CURLE_FAILED_INIT));
        return CURLE_FAILED_INIT;
    }
    CURL *c = escaper.curl;
    const std::string url = address + "?uuid=" + escape(c, uuid) + "&part_md5=" + escape(c, partMd5)
                            + "&file_md5=" + escape(c, fileMd5Text) + "&upload_key=" + escape(c, uploadKey)
                            + "&type=" + escape(c, type) + "&state=" + escape(c, state);
    qDebug() << "[TianyiUrl:] " << url.c_str();
    return runServiceRequest(url, path, std::string(), false, errorText, body);
}

int CurlUpload::uploadSegment(const std::string &path, const std::string &uuid, const std::string &address, int fileId,
                              const std::string &target, const std::string &state, const std::string &resolveAddress,
                              QString *errorText)
{
    Easy escaper(false);
    if (!escaper.ok()) {
        setText(errorText, transportFailureText(CURLE_FAILED_INIT));
        return CURLE_FAILED_INIT;
    }
    CURL *c = escaper.curl;
    const std::string digest = bg::Crypto().fileMd5(path);
    const std::string url = address + "?uuid=" + escape(c, uuid) + "&md5=" + escape(c, digest)
                            + "&target=" + escape(c, target) + "&fid=" + std::to_string(fileId)
                            + "&state=" + escape(c, state) + "&version=20240802";
    qDebug() << "[TianyiUrl:] " << digest.c_str();
    std::string connectTo;
    if (!resolveAddress.empty()) {
        connectTo = connectToEntry(address, resolveAddress);
        if (connectTo.empty())
            BG_LOGE("resolve address ignored, not a host or IP address: %s", resolveAddress.c_str());
    }
    return runServiceRequest(url, path, connectTo, true, errorText);
}
