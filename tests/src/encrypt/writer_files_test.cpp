// What the three container writers do with the files around them: an output that is the input,
// a disk that fills up, an input that is a directory. Also built with AddressSanitizer and
// UndefinedBehaviorSanitizer.
#include "encrypt/kxencrypt.h"
#include "encrypt/outputfile.h"
#include "encrypt/splitenc.h"

#include "encrypt_test_support.h"

#include <gtest/gtest.h>
#include <json/json.h>

#include <sys/stat.h>
#include <unistd.h>

using namespace enctest;

namespace {

enum class Mode { KX6, KX8, KX4A };

const char *name(Mode m)
{
    switch (m) {
    case Mode::KX6:
        return "KX6";
    case Mode::KX8:
        return "KX8";
    case Mode::KX4A:
        return "KX4A";
    }
    return "?";
}

const Mode kModes[] = {Mode::KX6, Mode::KX8, Mode::KX4A};

// One run of a mode through the facade, and what it reported.
struct Outcome {
    bool ok = false;
    int code = 0;      // KX8's result, or KX4A's final progress code
    std::string error; // KX6's error text
    int progressCalls = 0;
    int64_t lastTotal = -1, lastDone = -1;
};

class Writer : public KXEncrypt {
public:
    void kx6Progress(const char *, int64_t current, int64_t total) override { note(total, current); }
    bool kx4aProgress(const std::string &, int64_t total, int64_t done, int code) override
    {
        note(total, done);
        outcome.code = code;
        return true;
    }
    bool kx8Progress(const std::string &, int64_t total, int64_t done) override
    {
        note(total, done);
        return true;
    }
    void kx8BlockKey(std::string &key, const std::string &, int64_t, int64_t, int64_t index) override
    {
        key = "block-" + std::to_string(index);
    }

    Outcome run(Mode mode, const std::string &in, const std::string &out)
    {
        switch (mode) {
        case Mode::KX6: {
            Json::Value job;
            job["busi_id"] = 77;
            job["video_id"] = "1";
            job["video_name"] = "v.mp4";
            job["video_dis"] = "brif";
            job["video_in"] = in;
            job["video_out"] = out;
            if (!initKX6(job.toStyledString()))
                break;
            outcome.ok = encryptKX6("k6k6k6k6k6k6k6k6k6k6k6k6k6k6k6k6");
            outcome.error = kx6ErrorString();
            break;
        }
        case Mode::KX8:
            initKX8(2019, 2001, in, out, "{}\n");
            outcome.code = encryptKX8("job", 1, 1);
            outcome.ok = outcome.code == 0;
            break;
        case Mode::KX4A:
            initKX4A(2019, in, out, "{}\n");
            outcome.ok = encryptKX4A("job", "base", "+*");
            break;
        }
        return outcome;
    }

private:
    void note(int64_t total, int64_t done)
    {
        ++outcome.progressCalls;
        outcome.lastTotal = total;
        outcome.lastDone = done;
    }

