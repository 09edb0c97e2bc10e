#include "config/config.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <locale.h>
#include <new>
#include <sys/stat.h>
#include <unistd.h>

#include "runtime/runtime.h"

namespace {

const char kHeader[] = "#KXCapture Config\n";
// Lines are read through a buffer of this size; a longer line is read in pieces, each piece
// taken as a line of its own.
constexpr size_t kLineBufferSize = 4 * 1024 * 1024;

bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

std::string TrimTrailing(const char* begin, const char* end) {
    while (end > begin && IsBlank(end[-1]))
        --end;
    return std::string(begin, end);
}

std::string Trim(const char* begin, const char* end) {
    while (begin < end && IsBlank(*begin))
        ++begin;
    return TrimTrailing(begin, end);
}

// Numbers are written and read in the C locale whatever locale the host has set, so that a file
// written under one locale reads back under another.
locale_t CLocale() {
    static locale_t c_locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
    return c_locale;
}

// Formats one number into a string sized to the text, so no digits are lost.
template <typename T>
std::string FormatNumber(const char* format, T value) {
    locale_t previous = uselocale(CLocale());
    int length = snprintf(nullptr, 0, format, value);
    std::string text(length > 0 ? static_cast<size_t>(length) : 0, '\0');
    snprintf(&text[0], text.size() + 1, format, value);
    uselocale(previous);
    return text;
}

// An integer text: base 16 after a leading "0x", else base 10.
const char* IntegerDigits(const std::string& text, int* base) {
    if (text.compare(0, 2, "0x") == 0) {
        *base = 16;
        return text.c_str() + 2;
    }
    *base = 10;
    return text.c_str();
}

int64_t ParseInt(const std::string& text) {
    int base;
    const char* digits = IntegerDigits(text, &base);
    return strtoll(digits, nullptr, base);
}

// A name or value holding a line end would split its line in the file, and a name holding ":"
// would read back cut at it; neither survives a save and a reopen.
const char* UnstorableReason(const char* name, const char* value) {
    if (strpbrk(name, "\r\n:"))
        return "name holds a line end or a colon";
    if (strpbrk(value, "\r\n"))
        return "value holds a line end";
    return nullptr;
}

// Write and close are checked individually; the data also has to reach the disk before the
// rename makes it the configuration, or a power loss could leave an empty file behind.
size_t WriteFile(const void* data, size_t size, FILE* file) {
    return fwrite(data, 1, size, file);
}

int CloseFile(FILE* file) {
    int flushed = fflush(file);
    int synced = fsync(fileno(file));
    int closed = fclose(file);
    return (flushed != 0 || synced != 0 || closed != 0) ? EOF : 0;
}

const ConfigSaveOps kDefaultSaveOps = {WriteFile, CloseFile, rename};

}  // namespace

Config::Config(const char* path) : path_(path ? path : ""), ops_(kDefaultSaveOps) {
    fk_mutex_init_recursive(&lock_);
}

Config::~Config() {
    fk_mutex_destroy(&lock_);
}

void Config::Load() {
    FILE* file = fk_os_fopen(path_.c_str(), "rt");
    if (!file) {
        // A missing file is an empty configuration; one that is there but cannot be read holds
        // settings of the user's that a save must not wipe out.
        if (errno != ENOENT && errno != ENOTDIR) {
            const int error = errno;
            fkrt::MutexLocker lock(&lock_);
            unreadable_ = true;
            dirty_ = false;
            fk_log(FK_LOG_WARNING, "Config file '%s' cannot be read (%s): it is left as it is\n", path_.c_str(),
                   strerror(error));
        }
        return;
    }
    fkrt::MutexLocker lock(&lock_);
    char* line = static_cast<char*>(fk_malloc(kLineBufferSize));
    while (fgets(line, static_cast<int>(kLineBufferSize), file)) {
        if (line[0] == '#')
            continue;
        char* colon = strchr(line, ':');
        if (!colon)
            continue;
        char* start = line;
        while (*start && IsBlank(*start))
            ++start;
        if (!*start)
            continue;
        size_t key_length = static_cast<size_t>(colon - start);
        if (key_length >= kNameLimit) {
            fk_log(FK_LOG_WARNING, "Read config from file, key is too long, limit=%d, key=%d, line=%s\n",
                   static_cast<int>(kNameLimit), static_cast<int>(key_length), start);
            continue;
        }
        std::string name = TrimTrailing(start, colon);
        // A line that starts with ":" names nothing; it cannot have been written by a save.
        if (name.empty())
            continue;
        std::string value = Trim(colon + 1, colon + strlen(colon));
        fk_log(FK_LOG_DEBUG, "key=%s value=%s", name.c_str(), value.c_str());
        // The first occurrence of a name wins.
        values_.emplace(std::move(name), std::move(value));
    }
    if (ferror(file)) {
        const int error = errno;
        unreadable_ = true;
        dirty_ = false;
        fk_log(FK_LOG_WARNING, "Config file '%s' could not be read to its end (%s): it is left as it is\n",
               path_.c_str(), strerror(error));
    }
    fk_free(line);
    fclose(file);
}

