// Damaged and hostile inputs of the client's tests are files in a data/ folder beside the tests
// that read them (its path is KX_NET_TEST_DATA), so that each can be looked at and replayed on
// its own.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

namespace kxtest {

inline std::string netFixture(const char *name)
{
    const std::string path = std::string(KX_NET_TEST_DATA) + "/" + name;
    std::ifstream in(path, std::ios::binary);
    EXPECT_TRUE(in.good()) << "missing fixture " << path;
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

} // namespace kxtest
