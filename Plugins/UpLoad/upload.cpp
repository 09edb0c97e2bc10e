#include "UpLoad/upload.h"

#include "UpLoad/curlmanager.h"
#include "UpLoad/uploadenv.h"

#include "bridge/bridge.h"

namespace share {

namespace {

// Shown to the user when the engine runs before the program's start-up gave it its service
// address and proxies: the transfer cannot know where to go, so it does not start.
const char *kNotWiredMessage = "上传失败：上传组件未初始化，请重新启动程序";
constexpr int kNotWiredCode = -1;

// True when the engine is wired; otherwise logs what is missing and fills errorText.
bool wired(QString *errorText)
{
    const std::string missing = UploadEnv::wiringError();
    if (missing.empty())
        return true;
    BG_LOGE("%s", missing.c_str());
    if (errorText)
        *errorText = QString::fromUtf8(kNotWiredMessage);
    return false;
}

// The same for the operations that report through the file.
bool wired(IUpFile *file)
{
    QString text;
    if (wired(&text))
        return true;
    if (file)
        file->onError(kNotWiredCode, text.toStdString());
    return false;
}

} // namespace

bool UpLoad::uploadJob(IUpFile *file, bool detached)
{
    if (!wired(file))
        return false;
    return CurlManager::instance()->uploadJob(file, detached);
}

bool UpLoad::uploadCover(const std::string &path, const std::string &name, const std::string &url, int unused)
{
    if (!wired(static_cast<QString *>(nullptr)))
        return false;
    return CurlManager::instance()->uploadCover(path, name, url, unused);
}

int UpLoad::uploadSplit(IUpFile *file, int *partIndex, QString *errorText, int unused, std::string namePrefix)
{
    if (!wired(errorText))
        return kNotWiredCode;
    return CurlManager::instance()->uploadSplit(file, partIndex, errorText, unused, std::move(namePrefix));
}

int UpLoad::uploadSegments(IUpFile *file, qint64 blockSize, QVector<UploadPart> *parts, qint64 *blockCounter,
                           qint64 *partIndex, int group, int groupCount, bool imageMode, bool *done,
                           std::string resolveAddress, QString *errorText)
{
    if (!wired(errorText))
        return kNotWiredCode;
    return CurlManager::instance()->uploadSegments(file, blockSize, parts, blockCounter, partIndex, group, groupCount,
                                                   imageMode, done, std::move(resolveAddress), errorText);
}

void UpLoad::removePieceFolders(const std::string &uuid, int groupCount)
{
    CurlManager::removePieceFolders(uuid, groupCount);
}

int UpLoad::uploadBlocks(IUpFile *file, qint64 blockSize, int *partIndex, qint64 *offset, qint64 fileSize, int format,
                         QString *errorText)
{
    if (!wired(errorText))
        return kNotWiredCode;
    return CurlManager::instance()->uploadBlocks(file, blockSize, partIndex, offset, fileSize, format, errorText);
}

} // namespace share