bool Config::BackUpUnreadable(const std::string& target) {
    for (unsigned attempt = 0; attempt < 100; ++attempt) {
        char suffix[48];
        snprintf(suffix, sizeof(suffix), attempt ? ".unreadable-%u.bak" : ".unreadable.bak", attempt);
        const std::string backup = target + suffix;
        if (link(target.c_str(), backup.c_str()) == 0) {
            fk_log(FK_LOG_WARNING, "Config file '%s' could not be read; it is kept as '%s'\n", target.c_str(),
                   backup.c_str());
            return true;
        }
        if (errno == ENOENT)
            return true;  // gone since: there is nothing left to lose
        // Where links are refused (another file system's rules, say) the file itself moves
        // aside; the save then puts the new one at its name.
        if (errno != EEXIST && rename(target.c_str(), backup.c_str()) == 0) {
            fk_log(FK_LOG_WARNING, "Config file '%s' could not be read; it is kept as '%s'\n", target.c_str(),
                   backup.c_str());
            return true;
        }
        if (errno != EEXIST)
            break;
    }
    fk_log(FK_LOG_WARNING, "Config file '%s' could not be read and no backup of it can be made: not saved\n",
           target.c_str());
    return false;
}

bool Config::WriteTemporary(const std::string& text, const std::string& target, std::string* temp_path) {
    // A fresh name in the target's folder, so that the rename stays on one file system.
    int fd = -1;
    for (unsigned attempt = 0; fd < 0 && attempt < 100; ++attempt) {
        char suffix[64];
        snprintf(suffix, sizeof(suffix), ".tmp-%ld-%u-%u", static_cast<long>(getpid()), attempt,
                 static_cast<unsigned>(fk_os_gettime_ns() & 0xFFFFFFu));
        *temp_path = target + suffix;
        // 0666 lets the umask decide, as creating the file in place would.
        fd = open(temp_path->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST)
            return false;
    }
    if (fd < 0)
        return false;
    struct stat old_file;
    if (stat(target.c_str(), &old_file) == 0)
        fchmod(fd, old_file.st_mode & 07777);
    FILE* file = fdopen(fd, "w");
    if (!file) {
        close(fd);
        unlink(temp_path->c_str());
        return false;
    }
    bool written = ops_.write(text.data(), text.size(), file) == text.size();
    bool closed = ops_.close(file) == 0;
    if (!written || !closed) {
        unlink(temp_path->c_str());
        return false;
    }
    return true;
}

int Config::Save() {
    fkrt::MutexLocker lock(&lock_);
    if (!dirty_)
        return 0;
    std::string text = kHeader;
    for (const auto& entry : values_)
        text += entry.first + " : " + entry.second + "\n";

    // Replace the file as a whole: the old one stays untouched until the new one is complete, so
    // a full disk or a crash during the save loses no setting. A symbolic link keeps pointing at
    // the file it names.
    std::string target = path_;
    struct stat link;
    if (lstat(path_.c_str(), &link) == 0 && S_ISLNK(link.st_mode)) {
        if (char* resolved = realpath(path_.c_str(), nullptr)) {
            target = resolved;
            free(resolved);
        }
    }
    if (unreadable_ && !BackUpUnreadable(target))
        return -1;
    std::string temp_path;
    if (!WriteTemporary(text, target, &temp_path))
        return -1;
    if (ops_.rename(temp_path.c_str(), target.c_str()) != 0) {
        unlink(temp_path.c_str());
        return -1;
    }
    dirty_ = false;
    unreadable_ = false;
    return 0;
}

const std::string* Config::FindLocked(const char* name) const {
    auto found = values_.find(name);
    return found == values_.end() ? nullptr : &found->second;
}

