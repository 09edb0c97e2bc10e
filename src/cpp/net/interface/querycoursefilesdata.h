#pragma once
// Fetches the files of one course, chapter or part of an ordinary course; the window fills the
// node's file list from the reply (parseVideoList of the node).

#include "net/netbase.h"

#include <QString>

#include <string>

class QueryCourseFilesData : public NetBase {
    Q_OBJECT

public:
    QueryCourseFilesData() = default;

    bool request(const QString &nodeUuid, std::string *reply);
};
