/*
 * Holds the upload engine's process-wide settings: hooks that answer the service address, system
 * proxy and chosen proxy, an optional wait hook, the CA file, the temp root and two timeouts. One
 * mutex guards a single function-local EnvState. Hooks are copied out under the lock and then
 * called without it. wiringError names whichever of the three text hooks are still unset, and
 * reset returns every field to empty or its default.
 */
#include "UpLoad/uploadenv.h"

#include "os/tempdir.h"
#include "kxnet/transport.h"

#include <chrono>
#include <cstdlib>
#include <mutex>
#include <thread>

namespace {

struct EnvState {
    std::mutex mutex;
    UploadEnv::TextHook serviceAddress;
    UploadEnv::TextHook proxy;
    UploadEnv::TextHook chosenProxy;
    UploadEnv::WaitHook wait;
    std::string caFile;
    QString tempRoot;
    long partTimeoutMs = UploadEnv::kDefaultPartTimeoutMs;
    long stallTimeoutMs = UploadEnv::kDefaultStallTimeoutMs;
};

// A function-local static, so the state is built on first use whatever order static initialisers
// across files run in.
EnvState &state()
{
    static EnvState s;
    return s;
}

// The hook's answer, "" when it is not set. Called outside the lock: a hook may take its own.
std::string callHook(UploadEnv::TextHook EnvState::*member)
{
    UploadEnv::TextHook hook;
    {
        std::lock_guard<std::mutex> lock(state().mutex);
        hook = state().*member;
    }
    // An unset hook gives an empty string rather than an error; wiringError is the place that
    // checks for unset hooks.
    return hook ? hook() : std::string();
}

} // namespace

void UploadEnv::setUploadServiceAddressHook(TextHook hook)
{
    std::lock_guard<std::mutex> lock(state().mutex);
    state().serviceAddress = std::move(hook);
}

std::string UploadEnv::uploadServiceAddress()
{
    return callHook(&EnvState::serviceAddress);
}

void UploadEnv::setSystemProxyServerHook(TextHook hook)
{
    std::lock_guard<std::mutex> lock(state().mutex);
    state().proxy = std::move(hook);
}

std::string UploadEnv::systemProxyServer()
{
    return callHook(&EnvState::proxy);
}

void UploadEnv::setChosenProxyHook(TextHook hook)
{
    std::lock_guard<std::mutex> lock(state().mutex);
    state().chosenProxy = std::move(hook);
}

std::string UploadEnv::chosenProxy()
{
    return callHook(&EnvState::chosenProxy);
}

std::string UploadEnv::flowProxy()
{
    const std::string chosen = chosenProxy();
    // An empty chosen proxy, whether its hook is unset or answers "", falls back to the system
    // proxy hook's answer.
    return chosen.empty() ? systemProxyServer() : chosen;
}

std::string UploadEnv::wiringError()
{
    // Each unset hook appends a phrase with a leading space, so with only the two proxy hooks
    // unset the text ends "(missing: system proxy chosen proxy)".
    std::string missing;
    {
        std::lock_guard<std::mutex> lock(state().mutex);
        if (!state().serviceAddress)
            missing += " upload-service address";
        if (!state().proxy)
            missing += " system proxy";
        if (!state().chosenProxy)
            missing += " chosen proxy";
    }
    if (missing.empty())
        return std::string();
    return "upload engine used before the program wired it (missing:" + missing + ")";
}

void UploadEnv::setCaFile(const std::string &path)
{
    std::lock_guard<std::mutex> lock(state().mutex);
    state().caFile = path;
}

std::string UploadEnv::caFile()
{
    std::string configured;
    {
        std::lock_guard<std::mutex> lock(state().mutex);
        configured = state().caFile;
    }
    // The configured path, possibly empty, goes to the transport's caFile, which decides the path
    // actually used.
    return KX_Client::transport::caFile(configured);
}

void UploadEnv::setTempRoot(const QString &path)
{
    std::lock_guard<std::mutex> lock(state().mutex);
    state().tempRoot = path;
}

QString UploadEnv::tempRoot()
{
    {
        std::lock_guard<std::mutex> lock(state().mutex);
        if (!state().tempRoot.isEmpty())
            return state().tempRoot;
    }
    // An empty root, whether never set or cleared by reset, falls back to the process temp
    // directory.
    return kx::os::processTempDir();
}

void UploadEnv::setWaitHook(WaitHook hook)
{
    std::lock_guard<std::mutex> lock(state().mutex);
    state().wait = std::move(hook);
}

void UploadEnv::wait(long ms, const std::function<bool()> &stopped)
{
    WaitHook hook;
    {
        std::lock_guard<std::mutex> lock(state().mutex);
        hook = state().wait;
    }
    // A set wait hook takes over completely: it gets only the duration, and the stopped predicate
    // is never consulted.
    if (hook) {
        hook(ms);
        return;
    }
    // Short slices, so that a stop is seen within a tenth of a second.
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
        if (stopped && stopped())
            return;
        // Each sleep is the smaller of the time left and 100 ms, so the last slice ends at the
        // deadline; e.g. 250 ms sleeps 100, 100, then 50.
        const auto left = end - std::chrono::steady_clock::now();
        std::this_thread::sleep_for(
            std::min<std::chrono::steady_clock::duration>(left, std::chrono::milliseconds(100)));
    }
}

void UploadEnv::setPartTimeoutMs(long ms)
{
    std::lock_guard<std::mutex> lock(state().mutex);
    // Zero or negative restores the default, so a non-positive timeout is never stored.
    state().partTimeoutMs = ms > 0 ? ms : kDefaultPartTimeoutMs;
}

long UploadEnv::partTimeoutMs()
{
    std::lock_guard<std::mutex> lock(state().mutex);
    return state().partTimeoutMs;
}

void UploadEnv::setStallTimeoutMs(long ms)
{
    std::lock_guard<std::mutex> lock(state().mutex);
    state().stallTimeoutMs = ms > 0 ? ms : kDefaultStallTimeoutMs;
}

long UploadEnv::stallTimeoutMs()
{
    std::lock_guard<std::mutex> lock(state().mutex);
    return state().stallTimeoutMs;
}

void UploadEnv::reset()
{
    std::lock_guard<std::mutex> lock(state().mutex);
    // With all hooks dropped, wiringError reports all three missing until the program sets them
    // again.
    state().serviceAddress = nullptr;
    state().proxy = nullptr;
    state().chosenProxy = nullptr;
    state().wait = nullptr;
    state().caFile.clear();
    state().tempRoot.clear();
    state().partTimeoutMs = kDefaultPartTimeoutMs;
    state().stallTimeoutMs = kDefaultStallTimeoutMs;
}
