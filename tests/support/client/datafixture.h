// Data tests run with the bridge's settings folder inside a private temporary folder
// (XDG_CONFIG_HOME) and one application object for the whole program.
#pragma once

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "bridge/bridge.h"

namespace kxtest {

inline void ensureApplication()
{
    static int argc = 1;
    static char name[] = "kx_data_test";
    static char *argv[] = {name, nullptr};
    if (!QCoreApplication::instance())
        new QCoreApplication(argc, argv);
}

inline std::string makeTempDir(const char *prefix)
{
    const char *tmp = getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/" + prefix + "-XXXXXX";
    return mkdtemp(&pattern[0]) ? pattern : std::string();
}

class DataTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ensureApplication();
        root_ = makeTempDir("kx-data-test");
        ASSERT_FALSE(root_.empty());
        setenv("XDG_CONFIG_HOME", root_.c_str(), 1);
        bg::ShutdownBridge();
        ASSERT_TRUE(bg::InitBridge(0, nullptr));
        CD->appInfo()->setVersion("4.5.6");
    }

    void TearDown() override
    {
        bg::ShutdownBridge();
        bg::Util().removeDir(root_);
    }

    // A restart: the settings file is read again by a new bridge.
    void restartBridge()
    {
        bg::ShutdownBridge();
        ASSERT_TRUE(bg::InitBridge(0, nullptr));
    }

    std::string root_;
};

} // namespace kxtest
