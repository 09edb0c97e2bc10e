#pragma once
// Fetches the chapters and parts of a sliced course; the window builds them from the reply
// (kx2::CourseData::parseKxsDetail).

#include "net/netbase.h"

#include <string>

class KXS_QueryCourseDetailData : public NetBase {
    Q_OBJECT

public:
    KXS_QueryCourseDetailData() = default;

    bool request(int courseId, std::string *reply);
};
