#pragma once
// The steps that the upload-session requests share. Unlike most requests they run no version
// bootstrap: the cover and sliced-course tools post them long after the version check or the
// login has loaded the service configuration, and they take host, keys and wrapper integer
// from the configuration store as they stand.

#include "net/netbase.h"

#include <json/json.h>

#include <string>

namespace kx::kxsrequest {

// The styled body as the debug and log lines show it: upload keys redacted.
std::string loggableBody(const Json::Value &body);
// The styled reply as the log shows it: upload keys and storage credentials redacted.
std::string loggableReply(const Json::Value &reply);

// Writes the "[req_params]" debug line, signs the body, posts it with the account's token and
// parses the reply. True when the post succeeded and the reply is JSON (*root then holds it,
// when given); a reply that is not JSON leaves errorText as the post left it.
bool post(NetBase &request, const char *path, const Json::Value &body, std::string *reply,
          Json::Value *root = nullptr);

} // namespace kx::kxsrequest
