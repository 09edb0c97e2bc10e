// The bridge: one process-wide object (CD) whose services every part of the program and the
// MP4 repair library share: application information and options, the log, persistent per-user
// settings, an in-process key-to-value store, time and file utilities, and a text cipher.
//
// Callers read CD and the service pointer at every use (CD->settings()->getText(...)); log
// statements are skipped while CD is null. bg::InitBridge sets CD once at start-up.
#pragma once

#include <cstdint>
#include <ctime>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "bridge/bgvalue.h"

namespace bg {

class Interface;

// Starts the bridge: creates the process-wide Interface, reading the settings file, and sets
// CD. Later calls change nothing. True when CD is set.
bool InitBridge(int argc, char **argv);
// Deletes CD and sets it to null. For tests that simulate a restart; nothing may use the
// bridge on another thread meanwhile.
void ShutdownBridge();

// Application identity and named options, written at start-up and read anywhere.
class AppInfo {
public:
    void setName(const char *name);
    void setVersion(const char *version);
    void setBuildDate(const char *date);
    void setExtraInfo(const char *text);
    // Never null; "" until set. A pointer stays valid until the same field is set again.
    const char *name() const;
    const char *version() const;
    const char *buildDate() const;
    const char *extraInfo() const;

    // Options kept apart from the Config store; flags are kept for callers and unused.
    void setOption(const std::string &key, const Value &value, int flags = 0);
    Value getOption(const std::string &key, const Value &def, int flags = 0) const;

    // The executable's folder, without a trailing separator.
    const char *appFolder() const { return appFolder_.c_str(); }
    // The command line given to InitBridge.
    const std::vector<std::string> &arguments() const { return args_; }

private:
    friend class Interface;
    mutable std::mutex mutex_;
    std::string name_, version_, buildDate_, extraInfo_, appFolder_;
    std::vector<std::string> args_;
    std::map<std::string, Value> options_;
};

// Levels of Logger::log.
enum LogLevel { LogError = 2, LogInfo = 4, LogDebug = 5 };

// One log file beside the settings file (kept below 8 MiB: the older half moves to
// "<file>.1"), and standard error as well when the environment variable KX_DEBUG holds a
// number other than 0 (read when the logger is made). Thread-safe.
class Logger {
public:
    explicit Logger(std::string filePath);
    ~Logger();
    // Writes one line formatted with printf rules. The caller's format holds the whole line;
    // the BG_LOG macros below build it. Use bg::redact for secrets.
    void log(int level, const char *tag, const char *format, ...) __attribute__((format(printf, 4, 5)));
    const char *filePath() const { return path_.c_str(); }
    void setEchoToStderr(bool on);

private:
    std::mutex mutex_;
    std::string path_;
    FILE *file_ = nullptr;
    bool echo_;
};

// Persistent per-user text settings. Kept in memory; save() writes them all to the settings
// file (mode 0600, through a temporary file and a rename, so a crash leaves the old file or
// the new one). Thread-safe.
class Settings {
public:
    explicit Settings(std::string filePath);
    std::string getText(const std::string &key, bool *found = nullptr) const;
    // False for an empty key.
    bool setText(const std::string &key, const std::string &text);
    bool remove(const std::string &key);
    bool save();
    // Reads the file again, dropping what was not saved.
    bool load();
    const char *filePath() const { return path_.c_str(); }
    // A copy of text that stays valid until the process ends (equal texts share one copy).
    const char *holdText(const std::string &text);

private:
    mutable std::mutex mutex_;
    std::string path_;
    std::map<std::string, std::string> values_;
    std::set<std::string> held_;
};

// In-process key-to-value store for start-up options and login state. Thread-safe; values are
// copied in and out.
class Config {
public:
    void setValue(const std::string &key, const Value &value);
    Value getValue(const std::string &key, const Value &def = Value()) const;
    bool contains(const std::string &key) const;
    void remove(const std::string &key);
    // The store is never written to disk: always "". (Crash reports list it among the files.)
    const char *filePath() const { return ""; }

private:
    mutable std::mutex mutex_;
    std::map<std::string, Value> values_;
};

class Util {
public:
    Util();
    // The current local time formatted with strftime rules; the text stays valid until the
    // calling thread's next call.
    const char *timeText(const char *format) const;
    std::string formatTime(time_t time, const char *format) const;
    std::string format(const char *format, ...) const __attribute__((format(printf, 2, 3)));
    // Time since the Unix epoch: unit 1 microseconds, 2 milliseconds, anything else seconds.
    int64_t now(int unit = 1) const;
    // UTF-16/32 wide text and UTF-8. The flag chose between UTF-8 (1) and the system code page;
    // on Linux both mean UTF-8. Bytes that are not UTF-8 become U+FFFD.
    std::string toUtf8(const std::wstring &text, int flag = 1) const;
    std::wstring toWide(const std::string &text, int flag = 1) const;
    // Paths are UTF-8. makeDir makes missing parents too; removeDir removes the whole tree.
    bool makeDir(const std::string &path) const;
    bool removeDir(const std::string &path) const;
    bool removeFile(const std::string &path) const;
    // Shows a folder in the desktop's file manager ("xdg-open", without waiting).
    bool openFolder(const std::string &path) const;
    // Replaces the way openFolder shows a folder (tests; null restores xdg-open).
    void setFolderOpener(std::function<bool(const std::string &)> opener);

private:
    mutable std::mutex mutex_;
    std::function<bool(const std::string &)> opener_;
};

// Text cipher and file digest. Stateless: code without a bridge (the stand-in servers) may
// make its own instance.
class Crypto {
public:
    // AES-256-GCM under SHA-256(key), random 12-byte nonce; the result is
    // base64(nonce | cipher text | 16-byte tag). ok (when given) is false when the key text
    // is empty (its key is anyone's) or the cipher could not run; the result is then "".
    std::string encryptText(const std::string &text, const std::string &key, bool *ok = nullptr) const;
    // The text that encryptText was given; "" with ok false when the text is not a cipher text
    // of this key (wrong key, any changed byte, bad base64, too short) or the key is empty.
    std::string decryptText(const std::string &cipherText, const std::string &key, bool *ok = nullptr) const;
    // MD5 of a file's bytes as 32 lower-case hex digits; "" when it cannot be read.
    std::string fileMd5(const std::string &path) const;
};

class Interface {
public:
    // Settings and log file live in configDir; an empty configDir means the per-user folder:
    // $XDG_CONFIG_HOME (else ~/.config) / <executable name>.
    explicit Interface(int argc = 0, char **argv = nullptr, const std::string &configDir = std::string());
    ~Interface();
    Interface(const Interface &) = delete;
    Interface &operator=(const Interface &) = delete;

