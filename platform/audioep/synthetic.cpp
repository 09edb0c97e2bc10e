// The synthetic backend: endpoints that exist only in this process, each capture stream paced by
// a thread of its own that makes one packet per packet time of the monotonic clock. Tests script
// the endpoints through synthetic.h; CI runs the engine's capture on it.
#include "audioep/synthetic.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace audioep {
namespace {

// Splits frames into whole seconds and a remainder so the product with 1e9 stays small for long
// runs. For example, 66150 frames at 44100 Hz give 1 * 1e9 + 22050 * 1e9 / 44100 = 1.5e9 ns; the
// remainder part truncates toward zero.
uint64_t FramesToNs(uint64_t frames, uint32_t rate) {
    return frames / rate * 1000000000ull + frames % rate * 1000000000ull / rate;
}

class SynthStream;

// One record per endpoint id. While present is false, lookups and opens act as if the endpoint
// were gone; fail_open makes OpenCapture return kFail; silent seeds each new stream; open_count
// counts successful opens and is never decremented; streams holds raw pointers added by
// OpenCapture and removed by ~SynthStream.
struct EndpointState {
    synthetic::EndpointSpec spec;
    bool present = true;
    bool fail_open = false;
    bool silent = false;
    int open_count = 0;
    std::vector<SynthStream*> streams;
};

// Never destroyed: stream threads may still look at it while the process exits.
struct Registry {
    // Guards the map and every EndpointState in it. Script calls reach into streams (Invalidate,
    // AddGap, SetSilent) while holding it, so the lock order is this mutex first, then a stream's
    // mutex_.
    std::mutex mutex;
    std::map<std::string, EndpointState> endpoints;
};

// Declared ahead because ~SynthStream needs the registry before its definition further down.
Registry& Reg();

// data holds frames * channels interleaved floats, owned by the packet.
struct SynthPacket {
    std::vector<float> data;
    uint32_t frames = 0;
    bool silent = false;
    uint64_t device_time_ns = 0;
};

// A stream whose thread makes packets into queue_ and calls ready_; the drainer reads them under
// mutex_.
class SynthStream final : public CaptureStream {
public:
    SynthStream(const synthetic::EndpointSpec& spec, bool silent, ReadyCallback ready, void* user)
        : spec_(spec), silent_(silent), ready_(ready), user_(user) {
        // With no packet_frames set, packets last 10 ms: 44100 Hz gives 441 frames, and a rate
        // below 100 still gives 1 frame.
        packet_frames_ = spec.packet_frames ? spec.packet_frames : std::max(1u, spec.format.rate / 100);
    }

    // The thread is stopped before the stream leaves the registry. If Reset has since replaced the
    // entry under this id, the new list lacks this pointer and the erase removes nothing.
    ~SynthStream() override {
        StopThread();
        std::lock_guard<std::mutex> reg_lock(Reg().mutex);
        auto it = Reg().endpoints.find(spec_.id);
        if (it != Reg().endpoints.end()) {
            auto& list = it->second.streams;
            list.erase(std::remove(list.begin(), list.end(), this), list.end());
        }
    }

    // Only starts a thread when none is joinable, so Start on a running stream does nothing; after
    // Stop has joined, Start begins a new thread whose clock restarts from now.
    Result Start() override {
        std::lock_guard<std::mutex> lock(mutex_);
        if (invalidated_)
            return kDeviceInvalidated;
        if (!thread_.joinable()) {
            stopping_ = false;
            thread_ = std::thread([this] { Generate(); });
        }
        return kOk;
    }

    Result Stop() override {
        StopThread();
        return kOk;
    }

    // Reports the front packet's size without taking it; 0 means nothing is queued yet.
    Result NextPacketSize(uint32_t* frames) override {
        std::lock_guard<std::mutex> lock(mutex_);
        if (invalidated_)
            return kDeviceInvalidated;
        *frames = queue_.empty() ? 0 : queue_.front().frames;
        return kOk;
    }

    // The packet is moved into current_ so packet->data stays valid until ReleasePacket or the
    // next GetPacket replaces it.
    Result GetPacket(Packet* packet) override {
        std::lock_guard<std::mutex> lock(mutex_);
        if (invalidated_)
            return kDeviceInvalidated;
        if (queue_.empty())
            return kFail;
        current_ = std::move(queue_.front());
        queue_.pop_front();
        packet->data = reinterpret_cast<const uint8_t*>(current_.data.data());
        packet->frames = current_.frames;
        packet->silent = current_.silent;
        packet->device_time_ns = current_.device_time_ns;
        return kOk;
    }

