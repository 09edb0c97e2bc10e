// The services the program talks to, on loopback, for trying it on a machine that cannot reach
// the real ones: the course service with a demo account and a small catalogue, the key service,
// the sliced-course upload service, the flow, block and segment upload servers and, when its
// npm package is installed, s3rver over TLS with the same test CA (the program speaks TLS to
// object storage), and an HTTP proxy the demo account offers for uploads ("演示代理"), which
// counts what goes through it. Uploads end in the catalogue as the real service's do: a
// registered file and a sliced course's finished upload session are in the file lists, and a
// course's cover, once registered, is downloaded from the address the course hands out (the
// flow server and object storage serve what they stored). It prints the account, writes the
// course service's address and test CA for the caller, points the program's version setting
// at it and runs until SIGINT or SIGTERM.
//
//   kx_demo_services --out <folder> [--config-home <folder>]
//
// <folder>/base_url and <folder>/ca_file hold the address and the CA file; with --config-home
// the program's settings under that folder get the address as their version service. At the
// stop <folder>/arrivals.json tells what reached the services (for a test that drove the
// program against them): the course service's requests by path, the catalogue's files (the
// courses' covers among them, of kind 3) and what each upload server took, with the checks that
// failed there, and what went through the proxy to which of them.
#include "connect_proxy.h"
#include "course_catalogue.h"
#include "course_service.h"
#include "course_service_state.h"
#include "key_service.h"
#include "kxs_upload_service.h"
#include "protocol_names.h"
#include "upload/block_service.h"
#include "upload/flow_server.h"
#include "upload/segment_service.h"

#include "bridge/bridge.h"
#include "kxnet/kxmd5.h"
#include "s3/s3rver.h"
#include "test_pki.h"

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace proto = kx::proto;
using namespace kxtest;

namespace {

constexpr char kDemoAccount[] = "demo";
constexpr char kDemoPassword[] = "demo1234";
constexpr char kDemoProxyName[] = "演示代理";

void seed(CourseCatalogue &catalogue)
{
    catalogue.addNode(CourseCatalogue::makeNode(6, 1, "demo-root", "示例分类", "0", 1, 0));
    catalogue.addNode(CourseCatalogue::makeNode(8, 2, "demo-course", "示例课程", "demo-root", 1, 1));
    catalogue.addNode(CourseCatalogue::makeNode(9, 3, "demo-chapter", "第一章 入门", "demo-course", 1, 1));
    catalogue.addNode(CourseCatalogue::makeNode(10, 4, "demo-part", "第一节 概览", "demo-chapter", 1, 1));
    catalogue.addNode(CourseCatalogue::makeNode(8, 5, "demo-sliced", "示例切片课程", "demo-root", 2, 3));
    catalogue.addNode(CourseCatalogue::makeNode(9, 6, "demo-sliced-ch", "切片章节", "demo-sliced", 1, 3));
    CourseCatalogue::File f;
    f.id = 7;
    f.uuid = "demo-file-1";
    f.nodeUuid = "demo-chapter";
    f.name = "欢迎.mp4";
    f.order = 1;
    f.size = 1048576;
    f.type = "video";
    catalogue.addFile(f);
}

bool writeText(const std::string &path, const std::string &text)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    return bool(out);
}

const char *argAfter(int argc, char **argv, const char *name)
{
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], name) == 0)
            return argv[i + 1];
    return nullptr;
}

Json::Value uploadsOf(const UploadStandIn &server)
{
    Json::Value out(Json::objectValue);
    Json::Value &requests = out["requests"] = Json::Value(Json::arrayValue);
    for (const UploadRequest &r : server.requests()) {
        Json::Value one(Json::objectValue);
        one["path"] = r.path;
        one["file"] = r.fileName;
        one["size"] = Json::UInt64(r.fileSize);
        one["md5"] = r.fileMd5;
        one["code"] = r.code;
        for (const auto &[name, value] : r.query)
            one["query"][name] = value;
        requests.append(one);
    }
    Json::Value &problems = out["problems"] = Json::Value(Json::arrayValue);
    for (const std::string &p : server.problems())
        problems.append(p);
    return out;
}

// "127.0.0.1:<port>", as a proxy request names a server.
std::string hostPort(int port)
{
    return "127.0.0.1:" + std::to_string(port);
}

