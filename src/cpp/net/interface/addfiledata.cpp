/*
 * Registers an item with its course node. request copies the item's record fields into a JSON
 * body, optionally adds the transcoded copy's file name, and posts it. applyUsedSpace hands a
 * reply to the shared free-space correction and counts a used space of 0 as a real value.
 */
#include "net/interface/addfiledata.h"

#include "bridge/bridge.h"
#include "wire/cataloguenames.h"
#include "net/interface/cataloguerequest.h"
#include "wire/jsonhelpers.h"
#include "data/videodata.h"

#include <QDebug>

namespace cat = kx::proto::catalogue;

bool AddFileData::request(kx2::VideoData *item, bool withFilePath, std::string *reply)
{
    // A null item fails before any network work, setting errorCode to -1 and an error text the
    // caller can show.
    if (!item) {
        errorCode = -1;
        errorText = "no file to register";
        return false;
    }
    Json::Value body(Json::objectValue);
    body[kx::proto::kAccountId] = kx::catalogue::accountId();
    body[kx::proto::kAccountBusiId] = kx::catalogue::secondAccountNumber();
    body[cat::kNodeUuid] = utf8FromQString(item->uuid);
    body[cat::kNodeName] = utf8FromQString(item->fileName);
    body[cat::kNodeUuidRef] = utf8FromQString(item->courseId);
    body[cat::kFileUrl] = utf8FromQString(item->remoteUrl);
    body[cat::kFileMd5] = utf8FromQString(item->fileMd5);
    body[cat::kFileStoredName] = utf8FromQString(item->storedName);
    body[cat::kFileRegister] = item->registerFlag;
    // Sizes and the duration are qint64 and are written as 64-bit JSON integers, so values above
    // the int range keep their value.
    body[cat::kFileSize] = Json::Int64(item->uploadSize);
    body[cat::kFileKind] = item->kind;
    // The shown sequence goes through serviceOrder, so the service receives kOrderBase minus it.
    body[cat::kNodeOrder] = kx::catalogue::serviceOrder(item->sequence);
    body[cat::kFileDuration] = Json::Int64(item->duration);
    body[cat::kFileEncrypt] = item->encryptKind;
    // The block figures are sent as they stand: -1 each when no KX8 run reported its blocks.
    body[cat::kFileBlockCount] = Json::Int64(item->keyBlockCount);
    body[cat::kFileBlockSize] = Json::Int64(item->keyBlockSize);
    // The server id member is present only when the item names an upload server; 0 leaves it out
    // of the body.
    if (item->uploadServerId != 0)
        body[cat::kFileServerId] = item->uploadServerId;
    if (withFilePath) {
        const QString path = item->transcodePath;
        // Only the last path component is sent: for "C:/work/a.mp4", mid starts after the last
        // slash and gives "a.mp4". Without a slash, lastIndexOf is -1 and the whole path is sent.
        body[cat::kFilePath] = utf8FromQString(path.mid(path.lastIndexOf(QLatin1Char('/')) + 1));
    }

    Json::Value root;
    if (!ensureServerConfig() || !postParsed(cat::kPathAddFile, body, reply, &root))
        return false;
    qDebug() << "[addFile]" << root.toStyledString().c_str();
    BG_LOGE("接口UUid: %s", jsonGetString(root, kx::proto::kReplyUuid).c_str());
    return true;
}

bool AddFileData::applyUsedSpace(const Json::Value &reply)
{
    // With false, a used space of 0 in the reply still sets the free space, unlike the course
    // delete's correction.
    return kx::catalogue::applyUsedSpace(reply, false);
}