    // Frees the whole current packet whatever frame count is passed.
    Result ReleasePacket(uint32_t) override {
        std::lock_guard<std::mutex> lock(mutex_);
        current_ = SynthPacket();
        return invalidated_ ? kDeviceInvalidated : kOk;
    }

    // The calls below come from the script, with the registry locked.
    void Invalidate() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            invalidated_ = true;
            queue_.clear();
        }
        // Wakes Generate, whose wait predicate now sees invalidated_ and returns, so no packet
        // follows; the queue was already emptied.
        wake_.notify_all();
        // Tell the drainer at once, as a real device's loss wakes a waiting capture.
        ready_(user_);
    }
    // Gaps add up until the next packet is made; that packet and all later ones are shifted by
    // them through gap_total_.
    void AddGap(uint64_t ns) {
        std::lock_guard<std::mutex> lock(mutex_);
        gap_ns_ += ns;
    }
    // Only packets made after this call take the new flag; queued ones keep theirs.
    void SetSilent(bool silent) {
        std::lock_guard<std::mutex> lock(mutex_);
        silent_ = silent;
    }

private:
    // stopping_ is set under the lock so the waiting predicate cannot miss it. The join is skipped
    // when Stop comes from this stream's own thread (through ready_), since a thread cannot join
    // itself.
    void StopThread() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stopping_ = true;
        }
        wake_.notify_all();
        if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id())
            thread_.join();
    }

    // Each due time is taken from the total frame count since start_ns, not from the previous
    // wait, so late wakeups do not pile up into drift. mutex_ is held except while waiting and
    // while ready_ runs.
    void Generate() {
        const uint32_t rate = spec_.format.rate;
        const uint32_t channels = std::max(1u, spec_.format.channels);
        const uint64_t start_ns = MonotonicNs();
        uint64_t made = 0;  // frames made so far
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            // A packet is due once its last frame would have been captured: at 48000 Hz with
            // 480-frame packets, the first is due 10 ms after start, the second 20 ms.
            const uint64_t due_ns = start_ns + FramesToNs(made + packet_frames_, rate);
            const auto due = std::chrono::steady_clock::time_point(std::chrono::nanoseconds(due_ns));
            // steady_clock is CLOCK_MONOTONIC on Linux, the clock the packet times are on.
            if (wake_.wait_until(lock, due, [this] { return stopping_ || invalidated_; }))
                return;
            SynthPacket packet;
            packet.frames = packet_frames_;
            packet.silent = silent_;
            // The first frame's time plus all injected gaps. For example, with 480-frame packets
            // at 48000 Hz and 5 ms injected before the third packet, that packet gets start + 25
            // ms and the fourth gets start + 35 ms.
            packet.device_time_ns = start_ns + FramesToNs(made, rate) + gap_total_ + gap_ns_;
            gap_total_ += gap_ns_;
            gap_ns_ = 0;
            packet.data.resize(static_cast<size_t>(packet_frames_) * channels);
            for (uint32_t i = 0; i < packet_frames_; ++i) {
                // n counts frames from the start of this thread, so the signal runs on across
                // packet boundaries.
                const uint64_t n = made + i;
                float value;
                // Silent packets carry kJunkSample, not zeros, so only their flag marks them. The
                // ramp climbs from 0 to just under 1 every 48000 frames whatever the rate. The
                // sine's time is taken modulo 1000 s of frames, which keeps the double argument
                // bounded.
                if (packet.silent)
                    value = synthetic::kJunkSample;
                else if (spec_.signal == synthetic::Signal::kRamp)
                    value = static_cast<float>(n % 48000) / 48000.0f;
                else
                    value = spec_.amplitude *
                            static_cast<float>(std::sin(2.0 * M_PI * spec_.frequency *
                                                        static_cast<double>(n % (rate * 1000ull)) / rate));
                // Every channel of a frame gets the same value.
                for (uint32_t c = 0; c < channels; ++c)
                    packet.data[static_cast<size_t>(i) * channels + c] = value;
            }
            made += packet_frames_;
            // A drainer that stopped reading must not make the queue grow without end: keep the
            // last 5 s, as a device buffer of that size would.
            while (FramesToNs(queue_.size() * packet_frames_, rate) > 5000000000ull)
                queue_.pop_front();
            // After trimming, the queue holds at most 5 s plus this packet: with 480-frame packets
            // at 48000 Hz it is cut to 500 and then grows to 501.
            queue_.push_back(std::move(packet));
            // ready_ runs unlocked so that the callback can call NextPacketSize or GetPacket on
            // this stream, which lock mutex_ themselves.
            lock.unlock();
            ready_(user_);
            lock.lock();
        }
    }

    // A copy made at open, so later AddEndpoint changes to the same id do not reach this stream.
    const synthetic::EndpointSpec spec_;
    uint32_t packet_frames_;
    bool silent_;
    ReadyCallback ready_;
    void* user_;

    std::mutex mutex_;
    std::condition_variable wake_;
    std::thread thread_;
    bool stopping_ = false;
    bool invalidated_ = false;
    uint64_t gap_ns_ = 0;
    uint64_t gap_total_ = 0;
    std::deque<SynthPacket> queue_;
    SynthPacket current_;
};