// Per server: the tunnels opened to it, the plain requests forwarded to it and the bytes the
// client sent it through the proxy.
Json::Value proxyArrivals(const ConnectProxy &proxy, const std::vector<std::pair<std::string, int>> &servers)
{
    Json::Value out(Json::objectValue);
    out["refused"] = proxy.refused();
    const std::vector<std::string> targets = proxy.targets();
    const std::vector<std::string> forwarded = proxy.forwardedRequests();
    for (const auto &[server, port] : servers) {
        const std::string target = hostPort(port);
        Json::Value one(Json::objectValue);
        one["tunnels"] = int(std::count(targets.begin(), targets.end(), target));
        Json::Value &requests = one["forwarded"] = Json::Value(Json::arrayValue);
        for (const std::string &r : forwarded)
            if (r.find("http://" + target + "/") != std::string::npos)
                requests.append(r);
        one["bytes"] = Json::Int64(proxy.bytesTo(target));
        out[server] = one;
    }
    return out;
}

bool writeArrivals(const std::string &path, const CourseService &service, const CourseCatalogue &catalogue,
                   const FlowServer &flow, const BlockService &blocks, const SegmentService &segments,
                   const Json::Value &proxy)
{
    Json::Value root(Json::objectValue);
    Json::Value &paths = root["service"] = Json::Value(Json::objectValue);
    for (const ServiceRequest &r : service.requests())
        paths[r.path] = paths.get(r.path, 0).asInt() + 1;
    Json::Value &files = root["files"] = Json::Value(Json::arrayValue);
    for (const CourseCatalogue::File &f : catalogue.files()) {
        Json::Value one(Json::objectValue);
        one["id"] = f.id;
        one["uuid"] = f.uuid;
        one["node"] = f.nodeUuid;
        one["course"] = f.courseUuid;
        one["name"] = f.name;
        one["size"] = Json::Int64(f.size);
        one["type"] = f.type;
        one["hls_id"] = f.hlsId;
        one["encrypt"] = f.encryptKind;
        one["kind"] = f.kind;
        one["md5"] = f.md5;
        files.append(one);
    }
    root["flow"] = uploadsOf(flow);
    root["block"] = uploadsOf(blocks);
    root["segment"] = uploadsOf(segments);
    root["proxy"] = proxy;
    Json::StreamWriterBuilder writer;
    writer["indentation"] = " ";
    return writeText(path, Json::writeString(writer, root));
}

} // namespace

