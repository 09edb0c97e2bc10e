#pragma once
// Asks the course service which way this upload takes (the flow server in parts, or object
// storage) and under which storage id it is to be registered; refreshes the account's flow
// upload server on the way. Run directly by the ordinary-course job and the course form's
// cover upload, each on its own worker thread, one object per upload.

#include "net/netbase.h"

#include <QString>

#include <string>

class GetUploadType : public NetBase {
    Q_OBJECT

public:
    GetUploadType() = default;

    // The reply's upload way ("flow", "ty", ...), or "" on any failure: bootstrap, post, or a
    // reply that is not JSON (then neither *storageId nor the account is touched). Once the
    // reply is read, the account's flow upload server takes its "flow_upload_url" ("" when
    // absent) and *storageId its "oss_id" (-1 when absent or not an integer).
    QString request(std::string *reply, int *storageId);
};
