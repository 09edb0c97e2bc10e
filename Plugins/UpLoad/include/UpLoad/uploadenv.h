#pragma once
// What the upload engine takes from the rest of the program, behind settable hooks so that the
// engine builds and is tested on its own. The program wires them at start-up:
//   - uploadServiceAddress: the account's object-storage upload-service address (block uploads);
//   - systemProxyServer: the system proxy as "host:port" ("" = direct), for the flow server;
//   - chosenProxy: the upload proxy the user chose ("" = none): it carries every transfer,
//     those to the flow server in place of the system proxy, the others instead of going direct;
//   - caFile: PEM file of CAs to trust instead of the system store (same role as the network
//     library's CA file; KX_CA_FILE when nothing is set).
// The three address hooks are the engine's wiring: an engine operation made before all of them
// are set fails with wiringError's text (and a log line) rather than posting to an empty
// address or past the user's proxy.
// The temporary root and the waits between attempts are settable too, so that tests neither
// share folders nor sleep. All functions are thread-safe.

#include <QString>

#include <functional>
#include <string>

class UploadEnv {
public:
    using TextHook = std::function<std::string()>;
    // Called instead of sleeping, with the wait in milliseconds.
    using WaitHook = std::function<void(long ms)>;

    static void setUploadServiceAddressHook(TextHook hook);
    static std::string uploadServiceAddress(); // "" when no hook is set

    static void setSystemProxyServerHook(TextHook hook);
    static std::string systemProxyServer(); // "" when no hook is set

    static void setChosenProxyHook(TextHook hook);
    static std::string chosenProxy(); // "" when no hook is set
    // The proxy of a flow-server transfer: the chosen one, else the system's.
    static std::string flowProxy();

    // "" when the address hooks are all set; otherwise a text naming what is missing.
    static std::string wiringError();

    static void setCaFile(const std::string &path);
    static std::string caFile();

    // Folder under which the engine makes its temporary pieces. Default: this process's
    // private temporary folder (mode 0700, unique name, removed at exit). "" when it cannot
    // be made.
    static void setTempRoot(const QString &path);
    static QString tempRoot();

    // Waits ms milliseconds, or returns early once stopped() is true (a stop requested during
    // a long retry wait should not keep the worker for another minute). With a hook set, the
    // hook is called instead.
    static void setWaitHook(WaitHook hook);
    static void wait(long ms, const std::function<bool()> &stopped);

    // Whole-transfer time-out of a flow-server part request (15 s by default).
    static void setPartTimeoutMs(long ms);
    static long partTimeoutMs();

    // How long any transfer of the engine (whole file, part, block, packed body, cover) may go
    // without a byte moving either way before it fails as timed out (libcurl result 28) and is
    // retried as its kind is: a stalled server ends in a failure without the user pressing stop.
    // 15 s by default, the time a flow-server part has as a whole.
    static void setStallTimeoutMs(long ms);
    static long stallTimeoutMs();

    // Back to the defaults above.
    static void reset();

    static constexpr long kDefaultPartTimeoutMs = 15000;
    static constexpr long kDefaultStallTimeoutMs = 15000;
};
