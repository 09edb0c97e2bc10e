// The chunk loop shared by the container writers. Reading, the cipher and writing overlap (the
// cipher runs on a worker thread, on batches of about 1 MiB; the output writes on a thread of
// its own, see OutputFile), yet every callback comes on the calling thread in the order of a
// plain read-encipher-write-report loop, and the file ends exactly where that loop would have
// left it: chunks are written only once reported, and a key that needs the caller's callback
// is asked for only in its chunk's turn, after the previous chunk was reported. Only the
// reading ahead and the cipher work ahead are invisible extras.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>

class OutputFile;

namespace chunkpipeline {

// Results of run(); the key function's own other results pass through unchanged.
constexpr int kDone = 0;
constexpr int kKeyNeedsCallback = 1; // answer of a key function asked not to call back
constexpr int kReadFailed = 2;
constexpr int kWriteFailed = 3;
constexpr int kCipherFailed = 4;    // no AES-256 key schedule from the key text
constexpr int kStoppedByCaller = 5; // afterChunk answered false

struct Loop {
    FILE *in = nullptr;
    OutputFile *out = nullptr; // what was written may still be queued there on return
    size_t chunkSize = 0;      // a multiple of 16
    // Key of the chunk at `offset`. With mayCallBack false it must answer only from what it
    // already knows, else return kKeyNeedsCallback. Any other non-zero result ends the run.
    std::function<int(int64_t offset, bool mayCallBack, std::string &key)> key;
    // Once per chunk, in order, with its size padded to whole AES blocks; false stops the run
    // after this chunk.
    std::function<bool(size_t n)> afterChunk;
};

// Reads until end of file in chunks of chunkSize (a short last chunk is padded with zeros to a
// multiple of 16; a size that is a whole number of chunks ends with a chunk of 0 bytes),
// enciphers each chunk with AES-256-ECB under its key and writes it.
int run(const Loop &loop);

} // namespace chunkpipeline
