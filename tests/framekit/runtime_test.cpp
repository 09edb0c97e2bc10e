// The engine runtime: events, fatal errors, logging, threads, clock, text, files and frames.
#include <gtest/gtest.h>

#include <atomic>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <unistd.h>

#include "fk-thread.h"
#include "runtime/frame-holder.h"
#include "runtime/runtime.h"

namespace {

// ---- Events --------------------------------------------------------------------------------------

// One step on an event and the result it must give.
struct EventStep {
    // One of the letters RunStep switches on; any other letter makes RunStep return -100, which no
    // case expects, so a mistyped step fails instead of passing silently.
    char op;  // S signal, R reset, T try, W timedwait(0), w wait
    int expect;
};

// A named list of steps run against one fresh event; type goes to fk_event_init unchanged, so a
// value that is neither constant is tested too, as with 7 below.
struct EventCase {
    const char* name;
    int type;
    std::vector<EventStep> steps;
};

// Maps a step's letter to its event call and returns that call's result. Reset returns nothing, so
// its step reports 0. 'W' waits with a limit of 0, so it only polls.
int RunStep(fk_event_t event, char op) {
    switch (op) {
    case 'S': return fk_event_signal(event);
    case 'R': fk_event_reset(event); return 0;
    case 'T': return fk_event_try(event);
    case 'W': return fk_event_timedwait(event, 0);
    case 'w': return fk_event_wait(event);
    }
    return -100;
}

// Each case starts from a newly made event, so no case sees another's signal. In this table an
// unsignalled try answers 11, an unsignalled zero-limit wait answers 138, and a signalled one
// answers 0. For example, 'auto reset passes once' gives S→0, T→0, T→11, because the first try
// consumes the signal.
TEST(Events, FollowTheirResetRules) {
    const EventCase cases[] = {
        {"fresh try", FK_EVENT_AUTO_RESET, {{'T', 11}}},
        {"fresh manual try", FK_EVENT_MANUAL_RESET, {{'T', 11}}},
        {"auto reset passes once", FK_EVENT_AUTO_RESET, {{'S', 0}, {'T', 0}, {'T', 11}}},
        {"auto reset wait consumes", FK_EVENT_AUTO_RESET, {{'S', 0}, {'w', 0}, {'T', 11}, {'W', 138}}},
        {"any other type is auto reset", 7, {{'S', 0}, {'T', 0}, {'T', 11}}},
        {"manual reset stays until reset",
         FK_EVENT_MANUAL_RESET,
         {{'S', 0}, {'T', 0}, {'T', 0}, {'W', 0}, {'w', 0}, {'R', 0}, {'T', 11}}},
        {"timedwait 0 unsignalled", FK_EVENT_AUTO_RESET, {{'W', 138}}},
        {"timedwait 0 unsignalled manual", FK_EVENT_MANUAL_RESET, {{'W', 138}}},
        {"reset clears auto", FK_EVENT_AUTO_RESET, {{'S', 0}, {'R', 0}, {'T', 11}}},
        {"double signal is one signal", FK_EVENT_AUTO_RESET, {{'S', 0}, {'S', 0}, {'T', 0}, {'T', 11}}},
    };
    for (const EventCase& c : cases) {
        fk_event_t event = nullptr;
        ASSERT_EQ(fk_event_init(&event, c.type), 0) << c.name;
        ASSERT_NE(event, nullptr);
        // EXPECT rather than ASSERT, so a wrong step still lets the rest of the case run and
        // report its own index.
        for (size_t i = 0; i < c.steps.size(); ++i)
            EXPECT_EQ(RunStep(event, c.steps[i].op), c.steps[i].expect) << c.name << ", step " << i;
        fk_event_destroy(event);
    }
}

// Each call here on a null handle answers 22. Reset and destroy return nothing, so for them the
// test only checks that they return. Init with a null out-pointer answers -1.
TEST(Events, NullHandleIsInvalid) {
    EXPECT_EQ(fk_event_signal(nullptr), 22);
    EXPECT_EQ(fk_event_wait(nullptr), 22);
    EXPECT_EQ(fk_event_timedwait(nullptr, 10), 22);
    EXPECT_EQ(fk_event_try(nullptr), 22);
    fk_event_reset(nullptr);
    fk_event_destroy(nullptr);
    EXPECT_EQ(fk_event_init(nullptr, 0), -1);
}

// The waiter may block before or after the signal. Either way it must get 0, because the signal
// stays pending until something consumes it, so this test has no race to lose.
TEST(Events, SignalFromAnotherThreadWakesWaiter) {
    for (int type : {FK_EVENT_AUTO_RESET, FK_EVENT_MANUAL_RESET}) {
        fk_event_t event;
        ASSERT_EQ(fk_event_init(&event, type), 0);
        std::atomic<int> result{-1};
        std::thread waiter([&] { result = fk_event_wait(event); });
        EXPECT_EQ(fk_event_signal(event), 0);
        waiter.join();
        EXPECT_EQ(result.load(), 0);
        fk_event_destroy(event);
    }
}

TEST(Events, TimedWaitIsWokenBeforeItsLimit) {
    fk_event_t event;
    ASSERT_EQ(fk_event_init(&event, FK_EVENT_AUTO_RESET), 0);
    std::atomic<int> result{-1};
    // The limit is only a safety net: the signal is what ends the wait.
    std::thread waiter([&] { result = fk_event_timedwait(event, 600000); });
    // Whether this runs before or after the waiter blocks, the event keeps the signal, so the wait
    // ends with 0 long before its limit.
    fk_event_signal(event);
    waiter.join();
    EXPECT_EQ(result.load(), 0);
    fk_event_destroy(event);
}

// done counts releases: each released waiter signals it once. With auto reset, the main thread
// sees one release and checks that no second one follows within 20. It then signals again to free
// the other waiter. With manual reset, the single signal frees both.
TEST(Events, AutoResetReleasesOneWaiterPerSignalAndManualReleasesAll) {
    for (int type : {FK_EVENT_AUTO_RESET, FK_EVENT_MANUAL_RESET}) {
        fk_event_t event, done;
        ASSERT_EQ(fk_event_init(&event, type), 0);
        ASSERT_EQ(fk_event_init(&done, FK_EVENT_AUTO_RESET), 0);
        std::atomic<int> released{0};
        auto waiter = [&] {
            EXPECT_EQ(fk_event_wait(event), 0);
            released++;
            fk_event_signal(done);
        };
        std::thread first(waiter), second(waiter);
        fk_event_signal(event);
        if (type == FK_EVENT_AUTO_RESET) {
            EXPECT_EQ(fk_event_wait(done), 0);
            // The other waiter must still be waiting: give a wrongly released one time to show.
            EXPECT_EQ(fk_event_timedwait(done, 20), FK_EVENT_ETIMEDOUT);
            EXPECT_EQ(released.load(), 1);
            // Without this second signal, the remaining auto-reset waiter would block forever, and
            // the join below would hang.
            fk_event_signal(event);
        }
        first.join();
        second.join();
        EXPECT_EQ(released.load(), 2);
        fk_event_destroy(event);
        fk_event_destroy(done);
    }
}

// Events 0 and 1 are auto reset and event 2 is manual reset, so each test sees how the multi-wait
// treats both kinds. Tests that pass a count of 2 leave out the manual one.
class MultiWait : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(fk_event_init(&events_[0], FK_EVENT_AUTO_RESET), 0);
        ASSERT_EQ(fk_event_init(&events_[1], FK_EVENT_AUTO_RESET), 0);
        ASSERT_EQ(fk_event_init(&events_[2], FK_EVENT_MANUAL_RESET), 0);
    }
    void TearDown() override {
        for (fk_event_t e : events_)
            fk_event_destroy(e);
    }
    // Zero-filled so that, if SetUp fails part way, TearDown hands destroy null handles, which the
    // null-handle test shows it accepts.
    fk_event_t events_[3] = {};
};

