/*
 * Keeps the settings as a sorted map in memory and moves them to and from a line-based text file.
 * load reads and parses the whole file outside the lock and then swaps the result in, so a reader
 * sees either the old map or the new one. save builds the file's text under the lock and replaces
 * the file by renaming a synced temporary copy. escape and unescape undo each other, so a saved
 * value loads back byte for byte.
 */
#include "bridge/bridge.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// The settings file: a first comment line, then one "key=value" line per setting in key
// order. Keys and values are byte strings: '\', '=', and control bytes are escaped ("\\",
// "\=", "\n", "\r", "\t", "\xHH"), and so is a '#' that begins a key, which would make the
// line a comment; other bytes, UTF-8 included, stand as they are.

namespace bg {

namespace {

const char kHeader[] = "# bridge settings\n";

std::string escape(const std::string &s)
{
    static const char hex[] = "0123456789abcdef";
    std::string out;
    out.reserve(s.size());
    for (unsigned char c : s) {
        switch (c) {
        case '\\':
            out += "\\\\";
            break;
        case '=':
            out += "\\=";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            // A '#' is escaped only as the first byte of each escaped text: the key "#a" becomes
            // "\x23a", so the line no longer starts with '#'.
            if (c < 0x20 || c == 0x7f || (c == '#' && out.empty())) {
                out += "\\x";
                out += hex[c >> 4];
                out += hex[c & 15];
            } else {
                out += static_cast<char>(c);
            }
        }
    }
    return out;
}

int hexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Unescapes line[pos..] up to an unescaped '=' (when stopAtEquals) or the end. False on a
// broken escape.
bool unescape(const std::string &line, size_t &pos, bool stopAtEquals, std::string &out)
{
    while (pos < line.size()) {
        char c = line[pos];
        // The loop stops with pos on the '=', and load steps over it before reading the value.
        if (c == '=' && stopAtEquals)
            return true;
        if (c != '\\') {
            out += c;
            ++pos;
            continue;
        }
        if (pos + 1 >= line.size())
            return false;
        char e = line[pos + 1];
        pos += 2;
        switch (e) {
        case '\\':
            out += '\\';
            break;
        case '=':
            out += '=';
            break;
        case 'n':
            out += '\n';
            break;
        case 'r':
            out += '\r';
            break;
        case 't':
            out += '\t';
            break;
        case 'x': {
            // Two hex digits must follow "\x"; "\x4" at the end of the line is a broken escape.
            if (pos + 2 > line.size())
                return false;
            int hi = hexDigit(line[pos]), lo = hexDigit(line[pos + 1]);
            if (hi < 0 || lo < 0)
                return false;
            out += static_cast<char>(hi * 16 + lo);
            pos += 2;
            break;
        }
        default:
            return false;
        }
    }
    // Running out of text while reading a key means the line had no '=', which makes the line
    // invalid.
    return !stopAtEquals;
}

bool readFile(const std::string &path, std::string &data)
{
    FILE *f = fopen(path.c_str(), "rbe");
    if (!f)
        return false;
    char buf[8192];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0)
        data.append(buf, n);
    bool ok = !ferror(f);
    fclose(f);
    return ok;
}

bool writeAll(int fd, const std::string &data)
{
    size_t done = 0;
    while (done < data.size()) {
        // write may write fewer bytes than asked; the loop carries on from where it stopped and
        // retries an interrupted call.
        ssize_t n = write(fd, data.data() + done, data.size() - done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

} // namespace

Settings::Settings(std::string filePath) : path_(std::move(filePath))
{
    load();
}

bool Settings::load()
{
    std::string data;
    std::map<std::string, std::string> values;
    // A missing or unreadable file leaves values empty, so the swap below clears the map and load
    // returns false; the constructor ignores that result and starts with no settings.
    bool ok = readFile(path_, data);
    size_t start = 0;
    while (ok && start < data.size()) {
        size_t end = data.find('\n', start);
        if (end == std::string::npos)
            end = data.size();
        std::string line = data.substr(start, end - start);
        start = end + 1;
        if (line.empty() || line[0] == '#')
            continue;
        std::string key, value;
        size_t pos = 0;
        // A line that does not parse is dropped; the others still count.
        if (!unescape(line, pos, true, key) || key.empty())
            continue;
        ++pos;
        if (!unescape(line, pos, false, value))
            continue;
        // For a repeated key, the last line's value wins.
        values[key] = value;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    values_.swap(values);
    return ok;
}

std::string Settings::getText(const std::string &key, bool *found) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = values_.find(key);
    if (found)
        *found = it != values_.end();
    return it == values_.end() ? std::string() : it->second;
}

bool Settings::setText(const std::string &key, const std::string &text)
{
    if (key.empty())
        return false;
    std::lock_guard<std::mutex> lock(mutex_);
    values_[key] = text;
    return true;
}

bool Settings::remove(const std::string &key)
{
    std::lock_guard<std::mutex> lock(mutex_);
    return values_.erase(key) != 0;
}

const char *Settings::holdText(const std::string &text)
{
    std::lock_guard<std::mutex> lock(mutex_);
    // std::set never moves its strings and held_ is only added to, so the pointer stays valid;
    // inserting an equal text returns the existing copy.
    return held_.insert(text).first->c_str();
}

bool Settings::save()
{
    std::lock_guard<std::mutex> lock(mutex_);
    std::string data = kHeader;
    for (const auto &kv : values_)
        data += escape(kv.first) + "=" + escape(kv.second) + "\n";

    // Same folder as the file, so that the rename replaces it in one step.
    std::string tmp = path_ + ".XXXXXX";
    // mkostemp replaces the X's in tmp with a unique name and creates that file exclusively.
    int fd = mkostemp(&tmp[0], O_CLOEXEC);
    if (fd < 0)
        return false;
    // fsync puts the data on disk before the rename can make it the settings file; a failed close
    // also counts as failure.
    bool ok = fchmod(fd, 0600) == 0 && writeAll(fd, data) && fsync(fd) == 0;
    ok = close(fd) == 0 && ok;
    if (ok)
        ok = rename(tmp.c_str(), path_.c_str()) == 0;
    // On any failure the temporary file is removed and the old settings file is left as it was.
    if (!ok)
        unlink(tmp.c_str());
    return ok;
}

} // namespace bg
