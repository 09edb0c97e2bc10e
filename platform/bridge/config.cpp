/*
 * Implements the Config store as a map guarded by one mutex; each call holds the lock for its
 * whole lookup or change, and values go in and come out as copies.
 */
#include "bridge/bridge.h"

namespace bg {

void Config::setValue(const std::string &key, const Value &value)
{
    std::lock_guard<std::mutex> lock(mutex_);
    values_[key] = value;
}

Value Config::getValue(const std::string &key, const Value &def) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = values_.find(key);
    return it == values_.end() ? def : it->second;
}

bool Config::contains(const std::string &key) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return values_.count(key) != 0;
}

void Config::remove(const std::string &key)
{
    std::lock_guard<std::mutex> lock(mutex_);
    values_.erase(key);
}

} // namespace bg
