#pragma once
// What the catalogue requests share besides the version bootstrap and the post
// (NetBase::ensureServerConfig, NetBase::postParsed): the account's numbers, the shown order,
// the sliced course's body and the free space of a reply.

#include "net/netbase.h"

#include <json/json.h>

#include <string>

namespace kx::catalogue {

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
