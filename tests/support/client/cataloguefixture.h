// The service client against the stand-in course service with its catalogue: a widget
// application (message boxes and tree items), the client fixture's service and login, a
// seeded catalogue, a signed-in account, and prompts answered and recorded by the test.
#pragma once

#include "clientfixture.h"
#include "course_catalogue.h"
#include "wire/cataloguenames.h"
#include "net/interface/checklogin.h"
#include "data/prompt.h"

#include <QApplication>

#include <memory>
#include <mutex>
#include <vector>

namespace kxtest {

class CatalogueTest : public ClientTest {
protected:
    struct Prompt {
        QString title;
        QString text;
        QStringList buttons;
    };

    // Ids and uuids of the seeded catalogue.
    static constexpr int kRootId = 10;
    static constexpr int kCourseId = 20;
    static constexpr int kChapterId = 30;
    static constexpr int kPartId = 40;
    static constexpr int kSlicedCourseId = 50;
    static constexpr int kSlicedChapterId = 60;
    static constexpr int kFileId = 70;
    static constexpr int kSlicedFileId = 80;
    static constexpr int kHlsId = 90;

    void SetUp() override
    {
        static int argc = 1;
        static char name[] = "kx_catalogue_test";
        static char *argv[] = {name, nullptr};
        if (!QCoreApplication::instance())
            new QApplication(argc, argv);
        ClientTest::SetUp();
        if (HasFatalFailure())
            return;

        catalogue = std::make_unique<CourseCatalogue>(service);
        catalogue->install();
        seed();

        kx2::setPromptHandler([this](const QString &title, const QString &text, const QStringList &buttons) {
            std::lock_guard<std::mutex> lock(promptMutex_);
            prompts_.push_back({title, text, buttons});
            return 0;
        });

        CheckLogin login;
        std::string reply;
        ASSERT_TRUE(login.request(kAccount, kx_crypt::MD5::md5Data(kPassword), &reply)) << login.errorText;
        service.clearRequests();
    }

    void TearDown() override
    {
        kx2::setPromptHandler(nullptr);
        ClientTest::TearDown();
    }

    void seed()
    {
        using File = CourseCatalogue::File;
        const auto node = &CourseCatalogue::makeNode;
        catalogue->addNode(node(6, kRootId, "root-1", "根分类", "0", 1, 0));
        catalogue->addNode(node(8, kCourseId, "course-1", "普通课程", "root-1", 2, 1));
        catalogue->addNode(node(9, kChapterId, "chapter-1", "第一章", "course-1", 999, 1));
        catalogue->addNode(node(10, kPartId, "part-1", "第一节", "chapter-1", 999, 1));
        catalogue->addNode(node(8, kSlicedCourseId, "sliced-1", "切片课程", "root-1", 3, 3));
        catalogue->addNode(node(9, kSlicedChapterId, "sliced-ch", "切片章", "sliced-1", 998, 3));

        File f;
        f.id = kFileId;
        f.uuid = "file-uuid-1";
        f.nodeUuid = "chapter-1";
        f.name = "第一课.mp4";
        f.order = 1;
        f.size = 1000;
        f.type = "video";
        catalogue->addFile(f);
        File s;
        s.id = kSlicedFileId;
        s.uuid = "file-uuid-2";
        s.nodeUuid = "sliced-ch";
        s.name = "切片课.mp4";
        s.order = 2;
        s.size = 2000;
        s.hlsId = kHlsId;
        s.type = "video";
        catalogue->addFile(s);
    }

    std::vector<Prompt> prompts() const
    {
        std::lock_guard<std::mutex> lock(promptMutex_);
        return prompts_;
    }

    // The last decoded body posted to path (null when there was none).
    Json::Value lastBody(const std::string &path) const
    {
        const auto seen = service.requests(path);
        return seen.empty() ? Json::Value() : seen.back().body;
    }

    // The body without the members every request carries.
    static Json::Value ownMembers(Json::Value body)
    {
        namespace proto = kx::proto;
        for (const char *m : {proto::kMemberTimestamp, proto::kMemberRequestTime, proto::kMemberAppType,
                              proto::kMemberClientType, proto::kMemberPlatform, proto::kMemberVersion,
                              proto::kMemberAppName, proto::kMemberApiLevel, proto::kMemberSign})
            body.removeMember(m);
        return body;
    }

    // Styled text for comparisons: the stand-in's reader types large positive numbers as
    // unsigned, the test's as signed, and Json::Value equality tells the two apart.
    static std::string styled(const Json::Value &value) { return value.toStyledString(); }

    static Json::Value json(const std::string &text)
    {
        Json::Value v;
        Json::Reader r;
        EXPECT_TRUE(r.parse(text, v)) << text;
        return v;
    }

    std::unique_ptr<CourseCatalogue> catalogue;

private:
    mutable std::mutex promptMutex_;
    std::vector<Prompt> prompts_;
};

} // namespace kxtest
