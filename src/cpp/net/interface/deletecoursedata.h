#pragma once
// Deletes a category, course, chapter or part, and corrects the account's free space from the
// used space that the reply reports.

#include "net/netbase.h"

#include <QString>

#include <string>

class DeleteCourseData : public NetBase {
    Q_OBJECT

public:
    DeleteCourseData() = default;

    bool request(const QString &nodeUuid, std::string *reply);
};
