// The test seams of mp4mender_testing.h. Built into the tests' copy of the library only: the
// shipped Mp4Mender56_vs has the hook state (testhooks.cpp) at its defaults and no way to set it.
#include "mp4mender_testing.h"

#include "testhooks.h"

namespace mp4mender {
namespace testing {

void setToolOverride(const QString &program)
{
    hooks::toolOverride = program;
}
void setOutputNumber(int number)
{
    hooks::outputNumber = number;
}
QString lastWorkFolder()
{
    return hooks::lastWorkFolder;
}
int launchAttempts()
{
    return hooks::launchAttempts;
}
int processStarts()
{
    return hooks::processStarts;
}
void setChildTimeLimit(int ms)
{
    hooks::childTimeLimitMs = ms;
}

} // namespace testing
} // namespace mp4mender