// With 1 and 2 both signalled, the lowest index wins and only that event is consumed: afterwards 1
// answers 11, while 2, a manual-reset event, still answers 0. The second round, with 0 and 1,
// shows that a higher signalled event is left alone.
TEST_F(MultiWait, ReturnsLowestSignalledAndConsumesOnlyIt) {
    fk_event_signal(events_[1]);
    fk_event_signal(events_[2]);
    EXPECT_EQ(fkrt::WaitForAnyEvent(events_, 3, 0), 1);
    EXPECT_EQ(fk_event_try(events_[1]), 11);  // consumed
    EXPECT_EQ(fk_event_try(events_[2]), 0);   // manual reset, untouched

    fk_event_signal(events_[0]);
    fk_event_signal(events_[1]);
    EXPECT_EQ(fkrt::WaitForAnyEvent(events_, 3, fkrt::kWaitForever), 0);
    EXPECT_EQ(fk_event_try(events_[0]), 11);
    EXPECT_EQ(fk_event_try(events_[1]), 0);  // not consumed by the multi-wait

    // The manual event stays signalled and keeps answering.
    EXPECT_EQ(fkrt::WaitForAnyEvent(events_, 3, 0), 2);
    EXPECT_EQ(fkrt::WaitForAnyEvent(events_, 3, 0), 2);
}

