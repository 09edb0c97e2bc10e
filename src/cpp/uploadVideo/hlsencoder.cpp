#include "hlsencoder.h"

#include "kxutil.h"
#include "plainname.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <set>
#include <stdexcept>

namespace {

// One line of a playlist without its line end; CR LF counts as a line end too, as the
// player's text-mode reading sees it. False at the end of the file.
bool readLine(FILE *file, std::string &line, bool &hadLineEnd)
{
    char *buffer = nullptr;
    size_t capacity = 0;
    const ssize_t got = ::getline(&buffer, &capacity, file);
    if (got < 0) {
        std::free(buffer);
        return false;
    }
    line.assign(buffer, size_t(got));
    std::free(buffer);
    hadLineEnd = !line.empty() && line.back() == '\n';
    if (hadLineEnd)
        line.pop_back();
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    return true;
}

std::string trimRight(const std::string &text)
{
    const size_t last = text.find_last_not_of(" \t\r\n");
    return last == std::string::npos ? std::string() : text.substr(0, last + 1);
}

bool isBlank(const std::string &line)
{
    return line.find_first_not_of(" \t\r\n") == std::string::npos;
}

struct SegmentRecord {
    std::string inputPath;
    std::string outputPath;
    std::string outputName;
};

} // namespace

HLS_ENCODER::HLS_ENCODER() = default;
HLS_ENCODER::~HLS_ENCODER() = default;

void HLS_ENCODER::keyFor(std::string &key, const std::string &, int)
{
    key.clear();
}

void HLS_ENCODER::defaultKey(std::string &key, const std::string &, int)
{
    key.clear();
}

void HLS_ENCODER::segmentName(std::string &name, const std::string &, int)
{
    name.clear();
}

void HLS_ENCODER::playlistName(std::string &name, const std::string &)
{
    name.clear();
}

void HLS_ENCODER::onProgress(double)
{
    throw std::logic_error("not available");
}

int HLS_ENCODER::segmentCount(const std::string &playlistPath) const
{
    FILE *in = openUtf8File(playlistPath, "r");
    if (!in)
        return -1;
    int count = 0;
    std::string line;
    bool lineEnd = false;
    while (readLine(in, line, lineEnd)) {
        if (!line.empty() && line[0] != '#' && !isBlank(line))
            ++count;
    }
    std::fclose(in);
    return count;
}

int HLS_ENCODER::encryptPlaylist(const std::string &playlistPath)
{
    // The subclass's operations may throw (an unknown key index, the base's progress); the
    // caller gets the result code either way.
    try {
        return encryptPlaylistImpl(playlistPath);
    } catch (const std::exception &) {
        return -1;
    } catch (...) {
        return -1;
    }
}

