// Seams for the library's own tests, built only into the tests' copy of the library
// (Mp4Mender56_vs_testing); the shipped library does not have them.
#pragma once

#include <QString>
#include <QStringList>

#include "mp4mender.h"

namespace mp4mender {
namespace testing {

// A program that the preparation step places at the tool path instead of the built-in tool;
// "" restores the built-in one.
void setToolOverride(const QString &program);
// Fixes the number in the output name (normally the millisecond clock modulo 10000); -1
// restores the clock.
void setOutputNumber(int number);
// The work folder of the latest repair.
QString lastWorkFolder();
// How often a step tried to start its child, and how many children were really started.
int launchAttempts();
int processStarts();
// The time each child may run, in ms, instead of the one scaled to the file's size; -1
// restores the scaled one.
void setChildTimeLimit(int ms);

} // namespace testing
} // namespace mp4mender
