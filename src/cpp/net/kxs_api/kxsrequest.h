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

// The "[req_params]" debug line that the requests write before they post (with
// NetBase::postParsed).
void logBody(const Json::Value &body);

} // namespace kx::kxsrequest
