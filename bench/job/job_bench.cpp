// Time of an ordinary-course batch (the process-wide AddVideoMgr) from start to its end
// signal, on short clips generated per run, against an anchor made of the same work done by
// bare tools: per file, ffmpeg with the job's transcode arguments, dd of its output and curl
// sending that output to the same flow server. The job's steps per file, as its rows show them:
//   transcode: from the previous file's "已上传" (the batch's start for the first) to "转码成功",
//              so it holds the space check and the hand-over between files as well
//   encrypt:   from there to "已加密" (key request and encryption)
//   upload:    from there to "已上传" (upload-way request, upload and registration)
// A step's fixed cost is the step less its bare tool's time on the same file (dd for the
// encryption, curl for the upload). Rounds alternate which side runs first; every output is
// checked (the anchor's copies and uploads against the transcode, the job's uploads against the
// digest its writer reported), and a wrong one fails the run.
//
// The course service and the flow server are local stand-ins, so upload time is loopback
// time. Usage: job_bench [files, default 20] [seconds per clip, default 2] [KX6|KX8, default KX8]
//                        [rounds, default 3]
#include "uploadVideo/addvideomgr.h"
#include "runprogram.h"
#include "bridge/bridge.h"
#include "data/clientinit.h"
#include "course_catalogue.h"
#include "course_service.h"
#include "course_service_state.h"
#include "data/datamgr.h"
#include "flow_server.h"
#include "net/interface/checklogin.h"
#include "key_service.h"
#include "kxnet/kxmd5.h"
#include "kxnet/kxnet.h"
#include "wire/protocolnames.h"
#include "net/netbase.h"
#include "data/prompt.h"
#include "UpLoad/uploadenv.h"
#include "data/videodata.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QEventLoop>
#include <QFile>
#include <QLabel>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <cstdio>
#include <iterator>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace proto = kx::proto;

namespace {

QElapsedTimer clockTimer;

struct Times {
    qint64 transcoded = -1, encrypted = -1, uploaded = -1;
};

// Runs each queued call into the item, then notes when its row first showed each end state.
class Watch : public QObject {
public:
    Watch(QObject *item, Times *times) : item_(item), times_(times) { item->setProperty("kx_bench", true); }
    QLabel encrypt, upload, transcode;
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched != item_ || event->type() != QEvent::MetaCall)
            return false;
        watched->removeEventFilter(this);
        const bool handled = watched->event(event);
        watched->installEventFilter(this);
        const qint64 now = clockTimer.nsecsElapsed();
        if (times_->transcoded < 0 && transcode.text() == QStringLiteral("转码成功"))
            times_->transcoded = now;
        if (times_->encrypted < 0 && encrypt.text() == QStringLiteral("已加密"))
            times_->encrypted = now;
        if (times_->uploaded < 0 && upload.text() == QStringLiteral("已上传"))
            times_->uploaded = now;
        return handled;
    }

private:
    QObject *item_;
    Times *times_;
};

bool run(const std::string &cmd)
{
    return std::system(cmd.c_str()) == 0;
}

double sec(qint64 ns)
{
    return double(ns) / 1e9;
}
double ms(double ns)
{
    return ns / 1e6;
}

template <typename T>
double medianOf(std::vector<T> v)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? double(v[n / 2]) : (double(v[n / 2 - 1]) + double(v[n / 2])) / 2;
}

std::string fileBytes(const std::string &path)
{
    std::ifstream f(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
}

void printLoad(const char *when)
{
    double load[3] = {0, 0, 0};
    getloadavg(load, 3);
    std::printf("load %-6s %.2f %.2f %.2f (1, 5, 15 min)\n", when, load[0], load[1], load[2]);
}

// Nanoseconds of one round of the anchor's tools, summed over the files.
struct AnchorRun {
    bool ok = true;
    qint64 transcode = 0, copy = 0, upload = 0;
    std::vector<qint64> perFileCopy, perFileUpload;
};

// Nanoseconds of one batch, and its steps summed over the files.
struct JobRun {
    bool ok = false;
    qint64 total = 0, transcode = 0, encrypt = 0, upload = 0, bytes = 0;
};

} // namespace

