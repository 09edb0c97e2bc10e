// Object-storage client: uploads one local file to S3-compatible storage with the temporary
// credentials that the course service issues. A media item derives from it and overrides
// onUploadProgress to show the progress and to stop the transfer.
#pragma once

#include <QtGlobal>

#include <functional>
#include <string>
#include <vector>

class AwsLibPrivate;

class AwsLib {
public:
    AwsLib();
    virtual ~AwsLib();
    AwsLib(const AwsLib &) = delete;
    AwsLib &operator=(const AwsLib &) = delete;

    // Process-wide set-up and tear-down around storage uploads; calls nest.
    static void initSdk();
    static void shutdownSdk();

    // Configures the client once; later calls change nothing. An empty endpoint means the
    // built-in storage host. A bare host is spoken to over HTTPS with verification on.
    // With logging on, the client's own request log goes to the program's log. Always true.
    bool init(bool logging, const std::string &endpoint, const std::string &bucket, const std::string &accessKey,
              const std::string &secretKey, const std::string &token);

    // Uploads the file (UTF-8 path) into the bucket under the key and checks the stored size.
    // Blocks the calling thread. False before init and on every failure, with the reason in
    // lastError(). A transfer stopped through onUploadProgress is a failure, "upload
    // cancelled !". Credentials that could not go out as header values (CR, LF, NUL) fail
    // before any request.
    bool upload(const std::string &key, const std::string &localPath);
    // The same with the file's SHA-256 (64 hex digits, either case) that the caller took while
    // it wrote the file: a file that goes in one signed PUT is then not read for its payload
    // hash before it is sent. Anything but 64 hex digits fails before any request, "payload
    // SHA-256 is not 64 hex digits !". A hash that does not match the file is refused by the
    // storage and the upload fails with its answer.
    bool upload(const std::string &key, const std::string &localPath, const std::string &payloadSha256Hex);

    // The SHA-256 (64 hex digits each, either case) of every consecutive piece of partSize
    // bytes (the last one shorter) of a file of fileSize bytes, taken by the caller while it
    // wrote the file.
    struct PartSha256 {
        quint64 partSize = 0;
        quint64 fileSize = 0;
        std::vector<std::string> hex;
    };
    // The part size of the multipart uploads made now: the pieces whose hashes the caller
    // takes for the upload below.
    static quint64 partSize();
    // The same with the hashes of the parts too: a file that goes in parts is then not read
    // for each part's payload hash before the part is sent. The list is used only when its
    // part size is the upload's and its file size the file's, with one hash per part;
    // otherwise every part is hashed as without it. An entry that is not 64 hex digits fails
    // before any request, "part SHA-256 is not 64 hex digits !".
    bool upload(const std::string &key, const std::string &localPath, const std::string &payloadSha256Hex,
                const PartSha256 &parts);

    // The proxy every storage request goes through, asked at each request: the program wires
    // it at start-up (the user's chosen upload proxy, else the system's; "" lets libcurl read
    // the environment). Until it is set, upload() fails with notWiredError() and sends nothing.
    using ProxyHook = std::function<std::string()>;
    static void setProxyHook(ProxyHook hook);
    static bool proxyHookSet();
    static const char *notWiredError();

    // The last failure text, or "d_p is nullptr !" before init.
    std::string lastError() const;

    // Called on the transfer's threads as bytes go out, one call at a time; false stops the
    // upload.
    virtual bool onUploadProgress(const std::string &key, quint64 transferred, quint64 total);

private:
    bool uploadWith(const std::string &key, const std::string &localPath, const std::string &payloadSha256Hex,
                    const PartSha256 &parts);

    AwsLibPrivate *d_p = nullptr;
};
