#include "os/tempdir.h"

#include <QTemporaryDir>

#include <cctype>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <vector>

namespace kx::os {

namespace {

std::string tempBase()
{
    const char *env = std::getenv("TMPDIR");
    std::string base = env && *env ? env : "/tmp";
    while (base.size() > 1 && base.back() == '/')
        base.pop_back();
    return base;
}

} // namespace

std::string makePrivateTempDir(const std::string &prefix)
{
    std::string clean;
    for (unsigned char c : prefix) {
        if (std::isalnum(c) || c == '-' || c == '_' || c == '.')
            clean.push_back(static_cast<char>(c));
    }
    // No leading dots: neither "..", nor a hidden name that a user would not find to clean up.
    clean.erase(0, clean.find_first_not_of('.'));
    if (clean.empty())
        clean = "kx";
    std::string pattern = tempBase() + "/" + clean + "XXXXXX";
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    // mkdtemp creates the folder with mode 0700 and fails rather than reuse a name.
    if (!::mkdtemp(buf.data()))
        return std::string();
    return std::string(buf.data());
}

QString processTempDir()
{
    // Kept until static destruction, when QTemporaryDir removes the folder and its content.
    static std::unique_ptr<QTemporaryDir> dir;
    static std::once_flag once;
    std::call_once(
        once, [] { dir = std::make_unique<QTemporaryDir>(QString::fromStdString(tempBase()) + "/kxencrypt2-XXXXXX"); });
    return dir && dir->isValid() ? dir->path() : QString();
}

} // namespace kx::os
