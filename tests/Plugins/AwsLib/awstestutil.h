// Small helpers shared by the object-storage client's tests.
#pragma once

#include <fstream>
#include <sstream>
#include <string>

namespace awstest {

inline std::string readFile(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// How often `what` appears in `text` (log lines counted by their marker).
inline int occurrences(const std::string &text, const std::string &what)
{
    int n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size()))
        ++n;
    return n;
}

} // namespace awstest
