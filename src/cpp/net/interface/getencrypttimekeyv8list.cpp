/*
 * Requests a run of KX8 block keys for one file, starting at a given block, and turns a reply into
 * (index, key) pairs. request posts the item, account, block index, key version and the fixed list
 * count, then logs the request id. parseKeys reads a reply text on its own, without the network.
 */
#include "net/interface/getencrypttimekeyv8list.h"

#include "data/accountinfo.h"
#include "data/datamgr.h"
#include "wire/jsonhelpers.h"
#include "wire/keynames.h"
#include "net/interface/keyrequest.h"

#include <cstring>

namespace proto = kx::proto;

bool GetEncryptTimeKeyV8List::request(const QString &itemUuid, qint64 blockIndex, int keyVersion, std::string *reply)
{
    if (!ensureServerConfig())
        return false;

    Json::Value body(Json::objectValue);
    body[proto::kMemberItemUuid] = utf8FromQString(itemUuid);
    body[proto::kMemberAccountId] = kx2::DataMgr::instance()->account()->accountId();
    // Json::Int64 keeps the full 64-bit index in the body.
    body[proto::kKeyBlockIndex] = Json::Int64(blockIndex);
    body[proto::kKeyVersion] = keyVersion;
    body[proto::kKeyListCount] = proto::kKeyListCountValue;
    Json::Value root;
    if (!postParsed(proto::kPathEncryptTimeKeyV8List, body, reply, &root))
        return false;
    kx::keyrequest::logReplyUuid(root);
    return true;
}

std::vector<std::pair<qint64, std::string>> GetEncryptTimeKeyV8List::parseKeys(const std::string &reply)
{
    std::vector<std::pair<qint64, std::string>> keys;
    Json::Value root;
    // A reply that is not JSON yields an empty list, the same as a reply with no keys.
    if (!kx2::jsonfields::parseJson(reply, &root))
        return keys;
    // A missing or non-array list reads as a null value, whose size is 0, so the loop does not
    // run.
    const Json::Value list = jsonGetArray(root, proto::kReplyKeyList);
    for (Json::ArrayIndex i = 0; i < list.size(); ++i) {
        const Json::Value &e = list[i];
        // Checked before find, so that find is only used on object values.
        if (!e.isObject())
            continue;
        // find gives null when the element has no index member; the check below then skips the
        // element.
        const Json::Value *index =
            e.find(proto::kReplyKeyIndex, proto::kReplyKeyIndex + std::strlen(proto::kReplyKeyIndex));
        const std::string key = jsonGetString(e, proto::kReplyKeyText);
        if (!index || !index->isInt64() || key.empty())
            continue;
        // Duplicate indexes are all kept, in list order.
        keys.emplace_back(qint64(index->asInt64()), key);
    }
    return keys;
}