int main(int argc, char **argv)
{
    const int files = argc > 1 ? std::atoi(argv[1]) : 20;
    const int clipSeconds = argc > 2 ? std::atoi(argv[2]) : 2;
    const bool kx6 = argc > 3 && std::string(argv[3]) == "KX6";
    const int rounds = argc > 4 ? std::max(1, std::atoi(argv[4])) : 3;
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    for (const char *v : {"https_proxy", "HTTPS_PROXY", "http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"})
        unsetenv(v);
    QApplication app(argc, argv);

    char tmpl[] = "/tmp/kx-job-bench-XXXXXX";
    if (!mkdtemp(tmpl))
        return 1;
    const std::string root = tmpl;
    setenv("XDG_CONFIG_HOME", root.c_str(), 1);
    bg::InitBridge(0, nullptr);
    CD->appInfo()->setName("KXEncrypt2");
    CD->appInfo()->setVersion("4.5.6");
    kx2::DataMgr::instance();
    kx2::initClientLibrary();
    kx2::setPromptHandler([](const QString &, const QString &, const QStringList &) { return 0; });

    kxtest::CourseService service;
    std::string error;
    if (!service.start(&error)) {
        std::fprintf(stderr, "course service: %s\n", error.c_str());
        return 1;
    }
    kxtest::CourseServiceState state(service);
    state.install();
    kxtest::CourseCatalogue catalogue(service);
    catalogue.install();
    kxtest::KeyService keys(service);
    keys.install();
    kxtest::FlowServer flow;
    if (!flow.start(&error)) {
        std::fprintf(stderr, "flow server: %s\n", error.c_str());
        return 1;
    }
    kxtest::CourseCatalogue::Node root6;
    root6.kind = 6;
    root6.id = 10;
    root6.uuid = "bench-root";
    root6.name = "bench";
    root6.parentUuid = "0";
    catalogue.addNode(root6);
    kxtest::CourseCatalogue::Node course = root6;
    course.kind = 8;
    course.id = 20;
    course.uuid = "bench-course";
    course.parentUuid = "bench-root";
    course.courseType = 1;
    catalogue.addNode(course);

    const std::string account = "bench01";
    const std::string digest = kx_crypt::MD5::md5Data("bench-password");
    Json::Value reply = kxtest::CourseServiceState::defaultLoginReply();
    reply["utype"] = "flow";
    reply[proto::kFlowQuota][proto::kFlowQuotaTotal] = Json::Int64(1LL << 40);
    reply[proto::kFlowQuota][proto::kFlowQuotaUsed] = Json::Int64(0);
    reply[proto::kFlowServer][proto::kFlowServerText5] = flow.baseUrl() + "/";
    state.addAccount(account, digest, reply);
    auto cfg = keys.config();
    cfg.uploadWay = "flow";
    cfg.flowUploadUrl = flow.baseUrl() + "/";
    keys.setConfig(cfg);

    KX_Client::KXNet::setDefaultCaFile(service.caFile());
    CD->settings()->setText(proto::kSettingVersionBaseUrl, service.baseUrl());
    NetBase::resetServerConfig();
    kx2::DataMgr::instance()->setCredentials(QString::fromStdString(account), QString::fromStdString(digest), 1);
    UploadEnv::setWaitHook([](long) {});
    const std::string storage = root + "/encrypted";
    std::filesystem::create_directories(storage);
    kx2::DataMgr::instance()->setStoragePath(QString::fromStdString(storage));
    {
        CheckLogin login;
        std::string text;
        if (!login.request(account, digest, &text)) {
            std::fprintf(stderr, "login: %s\n", login.errorText.c_str());
            return 1;
        }
    }

    // Inputs: picture and tone at 640x360, different per file so no cache helps.
    std::vector<std::string> inputs;
    QStringList paths;
    const std::string ff = "ffmpeg -hide_banner -loglevel error -nostdin -y ";
    for (int i = 0; i < files; ++i) {
        const std::string path = root + "/clip" + std::to_string(i) + ".mp4";
        const std::string d = std::to_string(clipSeconds);
        if (!run(ff + "-f lavfi -i testsrc2=size=640x360:rate=25:duration=" + d
                 + " -f lavfi -i sine=frequency=" + std::to_string(300 + 50 * i) + ":duration=" + d
                 + " -c:v libx264 -preset veryfast -pix_fmt yuv420p -c:a aac -shortest '" + path + "'")) {
            std::fprintf(stderr, "ffmpeg could not make %s\n", path.c_str());
            return 1;
        }
        inputs.push_back(path);
        paths << QString::fromStdString(path);
    }

    AddVideoMgr *mgr = AddVideoMgr::instance();
    mgr->encryptMode = kx6 ? 0 : 1;
    mgr->setUploadData(QStringLiteral("bench-course"), 20, 0);

    // The anchor: per file, ffmpeg bare with the job's transcode arguments, dd of its output
    // (what the writer's pass costs without a cipher), and curl sending that output to the
    // same flow server as one whole file. Each tool runs as a process, timed alone; its result
    // is checked before it counts.
    std::vector<qint64> anchorCopies, anchorUploads;
    const auto anchorRound = [&](int round, AnchorRun &a) {
        a = AnchorRun();
        for (size_t i = 0; i < inputs.size(); ++i) {
            const std::string tag = std::to_string(round) + "-" + std::to_string(i);
            const std::string transcoded = root + "/bare" + tag + ".mp4";
            const std::string copy = root + "/bare" + tag + ".copy";
            const std::string name = "anchor" + tag + ".mp4";
            QElapsedTimer t;
            t.start();
            bool ok = bench::runProgram({"ffmpeg", "-hide_banner", "-loglevel", "error", "-nostdin", "-y", "-i",
                                         inputs[i], "-max_muxing_queue_size", "9999", transcoded},
                                        1);
            a.transcode += t.nsecsElapsed();
            t.restart();
            ok = ok && bench::runProgram({"dd", "if=" + transcoded, "of=" + copy, "bs=1M"}, 2);
            const qint64 dd = t.nsecsElapsed();
            t.restart();
            ok = ok
                 && bench::runProgram({"curl", "-sf", "-o", "/dev/null", "--noproxy", "*", "-F",
                                       "file1=@" + copy + ";filename=" + name, flow.uploadUrl()},
                                      2);
            const qint64 curl = t.nsecsElapsed();
            const std::string sent = fileBytes(copy);
            if (!ok || sent.empty() || sent != fileBytes(transcoded) || flow.file(name) != sent) {
                std::fprintf(stderr, "anchor %s: a tool failed or its output is wrong\n", tag.c_str());
                a.ok = false;
            }
            a.copy += dd;
            a.upload += curl;
            a.perFileCopy.push_back(dd);
            a.perFileUpload.push_back(curl);
            anchorCopies.push_back(dd);
            anchorUploads.push_back(curl);
            std::remove(transcoded.c_str());
            std::remove(copy.c_str());
        }
        return a.ok;
    };

    // The job: the ordinary batch over the same clips, waiting on its end signal.
    std::vector<qint64> encryptSteps, uploadSteps, encryptFixed, uploadFixed;
    const auto jobRound = [&](const AnchorRun *anchor, JobRun &j) {
        j = JobRun();
        mgr->clearFiles();
        mgr->addFiles(paths);
        const auto items = mgr->addedFiles();
        std::vector<std::unique_ptr<Watch>> watches;
        std::vector<Times> times(size_t(items.size()));
        for (int i = 0; i < items.size(); ++i) {
            watches.push_back(std::make_unique<Watch>(items[i], &times[size_t(i)]));
            items[i]->setRowLabels(&watches.back()->encrypt, &watches.back()->upload, &watches.back()->transcode);
            items[i]->installEventFilter(watches.back().get());
        }
        QEventLoop loop;
        bool success = false;
        QString message;
        const auto connection =
            QObject::connect(mgr, &AddVideoMgr::sig_finished, &loop, [&](bool ok, QString text, bool, QStringList) {
                success = ok;
                message = text;
                loop.quit();
            });
        clockTimer.start();
        mgr->start(true);
        loop.exec();
        mgr->waitIdle(60000);
        j.total = clockTimer.nsecsElapsed();
        QObject::disconnect(connection);
        QCoreApplication::processEvents();
        j.ok = success;
        if (!success)
            std::fprintf(stderr, "batch failed: %s\n", message.toUtf8().constData());

        qint64 previous = 0;
        for (size_t i = 0; i < times.size(); ++i) {
            kx2::VideoData *item = items[int(i)];
            const Times &t = times[i];
            if (t.transcoded < 0 || t.encrypted < 0 || t.uploaded < 0) {
                j.ok = false;
                continue;
            }
            // What arrived must be the container the writer reported.
            const auto sent = flow.file(item->storedName.toStdString());
            if (!sent || kx_crypt::MD5::md5Data(*sent) != item->fileMd5.toStdString()) {
                std::fprintf(stderr, "file %zu: the upload is not the container written\n", i);
                j.ok = false;
            }
            j.transcode += t.transcoded - previous;
            j.encrypt += t.encrypted - t.transcoded;
            j.upload += t.uploaded - t.encrypted;
            j.bytes += item->uploadSize;
            previous = t.uploaded;
            encryptSteps.push_back(t.encrypted - t.transcoded);
            uploadSteps.push_back(t.uploaded - t.encrypted);
            if (anchor && i < anchor->perFileCopy.size()) {
                encryptFixed.push_back(t.encrypted - t.transcoded - anchor->perFileCopy[i]);
                uploadFixed.push_back(t.uploaded - t.encrypted - anchor->perFileUpload[i]);
            }
            QFile::remove(item->transcodePath);
            QFile::remove(item->fileMd5Path);
        }
        mgr->clearFiles();
        return j.ok;
    };

    std::printf("ordinary-course batch, %d files of %d s (640x360), %s, flow server on loopback, %d rounds\n", files,
                clipSeconds, kx6 ? "KX6" : "KX8", rounds);
    printLoad("before");
    std::vector<double> ratios;
    bool allGood = true;
    for (int r = 0; r < rounds; ++r) {
        AnchorRun a;
        JobRun j;
        // The order alternates, so that a machine that drifts slows both sides alike.
        if (r % 2 == 0) {
            allGood = anchorRound(r, a) && allGood;
            allGood = jobRound(&a, j) && allGood;
        } else {
            allGood = jobRound(nullptr, j) && allGood;
            allGood = anchorRound(r, a) && allGood;
            const size_t n = a.perFileCopy.size();
            for (size_t i = 0; i < n && encryptSteps.size() >= n; ++i) {
                const size_t at = encryptSteps.size() - n + i;
                encryptFixed.push_back(encryptSteps[at] - a.perFileCopy[i]);
                uploadFixed.push_back(uploadSteps[at] - a.perFileUpload[i]);
            }
        }
        const qint64 anchorTotal = a.transcode + a.copy + a.upload;
        ratios.push_back(double(j.total) / double(std::max<qint64>(anchorTotal, 1)));
        std::printf("\nround %d (%s first)\n", r + 1, r % 2 == 0 ? "anchor" : "job");
        std::printf("  job                  %8.3f s: transcode %.3f, encrypt %.3f, upload %.3f, after the last %.3f\n",
                    sec(j.total), sec(j.transcode), sec(j.encrypt), sec(j.upload),
                    sec(j.total - j.transcode - j.encrypt - j.upload));
        std::printf("  anchor (sum)         %8.3f s: ffmpeg %.3f, dd %.3f, curl %.3f\n", sec(anchorTotal),
                    sec(a.transcode), sec(a.copy), sec(a.upload));
        std::printf("  end to end           job / anchor %.2f   (%.1f MB of containers)\n", ratios.back(),
                    double(j.bytes) / 1e6);
    }

    std::printf("\nover %d rounds (medians)\n", rounds);
    std::printf("  end to end, job / anchor            %6.2f   (goal <= 1.1)\n", medianOf(ratios));
    // The clips are short: a container of a few hundred KB costs the writer well under a
    // millisecond, so a step's time is its fixed cost per file (key or way requests,
    // registration, the hand-over to the GUI thread that shows the row).
    std::printf("  encryption step per file (fixed)    %6.1f ms   (goal < 20); bare dd of it %.1f ms\n",
                ms(medianOf(encryptSteps)), ms(medianOf(anchorCopies)));
    std::printf("    step - dd of the same file        %6.1f ms\n", ms(medianOf(encryptFixed)));
    std::printf("  upload step per file (fixed)        %6.1f ms   (goal < 20); bare curl of it %.1f ms\n",
                ms(medianOf(uploadSteps)), ms(medianOf(anchorUploads)));
    std::printf("    step - curl of the same file      %6.1f ms\n", ms(medianOf(uploadFixed)));
    printLoad("after");

    flow.stop();
    service.stop();
    bg::ShutdownBridge();
    std::filesystem::remove_all(root);
    return allGood ? 0 : 1;
}
