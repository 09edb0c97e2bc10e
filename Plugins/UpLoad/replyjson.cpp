#include "replyjson.h"

#include <exception>
#include <memory>

namespace upload {

bool replyDepthWithin(const std::string &text, int maxDepth)
{
    int depth = 0;
    bool inString = false;
    bool escaped = false;
    for (const char c : text) {
        if (inString) {
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                inString = false;
            continue;
        }
        switch (c) {
        case '"':
            inString = true;
            break;
        case '{':
        case '[':
            if (++depth > maxDepth)
                return false;
            break;
        case '}':
        case ']':
            if (depth > 0)
                --depth;
            break;
        default:
            break;
        }
    }
    return true;
}

bool parseReplyJson(const std::string &text, Json::Value *root)
{
    if (!root)
        return false;
    *root = Json::Value();
    if (!replyDepthWithin(text))
        return false;
    try {
        Json::CharReaderBuilder builder;
        // Second guard, should the scan above and the parser ever count nesting differently;
        // jsoncpp throws when it is reached, which the catch below turns into a failure.
        builder["stackLimit"] = kMaxReplyDepth + 16;
        std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
        std::string errors;
        Json::Value value;
        if (!reader->parse(text.data(), text.data() + text.size(), &value, &errors))
            return false;
        *root = std::move(value);
        return true;
    } catch (const std::exception &) {
        *root = Json::Value();
        return false;
    }
}

} // namespace upload
