// GraphicsCountObject: the reference-counted base of every engine object that crosses the
// interface. Counts change atomically, so any thread (render, output, plug-in or host) may take
// or drop a reference.
#ifndef FRAMEKIT_CORE_GRAPHICS_COUNT_OBJECT_H
#define FRAMEKIT_CORE_GRAPHICS_COUNT_OBJECT_H

#include <atomic>
#include <cstdint>

class GraphicsCountObject {
public:
    GraphicsCountObject() = default;
    GraphicsCountObject(const GraphicsCountObject&) = delete;
    GraphicsCountObject& operator=(const GraphicsCountObject&) = delete;
    virtual ~GraphicsCountObject() = default;

    void AddRef() { ref_count_.fetch_add(1, std::memory_order_relaxed); }
    int32_t RefCount() const { return ref_count_.load(std::memory_order_relaxed); }

    // The release convention of every family of the interface: nothing for a null p; otherwise
    // drop *p's reference (destroying the object when it was the last) and set *p to null.
    template <typename T>
    static void Release(T** p) {
        if (!p)
            return;
        if (T* object = *p) {
            GraphicsCountObject* base = object;
            if (base->ref_count_.fetch_sub(1, std::memory_order_acq_rel) == 1)
                delete base;
        }
        *p = nullptr;
    }

private:
    // A new object starts at 0; its creator takes the caller's first reference.
    std::atomic<int32_t> ref_count_{0};
};

#endif  // FRAMEKIT_CORE_GRAPHICS_COUNT_OBJECT_H
