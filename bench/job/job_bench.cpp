// Time of an ordinary-course batch (the process-wide AddVideoMgr) from start to its end
// signal, on files generated per run, split per file into its steps as the rows show them:
//   transcode: from the previous file's "已上传" (the batch's start for the first) to "转码成功",
//              so it holds the space check and the hand-over between files as well
//   encrypt:   from there to "已加密" (key request and encryption)
//   upload:    from there to "已上传" (upload-way request, upload and registration)
// Beside it, ffmpeg run bare with the job's arguments: the transcode phases minus that time is
// what the pipeline adds around its child processes (space checks, process start-up, waiting
// for the output hooks on the GUI thread, the hand-over between files); the rest of the total
// after the last file's "已上传" is the end of the batch (its end signal).
//
// The course service and the flow server are local stand-ins, so upload time is loopback
// time. Usage: job_bench [files, default 4] [seconds per clip, default 4] [KX6|KX8, default KX8]
#include "uploadVideo/addvideomgr.h"
#include "bridge.h"
#include "data/clientinit.h"
#include "course_catalogue.h"
#include "course_service.h"
#include "course_service_state.h"
#include "data/datamgr.h"
#include "flow_server.h"
#include "net/interface/checklogin.h"
#include "key_service.h"
#include "kxmd5.h"
#include "kxnet.h"
#include "net/protocolnames.h"
#include "net/netbase.h"
#include "data/prompt.h"
#include "uploadenv.h"
#include "data/videodata.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QLabel>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <cstdio>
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
    Watch(QObject *item, Times *times)
        : item_(item), times_(times)
    {
        item->setProperty("kx_bench", true);
    }
    QLabel encrypt, upload, transcode;
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched != item_ || event->type() != QEvent::MetaCall)
            return false;
        watched->removeEventFilter(this);
        const bool handled = watched->event(event);
        watched->installEventFilter(this);
        const qint64 now = clockTimer.elapsed();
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

bool run(const std::string &cmd) { return std::system(cmd.c_str()) == 0; }

double seconds(qint64 ms) { return double(ms) / 1000.0; }

} // namespace

int main(int argc, char **argv)
{
    const int files = argc > 1 ? std::atoi(argv[1]) : 4;
    const int clipSeconds = argc > 2 ? std::atoi(argv[2]) : 4;
    const bool kx6 = argc > 3 && std::string(argv[3]) == "KX6";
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
        if (!run(ff + "-f lavfi -i testsrc2=size=640x360:rate=25:duration=" + d + " -f lavfi -i sine=frequency="
                 + std::to_string(300 + 50 * i) + ":duration=" + d
                 + " -c:v libx264 -preset veryfast -pix_fmt yuv420p -c:a aac -shortest '" + path + "'")) {
            std::fprintf(stderr, "ffmpeg could not make %s\n", path.c_str());
            return 1;
        }
        inputs.push_back(path);
        paths << QString::fromStdString(path);
    }

    // Bare ffmpeg with the job's transcode arguments, for comparison.
    QElapsedTimer bare;
    bare.start();
    for (size_t i = 0; i < inputs.size(); ++i)
        run(ff + "-i '" + inputs[i] + "' -max_muxing_queue_size 9999 '" + root + "/bare" + std::to_string(i) + ".mp4'");
    const qint64 bareTranscode = bare.elapsed();

    AddVideoMgr *mgr = AddVideoMgr::instance();
    mgr->encryptMode = kx6 ? 0 : 1;
    mgr->setUploadData(QStringLiteral("bench-course"), 20, 0);
    mgr->addFiles(paths);
    const auto items = mgr->addedFiles();
    std::vector<std::unique_ptr<Watch>> watches;
    std::vector<Times> times(size_t(items.size()));
    for (int i = 0; i < items.size(); ++i) {
        watches.push_back(std::make_unique<Watch>(items[i], &times[size_t(i)]));
        items[i]->setRowLabels(&watches.back()->encrypt, &watches.back()->upload, &watches.back()->transcode);
        items[i]->installEventFilter(watches.back().get());
    }

    bool finished = false;
    bool success = false;
    QString message;
    QObject::connect(mgr, &AddVideoMgr::sig_finished, &app, [&](bool ok, QString text, bool, QStringList) {
        finished = true;
        success = ok;
        message = text;
    });
    clockTimer.start();
    mgr->start(true);
    while (!finished || mgr->isRunning())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    const qint64 total = clockTimer.elapsed();
    QCoreApplication::processEvents();

    qint64 sumTranscode = 0, sumEncrypt = 0, sumUpload = 0;
    qint64 bytes = 0;
    qint64 previous = 0;
    std::printf("ordinary-course batch, %d files of %d s (640x360), %s, flow server on loopback\n", files,
                clipSeconds, kx6 ? "KX6" : "KX8");
    std::printf("%-6s %12s %12s %12s %12s\n", "file", "transcode s", "encrypt s", "upload s", "size MB");
    for (size_t i = 0; i < times.size(); ++i) {
        const Times &t = times[i];
        const qint64 tr = t.transcoded - previous, en = t.encrypted - t.transcoded, up = t.uploaded - t.encrypted;
        previous = t.uploaded;
        sumTranscode += tr;
        sumEncrypt += en;
        sumUpload += up;
        bytes += items[int(i)]->uploadSize;
        std::printf("%-6zu %12.3f %12.3f %12.3f %12.2f\n", i, seconds(tr), seconds(en), seconds(up),
                    double(items[int(i)]->uploadSize) / 1e6);
    }
    const qint64 steps = sumTranscode + sumEncrypt + sumUpload;
    std::printf("\nbatch total            %8.3f s (%s: %s)\n", seconds(total), success ? "ok" : "failed",
                message.toUtf8().constData());
    std::printf("  transcoding          %8.3f s (%4.1f%%); bare ffmpeg, same arguments: %.3f s\n", seconds(sumTranscode),
                100.0 * sumTranscode / std::max<qint64>(total, 1), seconds(bareTranscode));
    std::printf("  encryption           %8.3f s (%4.1f%%), %.1f MB/s\n", seconds(sumEncrypt),
                100.0 * sumEncrypt / std::max<qint64>(total, 1), double(bytes) / 1e6 / std::max(seconds(sumEncrypt), 1e-3));
    std::printf("  upload + register    %8.3f s (%4.1f%%), %.1f MB/s\n", seconds(sumUpload),
                100.0 * sumUpload / std::max<qint64>(total, 1), double(bytes) / 1e6 / std::max(seconds(sumUpload), 1e-3));
    std::printf("  after the last file  %8.3f s (%4.1f%%)\n", seconds(total - steps),
                100.0 * (total - steps) / std::max<qint64>(total, 1));
    std::printf("  pipeline overhead    %8.3f s: transcode phases over bare ffmpeg\n", seconds(sumTranscode - bareTranscode));

    mgr->clearFiles();
    flow.stop();
    service.stop();
    bg::ShutdownBridge();
    std::filesystem::remove_all(root);
    return success ? 0 : 1;
}
