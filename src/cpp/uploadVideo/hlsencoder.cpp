#include "uploadVideo/hlsencoder.h"

#include "encrypt/kxutil.h"
#include "uploadVideo/plainname.h"

#include <sys/stat.h>
#include <sys/types.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <set>
#include <stdexcept>

namespace {

// Closes a file on every way out of a function, an exception from a subclass included.
struct FileCloser {
    void operator()(FILE *file) const
    {
        if (file)
            std::fclose(file);
    }
};
using FileHandle = std::unique_ptr<FILE, FileCloser>;

// Closes an output file and tells whether its last bytes reached the disk.
bool closeOutput(FileHandle &file)
{
    return std::fclose(file.release()) == 0;
}

// The file behind a path, links followed: two paths name one file when these are equal,
// whatever the spelling (".." parts, hard links, symbolic links).
struct FileId {
    dev_t device;
    ino_t inode;
    bool operator==(const FileId &other) const { return device == other.device && inode == other.inode; }
};

bool fileIdOf(const std::string &path, FileId &id, bool *regular = nullptr)
{
    struct stat st;
    if (::stat(path.c_str(), &st) != 0)
        return false;
    id = {st.st_dev, st.st_ino};
    if (regular)
        *regular = S_ISREG(st.st_mode);
    return true;
}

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
    std::unique_ptr<char, decltype(&std::free)> owned(buffer, &std::free);
    line.assign(buffer, size_t(got));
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
    try {
        FileHandle in(openUtf8File(playlistPath, "r"));
        if (!in)
            return -1;
        int count = 0;
        std::string line;
        bool lineEnd = false;
        while (readLine(in.get(), line, lineEnd)) {
            if (!line.empty() && line[0] != '#' && !isBlank(line))
                ++count;
        }
        return count;
    } catch (...) {
        // Only an allocation can fail here (a huge line): the playlist counts as unreadable.
        return -1;
    }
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

namespace {
// Where the enciphered playlist is written during a run.
const std::string &playlistTarget(bool replacesPlain, const std::string &stagingPath, const std::string &outPath)
{
    return replacesPlain ? stagingPath : outPath;
}
} // namespace

// The names of one playlist run and what its reading found.
struct HLS_ENCODER::PlaylistRun {
    std::string folder; // the playlist's folder with its '/', or ""
    std::string listName;
    std::string outName;
    std::string tmpName;
    std::string stagingName;
    // An output playlist that takes the plain one's name is written beside it and renamed
    // over it once complete, so that a failed encipherment leaves the plain playlist intact.
    bool replacesPlain = false;
    std::string outPath;
    std::string tmpPath;
    std::string stagingPath;
    std::string rewritten; // the playlist with the new segment names
    std::vector<SegmentRecord> records;
};

int HLS_ENCODER::encryptPlaylistImpl(const std::string &playlistPath)
{
    PlaylistRun run;
    if (!planRun(playlistPath, run))
        return -1;
    // The whole playlist is read and every name checked before any file is opened for
    // writing: a refused run must leave the folder as it found it.
    if (!readSegments(playlistPath, run) || !outputsAreSafe(run))
        return -1;
    uint64_t counter = 0;
    if (!writeOutputs(run, counter))
        return -1;
    bytesWritten += counter;
    finishRun(playlistPath, run);
    return 0;
}

bool HLS_ENCODER::planRun(const std::string &playlistPath, PlaylistRun &run)
{
    const size_t slash = playlistPath.rfind('/');
    run.folder = slash == std::string::npos ? std::string() : playlistPath.substr(0, slash + 1);
    run.listName = slash == std::string::npos ? playlistPath : playlistPath.substr(slash + 1);
    if (!kx::isPlainFileName(run.listName))
        return false;

    playlistName(run.outName, run.listName);
    if (!kx::isPlainFileName(run.outName))
        return false;
    run.tmpName = run.outName + ".tmp";
    run.replacesPlain = run.outName == run.listName;
    run.stagingName = run.outName + ".part";
    if (!kx::isPlainFileName(run.tmpName) || (run.replacesPlain && !kx::isPlainFileName(run.stagingName)))
        return false;
    run.outPath = run.folder + run.outName;
    run.tmpPath = run.folder + run.tmpName;
    run.stagingPath = run.folder + run.stagingName;
    return true;
}

bool HLS_ENCODER::readSegments(const std::string &playlistPath, PlaylistRun &run)
{
    FileHandle in(openUtf8File(playlistPath, "r"));
    if (!in)
        return false;
    std::string line;
    bool lineEnd = false;
    while (readLine(in.get(), line, lineEnd)) {
        if ((!line.empty() && line[0] == '#') || isBlank(line)) {
            // Tags and blank lines pass unchanged, with an LF line end.
            run.rewritten += line;
            if (lineEnd)
                run.rewritten += '\n';
            continue;
        }
        const std::string listed = trimRight(line);
        // A listed segment is a file in the playlist's folder; a path (or "..") would
        // make the run read, and with deleteInputs delete, files elsewhere.
        if (!kx::isPlainFileName(listed))
            return false;
        const int index = int(run.records.size());
        std::string newName;
        segmentName(newName, listed, index);
        if (!kx::isPlainFileName(newName))
            return false;
        run.rewritten += newName;
        run.rewritten += '\n';
        run.records.push_back({run.folder + listed, run.folder + newName, newName});
    }
    return !std::ferror(in.get());
}

bool HLS_ENCODER::outputsAreSafe(const PlaylistRun &run)
{
    // Every file written must be none of the files read, nor another file written: else a
    // file would be overwritten before it is read, or one output would replace another.
    // Names first (a segment listed twice would be deleted before its second turn), then
    // the files themselves, which links can make one under different names.
    std::set<std::string> inputNames{run.listName};
    for (const SegmentRecord &r : run.records) {
        if (!inputNames.insert(r.inputPath.substr(run.folder.size())).second)
            return false;
    }
    std::vector<std::string> outputNames{run.tmpName, run.replacesPlain ? run.stagingName : run.outName};
    for (const SegmentRecord &r : run.records)
        outputNames.push_back(r.outputName);
    std::set<std::string> seenOutputs;
    for (const std::string &name : outputNames) {
        if (inputNames.count(name) || !seenOutputs.insert(name).second)
            return false;
    }
    std::vector<FileId> inputIds;
    for (const std::string &name : inputNames) {
        FileId id;
        if (fileIdOf(run.folder + name, id))
            inputIds.push_back(id);
    }
    std::vector<FileId> outputIds;
    for (const std::string &name : outputNames) {
        FileId id;
        if (!fileIdOf(run.folder + name, id))
            continue;
        if (std::find(inputIds.begin(), inputIds.end(), id) != inputIds.end()
            || std::find(outputIds.begin(), outputIds.end(), id) != outputIds.end())
            return false;
        outputIds.push_back(id);
    }
    return true;
}

bool HLS_ENCODER::writeOutputs(const PlaylistRun &run, uint64_t &counter)
{
    // From here on a failed or stopped run removes what it wrote and keeps every input: the
    // same run can then be repeated on the same folder.
    const std::string &playlistOut = playlistTarget(run.replacesPlain, run.stagingPath, run.outPath);
    size_t segmentsStarted = 0;
    auto discardOutputs = [&]() {
        removeUtf8File(run.tmpPath);
        removeUtf8File(playlistOut);
        for (size_t i = 0; i < segmentsStarted; ++i)
            removeUtf8File(run.records[i].outputPath);
        return false;
    };

    {
        FileHandle tmp(openUtf8File(run.tmpPath, "wb"));
        if (!tmp)
            return discardOutputs();
        const bool written =
            std::fwrite(run.rewritten.data(), 1, run.rewritten.size(), tmp.get()) == run.rewritten.size();
        if (!closeOutput(tmp) || !written)
            return discardOutputs();
    }

    if (!encryptSegment(run.tmpPath, playlistOut, -1, md5HexOfText(run.outName), counter))
        return discardOutputs();

    const size_t n = run.records.size();
    for (size_t i = 0; i < n; ++i) {
        if (stop_)
            break;
        const SegmentRecord &r = run.records[i];
        segmentsStarted = i + 1;
        if (!encryptSegment(r.inputPath, r.outputPath, int(i), md5HexOfText(r.outputName), counter))
            return discardOutputs();
        onProgress(double(i + 1) / double(n));
    }

    if (stop_)
        return discardOutputs();
    // The enciphered playlist takes the plain one's name only now that every segment is done:
    // a run that fails earlier leaves the plain playlist in place.
    if (run.replacesPlain && std::rename(run.stagingPath.c_str(), run.outPath.c_str()) != 0)
        return discardOutputs();
    return true;
}

void HLS_ENCODER::finishRun(const std::string &playlistPath, const PlaylistRun &run)
{
    outputFiles.clear();
    outputFiles.push_back(run.outPath);
    for (const SegmentRecord &r : run.records)
        outputFiles.push_back(r.outputPath);

    if (deleteInputs) {
        // Only after the whole playlist succeeded: a failure midway keeps every plain segment.
        for (const SegmentRecord &r : run.records)
            removeUtf8File(r.inputPath);
        // When the output playlist took the plain one's name, it is the result, not an input.
        if (!run.replacesPlain)
            removeUtf8File(playlistPath);
        removeUtf8File(run.tmpPath);
    }
}

bool HLS_ENCODER::encryptSegment(const std::string &inputPath, const std::string &outputPath, int index,
                                 const std::string &maskText, uint64_t &counter)
{
    // Callers use this directly too: a throwing key source or a failed allocation ends in
    // the failure result here as in a playlist run.
    try {
        return encryptSegmentImpl(inputPath, outputPath, index, maskText, counter);
    } catch (...) {
        return false;
    }
}

bool HLS_ENCODER::encryptSegmentImpl(const std::string &inputPath, const std::string &outputPath, int index,
                                     const std::string &maskText, uint64_t &counter)
{
    if (maskText.size() < 16)
        return false;
    // Opening the output for writing empties it: when it is the input under any name, the
    // input would be gone before it is read. A folder as input would leave an empty output.
    FileId inputId;
    bool regular = false;
    if (!fileIdOf(inputPath, inputId, &regular) || !regular)
        return false;
    FileId outputId;
    if (fileIdOf(outputPath, outputId) && outputId == inputId)
        return false;

    FileHandle in(openUtf8File(inputPath, "rb"));
    if (!in)
        return false;
    FileHandle out(openUtf8File(outputPath, "wb"));
    if (!out)
        return false;

    std::vector<uint8_t> plain(kChunkSize);
    std::vector<uint8_t> cipher(kChunkSize);
    AesEcb256 aes;
    std::string key;
    bool ok = true;
    for (;;) {
        const size_t got = std::fread(plain.data(), 1, kChunkSize, in.get());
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
        if (std::fwrite(cipher.data(), 1, length, out.get()) != length) {
            ok = false;
            break;
        }
        counter += length;
        if (got < kChunkSize)
            break;
    }
    if (std::ferror(in.get()))
        ok = false;
    if (!closeOutput(out))
        ok = false;
    return ok;
}
