#pragma once
// Crash reports. CrashHandler catches the fatal signals (SIGSEGV, SIGBUS, SIGFPE, SIGILL,
// SIGABRT) and, doing only async-signal-safe work, writes a text report (signal, fault address,
// program, version, backtrace) into a private folder "crash" of the settings folder, named
// <program>_<YYYYMMDD>_<HHMMSS>.dmp; then the process ends by the signal. Nothing else can run
// safely inside a signal handler, so the report is sent at the next start: CrashReporter::install
// first offers the reports left by earlier runs, then installs the handler.

#include <QString>

#include <functional>
#include <string>

namespace bg {
class Util;
class AppInfo;
class Settings;
class Logger;
class Config;
class Crypto;
} // namespace bg

namespace kx::crash {
// Configuration entry (bg::Config) holding the key the report is enciphered under; the report
// program shares it. The default is the built-in key.
inline constexpr char kCfgReportKey[] = "bug_report_key";
inline constexpr char kDefaultReportKey[] = "kx2-bugreport-16";
// The report program, started from the application folder.
inline constexpr char kReportProgram[] = "BugReport";
inline constexpr char kCrashFolder[] = "crash";
} // namespace kx::crash

class CrashHandler {
public:
    // Receives the path of the written report. Installed with one, the handler only records the
    // report (the reporter sends it at the next start); without one it also tells standard error.
    using Callback = std::function<void(const std::wstring &reportPath)>;

    // Makes the private folder (mode 0700) and opens it once (not through a link): reports are
    // created inside that folder even if a link replaces it later, and never through a link put
    // under a report's name. Copies the program name and the version into static buffers and
    // installs the signal handler on an alternate stack. A second call replaces the folder, the
    // name and the callback. False when the bridge is not running or the folder cannot be made
    // or is a link.
    static bool installFilter(const std::wstring &programName, Callback callback);
    // The private report folder: "<settings folder>/crash" ("" while the bridge is not running).
    static std::string crashFolder();
    // The report name for a local time given as seconds since 1970-01-01 00:00 local time, as
    // the handler builds it: <program>_<YYYYMMDD>_<HHMMSS>.dmp.
    static std::string reportName(const std::string &program, long long localSeconds);
};

class CrashReporter {
public:
    // Reads the bridge's services once.
    CrashReporter();

    // Offers the reports left in the private folder by earlier runs (asking first when ask is
    // true), removes them, then installs the handler. False when the handler could not be
    // installed.
    bool install(bool ask);
    // Builds the report document for one report file, enciphers it and hands it to the report
    // program (after asking when ask is true). Returns the outcome shown ("canceled" when the
    // user chose not to send).
    QString sendReport(const std::wstring &reportPath, bool ask);
    // True when the user chose to send.
    bool askToSend();
    void showResult(const QString &outcome);

    // The folder the report program is started from (the application folder by default).
    void setProgramFolder(const std::string &folder) { programFolder_ = folder; }

private:
    // The settings file without the credentials entries, written into the private folder; "" when
    // there is no settings file.
    std::string settingsCopy(const std::string &crashTime) const;
    // Starts the report program with the enciphered report as its only argument and reads its
    // answer.
    QString runReportProgram(const std::string &report) const;

    bg::Util *util_;
    bg::AppInfo *appInfo_;
    bg::Settings *settings_;
    bg::Logger *logger_;
    bg::Config *config_;
    bg::Crypto *crypto_;
    std::string programFolder_;
};
