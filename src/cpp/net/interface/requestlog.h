#pragma once
// Log and debug text of bodies and replies that carry secrets (keys, storage credentials,
// upload keys): the named members are shown redacted, everything else as it stands, so that a
// line still tells which request went where without handing its keys to whoever reads the log.

#include <json/json.h>

#include <initializer_list>
#include <string>

namespace kx {

// A copy of value whose members with these names (at any depth) hold bg::redact of their text.
Json::Value redactedJson(const Json::Value &value, std::initializer_list<const char *> secretMembers);

// The styled text of a reply text with those members redacted; a text that is not JSON is
// redacted as a whole, since nothing tells which part of it is secret.
std::string redactedReplyText(const std::string &replyText, std::initializer_list<const char *> secretMembers);

} // namespace kx