// A count of 2 covers only the two auto-reset events, both unsignalled, so a limit of 0 and a
// limit of 5 both time out. A null entry and an empty list are refused as invalid rather than
// waited on.
TEST_F(MultiWait, ReportsTimeOutAndInvalidLists) {
    EXPECT_EQ(fkrt::WaitForAnyEvent(events_, 2, 0), fkrt::kWaitTimeout);
    EXPECT_EQ(fkrt::WaitForAnyEvent(events_, 2, 5), fkrt::kWaitTimeout);
    fk_event_t with_null[2] = {events_[0], nullptr};
    EXPECT_EQ(fkrt::WaitForAnyEvent(with_null, 2, 0), fkrt::kWaitInvalid);
    EXPECT_EQ(fkrt::WaitForAnyEvent(events_, 0, 0), fkrt::kWaitInvalid);
}

// Only events 0 and 1 are watched, with no limit. The signal on 1 must wake the thread and be
// consumed by it, which is why the try afterwards answers 11.
TEST_F(MultiWait, WakesOnSignalFromAnotherThread) {
    std::atomic<int> result{-5};
    std::thread waiter([&] { result = fkrt::WaitForAnyEvent(events_, 2, fkrt::kWaitForever); });
    fk_event_signal(events_[1]);
    waiter.join();
    EXPECT_EQ(result.load(), 1);
    EXPECT_EQ(fk_event_try(events_[1]), 11);
    // The waiter has left every event's list: a later signal still works as a plain event.
    fk_event_signal(events_[0]);
    EXPECT_EQ(fk_event_try(events_[0]), 0);
}

// ---- Fatal errors ----------------------------------------------------------------------------------

void CrashingCrashHandler(const char* format, va_list, void*) {
    // Crashing again from inside the handler; the death test below expects this to end with status
    // 2 and 'Crashed in the crash handler'.
    fk_crash("again: %s", format);
}

// Returns after printing, so fk_crash itself must still end the process, with status 1.
void ReturningCrashHandler(const char* format, va_list args, void*) {
    vfprintf(stderr, format, args);
}

// Derives without overriding Run, so Start reaches the base Run, which the death test expects to
// end the process.
class RunlessThread : public FKThread {};

// Each EXPECT_EXIT runs its statement in a child process, so the crash handlers installed inside
// it do not reach other tests. Status 1 marks a fatal error, and status 2 only a crash inside the
// crash handler. Asking for half the address space makes the allocation itself fail.
TEST(FatalErrors, EndTheProcessWithAFailureStatus) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(fk_malloc(0), ::testing::ExitedWithCode(1), "fk_malloc: Allocating 0 bytes!");
    EXPECT_EXIT(fk_realloc(nullptr, 0), ::testing::ExitedWithCode(1), "brealloc: Allocating 0 bytes!");
    EXPECT_EXIT(fk_malloc(~size_t{0} / 2), ::testing::ExitedWithCode(1),
                "Out of memory while trying to allocate [0-9]+ bytes");
    EXPECT_EXIT(
        {
            RunlessThread thread;
            thread.Start();
            thread.Join();
        },
        ::testing::ExitedWithCode(1), "Plz Implement FKThread::Run!");
    EXPECT_EXIT(
        {
            fk_set_crash_handler(ReturningCrashHandler, nullptr);
            fk_crash("handler returned %d", 7);
        },
        ::testing::ExitedWithCode(1), "handler returned 7");
    EXPECT_EXIT(
        {
            fk_set_crash_handler(CrashingCrashHandler, nullptr);
            fk_crash("first");
        },
        ::testing::ExitedWithCode(2), "Crashed in the crash handler");
}

