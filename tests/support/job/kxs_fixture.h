// The sliced-course tests' share of the job harness: the stand-in's sliced-course upload
// service installed on the course service, and the debug output collected for the checks that
// no secret reaches it.
#pragma once

#include "job_fixture.h"
#include "kxs_upload_service.h"

#include <QString>
#include <QtGlobal>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace jobtest {

// Collects every debug line while it lives; one at a time in a process.
class DebugCapture {
public:
    DebugCapture()
    {
        {
            std::lock_guard<std::mutex> lock(mutex());
            active() = this;
        }
        previous_ = qInstallMessageHandler(&DebugCapture::collect);
    }
    ~DebugCapture()
    {
        qInstallMessageHandler(previous_);
        std::lock_guard<std::mutex> lock(mutex());
        active() = nullptr;
    }
    DebugCapture(const DebugCapture &) = delete;
    DebugCapture &operator=(const DebugCapture &) = delete;

    std::vector<std::string> lines() const
    {
        std::lock_guard<std::mutex> lock(mutex());
        return lines_;
    }

private:
    static std::mutex &mutex()
    {
        static std::mutex m;
        return m;
    }
    static DebugCapture *&active()
    {
        static DebugCapture *current = nullptr;
        return current;
    }
    // Any thread: workers write debug lines too.
    static void collect(QtMsgType, const QMessageLogContext &, const QString &text)
    {
        std::lock_guard<std::mutex> lock(mutex());
        if (active())
            active()->lines_.push_back(text.toStdString());
    }

    QtMessageHandler previous_ = nullptr;
    std::vector<std::string> lines_;
};

class KxsJobTest : public JobTest {
protected:
    void SetUp() override
    {
        JobTest::SetUp();
        if (HasFatalFailure())
            return;
        upload = std::make_unique<kxtest::KxsUploadService>(service);
        upload->install();
    }

    std::unique_ptr<kxtest::KxsUploadService> upload;
};

} // namespace jobtest
