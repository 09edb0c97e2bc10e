#pragma once
// Fetches the account's course list (categories and courses) and rebuilds the account's course
// tree from it before the reply is handed on: the tree is built on the calling thread and
// swapped in on the GUI thread ahead of the reply (AccountInfo::buildCourseTree).

#include "net/netbase.h"

#include <string>

class QueryCourse : public NetBase {
    Q_OBJECT

public:
    QueryCourse() = default;

    // accountId: AccountInfo's account id. A failed post or a reply that is not JSON leaves
    // the tree alone.
    bool request(int accountId, std::string *reply);
};
