#include "fixenv.h"

#include <QDebug>
#include <QDir>
#include <QFile>

#include "bridge/bridge.h"
#include "fixutil.h"
#include "testhooks.h"

namespace {

// The tool travels inside the library combined byte by byte with this value (set by the build,
// which scrambles it the same way).
const char kToolXor = char(MP4MENDER_TOOL_XOR);

} // namespace

FixEnv::FixEnv() = default;

FixEnv::~FixEnv()
{
    cleanup();
}

void FixEnv::prepare()
{
    cleanup();
    // A private folder per repair: a fixed name in the shared temporary folder could be
    // planted by another user, and removing it whole could take another process's files.
    dir_.reset(new QTemporaryDir(QDir::tempPath() + QStringLiteral("/mp4fix-XXXXXX")));
    dir_->setAutoRemove(false);
    if (!dir_->isValid()) {
        BG_LOGE("cannot make a work folder: %s", qUtf8Printable(dir_->errorString()));
        dir_.reset();
        workFolder_.clear();
        toolPath_.clear();
        configCopyPath_.clear();
        return;
    }
    workFolder_ = dir_->path();
    mp4mender::hooks::lastWorkFolder = workFolder_;
    configCopyPath_ = workFolder_ + QStringLiteral("/tempfix.cfg");
    toolPath_ = workFolder_ + QStringLiteral("/tmpfix");
    mp4mender::removeFile(configCopyPath_);
    if (writeTool())
        qDebug() << "finished ! ";
    else
        qDebug() << "failed to open .. ";
}

bool FixEnv::writeTool()
{
    if (!mp4mender::hooks::toolOverride.isEmpty()) {
        if (!QFile::copy(mp4mender::hooks::toolOverride, toolPath_))
            return false;
        return QFile::setPermissions(toolPath_, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    if (!QFile::copy(QStringLiteral(":/res/fix_mp4.cfg"), configCopyPath_))
        return false;
    QFile in(configCopyPath_);
    QFile out(toolPath_);
    if (!in.open(QIODevice::ReadOnly) || !out.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    char buf[1024];
    qint64 n;
    while ((n = in.read(buf, sizeof buf)) > 0) {
        for (qint64 i = 0; i < n; ++i)
            buf[i] ^= kToolXor;
        if (out.write(buf, n) != n)
            return false;
    }
    if (n < 0 || !out.flush())
        return false;
    out.close();
    // The folder is ours alone, and so is the program in it.
    return QFile::setPermissions(toolPath_, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

void FixEnv::cleanup()
{
    mp4mender::removeFile(toolPath_);
    mp4mender::removeFile(configCopyPath_);
    if (dir_) {
        dir_->remove();
        dir_.reset();
    }
    workFolder_.clear();
    toolPath_.clear();
    configCopyPath_.clear();
}
