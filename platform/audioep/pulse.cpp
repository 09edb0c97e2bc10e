// The PulseAudio backend. Capture endpoints are Pulse sources; loopback captures a sink through
// its ".monitor" source. One threaded main loop serves every stream of the process; the capture
// thread reads with pa_stream_peek under the loop's lock; packet times run on CLOCK_MONOTONIC.
// A stream that fails (its source was unloaded, the server went away) reports the device
// invalidated, and the engine then looks the endpoint up again until it is back.
#include <pulse/pulseaudio.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>

#include "audioep/audioep.h"

namespace audioep {
namespace {

// One connection to the server; replaced when it fails.
class Connection {
public:
    ~Connection() {
        if (loop_)
            pa_threaded_mainloop_stop(loop_);
        if (context_) {
            pa_context_disconnect(context_);
            pa_context_unref(context_);
        }
        if (loop_)
            pa_threaded_mainloop_free(loop_);
    }

    bool Connect() {
        loop_ = pa_threaded_mainloop_new();
        if (!loop_)
            return false;
        context_ = pa_context_new(pa_threaded_mainloop_get_api(loop_), "framekit");
        if (!context_)
            return false;
        pa_context_set_state_callback(context_, &Connection::OnState, this);
        // The server comes from PULSE_SERVER or the client configuration; never start one.
        if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
            return false;
        if (pa_threaded_mainloop_start(loop_) < 0)
            return false;
        Lock lock(this);
        for (;;) {
            pa_context_state_t state = pa_context_get_state(context_);
            if (state == PA_CONTEXT_READY)
                return true;
            if (!PA_CONTEXT_IS_GOOD(state))
                return false;
            pa_threaded_mainloop_wait(loop_);
        }
    }

    bool Good() {
        Lock lock(this);
        return context_ && pa_context_get_state(context_) == PA_CONTEXT_READY;
    }

    // Holds the main loop's lock for one scope.
    class Lock {
    public:
        explicit Lock(Connection* c) : loop_(c->loop_) { pa_threaded_mainloop_lock(loop_); }
        ~Lock() { pa_threaded_mainloop_unlock(loop_); }

    private:
        pa_threaded_mainloop* loop_;
    };

    // Runs an operation to its end; the caller holds the lock.
    void Await(pa_operation* op) {
        if (!op)
            return;
        while (pa_operation_get_state(op) == PA_OPERATION_RUNNING)
            pa_threaded_mainloop_wait(loop_);
        pa_operation_unref(op);
    }

    pa_threaded_mainloop* loop() { return loop_; }
    pa_context* context() { return context_; }

private:
    static void OnState(pa_context*, void* self) {
        pa_threaded_mainloop_signal(static_cast<Connection*>(self)->loop_, 0);
    }

    pa_threaded_mainloop* loop_ = nullptr;
    pa_context* context_ = nullptr;
};

struct SourceDetails {
    bool found = false;
    std::string name;
    std::string description;
    std::string sink_name;   // for a monitor: the sink it watches
    bool null_sink = false;  // ... and that sink is a null sink
    pa_sample_spec spec{};
    pa_channel_map map{};
};

uint32_t MaskOf(const pa_channel_map& map) {
    uint32_t mask = 0;
    for (unsigned i = 0; i < map.channels; ++i) {
        switch (map.map[i]) {
        case PA_CHANNEL_POSITION_FRONT_LEFT: mask |= 0x1; break;
        case PA_CHANNEL_POSITION_FRONT_RIGHT: mask |= 0x2; break;
        case PA_CHANNEL_POSITION_MONO:
        case PA_CHANNEL_POSITION_FRONT_CENTER: mask |= 0x4; break;
        case PA_CHANNEL_POSITION_LFE: mask |= 0x8; break;
        case PA_CHANNEL_POSITION_REAR_LEFT: mask |= 0x10; break;
        case PA_CHANNEL_POSITION_REAR_RIGHT: mask |= 0x20; break;
        case PA_CHANNEL_POSITION_FRONT_LEFT_OF_CENTER: mask |= 0x40; break;
        case PA_CHANNEL_POSITION_FRONT_RIGHT_OF_CENTER: mask |= 0x80; break;
        case PA_CHANNEL_POSITION_REAR_CENTER: mask |= 0x100; break;
        case PA_CHANNEL_POSITION_SIDE_LEFT: mask |= 0x200; break;
        case PA_CHANNEL_POSITION_SIDE_RIGHT: mask |= 0x400; break;
        default: break;
        }
    }
    return mask;
}

class PulseStream final : public CaptureStream {
public:
    PulseStream(std::shared_ptr<Connection> conn, ReadyCallback ready, void* user, uint32_t channels)
        : conn_(std::move(conn)), ready_(ready), user_(user), frame_bytes_(4 * channels) {}

