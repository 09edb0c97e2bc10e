#include "awslib_logging.h"

#include "bridge/bridge.h"

void AwsLibLogging::processFormattedStatement(std::string &&statement)
{
    // Lines may come from any thread; the bridge's logger is thread-safe, and without a
    // bridge they are dropped.
    if (!::CD)
        return;
    while (!statement.empty() && (statement.back() == '\n' || statement.back() == '\r'))
        statement.pop_back();
    ::CD->logger()->log(bg::LogError, "bg", "%s[E][bg] %s %-4d: \"[AWS]-%s\"\n",
                        ::CD->util()->timeText("%m%d-%H:%M:%S"), "awslib_logging", __LINE__, statement.c_str());
}
