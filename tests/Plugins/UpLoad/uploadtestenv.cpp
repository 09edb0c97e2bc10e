// The bridge for every upload test program: its settings and log go to a private folder, so
// that the engine's log lines are exercised without touching the real home.
#include "bridge/bridge.h"

#include "test_pki.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

class BridgeEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        dir_ = kxtest::makeTempFolder("upload-bridge-");
        ASSERT_FALSE(dir_.empty());
        setenv("XDG_CONFIG_HOME", dir_.c_str(), 1);
        // The tests choose the CA they trust themselves.
        unsetenv("KX_CA_FILE");
        ASSERT_TRUE(bg::InitBridge(0, nullptr));
    }
    void TearDown() override
    {
        bg::ShutdownBridge();
        kxtest::removeTree(dir_);
    }

private:
    std::string dir_;
};

const auto *const environment = ::testing::AddGlobalTestEnvironment(new BridgeEnvironment);

} // namespace
