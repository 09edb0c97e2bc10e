// The key, upload-way and upload-session requests against the stand-in course service with
// its key and upload handlers installed, signed in as the fixture's merchant. Qt's debug
// output is captured, so that tests can look for secrets there as well as in the log.
#pragma once

#include "clientfixture.h"
#include "net/interface/checklogin.h"
#include "key_service.h"
#include "kxs_upload_service.h"

#include <QtGlobal>

#include <memory>
#include <mutex>
#include <string>

namespace kxtest {

class UploadRequestTest : public ClientTest {
protected:
    void SetUp() override
    {
        ClientTest::SetUp();
        if (HasFatalFailure())
            return;
        keys = std::make_unique<KeyService>(service);
        keys->install();
        kxs = std::make_unique<KxsUploadService>(service);
        kxs->install();

        CheckLogin login;
        std::string reply;
        ASSERT_TRUE(login.request(kAccount, kx_crypt::MD5::md5Data(kPassword), &reply))
            << login.errorCode << " " << login.errorText;
        service.clearRequests();

        std::lock_guard<std::mutex> lock(debugMutex());
        debugText().clear();
        previousHandler_ = qInstallMessageHandler(&UploadRequestTest::captureDebug);
    }

    void TearDown() override
    {
        qInstallMessageHandler(previousHandler_);
        ClientTest::TearDown();
    }

    // The body's members without the common members and the signature.
    static Json::Value ownMembers(const Json::Value &body)
    {
        Json::Value own(Json::objectValue);
        if (!body.isObject())
            return own;
        namespace proto = kx::proto;
        for (const std::string &name : body.getMemberNames()) {
            bool common = false;
            for (const char *c : {proto::kMemberTimestamp, proto::kMemberRequestTime, proto::kMemberAppType,
                                  proto::kMemberClientType, proto::kMemberPlatform, proto::kMemberVersion,
                                  proto::kMemberAppName, proto::kMemberApiLevel, proto::kMemberSign})
                common = common || name == c;
            if (!common)
                own[name] = body[name];
        }
        return own;
    }

    // The one request the service saw on path since the last clearRequests (null when not
    // exactly one).
    Json::Value onlyBody(const std::string &path) const
    {
        const auto seen = service.requests(path);
        return seen.size() == 1 ? seen[0].body : Json::Value();
    }

    static std::string capturedDebug()
    {
        std::lock_guard<std::mutex> lock(debugMutex());
        return debugText();
    }

    // A file of the given size in the fixture's folder; returns its path.
    std::string makeFile(const std::string &name, size_t size) const
    {
        const std::string path = root_ + "/" + name;
        std::ofstream(path, std::ios::binary) << std::string(size, 'x');
        return path;
    }

    std::unique_ptr<KeyService> keys;
    std::unique_ptr<KxsUploadService> kxs;

private:
    static std::mutex &debugMutex()
    {
        static std::mutex m;
        return m;
    }
    static std::string &debugText()
    {
        static std::string text;
        return text;
    }
    static void captureDebug(QtMsgType, const QMessageLogContext &, const QString &message)
    {
        std::lock_guard<std::mutex> lock(debugMutex());
        debugText() += message.toStdString() + "\n";
    }

    QtMessageHandler previousHandler_ = nullptr;
};

} // namespace kxtest