    ~PulseStream() override {
        Connection::Lock lock(conn_.get());
        if (stream_) {
            pa_stream_set_read_callback(stream_, nullptr, nullptr);
            pa_stream_set_overflow_callback(stream_, nullptr, nullptr);
            pa_stream_set_state_callback(stream_, nullptr, nullptr);
            pa_stream_disconnect(stream_);
            pa_stream_unref(stream_);
        }
    }

    Result Open(const SourceDetails& source) {
        Connection::Lock lock(conn_.get());
        pa_sample_spec spec = source.spec;
        spec.format = PA_SAMPLE_FLOAT32LE;
        stream_ = pa_stream_new(conn_->context(), "framekit capture", &spec, &source.map);
        if (!stream_)
            return kFail;
        rate_ = spec.rate;
        if (source.null_sink)
            restart_sink_ = source.sink_name;
        pa_stream_set_state_callback(stream_, &PulseStream::OnState, this);
        pa_stream_set_read_callback(stream_, &PulseStream::OnRead, this);
        pa_stream_set_overflow_callback(stream_, &PulseStream::OnOverrun, this);
        pa_buffer_attr attr;
        attr.maxlength = static_cast<uint32_t>(-1);
        attr.tlength = attr.prebuf = attr.minreq = static_cast<uint32_t>(-1);
        attr.fragsize = static_cast<uint32_t>(pa_usec_to_bytes(10000, &spec));  // 10 ms packets
        // DONT_MOVE: when the source goes away the stream fails instead of quietly following
        // another source, so the engine sees the loss as the platform would report it.
        auto flags =
            static_cast<pa_stream_flags_t>(PA_STREAM_START_CORKED | PA_STREAM_ADJUST_LATENCY | PA_STREAM_DONT_MOVE);
        if (pa_stream_connect_record(stream_, source.name.c_str(), &attr, flags) < 0)
            return kDeviceInvalidated;
        for (;;) {
            pa_stream_state_t state = pa_stream_get_state(stream_);
            if (state == PA_STREAM_READY)
                return kOk;
            if (!PA_STREAM_IS_GOOD(state))
                return kDeviceInvalidated;
            pa_threaded_mainloop_wait(conn_->loop());
        }
    }

    Result Start() override {
        Result result = Cork(false);
        if (result == kOk && !restart_sink_.empty())
            RestartSink();
        return result;
    }
    Result Stop() override { return Cork(true); }

    Result NextPacketSize(uint32_t* frames) override {
        Connection::Lock lock(conn_.get());
        return PeekLocked(frames);
    }

    Result GetPacket(Packet* packet) override {
        Connection::Lock lock(conn_.get());
        uint32_t frames = 0;
        Result result = PeekLocked(&frames);
        if (result != kOk)
            return result;
        if (!peeked_)
            return kFail;
        packet->data = data_;
        packet->frames = frames;
        packet->silent = false;
        // Device times follow the stream's own position, so that a late read is no gap; holes
        // move the position on, and after an overrun (or at the start) it is taken again from
        // the clock: the packet's first frame was captured about its own length ago.
        const uint64_t length_ns = static_cast<uint64_t>(frames) * 1000000000ull / rate_;
        if (!anchored_ || overrun_) {
            const uint64_t now = MonotonicNs();
            position_ns_ = std::max(position_ns_, now > length_ns ? now - length_ns : 0);
            anchored_ = true;
            overrun_ = false;
        }
        position_ns_ += hole_ns_;
        hole_ns_ = 0;
        packet->device_time_ns = position_ns_;
        position_ns_ += length_ns;
        return kOk;
    }

    Result ReleasePacket(uint32_t) override {
        Connection::Lock lock(conn_.get());
        if (peeked_) {
            pa_stream_drop(stream_);
            peeked_ = false;
        }
        return Good() ? kOk : kDeviceInvalidated;
    }

private:
    bool Good() const { return stream_ && pa_stream_get_state(stream_) == PA_STREAM_READY; }

    // The caller holds the main loop's lock.
    Result PeekLocked(uint32_t* frames) {
        if (!Good())
            return kDeviceInvalidated;
        *frames = 0;
        while (!peeked_) {
            const void* data = nullptr;
            size_t bytes = 0;
            if (pa_stream_peek(stream_, &data, &bytes) < 0)
                return kDeviceInvalidated;
            if (bytes == 0)
                return kOk;
            if (!data) {  // a hole in the stream: nothing to read, but time went by
                hole_ns_ += static_cast<uint64_t>(bytes / frame_bytes_) * 1000000000ull / rate_;
                pa_stream_drop(stream_);
                continue;
            }
            peeked_ = true;
            data_ = static_cast<const uint8_t*>(data);
            bytes_ = bytes;
        }
        *frames = static_cast<uint32_t>(bytes_ / frame_bytes_);
        return kOk;
    }

