#pragma once
// The sliced-course manager's local road for one file: cut it here into an HLS playlist, fetch
// one key per segment from the service, encipher the segments, and the road's own requests
// (an upload token and the file's two records). The batch does not take this road (its files
// go through HlsUploadTool); the operations are KXS_AddVideoMgr's, each blocking its caller.
//
// The types here are the road's slicer and cipher with their row reports, and the replies'
// records.

#include "uploadVideo/hlsencoder.h"
#include "uploadVideo/hlsslice.h"
#include "AwsLib/storagecredentials.h"

#include <string>
#include <vector>

namespace kx2 {
class VideoData;
}

// One segment's key as the key reply gives it: its index, its key text and the name of its
// enciphered file.
struct SegmentKey {
    int index = 0;
    std::string key;
    std::string text;
};

// What the upload-token reply carries: the storage id, the storage credentials (whose secret
// members never reach a log line or the debug output) and where the uploaded file is found.
struct UploadTokenInfo : StorageCredentials {
    int storageId = -1;
    std::string domain;
    std::string uploadName;
};

// The segment cipher with the keys and names of the key reply; progress goes to the bound
// item's encryption label.
class MY_HLS_ENCODER : public HLS_ENCODER {
public:
    explicit MY_HLS_ENCODER(kx2::VideoData *item = nullptr);

    // Index -1 (the playlist) takes the default key. An index the reply did not cover gives
    // an empty key or name, which fails the run instead of reading past the list.
    void keyFor(std::string &key, const std::string &inputPath, int index) override;
    void defaultKey(std::string &key, const std::string &inputPath, int index) override;
    void segmentName(std::string &name, const std::string &listedName, int index) override;
    void playlistName(std::string &name, const std::string &playlistFileName) override;
    void onProgress(double fraction) override;

    // From the key reply.
    std::string playlistText;
    std::string defaultKeyText;
    std::vector<SegmentKey> keys;
    kx2::VideoData *item = nullptr; // not owned

private:
    const SegmentKey *keyAt(int index) const;
};

// The slicer with its progress on the bound item's transcode label.
class MyHlsSlice : public HlsSlice {
public:
    explicit MyHlsSlice(kx2::VideoData *item = nullptr);
    void onProgress(double fraction) override;

    kx2::VideoData *item = nullptr; // not owned
};

// Reads a reply of the road's kind: false when it is not JSON; else its "errmsg" text (empty
// when missing) goes to *errorText and the result is whether that text is empty.
bool replySucceeded(const std::string &replyText, std::string *errorText);
