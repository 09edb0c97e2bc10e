#pragma once
// Creates a category, course, chapter or part in the account's catalogue.

#include "net/netbase.h"

#include <QString>

#include <string>

class AddCourseData : public NetBase {
    Q_OBJECT

public:
    AddCourseData() = default;

    // kind: 6 or 7 category, 8 course, 9 chapter, 10 part; courseType 3 is a sliced course.
    // order is the number as shown: chapters and parts send 1000 minus it.
    bool request(const QString &uuid, const QString &parentUuid, int kind, int courseType, const QString &description,
                 int order, const QString &name, std::string *reply);
};
