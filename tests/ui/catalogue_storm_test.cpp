// Reloads of the catalogue panel that overlap: started by a dialog's finish signal and by a
// row's delete inside the pause between the two fill stages, and a course-list reply that
// arrives after a newer reload began. One copy of the newest tree remains, and nothing freed
// is touched (this file also runs against a sanitizer build of the forms).
#include "catalogueformsfixture.h"

#include "net/interface/cataloguenames.h"

#include <QSet>

#include <condition_variable>
#include <mutex>

namespace cat = kx::proto::catalogue;

namespace {

class CatalogueStormTest : public kxtest::CatalogueFormsTest {
protected:
    // Every item of the tree, counted by the uuid of the node its row shows.
    QMap<QString, int> rowsByUuid() const
    {
        QMap<QString, int> out;
        std::function<void(QTreeWidgetItem *)> walk = [&](QTreeWidgetItem *item) {
            if (TreeItemWidget *row = tree()->rowOf(item))
                if (row->node())
                    ++out[row->node()->uuid];
            for (int i = 0; i < item->childCount(); ++i)
                walk(item->child(i));
        };
        for (int i = 0; i < tree()->topLevelItemCount(); ++i)
            walk(tree()->topLevelItem(i));
        return out;
    }

    void expectOneCopyOf(const QStringList &uuids)
    {
        const QMap<QString, int> rows = rowsByUuid();
        EXPECT_EQ(rows.size(), uuids.size());
        for (const QString &u : uuids)
            EXPECT_EQ(rows.value(u), 1) << u.toStdString();
    }

    // Stage 1 of the reload under way has placed the categories (the courses still wait).
    bool waitCategoriesOnly()
    {
        return QTest::qWaitFor([&] { return rowFor("root-1") && !rowFor("course-1"); }, kWaitMs);
    }
};

TEST_F(CatalogueStormTest, ReloadsBetweenTheStagesLeaveOneCopyOfTheNewestTree)
{
    panel->show();
    const QStringList seeded = {"root-1", "course-1", "sliced-1"};

    // A dialog's finish signal in the pause between the stages.
    panel->on_pushButton_refresh_clicked();
    ASSERT_TRUE(waitCategoriesOnly());
    emit AddCategoryForm::instance()->sig_addCategoryFinish();
    ASSERT_TRUE(waitFilled());
    // Any stage left over from the first reload has had its time to fire.
    ASSERT_TRUE(QTest::qWaitFor([&] { return rowsByUuid().size() == seeded.size(); }, kWaitMs));
    expectOneCopyOf(seeded);

    // A row's delete in the pause: the deleted course is gone and the rest shows once.
    panel->on_pushButton_refresh_clicked();
    ASSERT_TRUE(waitCategoriesOnly());
    emit tree()->sig_finish();
    ASSERT_TRUE(waitFilled());
    expectOneCopyOf(seeded);
    answers = {0};
    TreeItemWidget *row = rowFor("sliced-1");
    ASSERT_NE(row, nullptr);
    clickRowButton(row, "pushButton_course_delete");
    ASSERT_TRUE(QTest::qWaitFor([&] { return !catalogue->node("sliced-1"); }, kWaitMs));
    ASSERT_TRUE(QTest::qWaitFor([&] { return rowsByUuid().size() == 2 && refreshButton()->isEnabled(); }, kWaitMs));
    expectOneCopyOf({"root-1", "course-1"});
}

TEST_F(CatalogueStormTest, AReplyOfAnEarlierReloadIsIgnored)
{
    panel->show();
    // The first course list is held at the service until a second reload has been sent.
    struct Hold {
        explicit Hold(kxtest::CourseService &s) : service(s) {}
        kxtest::CourseService &service;
        std::mutex m;
        std::condition_variable cv;
        bool release = false;
        int seen = 0;
        void open()
        {
            {
                std::lock_guard<std::mutex> lock(m);
                release = true;
            }
            cv.notify_all();
        }
        ~Hold()
        {
            open();
            service.setGate(nullptr);
        }
    } hold(service);
    service.setGate([&hold](const kxtest::ServiceRequest &r) -> std::optional<kxtest::ServiceReply> {
        if (r.path != cat::kPathQueryCourse)
            return std::nullopt;
        std::unique_lock<std::mutex> lock(hold.m);
        if (hold.seen++ == 0)
            hold.cv.wait(lock, [&] { return hold.release; });
        return std::nullopt;
    });
    panel->on_pushButton_refresh_clicked();
    ASSERT_TRUE(QTest::qWaitFor([&] { return service.requestCount(cat::kPathQueryCourse) >= 1; }, kWaitMs));

    // The catalogue grows, and a newer reload fetches it.
    kxtest::CourseCatalogue::Node n;
    n.kind = 8;
    n.id = 99;
    n.uuid = "course-new";
    n.name = "新课程";
    n.parentUuid = "root-1";
    n.order = 9;
    n.courseType = 1;
    catalogue->addNode(n);
    panel->on_pushButton_refresh_clicked();
    ASSERT_TRUE(waitFilled());
    const QStringList newest = {"root-1", "course-1", "sliced-1", "course-new"};
    expectOneCopyOf(newest);

    // Now the older reply comes; it places nothing.
    const int generation = panel->generation();
    hold.open();
    ASSERT_TRUE(QTest::qWaitFor([&] { return panel->findChildren<CourseListReply *>().isEmpty(); }, kWaitMs));
    EXPECT_EQ(panel->generation(), generation);
    expectOneCopyOf(newest);
}

} // namespace