// ---- Logging ------------------------------------------------------------------------------------------

struct LogRecord {
    // Filled by RecordingHandler with the last call's level, text and parameter, plus a count of
    // calls, so a test can tell which record a message landed in.
    int level = 0;
    std::string text;
    void* param = nullptr;
    int calls = 0;
};

// Formats into 256 bytes, so a longer message would be cut; the messages in these tests are short.
void RecordingHandler(int level, const char* format, va_list args, void* param) {
    auto* record = static_cast<LogRecord*>(param);
    char buffer[256];
    vsnprintf(buffer, sizeof(buffer), format, args);
    record->level = level;
    record->text = buffer;
    record->param = param;
    record->calls++;
}

class Logging : public ::testing::Test {
protected:
    // Restores the default sink after each test, so a handler whose record lived in a finished
    // test is never called again.
    void TearDown() override { fk_set_log_handle(fkrt::DefaultLogSink, nullptr); }
};

// Only the four named levels print. 10 goes to standard error with 'error: '; 20, 30 and 40 go to
// standard output with their own prefixes. Levels between or outside them, such as 25, 0 and 50,
// print nothing.
TEST_F(Logging, DefaultSinkWritesEachLevelToItsStream) {
    struct Case {
        int level;
        const char* out;
        const char* err;
    };
    const Case cases[] = {
        {10, "", "error: value 42\n"},
        {20, "warning: value 42\n", ""},
        {30, "info: value 42\n", ""},
        {40, "debug: value 42\n", ""},
        {25, "", ""},
        {0, "", ""},
        {50, "", ""},
    };
    for (const Case& c : cases) {
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        fk_log(c.level, "value %d", 42);
        std::string err = testing::internal::GetCapturedStderr();
        std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(out, c.out) << "level " << c.level;
        EXPECT_EQ(err, c.err) << "level " << c.level;
    }
}

// A 5000-character message comes out as 4095 characters, one short of 4096 to leave room for the
// terminating zero, with the prefix and newline still added.
TEST_F(Logging, LongMessageIsCutToTheBuffer) {
    std::string message(5000, 'x');
    testing::internal::CaptureStderr();
    fk_log(FK_LOG_ERROR, "%s", message.c_str());
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "error: " + std::string(4095, 'x') + "\n");
}

TEST_F(Logging, Utf8TextPassesByteForByteInTheCLocale) {
    // Set to the C locale, so the bytes must pass unchanged to both streams without depending on a
    // UTF-8 locale.
    setlocale(LC_ALL, "C");
    const char* text = "\xE5\xBD\x95\xE5\x88\xB6\xE5\xBC\x80\xE5\xA7\x8B \xF0\x9F\x8E\xA5";  // 录制开始 and a camera
    testing::internal::CaptureStderr();
    fk_log(FK_LOG_ERROR, "%s", text);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), std::string("error: ") + text + "\n");
    testing::internal::CaptureStdout();
    fk_log(FK_LOG_INFO, "%s", text);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), std::string("info: ") + text + "\n");
}

// A null handler keeps RecordingHandler but swaps its parameter, so the second message lands in
// second while first's count stays at 1.
TEST_F(Logging, NullHandlerKeepsTheHandlerAndReplacesTheParameter) {
    LogRecord first, second;
    fk_set_log_handle(RecordingHandler, &first);
    fk_log(FK_LOG_WARNING, "one %s", "a");
    EXPECT_EQ(first.calls, 1);
    EXPECT_EQ(first.level, 20);
    EXPECT_EQ(first.text, "one a");

    fk_set_log_handle(nullptr, &second);
    fk_log(35, "two %d", 2);  // no filtering by level in fk_log
    EXPECT_EQ(first.calls, 1);
    EXPECT_EQ(second.calls, 1);
    EXPECT_EQ(second.param, &second);
    EXPECT_EQ(second.level, 35);
    EXPECT_EQ(second.text, "two 2");
}

