// The sink that carries the storage client's own log lines into the program's log, at the
// error level and under the source name "awslib_logging".
#pragma once

#include "AwsLib/awslog.h"

class AwsLibLogging : public kxaws::FormattedLogSystem {
public:
    explicit AwsLibLogging(kxaws::LogLevel level) : kxaws::FormattedLogSystem(level) {}
    ~AwsLibLogging() override = default;
    void flush() override {}

protected:
    void processFormattedStatement(std::string &&statement) override;
};