    AppInfo *appInfo() const { return appInfo_.get(); }
    Logger *logger() const { return logger_.get(); }
    Settings *settings() const { return settings_.get(); }
    Config *config() const { return config_.get(); }
    Util *util() const { return util_.get(); }
    Crypto *crypto() const { return crypto_.get(); }
    // The folder of the settings and log files.
    const std::string &configDir() const { return configDir_; }

private:
    std::string configDir_;
    std::unique_ptr<AppInfo> appInfo_;
    std::unique_ptr<Logger> logger_;
    std::unique_ptr<Settings> settings_;
    std::unique_ptr<Config> config_;
    std::unique_ptr<Util> util_;
    std::unique_ptr<Crypto> crypto_;
};

// The text after the last '/' or '\' of a path (the source file's base name in log lines).
constexpr const char *baseName(const char *path)
{
    const char *base = path;
    for (const char *p = path; *p; ++p)
        if (*p == '/' || *p == '\\')
            base = p + 1;
    return base;
}

// A secret as it may appear in a log line: a short prefix (at most 4 characters, fewer for
// short texts) and the length, as "abcd***(32)"; "<empty>" for an empty text.
std::string redact(const std::string &secret);

} // namespace bg

// The process-wide bridge; null before bg::InitBridge.
extern bg::Interface *CD;

// Log statements. A line reads: time "%m%d-%H:%M:%S", the level letter and the tag in
// brackets, a blank, the source file's base name, a blank, the line number left-aligned in
// four columns, ": ", the message in double quotes and a line end. The tag must be a string
// literal ("bg" for ordinary lines). Arguments are not evaluated while CD is null.
#define BG_LOG_TAGGED(level, letter, tag, fmt, ...)                                                          \
    do {                                                                                                     \
        if (::CD)                                                                                            \
            ::CD->logger()->log(level, tag, "%s[" letter "][" tag "] %s %-4d: \"" fmt "\"\n",                \
                                ::CD->util()->timeText("%m%d-%H:%M:%S"), ::bg::baseName(__FILE__), __LINE__, \
                                ##__VA_ARGS__);                                                              \
    } while (0)
#define BG_LOGE(fmt, ...) BG_LOG_TAGGED(::bg::LogError, "E", "bg", fmt, ##__VA_ARGS__)
#define BG_LOGI(fmt, ...) BG_LOG_TAGGED(::bg::LogInfo, "I", "bg", fmt, ##__VA_ARGS__)
#define BG_LOGD(fmt, ...) BG_LOG_TAGGED(::bg::LogDebug, "D", "bg", fmt, ##__VA_ARGS__)
// For a secret argument of a log statement: BG_LOGI("token %s", BG_SECRET(token)).
#define BG_SECRET(text) (::bg::redact(text).c_str())
