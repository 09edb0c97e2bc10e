// The synthetic backend's script: tests describe endpoints and then lose, bring back, delay or
// silence them while the engine captures. Every function may be called from any thread.
#ifndef PLATFORM_AUDIOEP_SYNTHETIC_H
#define PLATFORM_AUDIOEP_SYNTHETIC_H

#include <cstdint>
#include <string>

#include "audioep/audioep.h"

namespace audioep {
namespace synthetic {

enum class Signal {
    kTone,  // a sine of `frequency` Hz and `amplitude`, the same on every channel
    kRamp,  // sample n of a stream is (n mod 48000) / 48000, so a lost or repeated frame shows
};

struct EndpointSpec {
    std::string id;
    std::string name;
    Flow flow = Flow::kCapture;
    MixFormat format;
    Signal signal = Signal::kTone;
    double frequency = 1000.0;
    float amplitude = 0.5f;
    uint32_t packet_frames = 0;  // 0: 10 ms at the endpoint's rate
    bool is_default = false;     // the default endpoint of its flow
};

// Removes every endpoint (open streams report the device invalidated) and puts back the two
// endpoints a fresh process has:
//   "synthetic-mic", "Synthetic Microphone": default capture, 44100 Hz mono, 1 kHz tone at 0.5;
//   "synthetic-speakers", "Synthetic Speakers": default render, 48000 Hz stereo, 1 kHz tone at 0.25.
AUDIOEP_API void Reset();
// Adds or replaces an endpoint. A new default replaces the old default of the same flow.
AUDIOEP_API void AddEndpoint(const EndpointSpec& spec);
// Loss and return: a missing endpoint cannot be found or opened, and its open streams report
// kDeviceInvalidated from their next call on.
AUDIOEP_API void SetPresent(const std::string& id, bool present);
// While set, opening a capture stream on the endpoint fails with kFail.
AUDIOEP_API void SetFailOpen(const std::string& id, bool fail);
// The next packet of each open stream carries a device time `ns` later than it should.
AUDIOEP_API void InjectGap(const std::string& id, uint64_t ns);
// While set, packets are flagged silent and their data is junk (not zeros).
AUDIOEP_API void SetSilent(const std::string& id, bool silent);
// Capture streams opened on the endpoint since it was added.
AUDIOEP_API int OpenCount(const std::string& id);
// Capture streams of the endpoint open right now.
AUDIOEP_API int OpenStreams(const std::string& id);

// The value junk samples of a silent packet hold.
constexpr float kJunkSample = 7.0f;

}  // namespace synthetic
}  // namespace audioep

#endif  // PLATFORM_AUDIOEP_SYNTHETIC_H
