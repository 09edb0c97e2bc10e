#include "mp4fixpri.h"

#include "mp4mender.h"

namespace {
Mp4FixPri *g_pri = nullptr;
}

Mp4FixPri::Mp4FixPri(Mp4Mender *o) : fix(this), owner(o)
{
}

Mp4FixPri *Mp4FixPri::instance()
{
    return g_pri;
}

Mp4FixPri *Mp4FixPri::create(Mp4Mender *owner)
{
    if (!g_pri)
        g_pri = new Mp4FixPri(owner);
    return g_pri;
}

void Mp4FixPri::progress(int step, int pos, int total, QString file, int err)
{
    const quint64 repair = fix.generation();
    if (owner)
        owner->fixprogress(step, pos, total, file, err);
    // A host may begin its next repair from the final report; that one is not to be cleaned up.
    if (pos == total && fix.generation() == repair) {
        env.cleanup();
        fix.stop();
    }
}
