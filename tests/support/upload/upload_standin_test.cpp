// The flow server and the block service take forms over HTTP, parsed as they arrive, and make
// the same checks and rebuild the same digests whether they keep the files or only digests.
#include "block_service.h"
#include "flow_server.h"

#include <httplib.h>

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace {

std::string bytes(size_t n, unsigned seed)
{
    std::string data(n, '\0');
    std::mt19937 gen(seed);
    for (auto &c : data)
        c = static_cast<char>(gen());
    return data;
}

// The errid or errcode of the reply, -1 without one.
int code(const httplib::Result &res, const std::string &member)
{
    if (!res || res->status != 200)
        return -1;
    const std::string key = "\"" + member + "\":";
    const size_t at = res->body.find(key);
    return at == std::string::npos ? -1 : std::atoi(res->body.c_str() + at + key.size());
}

class StandInModes : public ::testing::TestWithParam<bool> {};

TEST_P(StandInModes, FlowPartsAreCheckedAndJoined)
{
    const bool keep = GetParam();
    kxtest::FlowServer flow;
    flow.keepFiles(keep);
    ASSERT_TRUE(flow.start());
    httplib::Client client("127.0.0.1", flow.port());
    const size_t part = kxtest::FlowServer::kPartSize;
    const std::string whole = bytes(2 * part + 1000, 1);
    auto send = [&](const std::string &name, const std::string &data, const std::string &md5) {
        httplib::MultipartFormDataItems items = {{"file1", data, name, "application/octet-stream"},
                                                 {"file1_md5", md5, "", ""}};
        return code(client.Post("/upload", items), "errid");
    };
    auto piece = [&](int i) { return whole.substr(size_t(i) * part, part); };

    EXPECT_EQ(send("f.3-1_part", piece(0), kxtest::md5Hex(piece(0))), 0);
    EXPECT_EQ(send("f.3-2_part", piece(1), kxtest::md5Hex(piece(1))), 0);
    EXPECT_EQ(send("f.3-2_part", piece(1), kxtest::md5Hex(piece(1))), 0); // a resent part
    EXPECT_EQ(send("f.3-3_part", piece(2), kxtest::md5Hex(piece(2))), 0);
    const auto digest = flow.fileDigest("f");
    ASSERT_TRUE(digest);
    EXPECT_EQ(digest->size, whole.size());
    EXPECT_EQ(digest->md5, kxtest::md5Hex(whole));
    EXPECT_EQ(flow.file("f").has_value(), keep);
    if (keep) {
        EXPECT_TRUE(*flow.file("f") == whole);
    }

    // The checks hold in both modes: a wrong digest, a short part that is not the last.
    EXPECT_EQ(send("g.2-1_part", piece(0), kxtest::md5Hex("other")), 1002);
    EXPECT_EQ(send("g.2-1_part", piece(0).substr(1), kxtest::md5Hex(piece(0).substr(1))), 1005);
    // A part before its turn: kept files wait for it, digests cannot.
    EXPECT_EQ(send("h.2-2_part", piece(2), kxtest::md5Hex(piece(2))), keep ? 0 : 1006);
    EXPECT_EQ(flow.problems().size(), keep ? 2u : 3u);
}

TEST_P(StandInModes, BlocksAreCheckedAndJoined)
{
    const bool keep = GetParam();
    kxtest::BlockService service;
    service.keepFiles(keep);
    ASSERT_TRUE(service.start());
    httplib::Client client("127.0.0.1", service.port());
    const std::string whole = bytes(3 * 100000 + 7, 2);
    const std::string wholeMd5 = kxtest::md5Hex(whole);
    auto send = [&](const std::string &uuid, const std::string &data, const char *state, const std::string &fileMd5) {
        httplib::MultipartFormDataItems items = {{"file", data, "0000.part", "application/octet-stream"}};
        const std::string path = "/oss/upload?uuid=" + uuid + "&part_md5=" + kxtest::md5Hex(data)
                                 + "&file_md5=" + fileMd5 + "&upload_key=k&type=kx6&state=" + state;
        return code(client.Post(path.c_str(), items), "errcode");
    };
    auto block = [&](int i) { return whole.substr(size_t(i) * 100000, i == 3 ? std::string::npos : 100000); };

    for (const char *uuid : {"a", "b"}) {
        EXPECT_EQ(send(uuid, block(0), "start", wholeMd5), 0);
        EXPECT_EQ(send(uuid, block(1), "up", wholeMd5), 0);
        EXPECT_EQ(send(uuid, block(2), "up", wholeMd5), 0);
        // b's last block claims another file: the joined file does not match it.
        EXPECT_EQ(send(uuid, block(3), "finished", uuid == std::string("a") ? wholeMd5 : kxtest::md5Hex("x")),
                  uuid == std::string("a") ? 0 : 2008);
    }
    const auto done = service.upload("a");
    ASSERT_TRUE(done);
    EXPECT_EQ(done->size, whole.size());
    EXPECT_EQ(done->md5, wholeMd5);
    EXPECT_EQ(done->data.size(), keep ? whole.size() : 0u);
    EXPECT_FALSE(service.upload("b"));
    // A block alone, finished at once, is a whole file.
    EXPECT_EQ(send("c", whole, "finished", wholeMd5), 0);
    ASSERT_TRUE(service.upload("c"));
    EXPECT_EQ(service.upload("c")->md5, wholeMd5);
    EXPECT_EQ(service.problems().size(), 1u);
}

TEST(StandIn, ABrokenFormIsRefusedAndNotStored)
{
    kxtest::FlowServer flow;
    ASSERT_TRUE(flow.start());
    httplib::Client client("127.0.0.1", flow.port());
    const auto res =
        client.Post("/upload", "--b\r\nContent-Disposition: form-data; name=\"file1\"; filename=\"x\"\r\n\r\nab",
                    "multipart/form-data; boundary=b");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 400);
    EXPECT_EQ(flow.requestCount(), 0u);
    ASSERT_EQ(flow.problems().size(), 1u);
    EXPECT_NE(flow.problems()[0].find("ends before"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(KeepFiles, StandInModes, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool> &info) {
                             return info.param ? "Kept" : "DigestsOnly";
                         });

} // namespace
