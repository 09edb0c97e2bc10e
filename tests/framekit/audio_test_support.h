// Helpers of the audio tests: a log handler that tests wait on, frames made in the test, and a
// mixer host that keeps every period it is given.
#ifndef TESTS_FRAMEKIT_AUDIO_TEST_SUPPORT_H
#define TESTS_FRAMEKIT_AUDIO_TEST_SUPPORT_H

#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/frame.h>
#include <libavutil/samplefmt.h>
}

#include "framekit.h"

namespace audiotest {

// Safety net only: every wait ends as soon as its condition holds.
constexpr auto kPatience = std::chrono::seconds(30);

// Collects the engine's log lines; installed for the life of the object.
class LogWatcher {
public:
    LogWatcher() { fk_set_log_handle(&LogWatcher::Handle, this); }
    ~LogWatcher() { fk_set_log_handle(&LogWatcher::Quiet, nullptr); }

    int Count(const std::string& part, int level = -1) {
        std::lock_guard<std::mutex> lock(mutex_);
        int n = 0;
        for (auto& [l, text] : lines_)
            if ((level < 0 || l == level) && text.find(part) != std::string::npos)
                n++;
        return n;
    }
    // Waits until `part` was logged at least `times` times.
    bool WaitFor(const std::string& part, int times = 1) {
        std::unique_lock<std::mutex> lock(mutex_);
        return cond_.wait_for(lock, kPatience, [&] {
            int n = 0;
            for (auto& line : lines_)
                if (line.second.find(part) != std::string::npos)
                    n++;
            return n >= times;
        });
    }
    std::string All() {
        std::lock_guard<std::mutex> lock(mutex_);
        std::string all;
        for (auto& line : lines_)
            all += std::to_string(line.first) + " " + line.second + "\n";
        return all;
    }

private:
    static void Handle(int level, const char* format, va_list args, void* param) {
        char text[2048];
        vsnprintf(text, sizeof(text), format, args);
        auto* self = static_cast<LogWatcher*>(param);
        {
            std::lock_guard<std::mutex> lock(self->mutex_);
            self->lines_.emplace_back(level, text);
        }
        self->cond_.notify_all();
    }
    static void Quiet(int, const char*, va_list, void*) {}

    std::mutex mutex_;
    std::condition_variable cond_;
    std::vector<std::pair<int, std::string>> lines_;
};

// A value that threads update and tests wait on.
template <typename T>
class Watched {
public:
    void Update(const std::function<void(T&)>& change) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            change(value_);
        }
        cond_.notify_all();
    }
    bool WaitUntil(const std::function<bool(const T&)>& holds) {
        std::unique_lock<std::mutex> lock(mutex_);
        return cond_.wait_for(lock, kPatience, [&] { return holds(value_); });
    }
    T Get() {
        std::lock_guard<std::mutex> lock(mutex_);
        return value_;
    }

private:
    std::mutex mutex_;
    std::condition_variable cond_;
    T value_{};
};

// A planar float stereo 48 kHz frame whose samples come from value(i) on both channels.
inline AVFrame* MakeStereoFrame(int frames, int64_t pts, const std::function<float(int)>& value) {
    AVFrame* frame = av_frame_alloc();
    frame->format = AV_SAMPLE_FMT_FLTP;
    frame->sample_rate = 48000;
    av_channel_layout_default(&frame->ch_layout, 2);
    frame->nb_samples = frames;
    av_frame_get_buffer(frame, 0);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < frames; ++i)
            reinterpret_cast<float*>(frame->data[c])[i] = value(i);
    frame->pts = pts;
    return frame;
}

// The states a source reported, in order.
struct StateLog {
    Watched<std::vector<int>> states;
    static void Callback(int active, void* user) {
        static_cast<StateLog*>(user)->states.Update([active](std::vector<int>& s) { s.push_back(active); });
    }
    bool WaitForCount(size_t n) {
        return states.WaitUntil([n](const std::vector<int>& s) { return s.size() >= n; });
    }
};

// The record a host fills to capture device id; the state callback goes to `states` when given.
inline fk_audio_source_info SourceInfo(const char* id, bool input, StateLog* states = nullptr) {
    fk_audio_source_info info{};
    info.device_id = id;
    info.input = input;
    info.state_callback = states ? &StateLog::Callback : nullptr;
    info.state_user = states;
    return info;
}

// What a mixer delivered: one entry per period.
struct Period {
    std::vector<float> left, right;
    uint32_t frames = 0;
    uint64_t time_us = 0;
    float peak = -1.0f;  // set by the level callback, which follows the audio one
};

struct MixerHost {
    Watched<std::vector<Period>> periods;
    static void Audio(float** planes, uint32_t frames, uint64_t time_us, void* user) {
        auto* self = static_cast<MixerHost*>(user);
        Period p;
        p.left.assign(planes[0], planes[0] + frames);
        p.right.assign(planes[1], planes[1] + frames);
        p.frames = frames;
        p.time_us = time_us;
        self->periods.Update([&p](std::vector<Period>& all) { all.push_back(std::move(p)); });
    }
    static void Level(float peak, void* user) {
        static_cast<MixerHost*>(user)->periods.Update([peak](std::vector<Period>& all) {
            if (!all.empty())
                all.back().peak = peak;
        });
    }
    fk_audio_mixer_info Info() { return fk_audio_mixer_info{&MixerHost::Audio, &MixerHost::Level, this}; }
    // Waits for a period (after the first `from`) for which holds() is true.
    bool WaitForPeriod(size_t from, const std::function<bool(const Period&)>& holds) {
        return periods.WaitUntil([&](const std::vector<Period>& all) {
            for (size_t i = from; i < all.size(); ++i)
                if (all[i].peak >= 0.0f && holds(all[i]))
                    return true;
            return false;
        });
    }
};

// Releases on scope exit, so that a failed assertion never leaves a mixer calling into a host
// that is gone.
struct MixerRef {
    FKAudioMixer* p = nullptr;
    ~MixerRef() { fk_audio_mixer_release_ref(&p); }
};
struct SourceRef {
    FKAudioSource* p = nullptr;
    ~SourceRef() { fk_audio_source_release_ref(&p); }
};

// The synthetic microphone's 1 kHz tone at 0.5, mono, as the mixer's stereo carries it: the
// resampler spreads a centre channel over both sides at -3 dB.
constexpr float kMicLevel = 0.5f * 0.70710678f;

}  // namespace audiotest

#endif  // TESTS_FRAMEKIT_AUDIO_TEST_SUPPORT_H
