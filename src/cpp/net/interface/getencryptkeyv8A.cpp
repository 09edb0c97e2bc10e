/*
 * Fetches and checks the account's KX8 key parameters. request posts the account id and logs the
 * service's request id. parseParams turns a reply text into Params. requestParams chains the two
 * and copies a parse error into errorText. intervalUsable is the last guard, applied at the
 * division itself.
 */
#include "net/interface/getencryptkeyv8A.h"

#include "data/accountinfo.h"
#include "data/datamgr.h"
#include "wire/jsonhelpers.h"
#include "wire/keynames.h"
#include "net/interface/keyrequest.h"

#include <climits>
#include <cstring>

namespace proto = kx::proto;

using kx2::jsonfields::intOr;

const char *GetEncryptKeyV8A::badIntervalText()
{
    return "加密失败, 服务器返回的密钥间隔无效";
}

bool GetEncryptKeyV8A::request(std::string *reply)
{
    if (!ensureServerConfig())
        return false;

    Json::Value body(Json::objectValue);
    body[proto::kMemberAccountId] = kx2::DataMgr::instance()->account()->accountId();
    Json::Value root;
    // postParsed returns false for a reply that is not JSON, so root is parsed whenever this
    // passes; the text stays in *reply for parseParams.
    if (!postParsed(proto::kPathEncryptKeyV8A, body, reply, &root))
        return false;
    kx::keyrequest::logReplyUuid(root);
    return true;
}

bool GetEncryptKeyV8A::requestParams(Params *params, std::string *reply)
{
    if (!request(reply))
        return false;
    std::string error;
    // The reply is parsed a second time from its text; *params is not touched when this fails.
    if (!parseParams(*reply, params, &error)) {
        errorText = error;
        return false;
    }
    return true;
}

bool GetEncryptKeyV8A::parseParams(const std::string &reply, Params *params, std::string *error)
{
    Json::Value root;
    if (!kx2::jsonfields::parseJson(reply, &root)) {
        *error = "加密失败, 服务器报文解析错误";
        return false;
    }
    // Filled in a local copy so that *params is written only on success.
    Params p;
    p.businessTag = intOr(root, proto::kReplyBusinessTag, 0);
    p.encryptKind = intOr(root, proto::kReplyEncryptKind, 0);
    p.keyVersion = intOr(root, proto::kReplyKeyVersion, 0);
    p.keyInterval = intOr(root, proto::kReplyKeyInterval, 0);
    // A missing or non-integer interval reads as 0 through intOr and is refused here, as is a
    // negative one such as -5.
    if (p.keyInterval <= 0) {
        *error = badIntervalText();
        return false;
    }
    *params = p;
    return true;
}

// interval != 0 is tested first, so the division runs only with a non-zero divisor. Example:
// duration 100 with interval -100 gives -1 and is refused; duration 30 with interval -60 gives 0
// and passes.
bool GetEncryptKeyV8A::intervalUsable(int duration, int interval)
{
    // -1 as quotient is refused by the KX8 engine; INT_MIN / -1 would overflow before that.
    return interval != 0 && !(interval == -1 && duration == INT_MIN) && duration / interval != -1;
}
