/*
 * Maps typed setting reads and writes onto the text settings of the process-wide bridge, checking
 * CD and the key before each use.
 */
#include "bridge/settinghelpers.h"

#include <cstdlib>
#include <string>

#include "bridge/bridge.h"

int getSettingNumber(const char *key, int def, bool writeBack)
{
    if (!CD || !key)
        return def;
    bool found = false;
    std::string text = CD->settings()->getText(key, &found);
    if (found)
        return static_cast<int>(strtol(text.c_str(), nullptr, 10));
    if (writeBack)
        CD->settings()->setText(key, std::to_string(def));
    return def;
}

bool setSettingNumber(const char *key, int value)
{
    if (!CD || !key)
        return false;
    return CD->settings()->setText(key, std::to_string(value));
}

bool setSettingText(const char *key, const QString &value)
{
    if (!CD || !key)
        return false;
    return CD->settings()->setText(key, value.toUtf8().toStdString());
}

const char *getSettingText(const char *key, const char *def)
{
    if (!CD || !key)
        return def;
    bool found = false;
    std::string text = CD->settings()->getText(key, &found);
    // text is destroyed on return, so the caller gets a held copy that outlives it.
    return found ? CD->settings()->holdText(text) : def;
}
