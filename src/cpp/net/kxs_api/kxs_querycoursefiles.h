#pragma once
// Fetches the files of a sliced course; the window fills the file lists from the reply.

#include "net/netbase.h"

#include <string>

class KXS_QueryCourseFiles : public NetBase {
    Q_OBJECT

public:
    KXS_QueryCourseFiles() = default;

    bool request(int courseId, std::string *reply);
};