int HLS_ENCODER::encryptPlaylistImpl(const std::string &playlistPath)
{
    const size_t slash = playlistPath.rfind('/');
    const std::string folder = slash == std::string::npos ? std::string()
                                                          : playlistPath.substr(0, slash + 1);
    const std::string listName = slash == std::string::npos ? playlistPath
                                                            : playlistPath.substr(slash + 1);
    if (!kx::isPlainFileName(listName))
        return -1;

    std::string outName;
    playlistName(outName, listName);
    const std::string tmpName = outName + ".tmp";
    // The temporary playlist must not be the plain one it is written from.
    if (!kx::isPlainFileName(outName) || !kx::isPlainFileName(tmpName) || tmpName == listName)
        return -1;
    const std::string outPath = folder + outName;
    const std::string tmpPath = folder + tmpName;

    FILE *in = openUtf8File(playlistPath, "r");
    if (!in)
        return -1;
    FILE *tmp = openUtf8File(tmpPath, "wb");
    if (!tmp) {
        std::fclose(in);
        return -1;
    }

    std::vector<SegmentRecord> records;
    std::set<std::string> inputNames{listName};
    bool ok = true;
    std::string line;
    bool lineEnd = false;
    while (ok && readLine(in, line, lineEnd)) {
        if ((!line.empty() && line[0] == '#') || isBlank(line)) {
            // Tags and blank lines pass unchanged, with an LF line end.
            if (lineEnd)
                line.push_back('\n');
            ok = std::fwrite(line.data(), 1, line.size(), tmp) == line.size();
            continue;
        }
        const std::string listed = trimRight(line);
        // A listed segment is a file in the playlist's folder; a path (or "..") would make
        // the run read, and with deleteInputs delete, files elsewhere.
        if (!kx::isPlainFileName(listed)) {
            ok = false;
            break;
        }
        const int index = int(records.size());
        std::string newName;
        segmentName(newName, listed, index);
        if (!kx::isPlainFileName(newName)) {
            ok = false;
            break;
        }
        const std::string out = newName + "\n";
        ok = std::fwrite(out.data(), 1, out.size(), tmp) == out.size();
        records.push_back({folder + listed, folder + newName, newName});
        inputNames.insert(listed);
    }
    if (std::ferror(in))
        ok = false;
    std::fclose(in);
    if (std::fclose(tmp) != 0)
        ok = false;
    if (!ok)
        return -1;

    // An output that is also an input (or another output) would overwrite a file before it
    // is read: refuse the run before anything is enciphered.
    if (inputNames.count(outName))
        return -1;
    std::set<std::string> outputNames{outName, tmpName};
    for (const SegmentRecord &r : records) {
        if (inputNames.count(r.outputName) || !outputNames.insert(r.outputName).second)
            return -1;
    }

    uint64_t counter = 0;
    if (!encryptSegment(tmpPath, outPath, -1, md5HexOfText(outName), counter))
        return -1;

    const size_t n = records.size();
    for (size_t i = 0; i < n; ++i) {
        if (m_stop)
            break;
        const SegmentRecord &r = records[i];
        if (!encryptSegment(r.inputPath, r.outputPath, int(i), md5HexOfText(r.outputName), counter))
            return -1;
        onProgress(double(i + 1) / double(n));
        if (deleteInputs)
            removeUtf8File(r.inputPath);
    }

    bytesWritten += counter;
    if (m_stop)
        return -1;

    outputFiles.clear();
    outputFiles.push_back(outPath);
    for (const SegmentRecord &r : records)
        outputFiles.push_back(r.outputPath);

    if (deleteInputs) {
        // When the output playlist took the plain one's name, it is the result, not an input.
        if (outName != listName)
            removeUtf8File(playlistPath);
        removeUtf8File(tmpPath);
    }
    return 0;
}

bool HLS_ENCODER::encryptSegment(const std::string &inputPath, const std::string &outputPath,
                                 int index, const std::string &maskText, uint64_t &counter)
{
    if (maskText.size() < 16)
        return false;
    FILE *in = openUtf8File(inputPath, "rb");
    if (!in)
        return false;
    FILE *out = openUtf8File(outputPath, "wb");
    if (!out) {
        std::fclose(in);
        return false;
    }

    std::vector<uint8_t> plain(kChunkSize);
    std::vector<uint8_t> cipher(kChunkSize);
    AesEcb256 aes;
    std::string key;
    bool ok = true;
    for (;;) {
        const size_t got = std::fread(plain.data(), 1, kChunkSize, in);
        if (got == 0)
            break;
        size_t length = got;
        if (got < kChunkSize) {
            length = (got + 15) / 16 * 16;
            std::memset(plain.data() + got, '#', length - got);
        }
        key.clear();
        keyFor(key, inputPath, index);
        if (!aes.init(key) || !aes.encryptBlocks(plain.data(), cipher.data(), length / 16)) {
            ok = false;
            break;
        }
        for (size_t block = 0; block < length; block += 16) {
            for (size_t k = 0; k < 16; ++k)
                cipher[block + k] ^= uint8_t(maskText[k]);
        }
        if (std::fwrite(cipher.data(), 1, length, out) != length) {
            ok = false;
            break;
        }
        counter += length;
        if (got < kChunkSize)
            break;
    }
    if (std::ferror(in))
        ok = false;
    std::fclose(in);
    if (std::fclose(out) != 0)
        ok = false;
    return ok;
}
