// State behind the test seams of mp4mender_testing.h. Everything runs in the host's event-loop
// thread, so plain variables do.
#pragma once

#include <QString>

namespace mp4mender {
namespace hooks {

extern QString toolOverride;
extern int outputNumber;
extern QString lastWorkFolder;
extern int launchAttempts;
extern int processStarts;
extern int childTimeLimitMs;

} // namespace hooks
} // namespace mp4mender
