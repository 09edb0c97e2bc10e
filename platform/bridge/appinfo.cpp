/*
 * Implements AppInfo's setters and getters. Every read or write of a text field or of the option
 * map takes the one object mutex, so writers at start-up and readers on other threads never see a
 * string half changed. Options are copied into and out of the map.
 */
#include "bridge/bridge.h"

namespace bg {

namespace {
void assign(std::mutex &m, std::string &field, const char *text)
{
    std::lock_guard<std::mutex> lock(m);
    // A null pointer stores an empty text, so the getters never return null.
    field = text ? text : "";
}
} // namespace

void AppInfo::setName(const char *name)
{
    assign(mutex_, name_, name);
}
void AppInfo::setVersion(const char *version)
{
    assign(mutex_, version_, version);
}
void AppInfo::setBuildDate(const char *date)
{
    assign(mutex_, buildDate_, date);
}
void AppInfo::setExtraInfo(const char *text)
{
    assign(mutex_, extraInfo_, text);
}

const char *AppInfo::name() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return name_.c_str();
}

const char *AppInfo::version() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return version_.c_str();
}

const char *AppInfo::buildDate() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return buildDate_.c_str();
}

const char *AppInfo::extraInfo() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return extraInfo_.c_str();
}

void AppInfo::setOption(const std::string &key, const Value &value, int /*flags*/)
{
    std::lock_guard<std::mutex> lock(mutex_);
    options_[key] = value;
}

Value AppInfo::getOption(const std::string &key, const Value &def, int /*flags*/) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = options_.find(key);
    // An absent key gives back a copy of def; the map is left unchanged.
    return it == options_.end() ? def : it->second;
}

} // namespace bg