int main(int argc, char **argv)
{
    const char *out = argAfter(argc, argv, "--out");
    const char *configHome = argAfter(argc, argv, "--config-home");
    if (!out) {
        std::fprintf(stderr, "usage: %s --out <folder> [--config-home <folder>]\n", argv[0]);
        return 2;
    }
    // Stop on a signal by waiting for it, so that every server is taken down in order.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    std::string error;
    CourseService service;
    if (!service.start(&error)) {
        std::fprintf(stderr, "course service: %s\n", error.c_str());
        return 1;
    }
    CourseServiceState state(service);
    state.install();
    CourseCatalogue catalogue(service);
    catalogue.install();
    seed(catalogue);
    KeyService keys(service);
    keys.install();
    KxsUploadService kxs(service);
    kxs.install();
    kxs.setCatalogue(&catalogue);

    FlowServer flow;
    BlockService blocks;
    SegmentService segments;
    for (UploadStandIn *s : std::initializer_list<UploadStandIn *>{&flow, &blocks, &segments})
        if (!s->start(&error)) {
            std::fprintf(stderr, "upload server: %s\n", error.c_str());
            return 1;
        }

    // The proxy the demo account offers for uploads; it serves loopback targets only.
    ConnectProxy proxy;
    if (!proxy.start(&error)) {
        std::fprintf(stderr, "proxy: %s\n", error.c_str());
        return 1;
    }

    // The demo account uploads through the flow server, with 10 GiB of space, and may choose
    // the proxy ("name-address").
    const long long tenGiB = 10737418240LL;
    Json::Value reply = CourseServiceState::defaultLoginReply();
    reply["up_name"] = "演示商户";
    reply[proto::kFlowQuota][proto::kFlowQuotaTotal] = Json::Int64(tenGiB);
    reply[proto::kFlowQuota][proto::kFlowQuotaUsed] = Json::Int64(0);
    reply[proto::kFlowServer][proto::kFlowServerText5] = flow.baseUrl() + "/";
    reply["config"]["up_proxy"] = std::string(kDemoProxyName) + "-" + hostPort(proxy.port());
    state.addAccount(kDemoAccount, kx_crypt::MD5::md5Data(kDemoPassword), reply);
    KeyService::Config kc = keys.config();
    kc.uploadWay = "flow";
    kc.flowUploadUrl = flow.baseUrl() + "/";

    // Object storage only when its npm package is there (scripts/setup.sh installs it).
    // It serves the course service's certificate, which the program trusts through the CA
    // file it is given.
    KxsUploadService::Config xc = kxs.config();
    std::unique_ptr<S3rver> s3;
    const std::filesystem::path s3Modules = std::filesystem::path(KX_DEMO_SOURCE_DIR) / "../s3/node_modules";
    if (std::filesystem::exists(s3Modules)) {
        s3 = std::make_unique<S3rver>();
        const TestPki &pki = SharedTestPki::instance().pki();
        s3->useTls(pki.serverCert, pki.serverKey, pki.caCert);
        if (s3->start({kc.bucket, xc.bucket}, &error)) {
            kc.endpoint = s3->url();
            kc.accessKey = S3rver::accessKey();
            kc.secretKey = S3rver::secretKey();
            kc.domain = s3->url() + "/" + kc.bucket + "/";
            xc.endpoint = s3->hostPort();
            xc.accessKey = S3rver::accessKey();
            xc.secretKey = S3rver::secretKey();
        } else {
            std::fprintf(stderr, "s3rver not started: %s\n", error.c_str());
            s3.reset();
        }
    }
    // A sliced course's cover is shown from where it was stored: object storage (the bucket
    // of the key service's storage, through which the program sends it) serves its objects to
    // anyone; without it the cover goes to the flow server, which serves it too.
    if (s3) {
        xc.coverDownloadBase = kc.domain;
    } else {
        xc.coverUploadWay = "flow";
        xc.coverFlowUploadUrl = flow.uploadUrl();
        xc.coverDownloadBase = flow.downloadUrl("");
    }
    keys.setConfig(kc);
    xc.uploadUrl = segments.uploadUrl();
    kxs.setConfig(xc);

    std::filesystem::create_directories(out);
    if (!writeText(std::string(out) + "/base_url", service.baseUrl())
        || !writeText(std::string(out) + "/ca_file", service.caFile())) {
        std::fprintf(stderr, "cannot write into %s\n", out);
        return 1;
    }
    if (configHome) {
        const std::string dir = std::string(configHome) + "/KXEncrypt2";
        std::filesystem::create_directories(dir);
        std::filesystem::permissions(dir, std::filesystem::perms::owner_all);
        bg::Settings settings(dir + "/settings.conf");
        settings.load();
        settings.setText(proto::kSettingVersionBaseUrl, service.baseUrl());
        if (!settings.save()) {
            std::fprintf(stderr, "cannot write the program's settings under %s\n", dir.c_str());
            return 1;
        }
    }
    std::printf("course service: %s\n", service.baseUrl().c_str());
    std::printf("demo account: %s  password: %s\n", kDemoAccount, kDemoPassword);
    std::printf("object storage: %s\n", s3 ? s3->url().c_str() : "not started");
    std::printf("upload proxy: %s (%s)\n", kDemoProxyName, hostPort(proxy.port()).c_str());
    std::printf("ready\n");
    std::fflush(stdout);

    int received = 0;
    sigwait(&stopSignals, &received);
    std::vector<std::pair<std::string, int>> servers = {
        {"service", service.port()}, {"flow", flow.port()}, {"block", blocks.port()}, {"segment", segments.port()}};
    if (s3)
        servers.emplace_back("s3", s3->port());
    const Json::Value proxied = proxyArrivals(proxy, servers);
    proxy.stop();
    if (!writeArrivals(std::string(out) + "/arrivals.json", service, catalogue, flow, blocks, segments, proxied))
        std::fprintf(stderr, "cannot write %s/arrivals.json\n", out);
    if (s3)
        s3->stop();
    for (UploadStandIn *s : std::initializer_list<UploadStandIn *>{&segments, &blocks, &flow})
        s->stop();
    service.stop();
    return 0;
}
