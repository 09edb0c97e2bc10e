#pragma once
// The one way the upload engine reads a server's JSON reply. Replies come from servers on the
// network, so reading one never throws and never recurses without bound: a document nested
// deeper than any reply of ours is not read at all (jsoncpp would throw on it, a recursive
// reader would run out of stack), and is treated like any other text that is not JSON.

#include <json/json.h>

#include <string>

namespace upload {

// Our replies are flat objects; this leaves room for any reasonable nesting.
constexpr int kMaxReplyDepth = 64;

// Parses a whole reply into *root. False, with *root null, when the text is not JSON, is
// nested deeper than kMaxReplyDepth, or the parser fails in any way; never throws.
bool parseReplyJson(const std::string &text, Json::Value *root);

} // namespace upload