const char* Config::GetString(const char* name, const char* def) {
    fkrt::MutexLocker lock(&lock_);
    const std::string* text = FindLocked(name);
    return text ? text->c_str() : def;
}

int64_t Config::GetInt(const char* name, int64_t def) {
    fkrt::MutexLocker lock(&lock_);
    const std::string* text = FindLocked(name);
    if (!text)
        return def;
    return text->empty() ? 0 : ParseInt(*text);
}

uint64_t Config::GetUint(const char* name, uint64_t def) {
    fkrt::MutexLocker lock(&lock_);
    const std::string* text = FindLocked(name);
    if (!text)
        return def;
    if (text->empty())
        return 0;
    int base;
    const char* digits = IntegerDigits(*text, &base);
    return strtoull(digits, nullptr, base);
}

bool Config::GetBool(const char* name, bool def) {
    fkrt::MutexLocker lock(&lock_);
    const std::string* text = FindLocked(name);
    if (!text)
        return def;
    return !text->empty() && ParseInt(*text) != 0;
}

double Config::GetDouble(const char* name, double def) {
    fkrt::MutexLocker lock(&lock_);
    const std::string* text = FindLocked(name);
    if (!text)
        return def;
    // Decimal only: the C library would also read hexadecimal floating-point ("0x1F" as 31),
    // which the file format does not know; such a text reads as its leading 0.
    const char* digits = text->c_str();
    while (IsBlank(*digits))
        ++digits;
    if (*digits == '+' || *digits == '-')
        ++digits;
    if (digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X'))
        return 0.0;
    return strtod_l(text->c_str(), nullptr, CLocale());
}

void Config::SetString(const char* name, const char* value) {
    size_t name_length = strlen(name);
    // An over-long name is refused, not fatal: the host keeps running and nothing is stored.
    if (name_length >= kNameLimit) {
        fk_log(FK_LOG_WARNING, "Config::SetString: name is too long, limit=%d, name=%d, %s\n",
               static_cast<int>(kNameLimit - 1), static_cast<int>(name_length), name);
        return;
    }
    if (const char* reason = UnstorableReason(name, value)) {
        fk_log(FK_LOG_WARNING, "Config::SetString: %s, not stored: %s\n", reason, name);
        return;
    }
    fkrt::MutexLocker lock(&lock_);
    auto found = values_.find(name);
    if (found == values_.end()) {
        values_.emplace(name, value);
        dirty_ = true;
    } else if (found->second != value) {
        found->second = value;
        dirty_ = true;
    }
}

bool Config::IsDirty() {
    fkrt::MutexLocker lock(&lock_);
    return dirty_;
}

void Config::SetSaveOps(const ConfigSaveOps& ops) {
    fkrt::MutexLocker lock(&lock_);
    ops_ = ops;
}

extern "C" {

int config_open(Config** config, const char* path) {
    if (!config)
        return -1;
    auto* created = new (std::nothrow) Config(path);
    if (!created)
        fk_crash("Out of memory while trying to allocate %lu bytes", static_cast<unsigned long>(sizeof(Config)));
    created->Load();
    *config = created;
    return 0;
}

int config_save(Config* config) {
    return config->Save();
}

void config_close(Config* config) {
    if (!config)
        return;
    config->Save();
    delete config;
}

const char* config_get_string(Config* config, const char* name, const char* def) {
    return config->GetString(name, def);
}

int64_t config_get_int(Config* config, const char* name, int64_t def) {
    return config->GetInt(name, def);
}

uint64_t config_get_uint(Config* config, const char* name, uint64_t def) {
    return config->GetUint(name, def);
}

bool config_get_bool(Config* config, const char* name, bool def) {
    return config->GetBool(name, def);
}

double config_get_double(Config* config, const char* name, double def) {
    return config->GetDouble(name, def);
}

void config_set_string(Config* config, const char* name, const char* value) {
    config->SetString(name, value);
}

void config_set_int(Config* config, const char* name, int64_t value) {
    config->SetString(name, FormatNumber("%lld", static_cast<long long>(value)).c_str());
}

void config_set_uint(Config* config, const char* name, uint64_t value) {
    config->SetString(name, FormatNumber("%llu", static_cast<unsigned long long>(value)).c_str());
}

void config_set_double(Config* config, const char* name, double value) {
    config->SetString(name, FormatNumber("%f", value).c_str());
}

void config_set_bool(Config* config, const char* name, bool value) {
    config_set_int(config, name, value ? 1 : 0);
}

}  // extern "C"