    // A monitor hears only what its sink renders. A null sink renders ahead of the clock by the
    // latency its clients asked for, in one block (up to two seconds when a player asked for
    // nothing), and a lower latency asked for later takes effect only when that block runs out:
    // a new recording of its monitor would hear nothing for up to that long. Suspending and
    // resuming the sink restarts its clock at once at the latency the recording asked for. A
    // null sink drives no device, so this costs its listeners nothing but a few milliseconds;
    // sinks that drive hardware are never touched.
    void RestartSink() {
        Connection::Lock lock(conn_.get());
        for (int suspend : {1, 0})
            conn_->Await(pa_context_suspend_sink_by_name(conn_->context(), restart_sink_.c_str(), suspend,
                                                         &PulseStream::OnSinkDone, conn_.get()));
    }
    static void OnSinkDone(pa_context*, int, void* conn) {
        pa_threaded_mainloop_signal(static_cast<Connection*>(conn)->loop(), 0);
    }

    Result Cork(bool cork) {
        Connection::Lock lock(conn_.get());
        if (!Good())
            return kDeviceInvalidated;
        conn_->Await(pa_stream_cork(stream_, cork ? 1 : 0, &PulseStream::OnDone, this));
        return Good() ? kOk : kDeviceInvalidated;
    }

    static void OnState(pa_stream* s, void* self) {
        auto* me = static_cast<PulseStream*>(self);
        pa_threaded_mainloop_signal(me->conn_->loop(), 0);
        if (!PA_STREAM_IS_GOOD(pa_stream_get_state(s)))
            me->ready_(me->user_);  // wake the capture side so that it sees the loss
    }
    static void OnRead(pa_stream*, size_t, void* self) {
        auto* me = static_cast<PulseStream*>(self);
        me->ready_(me->user_);
    }
    static void OnOverrun(pa_stream*, void* self) { static_cast<PulseStream*>(self)->overrun_ = true; }
    static void OnDone(pa_stream*, int, void* self) {
        pa_threaded_mainloop_signal(static_cast<PulseStream*>(self)->conn_->loop(), 0);
    }

    std::shared_ptr<Connection> conn_;
    ReadyCallback ready_;
    void* user_;
    uint32_t frame_bytes_;
    uint32_t rate_ = 48000;
    pa_stream* stream_ = nullptr;
    std::string restart_sink_;  // the null sink whose monitor this records, else empty
    bool peeked_ = false;
    const uint8_t* data_ = nullptr;
    size_t bytes_ = 0;
    // Device time of the next frame; the main loop's lock guards these.
    bool anchored_ = false;
    bool overrun_ = false;
    uint64_t position_ns_ = 0;
    uint64_t hole_ns_ = 0;
};

// Plays zeros into a sink so that its monitor keeps delivering packets while nothing else plays.
class PulseSilence final : public SilentRender {
public:
    PulseSilence(std::shared_ptr<Connection> conn, std::string sink) : conn_(std::move(conn)), sink_(std::move(sink)) {}
    ~PulseSilence() override {
        Connection::Lock lock(conn_.get());
        if (stream_) {
            pa_stream_set_write_callback(stream_, nullptr, nullptr);
            pa_stream_disconnect(stream_);
            pa_stream_unref(stream_);
        }
    }
    Result Start() override {
        Connection::Lock lock(conn_.get());
        if (stream_)
            return kOk;
        pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, 48000, 2};
        stream_ = pa_stream_new(conn_->context(), "framekit silence", &spec, nullptr);
        if (!stream_)
            return kFail;
        pa_stream_set_write_callback(stream_, &PulseSilence::OnWrite, this);
        if (pa_stream_connect_playback(stream_, sink_.c_str(), nullptr, PA_STREAM_DONT_MOVE, nullptr, nullptr) < 0)
            return kDeviceInvalidated;
        return kOk;
    }
    Result Stop() override {
        Connection::Lock lock(conn_.get());
        if (stream_) {
            pa_stream_set_write_callback(stream_, nullptr, nullptr);
            pa_stream_disconnect(stream_);
            pa_stream_unref(stream_);
            stream_ = nullptr;
        }
        return kOk;
    }

private:
    static void OnWrite(pa_stream* s, size_t bytes, void*) {
        void* data = nullptr;
        if (pa_stream_begin_write(s, &data, &bytes) < 0 || !data)
            return;
        std::memset(data, 0, bytes);
        pa_stream_write(s, data, bytes, nullptr, 0, PA_SEEK_RELATIVE);
    }

    std::shared_ptr<Connection> conn_;
    std::string sink_;
    pa_stream* stream_ = nullptr;
};

class PulseEndpoint final : public Endpoint {
public:
    PulseEndpoint(std::shared_ptr<Connection> conn, SourceDetails details, bool loopback)
        : conn_(std::move(conn)), details_(std::move(details)), loopback_(loopback) {}