// ---- Memory -----------------------------------------------------------------------------------------

TEST(Memory, CopiesResizesAndFrees) {
    const char text[] = "framekit";
    // sizeof(text) includes the terminating zero, so the copy is a whole C string for
    // EXPECT_STREQ.
    auto* copy = static_cast<char*>(fk_memdup(text, sizeof(text)));
    EXPECT_STREQ(copy, text);
    // Growing to 1 MiB must keep the old bytes, whether or not the block moves.
    copy = static_cast<char*>(fk_realloc(copy, 1 << 20));
    EXPECT_STREQ(copy, text);
    fk_free(copy);
    fk_free(nullptr);
    auto* zero = static_cast<unsigned char*>(fkrt::MallocZero(64));
    for (int i = 0; i < 64; ++i)
        EXPECT_EQ(zero[i], 0);
    fk_free(zero);
}

// ---- Mutexes and threads --------------------------------------------------------------------------

TEST(Mutexes, RecursiveAndPlainLockRules) {
    // The recursive mutex is held three times by its owner: two locks and one trylock. The plain
    // one refuses a second trylock even from the thread that holds it.
    fk_mutex recursive, plain;
    ASSERT_EQ(fk_mutex_init_recursive(&recursive), 0);
    ASSERT_EQ(fk_mutex_init(&plain), 0);
    EXPECT_EQ(fk_mutex_lock(&recursive), 0);
    EXPECT_EQ(fk_mutex_lock(&recursive), 0);
    EXPECT_EQ(fk_mutex_trylock(&recursive), 0);
    EXPECT_EQ(fk_mutex_lock(&plain), 0);
    EXPECT_EQ(fk_mutex_trylock(&plain), 16);  // EBUSY: not recursive
    // From another thread, both mutexes answer busy: here ownership decides, not the kind of
    // mutex.
    std::thread other([&] {
        EXPECT_EQ(fk_mutex_trylock(&recursive), 16);
        EXPECT_EQ(fk_mutex_trylock(&plain), 16);
    });
    other.join();
    // Three unlocks match the three holds taken above; only after the last one can another thread
    // take the recursive mutex.
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(fk_mutex_unlock(&recursive), 0);
    EXPECT_EQ(fk_mutex_unlock(&plain), 0);
    std::thread after([&] {
        EXPECT_EQ(fk_mutex_trylock(&recursive), 0);
        fk_mutex_unlock(&recursive);
    });
    after.join();
    EXPECT_EQ(fk_mutex_destroy(&recursive), 0);
    EXPECT_EQ(fk_mutex_destroy(&plain), 0);
}

struct ThreadProbe {
    std::atomic<int> runs{0};
    // 16 bytes, the room given to pthread_getname_np; 'Audio' fits with its terminator.
    char name[16] = {};
};

// Names the calling thread from inside itself and reads the name back, so the test checks naming
// the current thread.
void ThreadBody(void* arg) {
    auto* probe = static_cast<ThreadProbe*>(arg);
    fkrt::SetCurrentThreadName("Audio");
    pthread_getname_np(pthread_self(), probe->name, sizeof(probe->name));
    probe->runs++;
}

TEST(Threads, CreateRunsTheFunctionAndJoinWaitsForIt) {
    ThreadProbe probe;
    fk_thread_t thread;
    // Join returns only after the body has finished, so runs and name are read below without a
    // race.
    ASSERT_EQ(fk_thread_create(&thread, ThreadBody, &probe), 0);
    EXPECT_EQ(fk_thread_join(&thread), 0);
    EXPECT_EQ(probe.runs.load(), 1);
    EXPECT_STREQ(probe.name, "Audio");
}

// ---- Clock ------------------------------------------------------------------------------------------

TEST(Clock, NeverGoesBack) {
    // 100000 back-to-back reads, each of which must be at least the one before it.
    uint64_t last = fk_os_gettime_ns();
    for (int i = 0; i < 100000; ++i) {
        uint64_t now = fk_os_gettime_ns();
        ASSERT_GE(now, last);
        last = now;
    }
}

