// FrameHolder: owns one FFmpeg frame or none. Scene outputs, the audio mixer and the audio
// sources queue and keep frames through it, so a frame is freed exactly once whoever drops it.
#ifndef FRAMEKIT_RUNTIME_FRAME_HOLDER_H
#define FRAMEKIT_RUNTIME_FRAME_HOLDER_H

extern "C" {
#include <libavutil/frame.h>
}

class FrameHolder {
public:
    FrameHolder() = default;
    // Holds a clone of frame (sharing its reference-counted buffers), or nothing for null.
    explicit FrameHolder(const AVFrame* frame);
    FrameHolder(const FrameHolder& other);
    FrameHolder(FrameHolder&& other) noexcept;
    FrameHolder& operator=(const FrameHolder& other);
    FrameHolder& operator=(FrameHolder&& other) noexcept;
    ~FrameHolder();

    // A holder of a new, empty frame.
    static FrameHolder MakeNew();

    void Swap(FrameHolder& other) noexcept;
    AVFrame* get() const { return frame_; }
    AVFrame* operator->() const { return frame_; }
    explicit operator bool() const { return frame_ != nullptr; }

private:
    AVFrame* frame_ = nullptr;
};

#endif  // FRAMEKIT_RUNTIME_FRAME_HOLDER_H
