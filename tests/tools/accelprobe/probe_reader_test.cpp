// The data manager reading the probe's line: from the real accelprobe, which the build puts
// beside the programs, and from a stand-in program that reports an NVIDIA encoder.

#include "datafixture.h"

#include "data/datamgr.h"
#include "os/programpath.h"

#include <QDeadlineTimer>
#include <QFile>

#include <sys/stat.h>

#include <fstream>

namespace {

// The probe reports through the event loop; the deadline only guards against a hung child.
void waitForProbe(kx2::DataMgr &dm)
{
    QDeadlineTimer deadline(60000);
    while (dm.probeRunning() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

std::string logText()
{
    QFile file(QString::fromUtf8(CD->logger()->filePath()));
    return file.open(QIODevice::ReadOnly) ? file.readAll().toStdString() : std::string();
}

class ProbeReader : public kxtest::DataTest {
protected:
    QString stub(const char *name, const std::string &body)
    {
        const std::string path = root_ + "/" + name;
        std::ofstream out(path);
        out << "#!/bin/sh\n" << body << "\n";
        out.close();
        chmod(path.c_str(), 0755);
        return QString::fromStdString(path);
    }
};

} // namespace

TEST_F(ProbeReader, ManagerFindsTheBuiltProbeBesideThePrograms)
{
    EXPECT_EQ(kx::os::programPath(QStringLiteral("accelprobe")), QStringLiteral(ACCELPROBE_PROGRAM));
    // The constructor starts the probe it finds there.
    kx2::DataMgr dm;
    waitForProbe(dm);
    EXPECT_EQ(dm.hardwareEncoder(), "");
    EXPECT_EQ(dm.hardwareDecoder(), "");
    EXPECT_EQ(dm.hardwareEncoderLabel(), "[默认]");
    const std::string log = logText();
    EXPECT_NE(log.find("probe hardware codec: null|null\""), std::string::npos) << log;
    EXPECT_NE(log.find("accelprobe stderrr: probe encoder h264_nvenc ... "), std::string::npos) << log;
    EXPECT_NE(log.find("hardware decoder: , encoder: ."), std::string::npos) << log;
}

TEST_F(ProbeReader, LineOfTheProbeProgram)
{
    const struct {
        const char *name;
        QString program;
        QString encoder;
        QString decoder;
        QString label;
    } cases[] = {
        {"real probe, no hardware", QStringLiteral(ACCELPROBE_PROGRAM), "", "", "[默认]"},
        {"nvidia stand-in", stub("accelprobe-nvidia", "printf '%s' 'h264_nvenc|cuda'"), "h264_nvenc", "cuda",
         "[英伟达]"},
    };
    kx2::DataMgr dm;
    waitForProbe(dm);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(dm.startProbe(c.program));
        waitForProbe(dm);
        EXPECT_EQ(dm.hardwareEncoder(), c.encoder);
        EXPECT_EQ(dm.hardwareDecoder(), c.decoder);
        EXPECT_EQ(dm.hardwareEncoderLabel(), c.label);
    }
}