TEST(Clock, SleepUntilHonoursItsTarget) {
    uint64_t now = fk_os_gettime_ns();
    // A target a millisecond in the past answers false: no sleep takes place.
    EXPECT_FALSE(fkrt::SleepToNs(now - 1000000));

    // Less than one millisecond ahead still sleeps a whole millisecond.
    uint64_t start = fk_os_gettime_ns();
    EXPECT_TRUE(fkrt::SleepToNs(start + 400000));
    uint64_t end = fk_os_gettime_ns();
    EXPECT_GE(end - start, 1000000u);

    // 3.5 ms ahead: the sleep must not return before the target.
    uint64_t target = fk_os_gettime_ns() + 3500000;
    EXPECT_TRUE(fkrt::SleepToNs(target));
    EXPECT_GE(fk_os_gettime_ns(), target);
}

// ---- Text ---------------------------------------------------------------------------------------------

std::wstring ToWide(const char* text) {
    // The engine allocates the converted text; it is copied into a std string and then released
    // with fk_free.
    wchar_t* wide = fk_os_utf8_to_wcs(text);
    std::wstring result(wide);
    fk_free(wide);
    return result;
}

std::string ToUtf8(const wchar_t* text) {
    char* bytes = fk_os_wcs_to_utf8(text);
    std::string result(bytes);
    fk_free(bytes);
    return result;
}

TEST(Text, RoundTripsEveryLength) {
    struct Case {
        const char* utf8;
        std::wstring wide;
    };
    // Cases cover one- to four-byte sequences up to the highest code point, converted both ways. A
    // four-byte sequence becomes one wide character here, not a surrogate pair.
    const Case cases[] = {
        {"", L""},
        {"plain", L"plain"},
        {"\xC3\xA9t\xC3\xA9", L"\u00E9t\u00E9"},
        {"\xE4\xB8\xAD\xE6\x96\x87", L"\u4E2D\u6587"},
        {"\xF0\x9F\x98\x80", std::wstring(1, static_cast<wchar_t>(0x1F600))},
        {"a\xF4\x8F\xBF\xBFz", std::wstring{L'a', static_cast<wchar_t>(0x10FFFF), L'z'}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ToWide(c.utf8), c.wide) << c.utf8;
        EXPECT_EQ(ToUtf8(c.wide.c_str()), c.utf8) << c.utf8;
    }
}

TEST(Text, ByteOrderMarkAndBadInput) {
    struct Case {
        const char* utf8;
        std::wstring wide;
    };
    // Any invalid input empties the whole result, not just the bad part: 'ok' followed by a stray
    // byte gives an empty string. A byte order mark is dropped only at the start; one found later
    // is kept as U+FEFF.
    const Case cases[] = {
        {"\xEF\xBB\xBF", L""},  // the mark alone
        {"\xEF\xBB\xBF"
         "ab",
         L"ab"},                                                              // the mark is dropped
        {"a\xEF\xBB\xBF", std::wstring{L'a', static_cast<wchar_t>(0xFEFF)}},  // only at the start
        {"\xC3\x28", L""},                                                    // broken sequence
        {"\xE4\xB8", L""},                                                    // cut short
        {"\xC0\xAF", L""},                                                    // overlong
        {"\xED\xA0\x80", L""},                                                // surrogate
        {"\xF4\x90\x80\x80", L""},                                            // above U+10FFFF
        {"ok\xFF", L""},                                                      // invalid byte after good text
    };
    for (const Case& c : cases)
        EXPECT_EQ(ToWide(c.utf8), c.wide);
    // Lone surrogates and values past U+10FFFF are refused in the other direction too, and null
    // gives an empty result both ways.
    const wchar_t surrogate[] = {L'a', static_cast<wchar_t>(0xD800), 0};
    const wchar_t too_large[] = {static_cast<wchar_t>(0x110000), 0};
    EXPECT_EQ(ToUtf8(surrogate), "");
    EXPECT_EQ(ToUtf8(too_large), "");
    EXPECT_EQ(ToWide(nullptr), L"");
    EXPECT_EQ(ToUtf8(nullptr), "");
}

// ---- Files and libraries ------------------------------------------------------------------------------

