#pragma once
// The single HTTP requests of the upload engine: whole file, flow-server part, cover, object-
// storage block and packed segment body. Each request sets up its thread's libcurl easy handle
// (kept per thread, so that connections are kept alive between requests) with its own
// multipart form, retries on the schedule of its kind, reads the reply and turns every failure
// into a result code and a user message; nothing is thrown.
//
// One object per operation and file, used by one thread at a time (the one that runs the
// operation; libcurl calls the write and progress callbacks on it). The only cross-thread read
// is share::IUpFile::isStopped from the progress callback.
//
// TLS peer and host name checks are always on (trust a private CA with UploadEnv::setCaFile),
// only http and https addresses are followed, and redirects are not. Every transfer fails as
// timed out (libcurl result 28) once no byte moved either way for UploadEnv::stallTimeoutMs, so
// a stalled server never holds an upload that nobody stops.

#include "UpLoad/upload.h"

#include <curl/curl.h>

#include <QByteArray>
#include <QString>

#include <string>

class CurlUpload {
public:
    explicit CurlUpload(share::IUpFile *file);

    // Whole file as "file1" (form file name = name), sent once. False on a transfer failure
    // (nothing is called on the file) or when checkReply refuses the reply.
    bool uploadFile(const std::string &name, const std::string &path, const std::string &address);
    // Flow-server part: "file1" plus its digest "file1_md5"; up to three attempts. Refused by
    // any status but 200, by a reply naming a non-zero numeric "errid" and by a reply that is not
    // JSON (empty or too deep included: nothing says the part was stored; code -1); a 200 with
    // JSON that names no error (no "errid", or 0) is accepted.
    // knownMd5: the part's digest when the caller already holds it (taken from the very bytes
    // it wrote to path), so that the file is not read back for it; empty: read from path.
    // body: the bytes of path when the caller holds them (it wrote the file from them); they are
    // sent from memory instead of being read back from the file.
    int uploadPart(const std::string &name, const std::string &path, const std::string &address, QString *errorText,
                   const std::string &knownMd5 = std::string(), const QByteArray *body = nullptr);
    // Cover image with "path" = "device_cover"; true when the server answered 200. Nothing can
    // stop it; a stalled server ends it as any transfer.
    static bool uploadCover(const std::string &path, const std::string &name, const std::string &address);
    // Object-storage block; up to four attempts, 0/5/20/60 s apart.
    int uploadBlock(const std::string &path, const std::string &address, const std::string &uuid,
                    const std::string &partMd5, const std::string &fileMd5, const std::string &uploadKey,
                    const std::string &type, const std::string &state, QString *errorText,
                    const QByteArray *body = nullptr);
    // Packed segment body; same schedule. A non-empty resolveAddress pins the address's host
    // (with its port) to that address.
    int uploadSegment(const std::string &path, const std::string &uuid, const std::string &address, int fileId,
                      const std::string &target, const std::string &state, const std::string &resolveAddress,
                      QString *errorText);

    // Reply of the whole-file request (cJSON): "errid" 0 calls onFinished and gives true;
    // anything else calls onError with "errid" (-1 when absent) and "errmsg" (or a default
    // text followed by the reply) and gives false.
    bool checkReply(const std::string &reply);

    static std::string curlErrorText(int code);
    // libcurl's transfer-info callback: -1 (abort, libcurl result 42) once the file asks to
    // stop, or once no byte moved for the stall time (the transfer then reports result 28);
    // always 0 with a null client pointer.
    static int progressCallback(void *clientp, curl_off_t dltotal, curl_off_t dlnow, curl_off_t ultotal,
                                curl_off_t ulnow);
    // libcurl write callback into a std::string (reply body or header lines).
    static size_t appendToString(char *data, size_t size, size_t count, void *user);

    // The connect-to entry that pins url's host and port to address, "" when address is empty
    // or not a plain host name or IP address, or url has no host.
    static std::string connectToEntry(const std::string &url, const std::string &address);

    const std::string &tag() const { return tag_; }
    const std::string &localPath() const { return localPath_; }
    const std::string &address() const { return address_; }
    const std::string &name() const { return name_; }
    // Outcome of the last uploadFile or uploadPart: 0 or the failure code, and the message.
    int lastCode() const { return lastCode_; }
    const QString &lastErrorText() const { return lastErrorText_; }

    // Retry schedule of block and segment requests, in milliseconds before each attempt.
    static constexpr long kServiceWaitsMs[4] = {0, 5000, 20000, 60000};
    static constexpr long kPartPauseMs = 1000;
    static constexpr int kPartAttempts = 3;
    // A reply beyond this is not a reply of ours: the transfer ends with a write error.
    static constexpr size_t kMaxReplyBytes = 16u * 1024 * 1024;

private:
    // curl_easy_perform with this object as the progress client's stall watch: a transfer the
    // watch aborted gives CURLE_OPERATION_TIMEDOUT, one the file stopped CURLE_ABORTED_BY_CALLBACK.
    CURLcode perform(CURL *curl);

    int runServiceRequest(const std::string &url, const std::string &path, const std::string &connectTo, bool segment,
                          QString *errorText, const QByteArray *body = nullptr);

    share::IUpFile *file_;
    std::string tag_;
    std::string localPath_;
    std::string address_;
    std::string name_;
    int lastCode_ = 0;
    QString lastErrorText_;
    // The stall watch of the running transfer (progress callback, same thread).
    long stallLimitMs_ = 0;
    curl_off_t movedBytes_ = -1;
    long long lastMoveMs_ = 0;
    bool stalled_ = false;
};
