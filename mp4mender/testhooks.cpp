#include "testhooks.h"

#include "mp4mender_testing.h"
#include "programpath.h"

namespace mp4mender {
namespace hooks {

QString toolOverride;
int outputNumber = -1;
QString lastWorkFolder;
int launchAttempts = 0;
int processStarts = 0;
int childTimeLimitMs = -1;

} // namespace hooks

namespace testing {

void setToolOverride(const QString &program) { hooks::toolOverride = program; }
void setProgramFolders(const QStringList &folders) { kx::os::setProgramFoldersForTesting(folders); }
void setOutputNumber(int number) { hooks::outputNumber = number; }
QString lastWorkFolder() { return hooks::lastWorkFolder; }
int launchAttempts() { return hooks::launchAttempts; }
int processStarts() { return hooks::processStarts; }
void setChildTimeLimit(int ms) { hooks::childTimeLimitMs = ms; }

} // namespace testing
} // namespace mp4mender
