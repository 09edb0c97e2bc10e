#include "data/jobevents.h"

namespace kx2 {

JobEvents *JobEvents::instance()
{
    // It has no slots and AddVideoMgr's forwarding is direct, so the thread that makes it does
    // not matter. Kept until exit, like the job manager that listens.
    static JobEvents *const events = new JobEvents;
    return events;
}

void JobEvents::titleDataChanged()
{
    emit sig_updateTitleData();
}

void JobEvents::uploadFailed(const QString &message)
{
    emit sig_finished(false, message, false, QStringList());
}

} // namespace kx2
