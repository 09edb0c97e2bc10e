// The service client against the stand-in course service: a private settings folder for the
// bridge, the stand-in over HTTPS with its test CA trusted by the client, the version service
// settings pointed at the stand-in, and no proxy from the environment.
#pragma once

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "data/accountinfo.h"
#include "bridge/bridge.h"
#include "course_service.h"
#include "course_service_state.h"
#include "data/datamgr.h"
#include "kxnet/kxmd5.h"
#include "kxnet/kxnet.h"
#include "net/netbase.h"
#include "data/versioninfo.h"

namespace kxtest {

// One application object for the whole test program (QProcess and QObject need it).
inline void ensureApplication()
{
    static int argc = 1;
    static char name[] = "kx_client_test";
    static char *argv[] = {name, nullptr};
    if (!QCoreApplication::instance())
        new QCoreApplication(argc, argv);
}

class ClientTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ensureApplication();
        for (const char *v : {"https_proxy", "HTTPS_PROXY", "http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"})
            unsetenv(v);

        const char *tmp = getenv("TMPDIR");
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/kx-client-test-XXXXXX";
        ASSERT_NE(mkdtemp(&pattern[0]), nullptr);
        root_ = pattern;
        setenv("XDG_CONFIG_HOME", root_.c_str(), 1);
        bg::ShutdownBridge();
        ASSERT_TRUE(bg::InitBridge(0, nullptr));
        CD->appInfo()->setName("KXEncrypt2");
        CD->appInfo()->setVersion("4.5.6");
        // The manager exists before any request, made on this (the GUI) thread.
        kx2::DataMgr::instance();

        std::string error;
        ASSERT_TRUE(service.start(&error)) << error;
        state = std::make_unique<CourseServiceState>(service, stateConfig());
        state->install();
        state->addAccount(kAccount, kx_crypt::MD5::md5Data(kPassword));

        KX_Client::KXNet::setDefaultCaFile(service.caFile());
        // The client's own limits: on a loaded machine (sanitizer builds, several test
        // programs at once) a TLS handshake on loopback was measured taking up to 19 s, and
        // tighter limits made requests fail that a user's machine would have carried.
        KX_Client::KXNet::setDefaultTimeouts(KX_Client::KXNet::kDefaultConnectTimeoutMs,
                                             KX_Client::KXNet::kDefaultTimeoutMs);
        CD->settings()->setText(kx::proto::kSettingVersionBaseUrl, service.baseUrl());
        NetBase::resetServerConfig();
        kx2::DataMgr::instance()->setCredentials(QString::fromStdString(kAccount),
                                                 QString::fromStdString(kx_crypt::MD5::md5Data(kPassword)), 1);
    }

    void TearDown() override
    {
        service.stop();
        NetBase::resetServerConfig();
        KX_Client::KXNet::setDefaultCaFile(std::string());
        KX_Client::KXNet::setDefaultTimeouts(0, 0);
        bg::ShutdownBridge();
        bg::Util().removeDir(root_);
    }

    virtual CourseServiceState::Config stateConfig() const { return CourseServiceState::Config(); }

    std::string logText() const
    {
        std::ifstream in(CD->logger()->filePath(), std::ios::binary);
        std::ostringstream s;
        s << in.rdbuf();
        return s.str();
    }

    static size_t countOf(const std::string &text, const std::string &needle)
    {
        size_t n = 0;
        for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1))
            ++n;
        return n;
    }

    static AccountInfo *account() { return kx2::DataMgr::instance()->account(); }

    const std::string kAccount = "merchant01";
    const std::string kPassword = "secret-密码";

    std::string root_;
    CourseService service;
    std::unique_ptr<CourseServiceState> state;
};

} // namespace kxtest
