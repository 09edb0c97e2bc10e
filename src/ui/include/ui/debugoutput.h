#pragma once
// The program's debug lines (qDebug) help whoever chases a fault; an ordinary run keeps the
// terminal quiet. They are shown only when asked for with the environment variable KX_DEBUG=1
// (Qt's own QT_LOGGING_RULES still has the last word). Warnings, and the bridge's log file,
// are not touched.
void applyDebugOutputChoice();
