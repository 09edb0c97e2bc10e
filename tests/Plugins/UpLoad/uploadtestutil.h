#pragma once
// Shared by the upload engine's tests: a scriptable share::IUpFile, a fixture with a private
// temporary root for the engine and one for the test's own files, and the engine's waits
// recorded instead of slept.

#include "UpLoad/upload.h"
#include "UpLoad/uploadenv.h"

#include "test_pki.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

class FakeUpFile : public share::IUpFile {
public:
    std::string path;
    std::string url;
    std::string name = "file.kx";
    std::string target = "target-1";
    std::string uuid = "up-uuid";
    QString item = "item-uuid";
    int fid = 17;
    std::atomic<bool> stopped{false};
    // When >= 0: the file asks to stop once that many progress reports arrived.
    int stopAfterProgress = -1;

    struct Progress {
        qint64 total;
        qint64 done;
    };
    std::vector<Progress> progress() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return progress_;
    }
    int finishedCalls = 0;
    std::vector<std::string> finishedArgs;
    int errorCalls = 0;
    int errorCode = 0;
    std::string errorText;

    std::string uploadFilePath() override { return path; }
    std::string uploadUrl() override { return url; }
    std::string fileName() override { return name; }
    int fileId() override { return fid; }
    std::string uploadTarget() override { return target; }
    std::string uploadUuid() override { return uuid; }
    int accountNumber() override { return 0; }
    bool isStopped() override { return stopped; }
    int kind() override { return 0; }
    QString itemUuid() override { return item; }
    std::string flowParam1() override { return ""; }
    std::string flowParam2() override { return ""; }
    std::string flowParam3() override { return ""; }
    std::string flowParam4() override { return ""; }
    int chunkSize() override { return 204800; }
    void onProgress(std::string tag, qint64 total, qint64 done) override
    {
        EXPECT_EQ(tag, " ");
        std::lock_guard<std::mutex> lock(mutex_);
        progress_.push_back({total, done});
        if (stopAfterProgress >= 0 && static_cast<int>(progress_.size()) >= stopAfterProgress)
            stopped = true;
    }
    void onFinished(std::string a, std::string b, std::string c) override
    {
        ++finishedCalls;
        finishedArgs = {a, b, c};
    }
    void onError(int code, std::string text) override
    {
        ++errorCalls;
        errorCode = code;
        errorText = text;
    }

private:
    mutable std::mutex mutex_;
    std::vector<Progress> progress_;
};

// Deterministic bytes that differ between positions and seeds, so that a piece sent twice or
// out of order shows.
inline std::string pattern(size_t size, unsigned seed = 1)
{
    std::string s(size, '\0');
    unsigned x = seed * 2654435761u + 12345u;
    for (size_t i = 0; i < size; ++i) {
        x = x * 1103515245u + 12345u;
        s[i] = static_cast<char>(x >> 16);
    }
    return s;
}

inline bool writeFile(const std::string &path, const std::string &data)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(data.data(), static_cast<std::streamsize>(data.size()));
    return static_cast<bool>(out);
}

inline std::string readFile(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

class UploadTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        root_ = kxtest::makeTempFolder("upload-test-");
        ASSERT_FALSE(root_.empty());
        pieces_ = root_ + "/pieces";
        data_ = root_ + "/data";
        ASSERT_TRUE(QDir().mkpath(QString::fromStdString(pieces_)));
        ASSERT_TRUE(QDir().mkpath(QString::fromStdString(data_)));
        UploadEnv::reset();
        // Wired as the program wires it: no upload service, no proxy of either kind (tests
        // that need one set their own).
        UploadEnv::setUploadServiceAddressHook([] { return std::string(); });
        UploadEnv::setSystemProxyServerHook([] { return std::string(); });
        UploadEnv::setChosenProxyHook([] { return std::string(); });
        UploadEnv::setTempRoot(QString::fromStdString(pieces_));
        UploadEnv::setWaitHook([this](long ms) {
            std::lock_guard<std::mutex> lock(waitMutex_);
            waits_.push_back(ms);
        });
    }

    void TearDown() override
    {
        UploadEnv::reset();
        kxtest::removeTree(root_);
    }

    std::vector<long> waits()
    {
        std::lock_guard<std::mutex> lock(waitMutex_);
        return waits_;
    }

    // Writes data to a file of the test's data folder and returns its path.
    std::string dataFile(const std::string &name, const std::string &data)
    {
        const std::string path = data_ + "/" + name;
        EXPECT_TRUE(writeFile(path, data));
        return path;
    }

    // Files left below the engine's temporary root.
    std::vector<std::string> leftoverPieces() const
    {
        std::vector<std::string> out;
        QDirIterator it(QString::fromStdString(pieces_), QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext())
            out.push_back(it.next().toStdString());
        return out;
    }

    std::string root_;
    std::string pieces_;
    std::string data_;
    std::mutex waitMutex_;
    std::vector<long> waits_;
};

// A loopback port that refuses connections for as long as the object lives: bound, never
// listening, so no other program on the machine can take it over meanwhile.
class RefusingPort {
public:
    RefusingPort()
    {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        if (fd_ >= 0 && ::bind(fd_, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0
            && ::getsockname(fd_, reinterpret_cast<sockaddr *>(&addr), &len) == 0)
            port_ = ntohs(addr.sin_port);
    }
    ~RefusingPort()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    RefusingPort(const RefusingPort &) = delete;
    RefusingPort &operator=(const RefusingPort &) = delete;
    int port() const { return port_; }

private:
    int fd_ = -1;
    int port_ = 0;
};

constexpr qint64 kTwoMiB = 2097152;
