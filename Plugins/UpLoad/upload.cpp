#include "upload.h"

#include "curlmanager.h"

namespace share {

bool UpLoad::uploadJob(IUpFile *file, bool detached)
{
    return CurlManager::instance()->uploadJob(file, detached);
}

bool UpLoad::uploadCover(const std::string &path, const std::string &name, const std::string &url, int unused)
{
    return CurlManager::instance()->uploadCover(path, name, url, unused);
}

int UpLoad::uploadSplit(IUpFile *file, int *partIndex, QString *errorText, int unused, std::string namePrefix)
{
    return CurlManager::instance()->uploadSplit(file, partIndex, errorText, unused, std::move(namePrefix));
}

int UpLoad::uploadSegments(IUpFile *file, qint64 blockSize, QVector<UploadPart> *parts, qint64 *blockCounter,
                           qint64 *partIndex, int group, int groupCount, bool imageMode, bool *done,
                           std::string resolveAddress, QString *errorText)
{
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
    return CurlManager::instance()->uploadBlocks(file, blockSize, partIndex, offset, fileSize, format, errorText);
}

} // namespace share
