/*
 * Posts one file's new order under the given uuid, with the shown number converted for the
 * service.
 */
#include "net/interface/updateorderfile.h"

#include "wire/cataloguenames.h"
#include "net/interface/cataloguerequest.h"
#include "wire/jsonhelpers.h"

namespace cat = kx::proto::catalogue;

bool UpdateOrderFile::request(int fileId, const QString &courseUuid, int order, std::string *reply)
{
    Json::Value body(Json::objectValue);
    body[cat::kFileId] = fileId;
    body[cat::kOrderUpperUuid] = utf8FromQString(courseUuid);
    // A shown 2 is sent as 998.
    body[cat::kOrderNum] = kx::catalogue::serviceOrder(order);
    return postParsed(cat::kPathOrderFile, body, reply);
}
