#include "audio/audio-mixer.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "audio/audio-source.h"
#include "audio/audio-thread.h"
#include "runtime/runtime.h"

FKAudioMixer::FKAudioMixer(const fk_audio_mixer_info* info) {
    std::memset(&info_, 0, sizeof(info_));
    if (info)
        info_ = *info;
    fk_mutex_init_recursive(&lock_);
    if (fk_event_init(&stop_, FK_EVENT_MANUAL_RESET) != 0)
        fk_crash("Out of memory while trying to allocate %lu bytes", 64ul);
    Start();
}

FKAudioMixer::~FKAudioMixer() {
    fk_event_signal(stop_);
    Join();
    fk_free(planes_[0]);
    fk_free(planes_[1]);
    for (FKAudioSource* source : sources_)
        fkaudio::ReleaseAudioObject(&source);
    fk_event_destroy(stop_);
    fk_mutex_destroy(&lock_);
}

void FKAudioMixer::add_source(FKAudioSource* source) {
    if (!source)
        return;
    fkrt::MutexLocker lock(&lock_);
    source->AddRef();
    sources_.push_back(source);
}

void FKAudioMixer::remove_source(FKAudioSource* source) {
    fkrt::MutexLocker lock(&lock_);
    auto it = std::find(sources_.begin(), sources_.end(), source);
    if (it == sources_.end())
        return;
    sources_.erase(it);
    fkaudio::ReleaseAudioObject(&source);
}

bool FKAudioMixer::SleepUntilOrStop(uint64_t target_ns) {
    // Waiting on the stop event instead of a plain sleep lets a release end the thread at once;
    // the loop still wakes at or after the deadline, never before it.
    for (;;) {
        const uint64_t now = fk_os_gettime_ns();
        if (now >= target_ns)
            return fk_event_try(stop_) == FK_EVENT_EAGAIN;
        const uint64_t ms = std::max<uint64_t>(1, (target_ns - now + 999999) / 1000000);
        if (fk_event_timedwait(stop_, static_cast<uint32_t>(ms)) == FK_EVENT_OK)
            return false;
    }
}

void FKAudioMixer::Run() {
    fkrt::SetCurrentThreadName("Audio");
    fkaudio::MarkThreadOwner(this);
    const uint64_t t0 = fk_os_gettime_ns();
    uint64_t counter = 0;
    for (float*& plane : planes_)
        plane = static_cast<float*>(fkrt::MallocZero(kPeriodFrames * sizeof(float)));

    if (!SleepUntilOrStop(t0 + kStartDelayNs))
        return;
    uint64_t previous = t0;
    while (fk_event_try(stop_) == FK_EVENT_EAGAIN) {
        counter += kPeriodFrames;
        // Exact times from the frame count: the periods never drift, whatever the scheduling.
        const uint64_t t = t0 + fkaudio::FramesToNs(counter);
        if (!SleepUntilOrStop(t + kLagNs))
            break;
        std::memset(planes_[0], 0, kPeriodFrames * sizeof(float));
        std::memset(planes_[1], 0, kPeriodFrames * sizeof(float));
        MixPeriod(previous, kPeriodFrames);
        previous = t;
    }
}

void FKAudioMixer::MixPeriod(uint64_t start_ns, uint32_t count) {
    fkrt::MutexLocker lock(&lock_);
    // A callback may remove sources (the lock is recursive): walk a copy of the list that holds
    // its own references, so that a source removed meanwhile lives until its pull is over.
    // A source listed twice is pulled once and counted twice: a second pull of the same period
    // would find its frames already consumed and give silence.
    std::vector<std::pair<FKAudioSource*, int>> sources;
    for (FKAudioSource* source : sources_) {
        auto it = std::find_if(sources.begin(), sources.end(), [source](const auto& e) { return e.first == source; });
        if (it != sources.end()) {
            it->second++;
        } else {
            source->AddRef();
            sources.emplace_back(source, 1);
        }
    }
    for (auto& [source, times] : sources) {
        AVFrame* frame = source->pull_audio(start_ns, count);
        const uint32_t n = std::min<uint32_t>(count, static_cast<uint32_t>(std::max(frame->nb_samples, 0)));
        const float weight = static_cast<float>(times);
        for (int c = 0; c < 2; ++c) {
            const float* in = reinterpret_cast<const float*>(frame->data[c]);
            for (uint32_t i = 0; i < n; ++i)
                planes_[c][i] += in[i] * weight;
        }
        av_frame_free(&frame);
    }
    for (auto& entry : sources)
        fkaudio::ReleaseAudioObject(&entry.first);
    float peak = 0.0f;
    for (float* plane : planes_) {
        for (uint32_t i = 0; i < count; ++i) {
            plane[i] = std::min(1.0f, std::max(-1.0f, plane[i]));
            peak = std::max(peak, std::fabs(plane[i]));
        }
    }
    if (peak > 1.0f)
        peak = 1.0f;
    if (info_.audio_callback)
        info_.audio_callback(planes_, count, start_ns / 1000, info_.user);
    if (info_.level_callback)
        info_.level_callback(peak, info_.user);
}
