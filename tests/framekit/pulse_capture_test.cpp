// Loopback capture from a private PulseAudio server: the test starts its own daemon (its own
// runtime folder, a null sink), plays a 1 kHz tone into the sink with paplay, records the sink's
// monitor through the mixer, then unloads the sink and watches the source report the loss and
// retry; and switches a source from one sink's monitor to another's, measuring the gap.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "audio/audio-mixer.h"
#include "audio/wasapi-source.h"
#include "audio_test_support.h"

extern char** environ;

using audiotest::LogWatcher;
using audiotest::MixerHost;
using audiotest::Period;
using audiotest::StateLog;

namespace {

// Starts a program with an argument vector; returns its process id, or -1.
pid_t Spawn(const std::vector<std::string>& args, const std::string& log_path = "/dev/null") {
    std::vector<char*> argv;
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, log_path.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, log_path.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    pid_t pid = -1;
    if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0)
        pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

// What a shell command prints; the commands are the test's own.
std::string Output(const char* command) {
    std::string out;
    if (FILE* pipe = popen(command, "r")) {
        char buffer[512];
        size_t n;
        while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0)
            out.append(buffer, n);
        pclose(pipe);
    }
    return out;
}

int RunProgram(const std::vector<std::string>& args) {
    pid_t pid = Spawn(args);
    if (pid < 0)
        return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void Stop(pid_t& pid) {
    if (pid > 0) {
        kill(pid, SIGTERM);
        int status = 0;
        waitpid(pid, &status, 0);
    }
    pid = -1;
}

// A PulseAudio daemon of the test's own, reachable through PULSE_SERVER. It may run as root
// (CI containers): --system=no with its own runtime folder keeps it a per-user server anyway.
class PrivateServer {
public:
    PrivateServer() {
        char pattern[] = "/tmp/fk-pulse-XXXXXX";
        dir_ = mkdtemp(pattern);
        const std::string socket = dir_ + "/native";
        setenv("HOME", dir_.c_str(), 1);
        setenv("XDG_RUNTIME_DIR", dir_.c_str(), 1);
        setenv("PULSE_RUNTIME_PATH", dir_.c_str(), 1);
        setenv("PULSE_SERVER", ("unix:" + socket).c_str(), 1);
        pid_ = Spawn({"pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "--use-pid-file=no",
                      "--disable-shm=yes", "--system=no", "--log-target=stderr", "-L",
                      "module-native-protocol-unix auth-anonymous=1 socket=" + socket, "-L",
                      "module-null-sink sink_name=fktest sink_properties=device.description=FkTest"},
                     dir_ + "/daemon.log");
    }
    ~PrivateServer() {
        Stop(pid_);
        RunProgram({"rm", "-rf", dir_});
    }

    // Polls the server until it answers; each poll is a full request, so no guess at timing.
    bool WaitReady() {
        const auto deadline = std::chrono::steady_clock::now() + audiotest::kPatience;
        while (std::chrono::steady_clock::now() < deadline) {
            if (RunProgram({"pactl", "info"}) == 0)
                return true;
            int status = 0;
            if (pid_ < 0 || waitpid(pid_, &status, WNOHANG) == pid_)
                return false;
            std::this_thread::yield();
        }
        return false;
    }

    const std::string& dir() const { return dir_; }

private:
    std::string dir_;
    pid_t pid_ = -1;
};

TEST(PulseCapture, LoopbackOfANullSinkThroughTheMixer) {
    PrivateServer server;
    ASSERT_TRUE(server.WaitReady());
    const std::string tone = server.dir() + "/tone.wav";
    ASSERT_EQ(RunProgram({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                          "sine=frequency=1000:duration=120,volume=4", "-ac", "2", "-ar", "48000", tone}),
              0);
    pid_t player = Spawn({"paplay", "--device=fktest", tone});
    ASSERT_GT(player, 0);

    WASAPISource::timings() = WASAPISource::Timings{200, 100, false};
    LogWatcher log;
    StateLog states;
    MixerHost host;
    fk_audio_mixer_info mixer_info = host.Info();
    audiotest::MixerRef mixer{fk_create_audio_mixer(&mixer_info)};
    fk_audio_source_info info = audiotest::SourceInfo("fktest", false, &states);
    info.play_silence = true;
    audiotest::SourceRef source{fk_create_audio_source(&info)};
    ASSERT_NE(source.p, nullptr);
    fk_audio_mixer_add_source(mixer.p, source.p);

    ASSERT_TRUE(states.WaitForCount(1)) << log.All();
    EXPECT_EQ(states.states.Get()[0], 1);
    EXPECT_GE(log.Count("WASAPI: Device 'Monitor of FkTest' [", FK_LOG_INFO), 1) << log.All();
    // The tone reaches the mixer's output at its level: 0.5, spread over two channels at -3 dB
    // when the file was made.
    EXPECT_TRUE(host.WaitForPeriod(0, [](const Period& p) { return std::fabs(p.peak - audiotest::kMicLevel) < 0.02f; }))
        << log.All();

    // "default" is the server's default source for a microphone and the default sink's monitor
    // for loopback; with a null sink alone both are its monitor.
    for (bool input : {true, false}) {
        SCOPED_TRACE(input);
        StateLog default_states;
        fk_audio_source_info default_info = audiotest::SourceInfo("default", input, &default_states);
        const int opened = log.Count("WASAPI: Device 'Monitor of FkTest' [");
        audiotest::SourceRef default_source{fk_create_audio_source(&default_info)};
        ASSERT_TRUE(default_states.WaitForCount(1)) << log.All();
        EXPECT_EQ(default_states.states.Get()[0], 1);
        EXPECT_EQ(log.Count("WASAPI: Device 'Monitor of FkTest' ["), opened + 1);
    }

    ASSERT_EQ(RunProgram({"pactl", "unload-module", "module-null-sink"}), 0);
    ASSERT_TRUE(states.states.WaitUntil([](const std::vector<int>& s) { return s.size() >= 2 && s.back() == 0; }))
        << log.All();
    // The source keeps trying to open the sink that is gone, warning once.
    ASSERT_TRUE(log.WaitFor("invalidated.  Retrying (source: wasapi sys)", 3)) << log.All();
    EXPECT_EQ(log.Count("[WASAPISource::TryInitialize]"), 1) << log.All();

    Stop(player);
    WASAPISource::timings() = WASAPISource::Timings{};
}

// A player of the test's, stopped however the case ends.
struct Player {
    pid_t pid;
    ~Player() { Stop(pid); }
};

// Waits until the sink plays (a stream's sound reached it); false when that never comes.
bool SinkRunning(const std::string& sink) {
    const auto deadline = std::chrono::steady_clock::now() + audiotest::kPatience;
    while (std::chrono::steady_clock::now() < deadline) {
        // Lines of "index, name, driver, format, state", separated by tabs.
        const std::string sinks = Output("pactl list short sinks");
        size_t at = 0;
        while (at < sinks.size()) {
            size_t end = sinks.find('\n', at);
            if (end == std::string::npos)
                end = sinks.size();
            const std::string line = sinks.substr(at, end - at);
            if (line.find("\t" + sink + "\t") != std::string::npos && line.find("\tRUNNING") != std::string::npos)
                return true;
            at = end + 1;
        }
        std::this_thread::yield();
    }
    return false;
}

// The longest run of silent samples (below a tenth of the tone's level) in what the mixer gave
// from period `from` on; a 1 kHz tone itself is never silent for more than 3 samples in a row.
size_t LongestSilence(const std::vector<Period>& periods, size_t from) {
    size_t run = 0, longest = 0;
    for (size_t i = from; i < periods.size(); ++i)
        for (float sample : periods[i].left) {
            run = std::fabs(sample) < audiotest::kMicLevel / 10 ? run + 1 : 0;
            longest = std::max(longest, run);
        }
    return longest;
}

// A running source switched from one null sink's monitor to another's, both sinks playing the
// same tone, as the host's device switch does it: the captured sound has a gap of no more than
// the reopening. The second sink's player starts just before the switch and asks for no
// particular latency, so that sink renders its sound up to two seconds ahead at a time, as
// desktop players make it do; its monitor must still be heard at once.
TEST(PulseCapture, SwitchingBetweenTwoMonitorsLosesOnlyTheReopening) {
    for (const bool input : {false, true}) {
        SCOPED_TRACE(input ? "as a microphone" : "as loopback");
        PrivateServer server;
        ASSERT_TRUE(server.WaitReady());
        ASSERT_EQ(RunProgram({"pactl", "load-module", "module-null-sink", "sink_name=fkother",
                              "sink_properties=device.description=FkOther"}),
                  0);
        const std::string tone = server.dir() + "/tone.wav";
        ASSERT_EQ(RunProgram({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                              "sine=frequency=1000:duration=120,volume=4", "-ac", "2", "-ar", "48000", tone}),
                  0);
        Player first_player{Spawn({"paplay", "--device=fktest", tone})};
        ASSERT_GT(first_player.pid, 0);

        LogWatcher log;
        StateLog states;
        MixerHost host;
        fk_audio_mixer_info mixer_info = host.Info();
        audiotest::MixerRef mixer{fk_create_audio_mixer(&mixer_info)};
        fk_audio_source_info info = audiotest::SourceInfo(input ? "fktest.monitor" : "fktest", input, &states);
        audiotest::SourceRef source{fk_create_audio_source(&info)};
        ASSERT_NE(source.p, nullptr);
        fk_audio_mixer_add_source(mixer.p, source.p);
        ASSERT_TRUE(host.WaitForPeriod(0, [](const Period& p) {
            return std::fabs(p.peak - audiotest::kMicLevel) < 0.02f;
        })) << log.All();

        Player second_player{Spawn({"paplay", "--device=fkother", tone})};
        ASSERT_GT(second_player.pid, 0);
        ASSERT_TRUE(SinkRunning("fkother"));

        // Every period from the one the switch falls in on is looked at.
        const size_t from = host.periods.Get().size();
        fk_audio_source_update_device_id(source.p, input ? "fkother.monitor" : "fkother");
        ASSERT_TRUE(states.states.WaitUntil([](const std::vector<int>& s) {
            return s == std::vector<int>{1, 0, 1};
        })) << log.All();
        EXPECT_EQ(log.Count("WASAPI: Device 'Monitor of FkOther' ["), 1) << log.All();
        // Three seconds of periods after the switch: more than a sink's block, so that a monitor
        // that stays silent for it shows as a gap running to the end.
        ASSERT_TRUE(host.periods.WaitUntil([from](const std::vector<Period>& p) { return p.size() >= from + 60; }));
        const std::vector<Period> periods = host.periods.Get();
        const size_t gap = LongestSilence(periods, from);
        // Reopening takes a few round trips to the server and the first 10 ms packet; the bound
        // leaves ample room for a busy machine and lies far below a sink's block.
        EXPECT_LE(gap, 48000u / 2) << "silent for " << gap / 48.0 << " ms";
        // The new device's tone is what ends the run (the newest period may still lack its peak).
        EXPECT_NEAR(periods[periods.size() - 2].peak, audiotest::kMicLevel, 0.02f);
    }
}

}  // namespace