// Does nothing: synthetic streams are paced by their own thread and need no playback to keep
// delivering.
class SynthRender final : public SilentRender {
public:
    Result Start() override { return kOk; }
    Result Stop() override { return kOk; }
};

// Puts in one default capture endpoint and one default render endpoint.
void PutDefaults(std::map<std::string, EndpointState>& endpoints) {
    synthetic::EndpointSpec mic;
    mic.id = "synthetic-mic";
    mic.name = "Synthetic Microphone";
    mic.flow = Flow::kCapture;
    mic.format.rate = 44100;
    mic.format.channels = 1;
    mic.format.channel_mask = kSpeakerFrontCenter;
    mic.amplitude = 0.5f;
    mic.is_default = true;
    endpoints[mic.id].spec = mic;

    synthetic::EndpointSpec speakers;
    speakers.id = "synthetic-speakers";
    speakers.name = "Synthetic Speakers";
    speakers.flow = Flow::kRender;
    speakers.amplitude = 0.25f;
    speakers.is_default = true;
    endpoints[speakers.id].spec = speakers;
}

// Built on first use; the static's initialisation runs once even with concurrent first callers,
// and the registry is deliberately never freed.
Registry& Reg() {
    static Registry* registry = [] {
        auto* r = new Registry;
        PutDefaults(r->endpoints);
        return r;
    }();
    return *registry;
}

class SynthEndpoint final : public Endpoint {
public:
    explicit SynthEndpoint(std::string id) : id_(std::move(id)) {}

    std::string Id() const override { return id_; }

    // Still returns the name while the endpoint is hidden; it returns empty only once the id is
    // gone from the map.
    std::string FriendlyName() const override {
        std::lock_guard<std::mutex> lock(Reg().mutex);
        auto it = Reg().endpoints.find(id_);
        return it == Reg().endpoints.end() ? std::string() : it->second.spec.name;
    }

    Result GetMixFormat(MixFormat* format) override {
        std::lock_guard<std::mutex> lock(Reg().mutex);
        EndpointState* state = Present();
        if (!state)
            return kDeviceInvalidated;
        *format = state->spec.format;
        return kOk;
    }

    // loopback must be true exactly for a render endpoint and false for a capture one. The new
    // stream is listed under the registry lock, so script calls reach it from the moment it
    // exists.
    Result OpenCapture(bool loopback, ReadyCallback ready, void* user,
                       std::unique_ptr<CaptureStream>* stream) override {
        std::unique_ptr<SynthStream> made;
        {
            std::lock_guard<std::mutex> lock(Reg().mutex);
            EndpointState* state = Present();
            if (!state)
                return kDeviceInvalidated;
            if (loopback != (state->spec.flow == Flow::kRender) || !ready)
                return kInvalidArg;
            if (state->fail_open)
                return kFail;
            made = std::make_unique<SynthStream>(state->spec, state->silent, ready, user);
            state->streams.push_back(made.get());
            state->open_count++;
        }
        // Outside the lock: a stream the caller still held there unregisters itself as it goes.
        *stream = std::move(made);
        return kOk;
    }

    Result OpenSilentRender(std::unique_ptr<SilentRender>* render) override {
        std::lock_guard<std::mutex> lock(Reg().mutex);
        EndpointState* state = Present();
        if (!state)
            return kDeviceInvalidated;
        if (state->spec.flow != Flow::kRender)
            return kInvalidArg;
        *render = std::make_unique<SynthRender>();
        return kOk;
    }

private:
    // The caller holds the registry lock. Returns null for an unknown id and for one marked not
    // present.
    EndpointState* Present() const {
        auto it = Reg().endpoints.find(id_);
        return it != Reg().endpoints.end() && it->second.present ? &it->second : nullptr;
    }

    std::string id_;
};

class SynthBackend final : public Backend {
public:
    const char* Name() const override { return "synthetic"; }

    // Takes the first match in the map's key order among present default endpoints of this flow.
    // If the default is hidden, this returns kNotFound even when other endpoints of the flow are
    // present.
    Result DefaultEndpoint(Flow flow, std::unique_ptr<Endpoint>* endpoint) override {
        std::lock_guard<std::mutex> lock(Reg().mutex);
        for (auto& [id, state] : Reg().endpoints) {
            if (state.spec.flow == flow && state.spec.is_default && state.present) {
                *endpoint = std::make_unique<SynthEndpoint>(id);
                return kOk;
            }
        }
        return kNotFound;
    }

