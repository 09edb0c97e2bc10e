/*
 * Produces log text in which named members are masked. redactInPlace walks a JSON value
 * depth-first. redactedJson runs it on a copy, so the caller's value is left unchanged.
 * redactedReplyText parses a reply text first and masks the whole text when parsing fails.
 */
#include "net/interface/requestlog.h"

#include "bridge/bridge.h"
#include "wire/jsonhelpers.h"

#include <cstring>

namespace kx {

namespace {

void redactInPlace(Json::Value &value, std::initializer_list<const char *> names)
{
    if (value.isObject()) {
        // getMemberNames gives a separate list of names, and value[member] only reaches existing
        // members, so the loop adds nothing while it changes children.
        for (const std::string &member : value.getMemberNames()) {
            Json::Value &child = value[member];
            bool secret = false;
            for (const char *name : names)
                secret = secret || member == name;
            // A secret member is replaced whole and never descended into: an object or array under
            // a secret name is masked as its styled text.
            if (secret)
                child = bg::redact(child.isString() ? child.asString() : child.toStyledString());
            else
                redactInPlace(child, names);
        }
    } else if (value.isArray()) {
        // Array elements are searched too; any other value is left as it stands.
        for (Json::ArrayIndex i = 0; i < value.size(); ++i)
            redactInPlace(value[i], names);
    }
}

} // namespace

Json::Value redactedJson(const Json::Value &value, std::initializer_list<const char *> secretMembers)
{
    Json::Value copy = value;
    redactInPlace(copy, secretMembers);
    return copy;
}

std::string redactedReplyText(const std::string &replyText, std::initializer_list<const char *> secretMembers)
{
    Json::Value root;
    if (!kx2::jsonfields::parseJson(replyText, &root))
        return bg::redact(replyText);
    // The result is re-styled JSON, not the original bytes of the reply.
    return redactedJson(root, secretMembers).toStyledString();
}

} // namespace kx
