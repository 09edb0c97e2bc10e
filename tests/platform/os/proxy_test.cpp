// The system proxy as the Linux desktop publishes it: the proxy environment variables.

#include "os/proxy.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

class ProxyEnv : public ::testing::Test {
protected:
    void SetUp() override
    {
        for (const char *n : kNames) {
            const char *v = std::getenv(n);
            saved_.emplace_back(n, v ? std::optional<std::string>(v) : std::nullopt);
            ::unsetenv(n);
        }
    }
    void TearDown() override
    {
        for (const auto &[name, value] : saved_) {
            if (value)
                ::setenv(name.c_str(), value->c_str(), 1);
            else
                ::unsetenv(name.c_str());
        }
    }
    static constexpr const char *kNames[] = {"https_proxy", "HTTPS_PROXY", "http_proxy", "HTTP_PROXY"};
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

} // namespace

TEST(ProxyHostPort, ReducesAVariableToHostAndPort)
{
    struct Case {
        const char *value;
        const char *expected;
    };
    const Case cases[] = {
        {"proxy.corp:3128", "proxy.corp:3128"},
        {"http://proxy.corp:3128", "proxy.corp:3128"},
        {"http://proxy.corp:3128/", "proxy.corp:3128"},
        {"HTTP://Proxy.Corp:8080/path?x#y", "Proxy.Corp:8080"},
        {"http://user:secret@proxy.corp:3128", "proxy.corp:3128"},
        {"http://proxy.corp", "proxy.corp:80"},
        {"https://proxy.corp", "proxy.corp:443"},
        {"proxy.corp", "proxy.corp:80"},
        {"  10.0.0.1:8888 \n", "10.0.0.1:8888"},
        {"http://[::1]:3128", "[::1]:3128"},
        {"[fe80::1]", "[fe80::1]:80"},
        {"socks5://127.0.0.1:1080", ""},
        {"", ""},
        {"   ", ""},
        {"http://", ""},
        {"proxy.corp:http", ""},
        {"proxy.corp:0", ""},
        {"proxy.corp:70000", ""},
        {"[::1", ""},
    };
    for (const auto &c : cases)
        EXPECT_EQ(kx::os::proxyHostPort(c.value), c.expected) << '"' << c.value << '"';
}

TEST_F(ProxyEnv, NoVariableMeansNoProxy)
{
    EXPECT_EQ(kx::os::proxyFromEnvironment(), "");
}

TEST_F(ProxyEnv, HttpsProxyComesFirst)
{
    ::setenv("http_proxy", "http://plain.corp:80", 1);
    EXPECT_EQ(kx::os::proxyFromEnvironment(), "plain.corp:80");
    ::setenv("HTTPS_PROXY", "http://upper.corp:3128", 1);
    EXPECT_EQ(kx::os::proxyFromEnvironment(), "upper.corp:3128");
    ::setenv("https_proxy", "http://lower.corp:8080", 1);
    EXPECT_EQ(kx::os::proxyFromEnvironment(), "lower.corp:8080");
}

TEST_F(ProxyEnv, UpperCaseHttpProxyIsIgnored)
{
    ::setenv("HTTP_PROXY", "http://injected.corp:80", 1);
    EXPECT_EQ(kx::os::proxyFromEnvironment(), "");
}

TEST_F(ProxyEnv, EmptyVariableIsIgnored)
{
    ::setenv("https_proxy", "", 1);
    ::setenv("http_proxy", "plain.corp:3128", 1);
    EXPECT_EQ(kx::os::proxyFromEnvironment(), "plain.corp:3128");
}