    std::string Id() const override { return details_.name; }
    std::string FriendlyName() const override { return details_.description; }

    Result GetMixFormat(MixFormat* format) override {
        format->rate = details_.spec.rate;
        format->channels = details_.spec.channels;
        format->channel_mask = MaskOf(details_.map);
        format->has_mask = format->channel_mask != 0;
        return kOk;
    }

    Result OpenCapture(bool loopback, ReadyCallback ready, void* user,
                       std::unique_ptr<CaptureStream>* stream) override {
        if (!ready || loopback != loopback_)
            return kInvalidArg;
        if (!conn_->Good())
            return kDeviceInvalidated;
        auto made = std::make_unique<PulseStream>(conn_, ready, user, details_.spec.channels);
        Result result = made->Open(details_);
        if (result == kOk)
            *stream = std::move(made);
        return result;
    }

    Result OpenSilentRender(std::unique_ptr<SilentRender>* render) override {
        if (details_.sink_name.empty())
            return kInvalidArg;
        *render = std::make_unique<PulseSilence>(conn_, details_.sink_name);
        return kOk;
    }

private:
    std::shared_ptr<Connection> conn_;
    SourceDetails details_;
    bool loopback_;
};

class PulseBackend final : public Backend {
public:
    const char* Name() const override { return "pulse"; }

    Result DefaultEndpoint(Flow flow, std::unique_ptr<Endpoint>* endpoint) override {
        return Find(flow == Flow::kCapture ? "@DEFAULT_SOURCE@" : "@DEFAULT_MONITOR@", flow, endpoint);
    }

    Result EndpointById(const std::string& id, Flow flow, std::unique_ptr<Endpoint>* endpoint) override {
        static const std::string kMonitor = ".monitor";
        std::string name = id;
        const bool is_monitor = name.size() > kMonitor.size() &&
                                name.compare(name.size() - kMonitor.size(), kMonitor.size(), kMonitor) == 0;
        if (flow == Flow::kRender && !is_monitor)
            name += kMonitor;
        return Find(name, flow, endpoint);
    }

private:
    std::shared_ptr<Connection> Conn() {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!conn_ || !conn_->Good()) {
            auto made = std::make_shared<Connection>();
            conn_ = made->Connect() ? made : nullptr;
        }
        return conn_;
    }

    Result Find(const std::string& name, Flow flow, std::unique_ptr<Endpoint>* endpoint) {
        std::shared_ptr<Connection> conn = Conn();
        if (!conn)
            return kNotFound;
        SourceDetails details;
        std::string monitor_of;
        {
            Connection::Lock lock(conn.get());
            struct Query {
                Connection* conn;
                SourceDetails* details;
                uint32_t monitor_of;
            } query{conn.get(), &details, PA_INVALID_INDEX};
            conn->Await(pa_context_get_source_info_by_name(
                conn->context(), name.c_str(),
                [](pa_context*, const pa_source_info* info, int eol, void* q) {
                    auto* query = static_cast<Query*>(q);
                    if (eol == 0 && info) {
                        query->details->found = true;
                        query->details->name = info->name ? info->name : "";
                        query->details->description = info->description ? info->description : "";
                        query->details->spec = info->sample_spec;
                        query->details->map = info->channel_map;
                        query->monitor_of = info->monitor_of_sink;
                    }
                    pa_threaded_mainloop_signal(query->conn->loop(), 0);
                },
                &query));
            if (details.found && query.monitor_of != PA_INVALID_INDEX) {
                conn->Await(pa_context_get_sink_info_by_index(
                    conn->context(), query.monitor_of,
                    [](pa_context*, const pa_sink_info* info, int eol, void* q) {
                        auto* query = static_cast<Query*>(q);
                        if (eol == 0 && info && info->name) {
                            query->details->sink_name = info->name;
                            query->details->null_sink =
                                info->driver && std::strcmp(info->driver, "module-null-sink.c") == 0;
                        }
                        pa_threaded_mainloop_signal(query->conn->loop(), 0);
                    },
                    &query));
            }
        }
        // Any source can be captured as a microphone (a server with only a null sink has its
        // monitor as the default source); loopback needs a sink's monitor.
        if (!details.found || (flow == Flow::kRender && details.sink_name.empty()))
            return kNotFound;
        *endpoint = std::make_unique<PulseEndpoint>(conn, std::move(details), flow == Flow::kRender);
        return kOk;
    }

    std::mutex mutex_;
    std::shared_ptr<Connection> conn_;
};

}  // namespace

std::unique_ptr<Backend> MakePulseBackend() {
    return std::make_unique<PulseBackend>();
}

}  // namespace audioep
