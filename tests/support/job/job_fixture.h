// The ordinary-course job end to end: the stand-in course service with login, catalogue and
// key service, the flow server, the object-storage upload service, s3rver behind a TLS proxy
// that checks every signature, a signed-in merchant whose upload way a test chooses, a fresh
// course node, small clips generated once per test program, prompts answered and recorded,
// and a row of labels per item whose texts are recorded in the order the slots set them.
#pragma once

#include "cataloguefixture.h"
#include "encrypt_test_support.h"

#include "block_service.h"
#include "flow_server.h"
#include "key_service.h"
#include "s3proxy.h"
#include "s3rver.h"

#include <QLabel>
#include <QObject>
#include <QWidget>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace kx2 {
class VideoData;
}

namespace jobtest {

// How the service tells the account to upload: the flow server in 2 MiB parts, the
// object-storage upload service in 5 MiB blocks ("ty" with object-storage settings longer
// than 10 characters), or S3 object storage ("ty" without them).
enum class Way { Flow, Blocks, S3 };
// Encryption mode as the add-videos window writes it into the manager: 0 KX6, 1 KX8.
enum class Mode { KX6 = 0, KX8 = 1 };

const char *wayName(Way way);
const char *modeName(Mode mode);

// The three state labels and the tooltip widget of one list row, and every state the slots
// left them in.
struct Row {
    QWidget tip;
    QLabel encrypt;
    QLabel upload;
    QLabel transcode;
    // Texts of each column in the order they appeared (a repeat of the same text is kept
    // once); "type" colours are kept alongside.
    std::vector<std::string> encryptTexts, uploadTexts, transcodeTexts;
    std::vector<std::string> encryptColours, uploadColours, transcodeColours;
    std::vector<std::string> tooltips;
    void snapshot();
};

class JobTest : public kxtest::CatalogueTest {
protected:
    static constexpr int kJobCourseId = 300;
    static constexpr const char *kJobCourseUuid = "job-course-1";
    static constexpr const char *kBucket = "kx-job-bucket";
    static constexpr long long kBlockSize = 5242880; // the block upload's block size

    static void SetUpTestSuite();
    static void TearDownTestSuite();
    void SetUp() override;
    void TearDown() override;

    // Signs in again with a login reply for the way (cloud space 10 GiB, audio encryption on)
    // and makes the key service answer the upload-way request with it.
    void useWay(Way way);

    // Clips made once per test program (3 s, small): picture and tone, a tone, a still
    // picture, and a picture of noise stored lossless (about 9 MB, several flow parts and
    // block-upload blocks).
    static std::string videoClip();
    static std::string audioClip();
    static std::string pictureFile();
    static std::string bigClip();
    // A recording that breaks off: 20 s declared, its bytes cut to 40 % (about 8 s left). Made
    // on first use; empty when ffmpeg could not make it.
    static std::string truncatedClip();
    // The video clip with its sample-size table spoiled: the demuxer complains and refuses it.
    // Made on first use; empty when the clip has no such table.
    static std::string damagedClip();
    // A copy of a clip under a new name in the test's own folder (each test its own files).
    std::string copyOf(const std::string &clip, const std::string &name) const;

    // What the transcode step makes of a file: the same ffmpeg arguments (ffmpeg's output is
    // deterministic for them), run here.
    std::string referenceTranscode(const std::string &input) const;

    // Gives each item a row whose label changes are recorded as they happen on this thread.
    Row *attachRow(kx2::VideoData *item);
    Row *rowOf(kx2::VideoData *item) { return rows_[item].get(); }

    // Runs this thread's event loop until done() holds or the time is up (a hung job must
    // end the test, not the run). True when done() held.
    bool pumpUntil(const std::function<bool()> &done, int timeoutMs = 30000);
    void pumpFor(int ms);

    // The plain bytes of uploaded containers.
    static std::string decryptKX6(const std::string &container, const std::string &itemUuid, size_t plainSize);
    static std::string decryptKX8(const std::string &container, const std::string &itemUuid, int keyVersion,
                                  long long duration, int keyInterval, size_t plainSize);
    // The container's header text (KX8: the caller's styled JSON; KX6: the base64 document
    // decoded).
    static std::string headerOf(const std::string &container, bool kx6);

    // What arrived at the way's server for an item, by stored name and uuid; empty when
    // nothing complete arrived.
    std::string uploaded(Way way, const std::string &storedName, const std::string &itemUuid) const;

    std::unique_ptr<kxtest::KeyService> keys;
    std::unique_ptr<kxtest::FlowServer> flow;
    std::unique_ptr<kxtest::BlockService> blocks;
    std::string storageDir; // the data manager's storage folder
    std::string filesDir;   // the test's picked files

    static kxtest::S3rver *s3();
    static kxtest::S3Proxy *s3Proxy();

private:
    std::map<kx2::VideoData *, std::unique_ptr<Row>> rows_;
    std::vector<QObject *> filters_;
};

} // namespace jobtest
