// Turns the slicer's plain HLS output (a playlist and its segments) into the protected form
// that is uploaded: each segment is enciphered into a new file under a new name, the playlist
// is rewritten to list the new names and is then enciphered itself.
//
// The cipher is the player's: AES-256-ECB over the file padded with '#' to whole 16-byte
// blocks, processed in 40960-byte chunks, then every block XORed with the first 16 characters
// of the lower-case MD5 hex of the output file's name. Keys and new names come from a subclass.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

class HLS_ENCODER {
public:
    // Size of the chunks read, ciphered and written in one go; the player reads alike.
    static constexpr size_t kChunkSize = 40960;

    HLS_ENCODER();

    // Key text for segment `index` (0, 1, ...) or for the playlist (-1); at least 32 bytes, the
    // first 32 are the AES-256 key. Asked once per chunk. Base: empty (a run then fails).
    virtual void keyFor(std::string &key, const std::string &inputPath, int index);
    // A default key text; the algorithms here do not ask for it. Base: empty.
    virtual void defaultKey(std::string &key, const std::string &inputPath, int index);
    // Output name of a segment as listed in the playlist; written into the new playlist and
    // used as the output file name. Must be a plain file name. Base: empty (a run then fails).
    virtual void segmentName(std::string &name, const std::string &listedName, int index);
    // File name of the output playlist. Must be a plain file name. Base: empty.
    virtual void playlistName(std::string &name, const std::string &playlistFileName);
    // Progress after each segment. The base throws std::logic_error("not available"); a run
    // turns that, like any exception from the operations above, into its failure result.
    virtual void onProgress(double fraction);

    virtual ~HLS_ENCODER();
    HLS_ENCODER(const HLS_ENCODER &) = delete;
    HLS_ENCODER &operator=(const HLS_ENCODER &) = delete;

    // Enciphers the playlist at `playlistPath` (UTF-8) and its segments, which must lie in the
    // playlist's folder. 0 on success, -1 on any failure or when stopped. A run whose names
    // collide (an output that is an input or another output, a segment listed twice) is
    // refused before any file is written. The output playlist may take the plain one's name:
    // it then replaces the plain playlist once it is complete. Never throws.
    int encryptPlaylist(const std::string &playlistPath);
    // Enciphers one file; adds the bytes written to `counter`. The mask text must hold at least
    // 16 characters. False, with nothing opened, when the output is the input (under any path
    // or link) or the input is not a regular file. Never throws.
    bool encryptSegment(const std::string &inputPath, const std::string &outputPath, int index,
                        const std::string &maskText, uint64_t &counter);
    // Number of segment lines of a playlist (not "#", not blank), -1 when it cannot be opened
    // or read. Never throws.
    int segmentCount(const std::string &playlistPath) const;

    // Any thread; takes effect at the next segment. Never cleared.
    void stop() { stop_ = true; }
    bool isStopped() const { return stop_.load(); }

    // Set before a run: delete the plain playlist and segments after a successful run.
    bool deleteInputs = false;
    // Filled by a successful run: the output playlist, then the output segments in order.
    std::vector<std::string> outputFiles;
    // All bytes written by the runs (playlist included).
    uint64_t bytesWritten = 0;

private:
    struct PlaylistRun;

    // The steps of a playlist run: the names, the playlist read with every listed name
    // checked, no output that is an input or another output, the outputs written (removed
    // again on failure or stop), the result recorded and the inputs deleted when asked.
    int encryptPlaylistImpl(const std::string &playlistPath);
    bool planRun(const std::string &playlistPath, PlaylistRun &run);
    bool readSegments(const std::string &playlistPath, PlaylistRun &run);
    static bool outputsAreSafe(const PlaylistRun &run);
    bool writeOutputs(const PlaylistRun &run, uint64_t &counter);
    void finishRun(const std::string &playlistPath, const PlaylistRun &run);
    bool encryptSegmentImpl(const std::string &inputPath, const std::string &outputPath, int index,
                            const std::string &maskText, uint64_t &counter);

    std::atomic<bool> stop_{false};
};
