/*
 * Parses reply text into a JSON value, after clearing it, with nesting bounded by kMaxReplyDepth.
 */
#include "UpLoad/replyjson.h"

#include "kxjson/boundedjson.h"

namespace upload {

bool parseReplyJson(const std::string &text, Json::Value *root)
{
    if (!root)
        return false;
    *root = Json::Value();
    return kxjson::parseBounded(text, kMaxReplyDepth, *root);
}

} // namespace upload
