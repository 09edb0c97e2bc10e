#pragma once
// The steps that the catalogue requests share: optional version bootstrap, body, signature,
// enciphered post with the account's token, and the check that the reply is JSON.

#include "net/netbase.h"

#include <json/json.h>

#include <string>

namespace kx::catalogue {

// Bootstraps (when asked), signs and posts body to path, then parses the reply text. True when
// the post succeeded and the reply is JSON (*root then holds it, when given). A reply that is
// not JSON fails with the unreadable-reply code and text, so that no caller mistakes it for a
// success with an empty error text.
bool post(NetBase &request, const char *path, const Json::Value &body, std::string *reply,
          Json::Value *root = nullptr, bool bootstrap = true);

// The signed-in account's id and second number, as the requests send them.
int accountId();
int secondAccountNumber();

// Chapters, parts and files are shown as 1000 minus the service's order value; the same
// subtraction turns a shown number back into the service's.
int serviceOrder(int shown);

// The body of a sliced course's detail and file queries (the two send the same members).
Json::Value slicedCourseBody(int courseId);

// Sets the account's free space from a reply's used-space member: total minus the storage
// quota's reserved amount minus the used space. Only when the member is there as a 64-bit
// integer (and, with zeroIsUnknown, not 0); otherwise the free space stays as it was. True
// when the free space was set.
bool applyUsedSpace(const Json::Value &reply, bool zeroIsUnknown);

} // namespace kx::catalogue
