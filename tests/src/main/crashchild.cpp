// A program that installs the crash handler and then crashes as its first argument says:
// null-write, abort, divide, sigbus, sigill, thread, swap-folder. A second argument "callback" installs the
// handler with a callback (the report then waits for the next start, nothing is printed).
#include "main/crashhandler.h"

#include "bridge/bridge.h"

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <thread>

namespace {

volatile int *volatile gNull = nullptr;
volatile int gZero = 0;

// The faults must reach the handler as the signals the processor raises. In a build under
// UndefinedBehaviorSanitizer its checks would otherwise catch the null store and the division
// first, print their own report and end the child with an exit code instead of the signal.
__attribute__((no_sanitize("undefined"))) void writeThroughNull()
{
    *gNull = 1;
}
__attribute__((no_sanitize("undefined"))) void divideByZero()
{
    gZero = 7 / gZero;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 2)
        return 2;
    // The test only wants the report, not a core file.
    rlimit none{0, 0};
    setrlimit(RLIMIT_CORE, &none);

    bg::InitBridge(argc, argv);
    CD->appInfo()->setName("KXEncrypt2");
    CD->appInfo()->setVersion("4.5.6");
    CrashHandler::Callback callback;
    if (argc > 2 && std::strcmp(argv[2], "callback") == 0)
        callback = [](const std::wstring &) {};
    if (!CrashHandler::installFilter(L"KXEncrypt2", callback))
        return 3;

    const std::string kind = argv[1];
    if (kind == "null-write")
        writeThroughNull();
    else if (kind == "abort")
        std::abort();
    else if (kind == "divide")
        divideByZero();
    else if (kind == "sigbus")
        raise(SIGBUS);
    else if (kind == "sigill")
        raise(SIGILL);
    else if (kind == "thread")
        std::thread(writeThroughNull).join();
    else if (kind == "swap-folder") {
        // After start-up the report folder is moved away and a link to another folder takes
        // its name.
        const std::string folder = CrashHandler::crashFolder();
        const std::string elsewhere = folder + ".elsewhere";
        if (mkdir(elsewhere.c_str(), 0700) != 0 || rename(folder.c_str(), (folder + ".moved").c_str()) != 0
            || symlink(elsewhere.c_str(), folder.c_str()) != 0)
            return 5;
        std::abort();
    }
    return 4;
}
