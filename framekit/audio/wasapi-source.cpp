/*
 * Captures packets from a platform audio endpoint and feeds them to the FKAudioSource base as
 * float frames stamped on the engine clock. Work is split across three threads that talk only
 * through the events_ array: the host's thread signals stop, device changes and the first open;
 * the capture thread opens the device and drains packets; the reconnect thread waits out
 * retry_delay_ and asks the capture thread to open again. lock_ guards the device id and name and
 * the opening of a device. Termination must run through StopThreads, which waits for each thread
 * in turn.
 */
#include "audio/wasapi-source.h"

#include <cstring>

extern "C" {
#include <libavutil/samplefmt.h>
}

#include "audio/audio-thread.h"
#include "runtime/runtime.h"

namespace fkaudio {

// Worked case: mask 15 with 4 channels has four set bits and is returned as it is; mask 15 with 3
// channels fails the bit count and falls through to the switch, which returns 7.
uint64_t LayoutForFormat(const audioep::MixFormat& format) {
    static const uint64_t kKnownMasks[] = {7, 11, 15, 51, 263, 271, 1551, 1599};
    if (format.has_mask) {
        for (uint64_t mask : kKnownMasks)
            if (format.channel_mask == mask && static_cast<uint32_t>(__builtin_popcountll(mask)) == format.channels)
                return mask;
    }
    // Counts outside 2 to 8, including 1, get the fallback mask 4.
    switch (format.channels) {
    case 2: return 3;
    case 3: return 7;
    case 4: return 263;
    case 5: return 1543;
    case 6: return 1551;
    case 7: return 1807;
    case 8: return 1599;
    default: return 4;
    }
}

}  // namespace fkaudio

// text_ is built from message_, which works only because message_ is declared before text_ and so
// is initialised first.
HRError::HRError(const char* message, int32_t hr) : message_(message), hr_(hr), text_(message_ + std::to_string(hr)) {}

// One function-local instance shared by every source, so a test's change reaches all sources
// created after it.
WASAPISource::Timings& WASAPISource::timings() {
    static Timings values;
    return values;
}

WASAPISource::WASAPISource(const fk_audio_source_info* info)
    : FKAudioSource(info), device_id_(info && info->device_id ? info->device_id : ""), input_(info && info->input),
      default_device_(device_id_ == "default"), play_silence_(info && info->play_silence) {
    // The host's text is only valid during creation; the copy above is what the source uses.
    info_.device_id = nullptr;
    // Recursive because TryInitialize holds the lock while InitializeDevice takes it again.
    fk_mutex_init_recursive(&lock_);
    // Auto-reset events wake one wait and clear themselves; the manual-reset ones stay signalled,
    // so stop is still seen by whichever of the capture waits or the reconnect pause runs next.
    static const int kKinds[kEventCount] = {
        FK_EVENT_MANUAL_RESET,  // stopped
        FK_EVENT_MANUAL_RESET,  // stop
        FK_EVENT_AUTO_RESET,    // sample ready
        FK_EVENT_MANUAL_RESET,  // device changed
        FK_EVENT_MANUAL_RESET,  // reconnect exit
        FK_EVENT_MANUAL_RESET,  // capture exit
        FK_EVENT_AUTO_RESET,    // initialise
        FK_EVENT_AUTO_RESET,    // reconnect
    };
    for (int i = 0; i < kEventCount; ++i) {
        if (fk_event_init(&events_[i], kKinds[i]) != 0) {
            FreeResources();
            throw "Failed to create events";
        }
    }
    // The system work queue of other platforms is never available here: capture always runs
    // on a thread of the source's own.
    if (fk_thread_create(&capture_thread_, &WASAPISource::CaptureThreadMain, this) != 0) {
        FreeResources();
        throw "Failed to create capture thread";
    }
    // These flags tell StopThreads which threads exist to be waited for and joined.
    capture_thread_made_ = true;
    // Without the reconnect thread a lost device would never come back: fail the construction
    // rather than hand out a source that silently stops for good.
    if (timings().fail_reconnect_thread ||
        fk_thread_create(&reconnect_thread_, &WASAPISource::ReconnectThreadMain, this) != 0) {
        // The capture thread already runs here, so it has to be stopped through kStopped before
        // the events it waits on are destroyed.
        StopThreads();
        StopClients();
        FreeResources();
        throw "Failed to create reconnect thread";
    }
    reconnect_thread_made_ = true;
    // The first open runs on the capture thread, not inside the constructor.
    StartCapture();
}

