// Config: a key/value settings store kept in a line-based text file ("name : value" per line,
// under the "#KXCapture Config" header). The file is handled as bytes, whatever its encoding.
#ifndef FRAMEKIT_CONFIG_CONFIG_H
#define FRAMEKIT_CONFIG_CONFIG_H

#include <cstdio>
#include <map>
#include <string>

#include "framekit.h"

// The file calls a save makes after creating its temporary file. Tests replace them to make a
// write, close or rename fail, which folder permissions cannot do for a process running as root.
struct ConfigSaveOps {
    size_t (*write)(const void* data, size_t size, FILE* file);
    int (*close)(FILE* file);
    int (*rename)(const char* from, const char* to);
};

struct Config {
public:
    explicit Config(const char* path);
    ~Config();
    Config(const Config&) = delete;
    Config& operator=(const Config&) = delete;

    void Load();
    // 0 when written or when nothing was to be written; -1 when the file could not be replaced.
    int Save();

    const char* GetString(const char* name, const char* def);
    int64_t GetInt(const char* name, int64_t def);
    uint64_t GetUint(const char* name, uint64_t def);
    bool GetBool(const char* name, bool def);
    double GetDouble(const char* name, double def);
    void SetString(const char* name, const char* value);

    bool IsDirty();
    void SetSaveOps(const ConfigSaveOps& ops);

    // Names this long or longer are refused (set) or skipped (read).
    static constexpr size_t kNameLimit = 512;

private:
    // The stored text of name, or null when absent; the caller holds the lock.
    const std::string* FindLocked(const char* name) const;
    // Keeps the unreadable file under a new name beside it (a hard link: its content needs no
    // reading); false when no backup could be made.
    bool BackUpUnreadable(const std::string& target);
    bool WriteTemporary(const std::string& text, const std::string& target, std::string* temp_path);

    std::string path_;
    // std::string compares as unsigned bytes, so names order byte-wise.
    std::map<std::string, std::string> values_;
    fk_mutex lock_;
    bool dirty_ = true;
    // The file exists but could not be read: it is never replaced by what this configuration
    // holds unless the host sets a value, and then only after a backup of it is made.
    bool unreadable_ = false;
    ConfigSaveOps ops_;
};

#endif  // FRAMEKIT_CONFIG_CONFIG_H
