#pragma once
// What the key requests share besides the post (NetBase::postParsed): the KX6 body, the log
// line of the service's request id and the redacted reply. The keys themselves are never
// logged; the caller reads them from the reply text.

#include "net/netbase.h"

#include <json/json.h>

#include <QString>

#include <string>

namespace kx::keyrequest {

// Logs the service's request id of a parsed key reply ("接口UUid").
void logReplyUuid(const Json::Value &root);

// The body of both KX6 key requests: the item, its node, the KX6 key kind and the account.
Json::Value kx6KeyBody(const QString &itemUuid, int nodeId);

// The logged text of a key reply: every key and credential member redacted.
std::string loggableReply(const std::string &reply);

} // namespace kx::keyrequest
