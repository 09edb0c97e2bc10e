/*
 * Holds the test seams' state at its defaults; an empty tool override or -1 keeps normal
 * behaviour.
 */
#include "testhooks.h"

namespace mp4mender {
namespace hooks {

QString toolOverride;
int outputNumber = -1;
QString lastWorkFolder;
int launchAttempts = 0;
int processStarts = 0;
int childTimeLimitMs = -1;

} // namespace hooks
} // namespace mp4mender