WASAPISource::~WASAPISource() {
    fk_event_signal(events_[kStop]);
    {
        fkrt::MutexLocker lock(&lock_);
        fk_log(FK_LOG_INFO, "WASAPI: Device '%s' Terminated", device_name_.c_str());
    }
    StopThreads();
    StopClients();
    FreeResources();
}

void WASAPISource::FreeResources() {
    endpoint_.reset();
    for (fk_event_t& event : events_) {
        fk_event_destroy(event);
        event = nullptr;
    }
    fk_mutex_destroy(&lock_);
}

// kStopped is waited for only when the capture thread exists; otherwise nothing would ever signal
// it and the wait would never end.
void WASAPISource::StopThreads() {
    fk_event_signal(events_[kStop]);
    if (capture_thread_made_)
        fk_event_wait(events_[kStopped]);  // the capture side has stopped its clients
    fk_event_signal(events_[kCaptureExit]);
    if (reconnect_thread_made_) {
        fk_event_signal(events_[kReconnectExit]);
        fk_thread_join(&reconnect_thread_);
        reconnect_thread_made_ = false;
    }
    if (capture_thread_made_) {
        fk_thread_join(&capture_thread_);
        capture_thread_made_ = false;
    }
}

// A null or unchanged id does nothing; a new one is picked up by the next InitializeDevice, and
// kDeviceChanged makes a running capture loop reopen at once.
void WASAPISource::update_device_id(const char* utf8_id) {
    if (!utf8_id)
        return;
    fkrt::MutexLocker lock(&lock_);
    if (device_id_ == utf8_id)
        return;
    device_id_ = utf8_id;
    default_device_ = device_id_ == "default";
    fk_event_signal(events_[kDeviceChanged]);
}

void WASAPISource::StartCapture() {
    fk_event_signal(events_[kInitialise]);
}

void WASAPISource::SetState(int active) {
    if (info_.state_callback)
        info_.state_callback(active, info_.state_user);
}

// Called by the capture stream when data arrives; the auto-reset event wakes the capture thread's
// busy wait once.
void WASAPISource::OnSamplesReady(void* self) {
    fk_event_signal(static_cast<WASAPISource*>(self)->events_[kSampleReady]);
}

void WASAPISource::CaptureThreadMain(void* self) {
    static_cast<WASAPISource*>(self)->CaptureThread();
}

void WASAPISource::ReconnectThreadMain(void* self) {
    static_cast<WASAPISource*>(self)->ReconnectThread();
}

// Every new object is built into a local first; only once the capture stream has started are the
// old clients stopped and replaced, so any throw leaves the current members untouched.
void WASAPISource::InitializeDevice() {
    fkrt::MutexLocker lock(&lock_);
    audioep::Backend& backend = audioep::CurrentBackend();
    const audioep::Flow flow = input_ ? audioep::Flow::kCapture : audioep::Flow::kRender;
    std::unique_ptr<audioep::Endpoint> endpoint;
    if (default_device_) {
        if (audioep::Result r = backend.DefaultEndpoint(flow, &endpoint))
            throw HRError("Failed GetDefaultAudioEndpoint", r);
    } else {
        if (audioep::Result r = backend.EndpointById(device_id_, flow, &endpoint))
            throw HRError("Failed to enumerate device", r);
    }
    std::string name = endpoint->FriendlyName();
    if (!name.empty())
        device_name_ = name;

    // Clears a signal left over from the previous stream before the new one can raise it.
    fk_event_reset(events_[kSampleReady]);

    audioep::MixFormat format;
    if (audioep::Result r = endpoint->GetMixFormat(&format))
        throw HRError("Failed to get mix format", r);
    // A zero rate would divide by zero in ProcessCaptureData's time arithmetic.
    if (format.rate == 0 || format.channels == 0)
        throw HRError("Failed to get mix format", audioep::kFail);

    std::unique_ptr<audioep::CaptureStream> capture;
    if (audioep::Result r = endpoint->OpenCapture(!input_, &WASAPISource::OnSamplesReady, this, &capture))
        throw HRError("Failed to initialize audio client", r);

    std::unique_ptr<audioep::SilentRender> render;
    // A playback endpoint also gets a render client, started only when the host asked for silence
    // to be played.
    if (!input_) {
        if (audioep::Result r = endpoint->OpenSilentRender(&render))
            throw HRError("Failed to get render client", r);
        if (play_silence_) {
            if (audioep::Result r = render->Start())
                throw HRError("Failed to start render client", r);
        }
    }
    if (audioep::Result r = capture->Start())
        throw HRError("Failed to start capture client", r);

    StopClients();
    sample_rate_ = format.rate;
    channels_ = format.channels;
    channel_layout_ = fkaudio::LayoutForFormat(format);
    endpoint_ = std::move(endpoint);
    capture_ = std::move(capture);
    render_ = std::move(render);
    fk_log(FK_LOG_INFO, "WASAPI: Device '%s' [%u Hz] initialized", device_name_.c_str(), sample_rate_);
}