    // The flow must match exactly; a capture id asked for as render is not found.
    Result EndpointById(const std::string& id, Flow flow, std::unique_ptr<Endpoint>* endpoint) override {
        std::lock_guard<std::mutex> lock(Reg().mutex);
        auto it = Reg().endpoints.find(id);
        if (it == Reg().endpoints.end() || !it->second.present || it->second.spec.flow != flow)
            return kNotFound;
        *endpoint = std::make_unique<SynthEndpoint>(id);
        return kOk;
    }
};

// Runs f on each open stream of endpoint id, with the registry locked.
template <typename F>
void ForStreams(const std::string& id, F f) {
    // f runs with the registry locked, so it must not lock the registry again.
    std::lock_guard<std::mutex> lock(Reg().mutex);
    auto it = Reg().endpoints.find(id);
    if (it == Reg().endpoints.end())
        return;
    for (SynthStream* stream : it->second.streams)
        f(it->second, stream);
}

}  // namespace

std::unique_ptr<Backend> MakeSyntheticBackend() {
    return std::make_unique<SynthBackend>();
}

namespace synthetic {

// Every open stream is invalidated first. The endpoint map, with all scripted endpoints, flags and
// open counts, is then replaced by just the two defaults.
void Reset() {
    std::lock_guard<std::mutex> lock(Reg().mutex);
    for (auto& [id, state] : Reg().endpoints)
        for (SynthStream* stream : state.streams)
            stream->Invalidate();
    // Streams still open keep unregistering themselves by id; their entries go with the map.
    std::map<std::string, EndpointState> fresh;
    PutDefaults(fresh);
    Reg().endpoints.swap(fresh);
}

// Clears is_default on every endpoint of the same flow, so at most one default remains after each
// call. Re-adding an existing id invalidates its open streams, but its stream list and open_count
// carry over.
void AddEndpoint(const EndpointSpec& spec) {
    std::lock_guard<std::mutex> lock(Reg().mutex);
    if (spec.is_default)
        for (auto& [id, state] : Reg().endpoints)
            if (state.spec.flow == spec.flow)
                state.spec.is_default = false;
    EndpointState& state = Reg().endpoints[spec.id];
    for (SynthStream* stream : state.streams)
        stream->Invalidate();
    state.spec = spec;
    state.present = true;
    state.fail_open = false;
    state.silent = false;
}

// Hiding an endpoint invalidates its streams. Showing it again does not revive them; only a new
// open gives a working stream.
void SetPresent(const std::string& id, bool present) {
    std::lock_guard<std::mutex> lock(Reg().mutex);
    auto it = Reg().endpoints.find(id);
    if (it == Reg().endpoints.end())
        return;
    it->second.present = present;
    if (!present)
        for (SynthStream* stream : it->second.streams)
            stream->Invalidate();
}

// Affects only opens made after the call.
void SetFailOpen(const std::string& id, bool fail) {
    std::lock_guard<std::mutex> lock(Reg().mutex);
    auto it = Reg().endpoints.find(id);
    if (it != Reg().endpoints.end())
        it->second.fail_open = fail;
}

// Reaches only streams open now; a stream opened later starts with no gap.
void InjectGap(const std::string& id, uint64_t ns) {
    ForStreams(id, [ns](EndpointState&, SynthStream* stream) { stream->AddGap(ns); });
}

// Stores the flag for future streams, then applies it to the current ones in a second lock scope.
void SetSilent(const std::string& id, bool silent) {
    {
        std::lock_guard<std::mutex> lock(Reg().mutex);
        auto it = Reg().endpoints.find(id);
        if (it != Reg().endpoints.end())
            it->second.silent = silent;
    }
    ForStreams(id, [silent](EndpointState&, SynthStream* stream) { stream->SetSilent(silent); });
}

// Counts every successful open since the entry was made, including streams already closed; it goes
// back to zero only through Reset.
int OpenCount(const std::string& id) {
    std::lock_guard<std::mutex> lock(Reg().mutex);
    auto it = Reg().endpoints.find(id);
    return it == Reg().endpoints.end() ? 0 : it->second.open_count;
}

// Counts streams not yet destroyed, invalidated ones included.
int OpenStreams(const std::string& id) {
    std::lock_guard<std::mutex> lock(Reg().mutex);
    auto it = Reg().endpoints.find(id);
    return it == Reg().endpoints.end() ? 0 : static_cast<int>(it->second.streams.size());
}

}  // namespace synthetic
}  // namespace audioep
