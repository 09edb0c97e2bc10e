#include "flow_server.h"

#include <regex>

namespace kxtest {

std::optional<std::string> FlowServer::file(const std::string &name) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = files_.find(name);
    if (it == files_.end())
        return std::nullopt;
    return it->second;
}

size_t FlowServer::partsReceived(const std::string &prefix) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = splits_.find(prefix);
    return it == splits_.end() ? 0 : it->second.parts.size();
}

int FlowServer::handle(const httplib::Request &, UploadRequest &rec, std::string *message)
{
    if (rec.fileField != "file1") {
        problem("request " + std::to_string(rec.number) + " has no file1");
        *message = "no file1";
        return 1001;
    }
    auto md5 = rec.fields.find("file1_md5");
    if (md5 != rec.fields.end() && md5->second != rec.fileMd5) {
        problem("request " + std::to_string(rec.number) + ": file1_md5 does not match");
        *message = "md5 mismatch";
        return 1002;
    }
    static const std::regex partName(R"(^(.+)\.(\d+)-(\d+)_part$)");
    std::smatch m;
    if (!std::regex_match(rec.fileName, m, partName)) {
        files_[rec.fileName] = std::move(rec.fileData);
        *message = "ok";
        return 0;
    }
    const std::string prefix = m[1];
    const long count = std::stol(m[2]);
    const long number = std::stol(m[3]);
    Split &split = splits_[prefix];
    if (split.count != 0 && split.count != count) {
        problem(prefix + ": part count changed");
        *message = "part count changed";
        return 1003;
    }
    if (number < 1 || number > count) {
        problem(prefix + ": part number out of range");
        *message = "bad part number";
        return 1004;
    }
    if (number < count && rec.fileSize != kPartSize) {
        problem(prefix + ": part " + std::to_string(number) + " is not 2 MiB");
        *message = "bad part size";
        return 1005;
    }
    split.count = count;
    split.parts[number] = std::move(rec.fileData);
    if (static_cast<long>(split.parts.size()) == count) {
        size_t size = 0;
        for (const auto &p : split.parts)
            size += p.second.size();
        std::string whole;
        whole.reserve(size);
        for (const auto &p : split.parts)
            whole += p.second;
        files_[prefix] = std::move(whole);
    }
    *message = "ok";
    return 0;
}

} // namespace kxtest
