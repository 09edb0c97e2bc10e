// The client's own log lines (requests, answers, retries) go to at most one process-wide log
// system, installed by whoever wants them and off otherwise. A line never carries the
// Authorization header, the secret key or the session token.
#pragma once

#include <memory>
#include <string>

namespace kxaws {

enum class LogLevel { Off = 0, Fatal = 1, Error = 2, Warn = 3, Info = 4, Debug = 5, Trace = 6 };

// Formats a statement as "[LEVEL] date time tag [thread] message" and hands the finished
// line to processFormattedStatement.
class FormattedLogSystem {
public:
    explicit FormattedLogSystem(LogLevel level) : level_(level) {}
    virtual ~FormattedLogSystem() = default;
    virtual LogLevel logLevel() const { return level_; }
    virtual void log(LogLevel level, const char *tag, const char *format, ...) __attribute__((format(printf, 4, 5)));
    virtual void logStream(LogLevel level, const char *tag, const std::string &message);
    virtual void flush() {}

protected:
    virtual void processFormattedStatement(std::string &&statement) = 0;

private:
    LogLevel level_;
};

// Installs the process-wide log system (replacing any before it) and removes it again.
void initializeLogging(std::shared_ptr<FormattedLogSystem> system);
void shutdownLogging();
// True when a log system is installed whose level admits this level.
bool loggingEnabled(LogLevel level);
// Writes through the installed log system; nothing when there is none.
void logLine(LogLevel level, const char *tag, const char *format, ...) __attribute__((format(printf, 3, 4)));

} // namespace kxaws
