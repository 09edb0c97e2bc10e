#include "mp4mender.h"

#include <QDebug>

#include "mp4fixpri.h"

Mp4Mender::Mp4Mender() = default;
Mp4Mender::Mp4Mender(const Mp4Mender &)
{
}
Mp4Mender::Mp4Mender(Mp4Mender &&) noexcept
{
}
Mp4Mender &Mp4Mender::operator=(const Mp4Mender &)
{
    return *this;
}
Mp4Mender &Mp4Mender::operator=(Mp4Mender &&) noexcept
{
    return *this;
}

Mp4Mender::~Mp4Mender()
{
    // A host may make one object per repair and delete it afterwards; the state outlives it
    // and must not report to it any more.
    Mp4FixPri *pri = Mp4FixPri::instance();
    if (pri && pri->owner == this)
        pri->owner = nullptr;
}

bool Mp4Mender::start(const QString &okayFile, const QString &badFile, int fps)
{
    Mp4FixPri *pri = Mp4FixPri::create(this);
    // Reports belong to whoever began this repair.
    pri->owner = this;
    pri->env.prepare();
    pri->fix.setEnv(pri->env.toolPath(), pri->env.workFolder());
    pri->fix.start(okayFile, badFile, fps);
    return true;
}

void Mp4Mender::stop()
{
    Mp4FixPri *pri = Mp4FixPri::instance();
    if (!pri)
        return;
    pri->fix.stop();
    pri->env.cleanup();
}

void Mp4Mender::fixprogress(int step, int pos, int total, QString file, int err)
{
    qDebug() << "fixprogress step" << step << "pos" << pos;
}
