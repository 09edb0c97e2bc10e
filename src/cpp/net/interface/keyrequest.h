#pragma once
// The steps that the key requests share after they have built their body: sign, post to the
// service host, read the reply as JSON and log the service's request id. The keys themselves
// are never logged; the caller reads them from the reply text.

#include "net/netbase.h"

#include <json/json.h>

#include <QString>

#include <string>

namespace kx::keyrequest {

// Signs body (common members and signature), posts it enciphered to path with the account's
// token and parses the reply. True when the post succeeded and the reply is JSON; then *reply
// holds the reply text. A reply that is not JSON leaves errorCode 0 and errorText as the post
// left it. The reply root is handed back through *root when given.
bool post(NetBase &request, const char *path, const Json::Value &body, std::string *reply,
          Json::Value *root = nullptr);

// The body of both KX6 key requests: the item, its node, the KX6 key kind and the account.
Json::Value kx6KeyBody(const QString &itemUuid, int nodeId);

// The logged text of a key reply: every key and credential member redacted.
std::string loggableReply(const std::string &reply);

} // namespace kx::keyrequest