// failure_reported_ keeps a run of failed opens to one warning; a success re-arms it. Exceptions
// other than HRError and text propagate.
bool WASAPISource::TryInitialize() {
    fkrt::MutexLocker lock(&lock_);
    auto who = [this] { return device_name_.empty() ? device_id_.c_str() : device_name_.c_str(); };
    try {
        InitializeDevice();
        failure_reported_ = false;
        return true;
    } catch (const HRError& e) {
        if (!failure_reported_)
            fk_log(FK_LOG_WARNING, "[WASAPISource::TryInitialize]:[%s] %s: %lX", who(), e.message().c_str(),
                   static_cast<unsigned long>(static_cast<uint32_t>(e.hr())));
    } catch (const char* text) {
        if (!failure_reported_)
            fk_log(FK_LOG_WARNING, "[WASAPISource::TryInitialize]:[%s] %s", who(), text);
    }
    failure_reported_ = true;
    return false;
}

// Drains packets until the stream reports none waiting (true); any failure returns false so the
// caller reconnects. An invalidated device is not logged here because the reconnect path logs it.
bool WASAPISource::ProcessCaptureData() {
    for (;;) {
        uint32_t frames = 0;
        audioep::Result r = capture_->NextPacketSize(&frames);
        if (r != audioep::kOk) {
            if (r != audioep::kDeviceInvalidated)
                fk_log(FK_LOG_WARNING, "[WASAPISource::ProcessCaptureData] capture->GetNextPacketSize failed: %lX",
                       static_cast<unsigned long>(static_cast<uint32_t>(r)));
            return false;
        }
        if (frames == 0)
            return true;

        audioep::Packet packet;
        r = capture_->GetPacket(&packet);
        if (r != audioep::kOk) {
            if (r != audioep::kDeviceInvalidated)
                fk_log(FK_LOG_WARNING, "[WASAPISource::ProcessCaptureData] capture->GetBuffer failed: %lX",
                       static_cast<unsigned long>(static_cast<uint32_t>(r)));
            return false;
        }

        const uint64_t t = packet.device_time_ns;
        // Worked case: 480 frames at 48000 Hz add 10 ms, so expected is t + 10 ms; a next packet
        // at t + 70 ms is at least 50 ms past that and starts a new sequence.
        if (t >= expected_device_time_ + 50000000ull)
            sequence_++;
        // Split into whole seconds and remainder, so the product with 10^9 stays within 64 bits.
        expected_device_time_ = t + packet.frames / sample_rate_ * 1000000000ull +
                                packet.frames % sample_rate_ * 1000000000ull / sample_rate_;

        // A packet flagged silent holds undefined data: push zeros of its length instead.
        const uint8_t* data = packet.data;
        const size_t samples = static_cast<size_t>(packet.frames) * channels_;
        if (packet.silent) {
            // zeros_ only ever grows, so steady packet sizes reuse one buffer.
            if (zeros_.size() < samples)
                zeros_.assign(samples, 0.0f);
            data = reinterpret_cast<const uint8_t*>(zeros_.data());
        }

        AVFrame* frame = av_frame_alloc();
        if (!frame)
            fk_crash("Out of memory while trying to allocate %lu bytes", static_cast<unsigned long>(sizeof(AVFrame)));
        frame->sample_rate = static_cast<int>(sample_rate_);
        av_channel_layout_from_mask(&frame->ch_layout, channel_layout_);
        frame->format = AV_SAMPLE_FMT_FLT;
        frame->nb_samples = static_cast<int>(packet.frames);
        // The pts is the engine clock when the packet is read, not the device's own time.
        frame->pts = static_cast<int64_t>(fk_os_gettime_ns());
        // The layout may name fewer channels than the device delivers (an unknown layout is
        // taken as mono); the packed data is read with the layout's count, within the packet.
        av_samples_fill_arrays(frame->data, frame->linesize, data, frame->ch_layout.nb_channels, frame->nb_samples,
                               AV_SAMPLE_FMT_FLT, 1);
        frame->extended_data = frame->data;
        // A refused frame makes the next packet start a new sequence.
        if (!push_audio(frame, sequence_))
            sequence_++;
        // frame's data points into the packet, so the packet is released only after push_audio has
        // returned.
        capture_->ReleasePacket(packet.frames);
        av_frame_free(&frame);
    }
}

