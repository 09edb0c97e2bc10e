#include "videodata.h"

#include "interface/cataloguenames.h"
#include "jsonfields.h"

#include <QDateTime>
#include <QLabel>
#include <QMetaObject>
#include <QRegularExpression>
#include <QStyle>
#include <QTime>
#include <QWidget>

namespace cat = kx::proto::catalogue;
using namespace kx2::jsonfields;

namespace kx2 {

namespace {

// Sets the label's colour word and text; the style is asked to polish the label again so
// that style-sheet rules on the "type" property see the new value.
void showOnLabel(QLabel *label, const QString &text, const char *colour)
{
    if (!label)
        return;
    label->setProperty("type", QString::fromLatin1(colour));
    if (QStyle *style = label->style())
        style->polish(label);
    label->setText(text);
}

bool hasDigit(const QString &text)
{
    static const QRegularExpression digit(QStringLiteral("\\d"));
    return digit.match(text).hasMatch();
}

} // namespace

VideoData::VideoData() = default;
VideoData::~VideoData() = default;

void VideoData::fromJson(const Json::Value &record)
{
    courseId = textOr(record, cat::kNodeUuidRef);
    remoteUrl = textOr(record, cat::kFileUrl);
    duration = intOr0(record, cat::kFileDuration);
    kind = intOr0(record, cat::kFileKind);
    recordId = intOr0(record, cat::kFileId);
    fileMd5 = textOr(record, cat::kFileMd5);
    storedName = textOr(record, cat::kFileStoredName);

    // Ordinary records name the file under the node name member, sliced records under their
    // own member.
    fileName = textOr(record, cat::kNodeName);
    if (fileName.isEmpty())
        fileName = textOr(record, cat::kFileName);

    sequence = cat::kOrderBase - intOr0(record, cat::kNodeOrder);

    sourceSize = int64Or0(record, cat::kFileSize);
    registerFlag = intOr0(record, cat::kFileRegister);
    uuid = textOr(record, cat::kNodeUuid);
    encryptKind = intOr0(record, cat::kFileEncrypt);

    state = intOr0(record, cat::kFileState);
    snum = intOr0(record, cat::kFileSnum);
    storageBase.clear();
    const QString type = textOr(record, cat::kFileType);
    if (type == QLatin1String("video"))
        kind = 0;
    else if (type == QLatin1String("audio"))
        kind = 1;
    else if (type == QLatin1String("pdf"))
        kind = 2;
    else if (type == QLatin1String("image"))
        kind = 5;
    parentCid = intOr0(record, cat::kFileParentCid);
    courseUuid = textOr(record, cat::kFileCourseUuid);
    hlsId = intOr0(record, cat::kFileHlsId);
    studentId = intOr0(record, cat::kFileStudentId);
    userName = textOr(record, cat::kFileUserName);
    const QDateTime created = QDateTime::fromString(textOr(record, cat::kFileCreateTime), Qt::ISODate);
    createTime = created.isValid() ? created.toString(QStringLiteral("yyyy-MM-dd")) : QString();
}

void VideoData::setRowLabels(QLabel *encrypt, QLabel *upload, QLabel *transcode)
{
    encryptLabel = encrypt;
    uploadLabel = upload;
    transcodeLabel = transcode;
}

QString VideoData::durationText() const
{
    if (duration < 0 || duration >= 24 * 3600)
        return QString();
    return QTime(0, 0).addSecs(int(duration)).toString(QStringLiteral("HH:mm:ss"));
}

void VideoData::postUploadState(const QString &type, const QString &state, const QString &solution)
{
    QMetaObject::invokeMethod(this, "slot_setUploadState", Qt::AutoConnection, Q_ARG(QString, type),
                              Q_ARG(QString, state), Q_ARG(QString, solution));
}

void VideoData::postUploadErrMsg(const QString &errMsg)
{
    QMetaObject::invokeMethod(this, "slot_setUploadErrMsg", Qt::AutoConnection, Q_ARG(QString, errMsg));
}

void VideoData::slot_setUploadState(QString type, QString state, QString solution)
{
    if (!type.isEmpty()) {
        const char *colour = "blue";
        if (type == tr("已加密"))
            colour = "green";
        else if (type == tr("加密失败") || hasDigit(type))
            colour = "red";
        showOnLabel(encryptLabel, type, colour);
    }
    if (!state.isEmpty()) {
        const char *colour = "blue";
        if (state == tr("已上传"))
            colour = "green";
        else if (state == tr("上传失败") || hasDigit(state))
            colour = "red";
        showOnLabel(uploadLabel, state, colour);
    }
    if (!solution.isEmpty()) {
        const char *colour = "blue";
        if (solution == tr("转码成功") || solution == tr("已转码"))
            colour = "green";
        else if (solution == tr("转码失败") || hasDigit(solution))
            colour = "red";
        showOnLabel(transcodeLabel, solution, colour);
    }
}

void VideoData::slot_setUploadErrMsg(QString errMsg)
{
    if (!tipWidget)
        return;
    tipWidget->setToolTip(errMsg);
    tipWidget->setVisible(!errMsg.isEmpty());
}

} // namespace kx2
