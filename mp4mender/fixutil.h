// The bridge's file and clock utilities as the repair uses them. The host is expected to set
// the bridge up before the first start; should it not have, the repair still cleans up after
// itself through Qt instead of failing on a null bridge.
#pragma once

#include <QDateTime>
#include <QFile>
#include <QString>

#include "bridge/bridge.h"

namespace mp4mender {

inline void removeFile(const QString &path)
{
    if (path.isEmpty())
        return;
    if (::CD)
        ::CD->util()->removeFile(path.toStdString());
    else
        QFile::remove(path);
}

// Microseconds since the Unix epoch.
inline qint64 nowMicros()
{
    return ::CD ? ::CD->util()->now(1) : QDateTime::currentMSecsSinceEpoch() * 1000;
}

} // namespace mp4mender
