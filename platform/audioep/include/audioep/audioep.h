// audioep: the platform's audio endpoints as the engine's audio capture sees them.
//
// An endpoint is a capture device (a microphone) or a render device whose output can be captured
// back (loopback). The engine opens one capture stream per source, is told through a callback
// when packets are ready, drains them packet by packet and releases each one. Results are 32-bit
// codes in the manner of the platform's own: 0 is success, everything else a failure, and
// kDeviceInvalidated means the device went away under an open stream.
//
// The backend is picked once per process from the environment: FK_AUDIO=pulse for PulseAudio,
// anything else (or nothing) for the synthetic backend that tests script through synthetic.h.
#ifndef PLATFORM_AUDIOEP_AUDIOEP_H
#define PLATFORM_AUDIOEP_AUDIOEP_H

#include <cstdint>
#include <memory>
#include <string>

#include "kx-export.h"

#if defined(AUDIOEP_BUILDING)
#define AUDIOEP_API KX_EXPORT
#else
#define AUDIOEP_API KX_IMPORT
#endif

namespace audioep {

using Result = int32_t;
constexpr Result kOk = 0;
// The numbers of the platform results they stand for, so that logged codes read the same.
constexpr Result kFail = static_cast<Result>(0x80004005u);
constexpr Result kNotFound = static_cast<Result>(0x80070490u);
constexpr Result kInvalidArg = static_cast<Result>(0x80070057u);
constexpr Result kDeviceInvalidated = static_cast<Result>(0x88890004u);

enum class Flow { kCapture, kRender };

// Speaker bits of a channel mask (the platform's order: front left, front right, front centre,
// low frequency, back left, back right, front left/right of centre, back centre, side left/right).
constexpr uint32_t kSpeakerFrontLeft = 0x1;
constexpr uint32_t kSpeakerFrontRight = 0x2;
constexpr uint32_t kSpeakerFrontCenter = 0x4;

// Samples are always packed (interleaved) 32-bit float.
struct MixFormat {
    uint32_t rate = 48000;
    uint32_t channels = 2;
    uint32_t channel_mask = kSpeakerFrontLeft | kSpeakerFrontRight;
    // False when the device gives no mask; the channel count alone then says the layout.
    bool has_mask = true;
};

struct Packet {
    const uint8_t* data = nullptr;  // frames * channels floats; undefined when silent
    uint32_t frames = 0;
    bool silent = false;
    uint64_t device_time_ns = 0;  // when the packet's first frame was captured, device clock
};

// Called on a backend thread whenever packets may be waiting; it must only signal.
using ReadyCallback = void (*)(void* user);

// An open capture stream. GetPacket hands out the oldest packet, which stays valid until
// ReleasePacket; only the thread that drains the stream calls these three.
class CaptureStream {
public:
    virtual ~CaptureStream() = default;
    virtual Result Start() = 0;
    virtual Result Stop() = 0;
    // Frames of the next packet, 0 when none is waiting.
    virtual Result NextPacketSize(uint32_t* frames) = 0;
    virtual Result GetPacket(Packet* packet) = 0;
    virtual Result ReleasePacket(uint32_t frames) = 0;
};

// A render stream that plays silence, so that loopback of an idle device still delivers packets.
class SilentRender {
public:
    virtual ~SilentRender() = default;
    virtual Result Start() = 0;
    virtual Result Stop() = 0;
};

class Endpoint {
public:
    virtual ~Endpoint() = default;
    virtual std::string Id() const = 0;
    virtual std::string FriendlyName() const = 0;
    virtual Result GetMixFormat(MixFormat* format) = 0;
    // loopback: capture what this render endpoint plays.
    virtual Result OpenCapture(bool loopback, ReadyCallback ready, void* user,
                               std::unique_ptr<CaptureStream>* stream) = 0;
    virtual Result OpenSilentRender(std::unique_ptr<SilentRender>* render) = 0;
};

class Backend {
public:
    virtual ~Backend() = default;
    virtual const char* Name() const = 0;
    virtual Result DefaultEndpoint(Flow flow, std::unique_ptr<Endpoint>* endpoint) = 0;
    virtual Result EndpointById(const std::string& id, Flow flow, std::unique_ptr<Endpoint>* endpoint) = 0;
};

// The process's backend, made on first use from FK_AUDIO; never null.
AUDIOEP_API Backend& CurrentBackend();

// The clock of packet device times: CLOCK_MONOTONIC, the engine clock's own, in nanoseconds.
uint64_t MonotonicNs();

// Backends, one file each.
std::unique_ptr<Backend> MakeSyntheticBackend();
std::unique_ptr<Backend> MakePulseBackend();

}  // namespace audioep

#endif  // PLATFORM_AUDIOEP_AUDIOEP_H
