/*
 * Signs the account in. It builds and signs the login body, posts it without a session token, then
 * parses the reply into the shared account record. A refused login is reported through errorText.
 */
#include "net/interface/checklogin.h"

#include "data/accountinfo.h"
#include "bridge/bridge.h"
#include "data/datamgr.h"
#include "encrypt/debuglines.h"
#include "wire/jsonhelpers.h"

#include <QDebug>

#include <cstdio>

namespace proto = kx::proto;

bool CheckLogin::request(std::string account, const std::string &digest, std::string *reply)
{
    if (!ensureServerConfig())
        return false;

    Json::Value body(Json::objectValue);
    body[proto::kLoginAccount] = account;
    body[proto::kLoginDigest] = digest;
    body[proto::kLoginType] = proto::kLoginTypeValue;
    body[proto::kLoginApiVersion] = proto::kLoginApiVersionValue;
    // The body is signed as its styled JSON text, which is the text do_post sends.
    const std::string signedBody = signParams(body.toStyledString(), false);

    // A login never carries the token of an earlier session.
    if (!do_post(proto::kPathLogin, signedBody, reply, configText(proto::kCfgApiHost), configText(proto::kCfgCipherKey),
                 std::string(), configScheme())) {
        // A failed reply reaches the debug stream only through BG_SECRET.
        qDebug() << "[checkLogin]json_result:" << BG_SECRET(*reply);
        return false;
    }

    Json::Value root;
    // A reply that is not JSON fails before the account record is touched.
    if (!kx2::jsonfields::parseJson(*reply, &root))
        return false;

    AccountInfo *info = kx2::DataMgr::instance()->account();
    // parseAccountReply runs before parseLoginReply looks for an error, so fields from a refusing
    // reply may already be stored when false is returned.
    info->parseAccountReply(root);
    const QString error = info->parseLoginReply(*reply);
    if (!error.isEmpty()) {
        // The login error is kept as UTF-8 in errorText for the caller.
        errorText = utf8FromQString(error);
        return false;
    }

    BG_LOGE("接口UUid: %s", jsonGetString(root, proto::kReplyUuid).c_str());
    // The reply holds the session token: only its size goes to the error stream.
    if (kx::debugLinesWanted()) {
        fprintf(stderr, "-- checkLogin %s\n", bg::redact(*reply).c_str());
        fflush(stderr);
    }
    return true;
}
