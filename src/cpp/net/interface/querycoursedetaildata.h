#pragma once
// Fetches the chapters and parts of one ordinary course; the window builds them from the reply
// (kx2::CourseData::parseDetail).

#include "net/netbase.h"

#include <QString>

#include <string>

class QueryCourseDetailData : public NetBase {
    Q_OBJECT

public:
    QueryCourseDetailData() = default;

    bool request(const QString &courseUuid, std::string *reply);
};
