// The stream-index side file, read back against ffprobe's packet list of the same output.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "avtest_support.h"

using namespace avtest;

namespace {

// One packet either as ffprobe lists it or as rebuilt from the side file; both lists are compared
// field by field.
struct Packet {
    int stream = 0;
    long long pos = 0, pts = 0, dts = 0, duration = 0;
};

// lines holds every raw line, including the version header and the stream descriptions.
struct SideFile {
    std::vector<std::string> lines;
    std::vector<Packet> packets; // rebuilt from the records
};

// Keeps empty pieces: "a;;b" gives "a", "", "b", a trailing separator gives a trailing empty
// piece, and "" gives one empty piece.
std::vector<std::string> split(const std::string &s, char sep)
{
    std::vector<std::string> out;
    size_t start = 0;
    for (;;) {
        const size_t at = s.find(sep, start);
        out.push_back(s.substr(start, at == std::string::npos ? std::string::npos : at - start));
        if (at == std::string::npos)
            return out;
        start = at + 1;
    }
}

// Rebuilds every recorded packet from the running sums of the records.
SideFile readSideFile(const std::string &path, int audioIndex, int audioFrameSize)
{
    SideFile sf;
    std::istringstream in(readFile(path));
    std::string line;
    while (std::getline(in, line))
        sf.lines.push_back(line);
    long long pos = 0;
    std::map<bool, std::pair<long long, long long>> last; // per kind: pts, dts
    for (size_t i = 1; i < sf.lines.size(); ++i) {
        if (sf.lines[i].empty() || sf.lines[i][0] == '{')
            continue;
        // A line holds several ';'-separated records with seven comma fields: stream, position,
        // size, pts delta, dts delta, duration and a seventh field not read here.
        for (const std::string &rec : split(sf.lines[i], ';')) {
            if (rec.empty())
                continue;
            const std::vector<std::string> f = split(rec, ',');
            EXPECT_EQ(f.size(), 7u) << rec;
            if (f.size() != 7)
                continue;
            auto num = [](const std::string &t) { return t.empty() ? 0LL : std::stoll(t); };
            Packet p;
            p.stream = int(num(f[0]));
            // An empty position continues from the previous packet's end: a record at 48 with size
            // 100 followed by one with an empty position places that one at 148.
            if (!f[1].empty())
                pos = num(f[1]);
            p.pos = pos;
            pos += num(f[2]);
            const bool audio = p.stream == audioIndex;
            const long long ptsDelta = num(f[3]);
            // An empty dts delta repeats the pts delta.
            const long long dtsDelta = f[4].empty() ? ptsDelta : num(f[4]);
            // Sums run per kind (audio or not), not per stream index, both starting at 0: pts
            // deltas 512 then 512 give 512 and 1024.
            p.pts = (last[audio].first += ptsDelta);
            p.dts = (last[audio].second += dtsDelta);
            // An empty duration means one audio frame for audio and 0 for anything else.
            p.duration = f[5].empty() ? (audio ? audioFrameSize : 0) : num(f[5]);
            sf.packets.push_back(p);
        }
    }
    return sf;
}

class SideFileTest : public TempDirTest {
protected:
    // Records two seconds of host input with a side file beside the output.
    void record(const std::string &out, const std::string &side)
    {
        MovieInfo mi = baseInfo(out);
        snprintf(mi.snapshot, sizeof mi.snapshot, "%s", side.c_str());
        ASSERT_EQ(recordFor(mi, 2.0, true), 0);
    }
};

TEST_F(SideFileTest, RecordsGiveEveryPacketsPositionAndTimingButTheLast)
{
    const std::string out = dir_ + "/rec.mp4", side = dir_ + "/rec.idx";
    record(out, side);
    const Json::Value p = probe(out, false, true);
    const Json::Value *a = streamOf(p, "audio");
    ASSERT_TRUE(a);
    const int audioIndex = (*a)["index"].asInt();
    // Falls back to 1024 samples when ffprobe reports a frame_size of 0.
    const SideFile sf = readSideFile(side, audioIndex, (*a)["frame_size"].asInt() ? (*a)["frame_size"].asInt() : 1024);

    ASSERT_GE(sf.lines.size(), 4u);
    // rfind with start 0 returns 0 only for a prefix match.
    EXPECT_EQ(sf.lines[0].rfind("## version=2, ", 0), 0u) << sf.lines[0];
    EXPECT_EQ(sf.lines[1].rfind(
                  "{\"type\":\"video\",\"index\":0,\"codec\":\"h264\",\"format\":\"yuv420p\",\"h\":240,\"w\":320,"
                  "\"tb.num\":1,\"tb.den\":",
                  0),
              0u)
        << sf.lines[1];
    EXPECT_EQ(sf.lines[2].rfind("{\"type\":\"audio\",\"index\":1,\"codec\":\"aac\",\"format\":\"fltp\",\"channels\":2,"
                                "\"frame_size\":1024,\"sample_rate\":48000,\"tb.num\":1,\"tb.den\":48000,\"kx\":\"",
                                0),
              0u)
        << sf.lines[2];
    // The video description must carry a non-empty kx text.
    EXPECT_EQ(sf.lines[1].find("\"kx\":\"\""), std::string::npos) << "the H.264 configuration in Base64";

    std::vector<Packet> probed;
    for (const auto &pk : p["packets"]) {
        Packet q;
        q.stream = pk["stream_index"].asInt();
        q.pos = std::stoll(pk["pos"].asString());
        q.pts = std::stoll(pk["pts"].asString());
        q.dts = std::stoll(pk["dts"].asString());
        q.duration = std::stoll(pk["duration"].asString());
        probed.push_back(q);
    }
    // Records are matched to packets index by index, so ffprobe's packets are first put in
    // file-position order.
    std::sort(probed.begin(), probed.end(), [](const Packet &x, const Packet &y) { return x.pos < y.pos; });
    // The side file has one record fewer than the output has packets.
    ASSERT_EQ(sf.packets.size() + 1, probed.size()) << "every packet but the last has a record";
    // The container sizes each stream's final sample itself; its duration is not compared.
    std::map<int, size_t> lastOfStream;
    for (size_t i = 0; i < probed.size(); ++i)
        lastOfStream[probed[i].stream] = i;
    for (size_t i = 0; i < sf.packets.size(); ++i) {
        const Packet &r = sf.packets[i], &q = probed[i];
        EXPECT_EQ(r.stream, q.stream) << i;
        EXPECT_EQ(r.pos, q.pos) << i;
        EXPECT_EQ(r.pts, q.pts) << i;
        EXPECT_EQ(r.dts, q.dts) << i;
        // The last packet of each stream keeps its container-set duration, so its duration is
        // skipped.
        if (lastOfStream[q.stream] != i) {
            EXPECT_EQ(r.duration, q.duration) << i;
        }
    }
}

TEST_F(SideFileTest, EmptyExtradataGivesAnEmptyText)
{
    // The program stream wants no global headers: neither stream has extradata.
    const std::string side = dir_ + "/b.idx";
    record(dir_ + "/b.vob", side);
    const std::string text = readFile(side);
    EXPECT_NE(text.find("\"type\":\"video\""), std::string::npos);
    EXPECT_NE(text.find("\"codec\":\"mpeg2video\""), std::string::npos);
    size_t empties = 0;
    // Each empty kx that closes a description counts; 2 means both the video and the audio
    // descriptions.
    for (size_t at = text.find("\"kx\":\"\"}"); at != std::string::npos; at = text.find("\"kx\":\"\"}", at + 1))
        ++empties;
    EXPECT_EQ(empties, 2u) << text.substr(0, 400);
}

TEST_F(SideFileTest, OpensUnderAFolderWithANonAsciiName)
{
    // The folder and file names are non-ASCII, so the side file is opened from a UTF-8 path.
    const std::string folder = dir_ + "/录制 片段";
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    const std::string side = folder + "/索引.idx";
    record(folder + "/视频.mp4", side);
    const std::string text = readFile(side);
    EXPECT_EQ(text.rfind("## version=2, ", 0), 0u);
    EXPECT_NE(text.find("\"type\":\"audio\""), std::string::npos);
}

} // namespace
