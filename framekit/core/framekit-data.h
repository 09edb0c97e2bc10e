// FrameKitData: the engine's property bag, a counted map from names to typed values. Hosts hand
// settings to plug-in sources in one, and plug-ins report their sources' properties in one.
#ifndef FRAMEKIT_CORE_FRAMEKIT_DATA_H
#define FRAMEKIT_CORE_FRAMEKIT_DATA_H

#include <cstdint>
#include <map>
#include <string>

#include "core/graphics-count-object.h"
#include "framekit.h"

class FrameKitData : public GraphicsCountObject {
public:
    enum Type : int32_t { kInt = 0, kUint = 1, kBool = 2, kString = 4 };

    FrameKitData();
    ~FrameKitData() override;

    void SetInt(const char* name, int64_t value);
    void SetUint(const char* name, uint64_t value);
    void SetBool(const char* name, bool value);
    void SetString(const char* name, const char* value);

    // 0 when absent; otherwise the stored 64 bits whatever the type, so int and uint read each
    // other's values and a bool reads as 0 or 1. A string entry reads as 0.
    uint64_t GetBits(const char* name);
    bool GetBool(const char* name);
    // Owned by the object; valid until the name is set again or the object dies.
    const char* GetString(const char* name);

private:
    struct Value {
        uint64_t payload;
        char* text;
        int32_t type;
    };

    void Set(const char* name, const Value& value);

    // std::string compares as unsigned bytes, so names order byte-wise and case-sensitively.
    std::map<std::string, Value> entries_;
    fk_mutex mutex_;
};

#endif  // FRAMEKIT_CORE_FRAMEKIT_DATA_H
