#pragma once
// Base of every service request and of the pipeline workers that talk to the course service.
// It owns the wire protocol: the common members and MD5 signature of every body, the
// encipherment and the two-member wrapper, the POST with its retries, the decoding of the reply
// envelope, the automatic re-login on an expired login, and the one-time version bootstrap that
// loads the service configuration.
//
// A request object is made on the stack of the thread that runs it and serves one call (or, for
// a pipeline worker, the calls of one job); nothing in it is shared between threads. Failures
// come back as false with errorCode and errorText set, never as exceptions.

#include <QObject>
#include <json/json.h>

#include <string>

#include "wire/protocolnames.h"

namespace KX_Client {
class KXNet;
}

class NetBase : public QObject {
    Q_OBJECT

public:
    NetBase();
    ~NetBase() override;

    // Outcome of the last service call: 0 success, else a negative transport or HTTP result,
    // kx::proto::kCodeUnreadableReply (-10) for an unreadable reply, kx::proto::kCodeNoCipherKey
    // when there was no cipher key to post with, or the service's own error code.
    int errorCode = 0;
    // User text of the last failure (UTF-8).
    std::string errorText;
    // The whole reply (JSON text) of the last post that the service answered with an error
    // code; "" otherwise. Callers whose windows read such a reply (the used space a refused
    // move still reports) hand it on.
    std::string refusedReplyText;

    // Adds the common members and the signature to a body given as JSON text and returns the
    // styled text of the signed body; "" when the text is not JSON. The version check signs
    // with the built-in salt, every other request with the signing key of the configuration.
    std::string signParams(const std::string &body, bool versionCheck);

    // Enciphers the signed body, wraps it and posts it to baseUrl + path (up to three posts on
    // retryable transport results), then decodes the reply. True exactly when errorCode is 0;
    // the reply text is written to *reply only then. An expired login (-123) signs in again
    // once and repeats the post with the new token. An empty cipher key posts nothing.
    bool do_post(const std::string &path, const std::string &signedBody, std::string *reply, std::string baseUrl,
                 const std::string &cipherKey, std::string token, int scheme);

    // The version bootstrap: posts the version check until one reply has been accepted in this
    // process, which loads the service configuration. False when the check could not be posted
    // or its reply was not JSON.
    bool ensureServerConfig();
    // The version query itself, posted whether or not a reply was accepted before: the
    // version record and the service configuration then hold this reply's values. Result and
    // error text as ensureServerConfig.
    bool checkVersion();

    // Transport results worth an immediate second try: -56, -35, -28, -7, -6, -5, -3.
    static bool isRetryableError(int code);

    // The JSON content type. TLS verification is never switched off, whatever the address.
    static void setJsonHeader(KX_Client::KXNet &net, const std::string &baseUrl);

    // --- the request family's common steps ---

    // Signs body and posts it to path with the base URL read from the configuration entry
    // hostEntry, the cipher key, the wrapper integer and (when withToken) the account's token.
    bool postRequest(const std::string &path, const Json::Value &body, std::string *reply,
                     const char *hostEntry = kx::proto::kCfgApiHost, bool withToken = true);

    // The one way a request sends its body: postRequest, then the reply text read as JSON
    // (with the parser that never throws). True when the post succeeded and the reply is JSON;
    // *root then holds it, when given. A reply that is not JSON fails with
    // kx::proto::kCodeUnreadableReply and the unreadable-reply text, so that no caller takes it
    // for a success or for a failure without a text; a failed post without a text of its own
    // (an HTTP result with an empty body) gets the same text.
    bool postParsed(const std::string &path, const Json::Value &body, std::string *reply, Json::Value *root = nullptr,
                    const char *hostEntry = kx::proto::kCfgApiHost, bool withToken = true);

    // A text of the bridge configuration store ("" when missing or without a bridge).
    static std::string configText(const char *entry);
    // The wrapper integer of ordinary requests (200 unless the version reply gave another).
    static int configScheme();
    // The signed-in account's token as UTF-8 ("" before the first login).
    static std::string currentToken();

    // The text that is signed, without the secret: "name=value&" for every member in byte
    // order of the names. Exposed for the stand-in service's tests.
    static std::string signingText(const Json::Value &body);
    // One member value as the signing text writes it.
    static std::string signingValue(const Json::Value &value);

    // Whether the version bootstrap has been accepted in this process; the reset is for tests.
    static bool serverConfigLoaded();
    static void resetServerConfig();

private:
    // One post as do_post made it: what the reply decoding and the re-login need to read the
    // reply or to send the same body again.
    struct Post {
        std::string path;
        std::string signedBody;
        std::string baseUrl;
        std::string cipherKey;
        std::string token;
        int scheme = 0;
    };

    // Marks the last call as failed on a reply that cannot be read.
    void failUnreadable();
    // Gives a failed request the unreadable-reply text when the post left none.
    void textForEmptyFailure();
    bool decodeReply(const Post &post, const std::string &body, std::string *reply);
    bool relogin(const Post &post, std::string *reply);
};