TEST(Files, OpenByUtf8AndWidePath) {
    // A private folder under gtest's temporary folder, so the non-ASCII file name cannot clash
    // with anything; mkdtemp fills in the pattern in place.
    std::string pattern = testing::TempDir() + "fk-files-XXXXXX";
    ASSERT_NE(mkdtemp(&pattern[0]), nullptr);
    std::string path = pattern + "/\xE9\x85\x8D\xE7\xBD\xAE.txt";  // 配置.txt
    FILE* out = fk_os_fopen(path.c_str(), "wb");
    ASSERT_NE(out, nullptr);
    fputs("bytes", out);
    fclose(out);

    // The same file, reopened through its wide path, must give back the five bytes written, so
    // both openers reach one file.
    wchar_t* wide_path = fk_os_utf8_to_wcs(path.c_str());
    FILE* in = fk_os_wfopen(wide_path, L"rb");
    fk_free(wide_path);
    ASSERT_NE(in, nullptr);
    char buffer[16] = {};
    EXPECT_EQ(fread(buffer, 1, sizeof(buffer), in), 5u);
    fclose(in);
    EXPECT_STREQ(buffer, "bytes");

    // A missing folder and a null wide path both give null rather than creating anything.
    EXPECT_EQ(fk_os_fopen((pattern + "/missing/file").c_str(), "rb"), nullptr);
    EXPECT_EQ(fk_os_wfopen(nullptr, L"rb"), nullptr);
    unlink(path.c_str());
    rmdir(pattern.c_str());
}

TEST(Libraries, LoadLookUpAndFree) {
    void* module = fk_load_library("libm.so.6");
    ASSERT_NE(module, nullptr);
    auto cosine = reinterpret_cast<double (*)(double)>(fk_library_proc(module, "cos"));
    ASSERT_NE(cosine, nullptr);
    // cos(0) is exactly 1.0, so an exact comparison of doubles is sound here.
    EXPECT_EQ(cosine(0.0), 1.0);
    EXPECT_EQ(fk_library_proc(module, "no_such_symbol_here"), nullptr);
    fk_free_library(module);
    EXPECT_EQ(fk_load_library("/nonexistent/libnothing.so"), nullptr);
    EXPECT_EQ(fk_load_library(nullptr), nullptr);
    fk_free_library(nullptr);
}

// ---- Frame holder ---------------------------------------------------------------------------------------

TEST(FrameHolder, ClonesMovesAssignsAndSwaps) {
    // MakeNew gives a frame with no picture; setting format and size before av_frame_get_buffer
    // lets FFmpeg allocate a reference-counted buffer for a 4x4 grey picture.
    FrameHolder made = FrameHolder::MakeNew();
    ASSERT_TRUE(made);
    made->format = AV_PIX_FMT_GRAY8;
    made->width = 4;
    made->height = 4;
    ASSERT_EQ(av_frame_get_buffer(made.get(), 0), 0);

    // Building from a raw frame makes a second frame that references the same buffer, which raises
    // the count from 1 to 2.
    FrameHolder clone(made.get());
    ASSERT_TRUE(clone);
    EXPECT_NE(clone.get(), made.get());
    EXPECT_EQ(clone->data[0], made->data[0]);  // shares the counted buffer
    EXPECT_EQ(av_buffer_get_ref_count(made->buf[0]), 2);

    FrameHolder none(nullptr);
    EXPECT_FALSE(none);

    // Moving empties the source and leaves the count at 2: the reference changes holders, it is
    // not copied.
    FrameHolder moved(std::move(clone));
    EXPECT_FALSE(clone);
    EXPECT_EQ(moved->data[0], made->data[0]);

    AVFrame* before = moved.get();
    moved = moved;  // self-assignment keeps the frame
    EXPECT_EQ(moved.get(), before);

    moved = none;  // assigning an empty holder empties it and frees the clone
    EXPECT_FALSE(moved);
    // The clone's reference is gone, so only made still holds the buffer.
    EXPECT_EQ(av_buffer_get_ref_count(made->buf[0]), 1);

    // Copy-assigning from made takes a new reference, bringing the count back to 2.
    moved = made;
    EXPECT_EQ(av_buffer_get_ref_count(made->buf[0]), 2);

    // Swap exchanges the frames without changing counts: none now holds the second reference and
    // moved is empty.
    none.Swap(moved);
    EXPECT_TRUE(none);
    EXPECT_FALSE(moved);
}

}  // namespace