    Outcome outcome;
};

bool exists(const std::string &path)
{
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

} // namespace

TEST(WriterFiles, AnOutputThatNamesTheInputIsRefusedAndTheInputKept)
{
    ScratchDir dir;
    const std::string in = dir.file("课程.mp4");
    const auto input = randomBytes(3 * 1024 * 1024, 12);
    ASSERT_EQ(mkdir(dir.file("sub").c_str(), 0755), 0);
    ASSERT_EQ(symlink(in.c_str(), dir.file("link.kx").c_str()), 0);
    ASSERT_EQ(symlink(dir.path().c_str(), dir.file("dirlink").c_str()), 0);
    const struct {
        const char *what;
        std::string out;
    } aliases[] = {
        {"the same path", in},
        {"another spelling", dir.path() + "/./sub/../课程.mp4"},
        {"a hard link", dir.file("hard.kx")},
        {"a symbolic link to the input", dir.file("link.kx")},
        {"through a linked folder", dir.file("dirlink/课程.mp4")},
    };
    for (Mode mode : kModes) {
        for (const auto &a : aliases) {
            SCOPED_TRACE(std::string(name(mode)) + ", " + a.what);
            writeFile(in, input);
            unlink(dir.file("hard.kx").c_str());
            ASSERT_EQ(link(in.c_str(), dir.file("hard.kx").c_str()), 0);

            Writer w;
            const Outcome o = w.run(mode, in, a.out);
            EXPECT_FALSE(o.ok);
            if (mode == Mode::KX6) {
                EXPECT_EQ(o.error, "out file is the input file");
                EXPECT_EQ(o.progressCalls, 0);
            } else {
                EXPECT_EQ(o.code, splitenc::kOutputIsInput);
                EXPECT_EQ(o.progressCalls, 1); // only the final call, with nothing done
                EXPECT_EQ(o.lastTotal, 0);
                EXPECT_EQ(o.lastDone, 0);
            }
            EXPECT_TRUE(readFile(in) == input) << "the input was changed";
        }
    }
}

TEST(WriterFiles, AFailedWriteLeavesNoPartialContainer)
{
    ScratchDir dir;
    const std::string in = dir.file("in.mp4");
    writeFile(in, randomBytes(1024 * 1024, 13));
    const std::string target = dir.file("target.kx");
    ASSERT_EQ(symlink(target.c_str(), dir.file("link.kx").c_str()), 0);
    const struct {
        const char *what;
        std::string out;
        bool preexisting;
    } outputs[] = {
        {"a new file", dir.file("new.kx"), false},
        {"an older container of the same name", dir.file("old.kx"), true},
    };
    for (Mode mode : kModes) {
        for (const auto &o : outputs) {
            SCOPED_TRACE(std::string(name(mode)) + ", " + o.what);
            if (o.preexisting)
                writeFile(o.out, randomBytes(5000, 1));
            Outcome r;
            {
                ScopedFileSizeLimit disk(100000); // the disk fills a tenth of the way in
                Writer w;
                r = w.run(mode, in, o.out);
            }
            EXPECT_FALSE(r.ok);
            if (mode == Mode::KX6)
                EXPECT_EQ(r.error, "write out file failed");
            else
                EXPECT_EQ(r.code, splitenc::kIoFailed);
            EXPECT_FALSE(exists(o.out)) << "a partial container was left behind";
        }

        { // Written through a symbolic link: the link is the user's and stays, the partial
            // container in its target does not.
            SCOPED_TRACE(std::string(name(mode)) + ", through a symbolic link");
            writeFile(target, randomBytes(5000, 2));
            Outcome r;
            {
                ScopedFileSizeLimit disk(100000);
                Writer w;
                r = w.run(mode, in, dir.file("link.kx"));
            }
            EXPECT_FALSE(r.ok);
            EXPECT_TRUE(exists(dir.file("link.kx")));
            EXPECT_TRUE(readFile(target).empty());
        }

        { // A device that refuses writes is reported, and left where it is.
            SCOPED_TRACE(std::string(name(mode)) + ", /dev/full");
            Writer w;
            EXPECT_FALSE(w.run(mode, in, "/dev/full").ok);
            struct stat st;
            ASSERT_EQ(stat("/dev/full", &st), 0);
            EXPECT_TRUE(S_ISCHR(st.st_mode));
        }
    }
}

TEST(WriterFiles, ADirectoryAsInputIsRefusedBeforeAnyOutput)
{
    // Linux opens a directory for reading, and on some file systems its end lies at
    // INT64_MAX: the size must not reach the progress arithmetic.
    ScratchDir dir;
    for (Mode mode : kModes) {
        SCOPED_TRACE(name(mode));
        Writer w;
        const Outcome o = w.run(mode, dir.path(), dir.file("out.kx"));
        EXPECT_FALSE(o.ok);
        if (mode == Mode::KX6) {
            EXPECT_EQ(o.error, "read input file failed");
        } else {
            EXPECT_EQ(o.code, splitenc::kIoFailed);
            EXPECT_EQ(o.progressCalls, 1);
            EXPECT_EQ(o.lastTotal, 0);
            EXPECT_EQ(o.lastDone, 0);
        }
        EXPECT_FALSE(exists(dir.file("out.kx")));
    }
}

namespace {

std::string hexDigest(const std::vector<uint8_t> &bytes, const EVP_MD *md)
{
    unsigned char d[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_Digest(bytes.data(), bytes.size(), d, &len, md, nullptr);
    std::string hex;
    for (unsigned int i = 0; i < len; ++i) {
        char two[3];
        std::snprintf(two, sizeof two, "%02x", d[i]);
        hex += two;
    }
    return hex;
}

} // namespace

TEST(WriterFiles, TheDigestsAreThoseOfTheWholeContainerAsWritten)
{
    // Sizes: empty, one short chunk, and several batches with a ragged tail, so that pieces
    // written from the cipher's thread, from the caller's thread (KX8's keys come in their
    // chunk's turn), header and trailer all reach the digests, in order.
    ScratchDir dir;
    const size_t sizes[] = {0, 5000, 3 * 1024 * 1024 + 123};
    for (Mode mode : kModes) {
        Writer w;
        w.setOutputDigests(true);
        for (size_t size : sizes) {
            SCOPED_TRACE(std::string(name(mode)) + ", " + std::to_string(size) + " bytes");
            const std::string in = dir.file("in.mp4");
            const std::string out = dir.file("out.kx");
            writeFile(in, randomBytes(size, uint32_t(size)));
            ASSERT_TRUE(w.run(mode, in, out).ok);
            const std::vector<uint8_t> written = readFile(out);
            ASSERT_GE(written.size(), size + 256);
            EXPECT_EQ(w.outputMd5(), hexDigest(written, EVP_md5()));
            EXPECT_EQ(w.outputSha256(), hexDigest(written, EVP_sha256()));
        }
        {
            SCOPED_TRACE(std::string(name(mode)) + ", a run that failed to write");
            ScopedFileSizeLimit disk(100000);
            EXPECT_FALSE(w.run(mode, dir.file("in.mp4"), dir.file("failed.kx")).ok);
            EXPECT_EQ(w.outputMd5(), "");
            EXPECT_EQ(w.outputSha256(), "");
        }
        {
            SCOPED_TRACE(std::string(name(mode)) + ", digests not asked for");
            Writer plain;
            EXPECT_TRUE(plain.run(mode, dir.file("in.mp4"), dir.file("plain.kx")).ok);
            EXPECT_EQ(plain.outputMd5(), "");
            EXPECT_EQ(plain.outputSha256(), "");
        }
    }
}

namespace {

// The SHA-256 of each consecutive piece of partSize bytes, the last one shorter: the parts a
// multipart upload sends.
std::vector<std::string> partDigests(const std::vector<uint8_t> &bytes, size_t partSize)
{
    std::vector<std::string> parts;
    for (size_t offset = 0; offset < bytes.size(); offset += partSize) {
        const size_t n = std::min(partSize, bytes.size() - offset);
        parts.push_back(hexDigest(std::vector<uint8_t>(bytes.begin() + long(offset), bytes.begin() + long(offset + n)),
                                  EVP_sha256()));
    }
    return parts;
}

} // namespace

// The pieces are cut where the part size says, not where the writes happen to end: the bytes
// go in through writes of a size that is no divisor of the part size.
TEST(WriterFiles, PartDigestsAreThoseOfEachPieceOfThePartSize)
{
    ScratchDir dir;
    const size_t part = 64 * 1024;
    const struct {
        const char *what;
        size_t size;
    } cases[] = {
        {"empty", 0},
        {"less than one part", part - 1},
        {"exactly one part", part},
        {"one part and one byte", part + 1},
        {"exactly three parts", 3 * part},
        {"three parts and a tail", 3 * part + 4321},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<uint8_t> bytes = randomBytes(c.size, uint32_t(c.size) + 7);
        OutputFile out;
        ASSERT_EQ(out.open(dir.file("parts.bin"), nullptr, dir.file("none"), true, part), OutputFile::Opened);
        for (size_t offset = 0; offset < bytes.size(); offset += 10007)
            ASSERT_TRUE(out.write(bytes.data() + offset, std::min<size_t>(10007, bytes.size() - offset)));
        ASSERT_TRUE(out.close());
        EXPECT_EQ(readFile(dir.file("parts.bin")), bytes);
        const std::vector<std::string> expected = partDigests(bytes, part);
        EXPECT_EQ(expected.size(), (c.size + part - 1) / part);
        EXPECT_EQ(out.partSha256Hex(), expected);
        OutputDigests digests;
        out.digestsTo(digests);
        EXPECT_EQ(digests.partSha256, expected);
        EXPECT_EQ(digests.sha256, hexDigest(bytes, EVP_sha256()));
        EXPECT_EQ(digests.size, c.size);
    }
}

// Every mode hands the part digests over beside the whole container's; without a part size,
// and after a failed run, there are none.
TEST(WriterFiles, EveryModeTakesThePartDigestsInItsPass)
{
    ScratchDir dir;
    const std::string in = dir.file("in.mp4");
    writeFile(in, randomBytes(3 * 1024 * 1024 + 123, 99));
    for (Mode mode : kModes) {
        // Many parts and a tail; one part larger than the whole container.
        for (uint64_t part : {uint64_t(256 * 1024 + 17), uint64_t(64) * 1024 * 1024}) {
            SCOPED_TRACE(std::string(name(mode)) + ", parts of " + std::to_string(part));
            Writer w;
            w.setOutputDigests(true, part);
            ASSERT_TRUE(w.run(mode, in, dir.file("out.kx")).ok);
            const std::vector<uint8_t> written = readFile(dir.file("out.kx"));
            EXPECT_EQ(w.outputPartSha256(), partDigests(written, size_t(part)));
            EXPECT_EQ(w.outputPartSize(), part);
            EXPECT_EQ(w.outputSize(), written.size());
            EXPECT_EQ(w.outputSha256(), hexDigest(written, EVP_sha256()));

            ScopedFileSizeLimit disk(100000);
            EXPECT_FALSE(w.run(mode, in, dir.file("failed.kx")).ok);
            EXPECT_TRUE(w.outputPartSha256().empty());
            EXPECT_EQ(w.outputPartSize(), 0u);
            EXPECT_EQ(w.outputSize(), 0u);
        }
        SCOPED_TRACE(std::string(name(mode)) + ", no part size");
        Writer w;
        w.setOutputDigests(true);
        ASSERT_TRUE(w.run(mode, in, dir.file("out.kx")).ok);
        EXPECT_TRUE(w.outputPartSha256().empty());
        EXPECT_FALSE(w.outputSha256().empty());
    }
}
