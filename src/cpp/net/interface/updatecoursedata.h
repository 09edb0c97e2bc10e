#pragma once
// Saves a category, course, chapter or part: name, order, parent and description. The edit
// dialogs use it, and the course tree's paste to move a category or course under another.

#include "net/netbase.h"

#include <QString>

#include <string>

class UpdateCourseData : public NetBase {
    Q_OBJECT

public:
    UpdateCourseData() = default;

    // kind only decides the order conversion (above 8: 1000 minus the shown number); it is
    // not sent.
    bool request(int kind, int nodeId, const QString &parentUuid, const QString &description, int order,
                 const QString &name, std::string *reply);
};