void WASAPISource::StopClients() {
    if (capture_)
        capture_->Stop();
    if (render_)
        render_->Stop();
    capture_.reset();
    render_.reset();
}

// Marks the thread so that ReleaseAudioObject called from here hands the release to a clean-up
// thread.
void WASAPISource::CaptureThread() {
    fkaudio::MarkThreadOwner(this);
    fkrt::SetCurrentThreadName("WASAPI capture");
    bool leaving = false;
    while (!leaving) {
        bool reconnect = false;
        bool stopped_on_request = false;
        bool running = false;

        {
            const fk_event_t idle[] = {events_[kCaptureExit], events_[kStop], events_[kInitialise]};
            // A timeout of the idle wait also falls through to TryInitialize, so an idle thread
            // keeps trying to open at idle_timeout_ms.
            const int r = fkrt::WaitForAnyEvent(idle, 3, timings().idle_timeout_ms);
            if (r == 0) {
                leaving = true;
            } else if (r == 1) {
                stopped_on_request = true;
            } else if (TryInitialize()) {
                SetState(1);
                running = true;
            } else {
                {
                    fkrt::MutexLocker lock(&lock_);
                    // retry_delay_ is still 0 on the first failure after a start or a device
                    // change, so the message appears once per run of failures.
                    if (retry_delay_ == 0)
                        fk_log(FK_LOG_INFO, "WASAPI: Device '%s' failed to start (source: %s)", device_id_.c_str(),
                               SourceName());
                }
                reconnect = true;
                retry_delay_ = timings().retry_delay_ms;
            }
        }

        while (running) {
            const fk_event_t busy[] = {events_[kCaptureExit], events_[kStop], events_[kSampleReady],
                                       events_[kDeviceChanged]};
            // A timeout drains like a sample-ready signal, so a loopback source polls every 10 ms
            // and a microphone every 500 ms.
            const int r = fkrt::WaitForAnyEvent(busy, 4, input_ ? 500 : 10);
            if (r == 0) {
                leaving = true;
                break;
            }
            if (r == 1) {
                stopped_on_request = true;
                break;
            }
            if (r == 2 || r == fkrt::kWaitTimeout) {
                if (ProcessCaptureData())
                    continue;
                reconnect = true;
                retry_delay_ = timings().retry_delay_ms;
                break;
            }
            // The host switched the device: reopen at once.
            reconnect = true;
            retry_delay_ = 0;
            // Manual-reset, so it has to be cleared here or every later busy wait would return at
            // once.
            fk_event_reset(events_[kDeviceChanged]);
            break;
        }

        if (!leaving)
            SetState(0);
        StopClients();
        // kStopped releases StopThreads; the thread then parks until kCaptureExit so it does not
        // reopen the device.
        if (stopped_on_request) {
            fk_event_signal(events_[kStopped]);
            // Nothing is left to do but wait for termination to let the thread go.
            fk_event_wait(events_[kCaptureExit]);
            leaving = true;
        } else if (reconnect) {
            fkrt::MutexLocker lock(&lock_);
            fk_log(FK_LOG_INFO, "Device '%s' invalidated.  Retrying (source: %s)", device_name_.c_str(), SourceName());
            // The capture thread goes back to its idle wait; the reconnect thread signals
            // kInitialise after the delay.
            fk_event_signal(events_[kReconnect]);
        }
    }
}

void WASAPISource::ReconnectThread() {
    fkaudio::MarkThreadOwner(this);
    fkrt::SetCurrentThreadName("WASAPI retry");
    for (;;) {
        const fk_event_t wait[] = {events_[kReconnectExit], events_[kReconnect]};
        // Any result other than kReconnect, including kReconnectExit, ends the thread.
        if (fkrt::WaitForAnyEvent(wait, 2, fkrt::kWaitForever) != 1)
            return;
        const uint32_t delay = retry_delay_;
        if (delay != 0) {
            const fk_event_t pause[] = {events_[kReconnectExit], events_[kStop]};
            // The pause ends early on exit or stop; StartCapture is still signalled, and a stopped
            // capture thread is no longer waiting on kInitialise.
            fkrt::WaitForAnyEvent(pause, 2, delay);
        }
        StartCapture();
    }
}
