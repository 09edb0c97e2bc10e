// The course centre, the course pages and the course dialog against the stand-ins of the job
// harness (course service with catalogue and sliced-course upload service, key service, flow
// server, block service, s3rver): the account's course tree loaded, prompts recorded, and a
// hold that keeps chosen service requests unanswered until the test lets them go.
#pragma once

#include "kxs_fixture.h"
#include "ui_test_support.h"

#include "data/accountinfo.h"
#include "data/coursetree.h"
#include "data/datamgr.h"
#include "wire/cataloguenames.h"
#include "net/interface/querycourse.h"

#include <QApplication>
#include <QTest>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <set>
#include <string>

namespace kxtest {

class CourseFormsTest : public jobtest::KxsJobTest {
protected:
    static constexpr int kWaitMs = 30000; // a safety net only: every wait ends on its state
    static constexpr int kEmptyCourseId = 25;

    void SetUp() override
    {
        ensureGuiApplication();
        jobtest::KxsJobTest::SetUp();
        if (HasFatalFailure())
            return;
        CourseCatalogue::Node empty =
            CourseCatalogue::makeNode(8, kEmptyCourseId, "course-empty", "空课程", "root-1", 4, 1);
        empty.description = "没有章节的课程";
        catalogue->addNode(empty);
        service.setGate([this](const ServiceRequest &req) -> std::optional<ServiceReply> {
            waitIfHeld(req);
            return std::nullopt;
        });
        ASSERT_TRUE(loadTree());
    }

    void TearDown() override
    {
        releaseAll();
        service.setGate(nullptr);
        jobtest::KxsJobTest::TearDown();
    }

    // Reads the course list into the account's tree (as the catalogue panel's reload does).
    bool loadTree()
    {
        QueryCourse q;
        std::string reply;
        if (!q.request(kx2::DataMgr::instance()->account()->accountId(), &reply))
            return false;
        QCoreApplication::processEvents();
        return kx2::DataMgr::instance()->account()->treeData() != nullptr;
    }

    kx2::CourseData *course(const QString &uuid) const
    {
        kx2::LeftTreeData *tree = kx2::DataMgr::instance()->account()->treeData();
        return tree ? tree->courseMap().value(uuid) : nullptr;
    }

    size_t requests(const char *path) const { return service.requestCount(path); }

    // Requests to path whose body names value under member are held until released.
    void hold(const std::string &path, const char *member, const std::string &value)
    {
        std::lock_guard<std::mutex> lock(holdMutex_);
        held_.insert(path + "|" + member + "|" + value);
    }
    void releaseAll()
    {
        std::lock_guard<std::mutex> lock(holdMutex_);
        held_.clear();
        holdWake_.notify_all();
    }
    size_t heldWaiting() const
    {
        std::lock_guard<std::mutex> lock(holdMutex_);
        return waiting_;
    }

    bool promptSeen(const QString &text) const
    {
        for (const auto &p : prompts())
            if (p.text == text)
                return true;
        return false;
    }

    static bool waitFor(const std::function<bool()> &done) { return QTest::qWaitFor(done, kWaitMs); }

private:
    void waitIfHeld(const ServiceRequest &req)
    {
        std::unique_lock<std::mutex> lock(holdMutex_);
        auto isHeld = [&] {
            for (const std::string &h : held_) {
                const auto a = h.find('|');
                const auto b = h.find('|', a + 1);
                const std::string member = h.substr(a + 1, b - a - 1);
                if (h.compare(0, a, req.path) == 0 && req.body.isObject() && req.body.isMember(member)
                    && req.body[member].asString() == h.substr(b + 1))
                    return true;
            }
            return false;
        };
        if (!isHeld())
            return;
        ++waiting_;
        holdWake_.wait(lock, [&] { return !isHeld(); });
        --waiting_;
    }

    mutable std::mutex holdMutex_;
    std::condition_variable holdWake_;
    std::set<std::string> held_;
    size_t waiting_ = 0;
};

} // namespace kxtest
