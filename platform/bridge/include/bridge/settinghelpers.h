// Typed access to the bridge's persistent settings: integers are kept as decimal text,
// Qt texts as UTF-8. The setters do not save; callers call CD->settings()->save() after them.
// Without a bridge (CD null) the getters give their defaults and the setters false.
#pragma once

#include <QString>

// The stored text read as a decimal integer (leading digits; 0 when it has none). When the
// setting is absent: def, also stored as decimal text when writeBack is true.
int getSettingNumber(const char *key, int def, bool writeBack = false);
bool setSettingNumber(const char *key, int value);
bool setSettingText(const char *key, const QString &value);
// The stored text, as a pointer that stays valid (bg::Settings::holdText); def when absent.
const char *getSettingText(const char *key, const char *def);
