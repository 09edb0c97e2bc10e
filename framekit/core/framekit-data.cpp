/*
 * Stores named values in a mutex-guarded map as payload bits, an owned text copy and a type tag,
 * and exposes them to C callers through thin extern wrappers. Every setter goes through Set, which
 * replaces an entry and frees its old text; getters read under the same lock and filter by type.
 */
#include "core/framekit-data.h"

#include <cstring>
#include <new>

#include "runtime/runtime.h"

FrameKitData::FrameKitData() {
    fk_mutex_init_recursive(&mutex_);
}

FrameKitData::~FrameKitData() {
    fk_mutex_destroy(&mutex_);
    // Only string entries own text, the copy SetString made.
    for (auto& entry : entries_)
        fk_free(entry.second.text);
}

void FrameKitData::Set(const char* name, const Value& value) {
    fkrt::MutexLocker lock(&mutex_);
    auto found = entries_.find(name);
    if (found == entries_.end()) {
        // The new entry takes over value.text; no further copy is made.
        entries_.emplace(name, value);
        return;
    }
    // A set replaces the entry whatever its old type; the old text copy goes with it.
    fk_free(found->second.text);
    found->second = value;
}

void FrameKitData::SetInt(const char* name, int64_t value) {
    // The cast keeps the bits: SetInt(-1) stores 0xFFFFFFFFFFFFFFFF, which fk_core_data_get_uint
    // returns as 18446744073709551615 and fk_core_data_get_int as -1.
    Set(name, Value{static_cast<uint64_t>(value), nullptr, kInt});
}

void FrameKitData::SetUint(const char* name, uint64_t value) {
    Set(name, Value{value, nullptr, kUint});
}

void FrameKitData::SetBool(const char* name, bool value) {
    Set(name, Value{value ? 1u : 0u, nullptr, kBool});
}

void FrameKitData::SetString(const char* name, const char* value) {
    // The copy includes the terminator, and the payload holds its address; a null value stores
    // null text, which GetString returns just as it does for an absent name.
    char* copy = value ? static_cast<char*>(fk_memdup(value, strlen(value) + 1)) : nullptr;
    Set(name, Value{static_cast<uint64_t>(reinterpret_cast<uintptr_t>(copy)), copy, kString});
}

uint64_t FrameKitData::GetBits(const char* name) {
    fkrt::MutexLocker lock(&mutex_);
    auto found = entries_.find(name);
    // Filtering out strings keeps their stored address from being returned as a number.
    if (found == entries_.end() || found->second.type == kString)
        return 0;
    return found->second.payload;
}

bool FrameKitData::GetBool(const char* name) {
    fkrt::MutexLocker lock(&mutex_);
    auto found = entries_.find(name);
    // Only a kBool entry reads true: an int entry holding 1 reads false here, though GetBits gives
    // 1 for it.
    return found != entries_.end() && found->second.type == kBool && found->second.payload != 0;
}

const char* FrameKitData::GetString(const char* name) {
    fkrt::MutexLocker lock(&mutex_);
    auto found = entries_.find(name);
    if (found == entries_.end() || found->second.type != kString)
        return nullptr;
    return found->second.text;
}

extern "C" {

FrameKitData* fk_create_core_data(void) {
    auto* data = new (std::nothrow) FrameKitData;
    if (!data)
        fk_crash("Out of memory while trying to allocate %lu bytes", static_cast<unsigned long>(sizeof(FrameKitData)));
    // The count starts at 0, so this is the caller's reference, dropped with
    // fk_core_data_release_ref.
    data->AddRef();
    return data;
}

FrameKitData* fk_core_data_add_ref(FrameKitData* data) {
    data->AddRef();
    return data;
}

FrameKitData* fk_create_core_data_ref(FrameKitData* data) {
    return fk_core_data_add_ref(data);
}

void fk_core_data_release_ref(FrameKitData** data) {
    GraphicsCountObject::Release(data);
}

void fk_core_data_set_int(FrameKitData* data, const char* name, int64_t value) {
    data->SetInt(name, value);
}

void fk_core_data_set_uint(FrameKitData* data, const char* name, uint64_t value) {
    data->SetUint(name, value);
}

void fk_core_data_set_bool(FrameKitData* data, const char* name, bool value) {
    data->SetBool(name, value);
}

void fk_core_data_set_string(FrameKitData* data, const char* name, const char* value) {
    data->SetString(name, value);
}

int64_t fk_core_data_get_int(FrameKitData* data, const char* name) {
    return static_cast<int64_t>(data->GetBits(name));
}

uint64_t fk_core_data_get_uint(FrameKitData* data, const char* name) {
    return data->GetBits(name);
}

bool fk_core_data_get_bool(FrameKitData* data, const char* name) {
    return data->GetBool(name);
}

const char* fk_core_data_get_string(FrameKitData* data, const char* name) {
    return data->GetString(name);
}

}  // extern "C"
