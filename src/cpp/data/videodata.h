#pragma once
// One media file of a course. The same object is a file record of the service (made by the
// file-list parsers and shown by the file table) and, later, a local job item that the job
// managers carry through transcoding, encryption, upload and registration.
//
// The item lives on the GUI thread: it is made there and its slots run there. Workers that
// report into its list row use postUploadState/postUploadErrMsg, which invoke the slots by
// name, so the label updates always happen on the GUI thread.

#include "basedata.h"

#include <QObject>
#include <QString>
#include <json/json.h>

#include <map>
#include <string>

class QLabel;
class QWidget;

namespace kx2 {

class VideoData : public QObject, public kx::BaseData {
    Q_OBJECT

public:
    VideoData();
    ~VideoData() override;

    // Fills the record fields from one element of a file list (or of a per-student list).
    // Members that are missing or of another type read as 0 or empty.
    void fromJson(const Json::Value &record);

    void setKind(int value) { kind = value; }
    void setFileName(const QString &value) { fileName = value; }
    void setCourseId(const QString &value) { courseId = value; }
    void setUuid(const QString &value) { uuid = value; }
    void setFileMd5(const QString &value) { fileMd5 = value; }
    void setInputPath(const QString &value) { inputPath = value; }
    void setTranscodePath(const QString &value) { transcodePath = value; }
    void setSuffix(const QString &value) { suffix = value; }
    void setStorageBase(const std::string &value) { storageBase = value; }
    void setRegisterFlag(int value) { registerFlag = value; }
    void setFileSize(qint64 value) { uploadSize = value; }
    qint64 fileSize() const { return uploadSize; }

    // The widgets of the item's list row; not owned, and each may be null.
    void setRowLabels(QLabel *encrypt, QLabel *upload, QLabel *transcode);
    void setTipWidget(QWidget *widget) { tipWidget = widget; }
    void setRowWidget(QWidget *widget) { rowWidget = widget; }

    // duration as "HH:mm:ss"; empty from 24 hours on (a time of day cannot show it).
    QString durationText() const;

    // Any thread: hand a row update to the GUI thread (queued when called from elsewhere).
    void postUploadState(const QString &type, const QString &state, const QString &solution);
    void postUploadErrMsg(const QString &errMsg);

    // --- the service record and the job's values (public: the managers write them directly) ---
    qint64 duration = 0;           // play time in whole seconds
    int kind = 0;                  // 0 video, 1 audio, 2 document, 3 course cover, 5 image
    int recordId = 0;              // the service's file id; 0 for local items
    int sequence = 0;              // shown order: 1000 - the record's order value
    int registerFlag = 0;
    qint64 sourceSize = 0;
    QString fileMd5;
    QString fileName;
    QString courseId;              // uuid of the node the file belongs to
    QString remoteUrl;
    QString storedName;
    QString uuid;
    QString createTime;            // "yyyy-MM-dd"
    int hlsId = 0;
    int studentId = 0;
    QString userName;
    int parentCid = 0;
    QString courseUuid;
    std::string storageBase;
    int uploadServerId = 0;
    std::string uploadUrlOverride;
    int state = 0;
    int snum = 0;
    QLabel *encryptLabel = nullptr;
    QLabel *uploadLabel = nullptr;
    QLabel *transcodeLabel = nullptr;
    QWidget *rowWidget = nullptr;
    QWidget *tipWidget = nullptr;
    QString encryptedPath;
    QString inputPath;
    QString transcodePath;
    QString lastError;
    QString suffix;
    std::map<int, std::string> timeKeys;
    int keyVersion = 0;
    int encryptKind = 0;
    int businessTag = 0;
    int nodeId = 0;
    int keyInterval = 0;
    qint64 uploadSize = 0;
    bool stopped = false;
    QString kx6Key;
    bool encrypting = false;
    // -1 until a KX8 run reports its blocks; the registration sends them as they stand.
    qint64 keyBlockCount = -1;
    qint64 keyBlockSize = -1;
    int fileId = 0;
    std::string uploadTarget;
    std::string uploadUuid;

public Q_SLOTS:
    // GUI thread. Each non-empty text updates its column's label (encryption, upload,
    // transcode) and the label's "type" property that the style sheet colours by.
    void slot_setUploadState(QString type, QString state, QString solution = QString());
    // GUI thread. The tooltip of the row's tip widget; the widget shows only with a text.
    void slot_setUploadErrMsg(QString errMsg);
};

} // namespace kx2
