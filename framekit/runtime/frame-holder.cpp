/*
 * Copies clone through av_frame_clone, so each holder frees only its own AVFrame while the buffers
 * stay shared by reference count; moves hand the pointer over and leave the source empty, and
 * every dropped frame goes through av_frame_free.
 */
#include "runtime/frame-holder.h"

#include <utility>

FrameHolder::FrameHolder(const AVFrame* frame) : frame_(frame ? av_frame_clone(frame) : nullptr) {}

FrameHolder::FrameHolder(const FrameHolder& other) : FrameHolder(other.frame_) {}

FrameHolder::FrameHolder(FrameHolder&& other) noexcept : frame_(std::exchange(other.frame_, nullptr)) {}

FrameHolder& FrameHolder::operator=(const FrameHolder& other) {
    // Without this check, the frame would be freed before being cloned from itself.
    if (this == &other)
        return *this;
    av_frame_free(&frame_);
    frame_ = other.frame_ ? av_frame_clone(other.frame_) : nullptr;
    return *this;
}

FrameHolder& FrameHolder::operator=(FrameHolder&& other) noexcept {
    if (this != &other) {
        av_frame_free(&frame_);
        frame_ = std::exchange(other.frame_, nullptr);
    }
    return *this;
}

FrameHolder::~FrameHolder() {
    av_frame_free(&frame_);
}

FrameHolder FrameHolder::MakeNew() {
    FrameHolder holder;
    holder.frame_ = av_frame_alloc();
    return holder;
}

void FrameHolder::Swap(FrameHolder& other) noexcept {
    std::swap(frame_, other.frame_);
}
