// FKAudioMixer: the engine's clock for sound. Its thread ("Audio") mixes one 50 ms period of
// 2400 frames from every source, 200 ms behind the clock so that the capture threads have the
// period's samples in hand, and hands it to the host's callbacks.
#ifndef FRAMEKIT_AUDIO_AUDIO_MIXER_H
#define FRAMEKIT_AUDIO_AUDIO_MIXER_H

#include <vector>

#include "core/graphics-count-object.h"
#include "fk-thread.h"
#include "framekit.h"

class FKAudioSource;

class FKAudioMixer : public GraphicsCountObject, public FKThread {
public:
    static constexpr uint32_t kPeriodFrames = 2400;
    static constexpr uint64_t kStartDelayNs = 50000000;
    static constexpr uint64_t kLagNs = 200000000;

    // Starts the thread.
    explicit FKAudioMixer(const fk_audio_mixer_info* info);
    ~FKAudioMixer() override;

    void add_source(FKAudioSource* source);
    void remove_source(FKAudioSource* source);

protected:
    void Run() override;

private:
    void MixPeriod(uint64_t start_ns, uint32_t count);
    // Sleeps until target_ns on the engine clock; false when the stop event came first.
    bool SleepUntilOrStop(uint64_t target_ns);

    fk_audio_mixer_info info_;
    std::vector<FKAudioSource*> sources_;
    fk_mutex lock_;
    fk_event_t stop_ = nullptr;
    float* planes_[2] = {nullptr, nullptr};
};

#endif  // FRAMEKIT_AUDIO_AUDIO_MIXER_H
