#pragma once
// Asks how many files a course holds ("file_num"), may hold ("limit_num") and whether it is
// full ("is_limit"); the file table's add button reads the reply.

#include "net/netbase.h"

#include <string>

class CheckCourseFileNumber : public NetBase {
    Q_OBJECT

public:
    CheckCourseFileNumber() = default;

    bool request(int courseId, std::string *reply);
};
