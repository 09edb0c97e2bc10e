// Every bridge test runs with its settings folder inside a private temporary folder
// (XDG_CONFIG_HOME), so that no test reads or writes the real home.
#pragma once

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "bridge/bridge.h"

class BridgeTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        const char *tmp = getenv("TMPDIR");
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/bridge-test-XXXXXX";
        ASSERT_NE(mkdtemp(&pattern[0]), nullptr);
        root_ = pattern;
        setenv("XDG_CONFIG_HOME", root_.c_str(), 1);
        bg::ShutdownBridge();
        ASSERT_TRUE(bg::InitBridge(0, nullptr));
        ASSERT_NE(CD, nullptr);
    }

    void TearDown() override
    {
        bg::ShutdownBridge();
        bg::Util().removeDir(root_);
    }

    static std::string readFile(const std::string &path)
    {
        std::ifstream in(path, std::ios::binary);
        std::ostringstream s;
        s << in.rdbuf();
        return s.str();
    }

    // True for a time text of the log layout, "MMDD-hh:mm:ss".
    static bool isLogTime(const std::string &t)
    {
        const char *shape = "dddd-dd:dd:dd";
        if (t.size() != strlen(shape))
            return false;
        for (size_t i = 0; i < t.size(); ++i)
            if (shape[i] == 'd' ? !(t[i] >= '0' && t[i] <= '9') : t[i] != shape[i])
                return false;
        return true;
    }

    std::string root_;
};
