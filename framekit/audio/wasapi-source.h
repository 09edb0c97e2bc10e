// WASAPISource: the engine's capture source. It captures a microphone, or what a playback
// endpoint plays (loopback), from the platform's audio endpoints (platform/audioep), stamps each
// packet with the engine clock and pushes it into its FKAudioSource base. A lost device is
// waited for and picked up again; the host may switch the device at run time.
//
// Capture runs on a capture thread of the source's own (the system work-queue mode of other
// platforms does not exist here), beside a reconnect thread that reopens the device after a loss.
#ifndef FRAMEKIT_AUDIO_WASAPI_SOURCE_H
#define FRAMEKIT_AUDIO_WASAPI_SOURCE_H

#include <atomic>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "audio/audio-source.h"
#include "audioep/audioep.h"

namespace fkaudio {
// The FFmpeg channel-layout mask for an endpoint's mix format: a mask the engine knows (and
// whose channel count matches) is taken as it is, anything else is decided by the count.
uint64_t LayoutForFormat(const audioep::MixFormat& format);
}  // namespace fkaudio

// A failed step of opening a device: the step's message and the platform result.
class HRError : public std::exception {
public:
    HRError(const char* message, int32_t hr);
    const char* what() const noexcept override { return text_.c_str(); }
    const std::string& message() const { return message_; }
    int32_t hr() const { return hr_; }

private:
    std::string message_;
    int32_t hr_;
    std::string text_;  // the message followed by the result in signed decimal
};

class WASAPISource final : public FKAudioSource {
public:
    // Waits of the source; tests shorten them, the engine never changes them.
    struct Timings {
        uint32_t retry_delay_ms = 3000;      // before reopening a device that failed or went away
        uint32_t idle_timeout_ms = 500;      // an idle capture thread tries to open at this pace
        bool fail_reconnect_thread = false;  // tests: the reconnect thread cannot be created
    };
    static Timings& timings();

    // Throws HRError or a text (const char*) when the source cannot work at all.
    explicit WASAPISource(const fk_audio_source_info* info);
    ~WASAPISource() override;

    void update_device_id(const char* utf8_id) override;

private:
    enum EventIndex {
        kStopped,
        kStop,
        kSampleReady,
        kDeviceChanged,
        kReconnectExit,
        kCaptureExit,
        kInitialise,
        kReconnect,
        kEventCount
    };

    static void CaptureThreadMain(void* self);
    static void ReconnectThreadMain(void* self);
    static void OnSamplesReady(void* self);

    void CaptureThread();
    void ReconnectThread();
    void InitializeDevice();
    bool TryInitialize();
    bool ProcessCaptureData();
    void StopClients();
    void StartCapture();
    void SetState(int active);
    const char* SourceName() const { return input_ ? "wasapi mic" : "wasapi sys"; }
    // Ends the threads that exist, in the order termination needs.
    void StopThreads();
    void FreeResources();

    std::unique_ptr<audioep::Endpoint> endpoint_;
    std::unique_ptr<audioep::CaptureStream> capture_;
    std::unique_ptr<audioep::SilentRender> render_;

    std::string device_id_;
    std::string device_name_;
    fk_mutex lock_;
    bool input_;
    bool default_device_;
    bool play_silence_;
    bool failure_reported_ = false;

    fk_thread_t capture_thread_{};
    fk_thread_t reconnect_thread_{};
    bool capture_thread_made_ = false;
    bool reconnect_thread_made_ = false;
    fk_event_t events_[kEventCount] = {};

    std::atomic<uint32_t> retry_delay_{0};
    uint32_t sample_rate_ = 0;
    uint32_t channels_ = 0;
    uint64_t channel_layout_ = 0;
    int64_t sequence_ = 0;
    uint64_t expected_device_time_ = 0;
    std::vector<float> zeros_;  // what a packet flagged silent is pushed as
};

#endif  // FRAMEKIT_AUDIO_WASAPI_SOURCE_H
