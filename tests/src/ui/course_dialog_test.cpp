// The course dialog against the stand-ins: the course type by the account's capabilities, the
// category sent, the title and brief limits, editing with preselected categories, and the
// cover: picked, uploaded over every way, registered before the old record goes, refused
// in every failure case with its message, and never uploaded when the pick was abandoned.

#include "courseformsfixture.h"
#include "keptnode.h"

#include "echo_server.h"
#include "mediatestutil.h"
#include "net/interface/checklogin.h"
#include "net/interface/querycoursedetaildata.h"
#include "wire/kxsnames.h"
#include "ui/others/addcourseform.h"
#include "ui/others/dialoglinks.h"
#include "ui/others/leftform.h"
#include "ui/others/treeitemwidget.h"

#include "kxnet/kxmd5.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTextEdit>

#include <fstream>

namespace cat = kx::proto::catalogue;
using jobtest::Way;

namespace {

class CourseDialogTest : public kxtest::CourseFormsTest {
protected:
    // Each hook is set again here and removed in TearDown, because instance() hands every test the
    // same dialog object.
    void SetUp() override
    {
        CourseFormsTest::SetUp();
        if (HasFatalFailure())
            return;
        // The nodes go in before loadTree so the loaded tree already has "第二分类" and "子分类"; the
        // category tests expect both in the dialog's boxes.
        CourseCatalogueNodes();
        ASSERT_TRUE(loadTree());
        dialog = AddCourseForm::instance();
        // The picker ignores the parent, caption and filter it is given and answers pick;
        // pickCover empties pick right after its click.
        AddCourseForm::setCoverPicker([this](QWidget *, const QString &, const QString &) { return pick; });
        AddCourseForm::setFreeDiskProbe(nullptr);
    }

    // Uploads or downloads the dialog started must end before the dialog is hidden and its hooks
    // are removed, since the same dialog serves the next test.
    void TearDown() override
    {
        waitFor([&] { return dialog->runningTasks() == 0; });
        dialog->hide();
        AddCourseForm::setCoverPicker(nullptr);
        AddCourseForm::setFreeDiskProbe(nullptr);
        CourseFormsTest::TearDown();
    }

    // A second top category and a sub-category of the first.
    void CourseCatalogueNodes()
    {
        // "root-2" hangs under parent "0" like the seeded "root-1", so it shows as a second top
        // category; "sub-1" hangs under "root-1".
        kxtest::CourseCatalogue::Node root;
        root.kind = 6;
        root.id = 11;
        root.uuid = "root-2";
        root.name = "第二分类";
        root.parentUuid = "0";
        catalogue->addNode(root);
        kxtest::CourseCatalogue::Node sub;
        sub.kind = 7;
        sub.id = 12;
        sub.uuid = "sub-1";
        sub.name = "子分类";
        sub.parentUuid = "root-1";
        catalogue->addNode(sub);
    }

    // Looks a child up by object name anywhere under the dialog; null when no child has that name
    // and type.
    template <class T>
    T *child(const char *name) const
    {
        return dialog->findChild<T *>(name);
    }
    QLineEdit *title() const { return child<QLineEdit>("lineEdit_title"); }
    QTextEdit *brief() const { return child<QTextEdit>("textEdit_discrible"); }
    QComboBox *big() const { return child<QComboBox>("comboBox_big_category"); }
    QComboBox *small() const { return child<QComboBox>("comboBox_small_category"); }
    QPushButton *save() const { return child<QPushButton>("pushButton_create_course"); }
    QWidget *typeBox() const { return child<QWidget>("widget_course_type"); }

    // The item texts in box order, so a test can check both which entries appear and their order.
    static QStringList texts(QComboBox *box)
    {
        QStringList out;
        for (int i = 0; i < box->count(); ++i)
            out << box->itemText(i);
        return out;
    }

    // Clicks save and waits until the dialog answered: hidden after a save, or the button back
    // after a message.
    void saveAndWait()
    {
        // Done when no task runs and either the dialog closed after a save or the save button came
        // back after a message; a refused save keeps the dialog open.
        save()->click();
        ASSERT_TRUE(
            waitFor([&] { return dialog->runningTasks() == 0 && (save()->isEnabled() || !dialog->isVisible()); }));
    }

    // Signs in again with a login reply of these capabilities.
    void signInWith(int level, int kxxOpen)
    {
        // The default login reply with the level and "kxx_open" replaced; the account is
        // registered with it, signed in again through CheckLogin, and the tree reloaded so the
        // dialog sees the new capabilities.
        Json::Value reply = kxtest::CourseServiceState::defaultLoginReply();
        reply[kx::proto::kAccountLevel] = level;
        reply["config"]["kxx_open"] = kxxOpen;
        state->addAccount(kAccount, kx_crypt::MD5::md5Data(kPassword), reply);
        CheckLogin login;
        std::string text;
        ASSERT_TRUE(login.request(kAccount, kx_crypt::MD5::md5Data(kPassword), &text)) << login.errorText;
        ASSERT_TRUE(loadTree());
    }

    // Fills the course node's detail (chapters, cover and its record id) from the service.
    void loadDetail(kx2::CourseData *c)
    {
        // Reads the course's detail from the service the way the centre pane does and lets
        // parseDetail fill the node from the raw reply text.
        QueryCourseDetailData q;
        std::string reply;
        ASSERT_TRUE(q.request(c->uuid, &reply)) << q.errorText;
        c->parseDetail(QString::fromStdString(reply));
    }

    void clickCover() { QTest::mouseClick(child<QLabel>("label_image"), Qt::LeftButton); }

    // A new cover picked through the label (the picker answers pick).
    void pickCover(const std::string &path)
    {
        // The picker runs only after the press is handled, so pick must stay set through the
        // processEvents call and is cleared only after it.
        pick = QString::fromStdString(path);
        clickCover();
        // The pick runs once the press has been handled.
        QCoreApplication::processEvents();
        pick.clear();
    }

    // A new ordinary course in the catalogue with a cover record whose address is on a
    // loopback image server; its node with the detail read.
    kx2::CourseData *courseWithCover()
    {
        // The image server starts once per test, on the first call, and serves old.png with the
        // bytes of the test picture, so the dialog can download a real image.
        if (!images) {
            images = std::make_unique<kxtest::EchoServer>();
            std::string error;
            EXPECT_TRUE(images->start(&error)) << error;
            images->setFile("old.png", mediatest::readFile(pictureFile()));
        }
        // Each call makes a fresh course: the first gives "cover-course-1" with node id 601 and
        // cover record 701, the second "cover-course-2", 602 and 702, so records of an earlier
        // call never match newCover.
        ++covered_;
        coverCourse = "cover-course-" + std::to_string(covered_);
        oldCoverId = 700 + covered_;
        kxtest::CourseCatalogue::Node n;
        n.kind = 8;
        n.id = 600 + covered_;
        n.uuid = coverCourse;
        n.name = "封面课程" + std::to_string(covered_);
        n.parentUuid = "root-1";
        n.courseType = 1;
        n.description = "有封面的课程";
        catalogue->addNode(n);
        kxtest::CourseCatalogue::File cover;
        cover.id = oldCoverId;
        cover.uuid = "old-cover-" + std::to_string(covered_);
        cover.nodeUuid = coverCourse;
        cover.name = "old.png";
        // The cover record points at the loopback server, so opening the dialog downloads it from
        // there.
        cover.url = images->baseUrl() + "/files/old.png";
        cover.kind = 3;
        cover.size = 100;
        catalogue->addFile(cover);
        EXPECT_TRUE(loadTree());
        kx2::CourseData *c = course(QString::fromStdString(coverCourse));
        EXPECT_NE(c, nullptr);
        // EXPECT rather than ASSERT lets this helper return a pointer; a null return ends with a
        // recorded failure and no detail read.
        if (!c)
            return nullptr;
        loadDetail(c);
        // After parseDetail the node must name the old record and still show its http address; the
        // cover tests rely on both to tell the old cover from the new.
        EXPECT_EQ(c->coverFileId(), oldCoverId);
        EXPECT_TRUE(c->coverImage().startsWith("http"));
        return c;
    }

    // Index of the first request to path in arrival order, -1 when none.
    int firstIndexOf(const std::string &path) const
    {
        // requests() lists the service's requests in arrival order, so comparing first indexes
        // checks the order in which the dialog sent its steps.
        const auto all = service.requests();
        for (size_t i = 0; i < all.size(); ++i)
            if (all[i].path == path)
                return int(i);
        return -1;
    }

    // Any cover-kind record on the current cover course other than the old one, which can only be
    // a record the dialog registered during the save.
    std::optional<kxtest::CourseCatalogue::File> newCover() const
    {
        for (const auto &f : catalogue->files())
            if (f.kind == 3 && f.nodeUuid == coverCourse && f.id != oldCoverId)
                return f;
        return std::nullopt;
    }

    // Writes text bytes under a picture name, for the case where the picked file is not an image.
    std::string writeText(const std::string &name, const std::string &text) const
    {
        const std::string path = filesDir + "/" + name;
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }

    AddCourseForm *dialog = nullptr;
    int covered_ = 0;
    std::string coverCourse;
    int oldCoverId = 0;
    QString pick;
    std::unique_ptr<kxtest::EchoServer> images;
};

// Each case signs in with its capabilities, rebuilds the type choice, opens the dialog for a new
// course and saves, then checks the box, the lock and the type in the add request.
TEST_F(CourseDialogTest, CapabilitiesChooseTheTypeBoxAndTheCourseTypeSent)
{
    struct Case {
        const char *name;
        int level;
        int kxxOpen;
        bool boxShown;
        bool locked;
        int typeSent;
    };
    // "neither" keeps what the case before it set (the last row keeps the ordinary preset).
    const Case cases[] = {
        {"both", 10, 1, true, false, 3},
        {"sliced only", 10, 0, false, true, 3},
        {"ordinary only", 8, 1, false, true, 1},
        {"neither", 8, 0, false, true, 1},
    };
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        signInWith(c.level, c.kxxOpen);
        // Called before openFor so the open dialog uses the capabilities of the account just
        // signed in.
        dialog->updateCourseTypeChoice();
        dialog->openFor(nullptr);
        EXPECT_EQ(typeBox()->isVisible(), c.boxShown);
        EXPECT_EQ(dialog->choiceLocked(), c.locked);
        EXPECT_FALSE(child<QWidget>("widget_cover")->isVisible());
        EXPECT_EQ(dialog->windowTitle(), "创建课程");
        EXPECT_EQ(save()->text(), "创建课程");
        // A distinct title per case, "类型课程1" to "类型课程4", so each save is a new course.
        title()->setText(QString("类型课程%1").arg(++n));
        brief()->setPlainText("简介");
        saveAndWait();
        EXPECT_FALSE(dialog->isVisible());
        const Json::Value body = lastBody(cat::kPathAddCourse);
        EXPECT_EQ(body[cat::kNodeCourseType].asInt(), c.typeSent);
        EXPECT_EQ(body[cat::kNodeKind].asInt(), 8);
        // The uuid sent with the new course must be the one the dialog stored as the selected
        // node, which the panel selects after its reload.
        EXPECT_EQ(QString::fromStdString(body[cat::kNodeUuid].asString()), kx2::DataMgr::instance()->selectedNodeUuid);
    }
}

// Each case picks a top and a sub box entry and checks the parent uuid in the add request: the
// sub-category when one is chosen, else the top category, else "0".
TEST_F(CourseDialogTest, CategorySentIsTheChosenSubCategoryElseTopElseZero)
{
    struct Case {
        const char *name;
        QString big;
        QString small;
        const char *sent;
    };
    const Case cases[] = {
        {"no category", "无分类", "无分类", "0"},
        {"top category", "根分类", "无分类", "root-1"},
        {"sub-category", "根分类", "子分类", "sub-1"},
        {"other top category", "第二分类", "无分类", "root-2"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        dialog->openFor(nullptr);
        // For a new course the top box lists "无分类" first, then the top categories in tree order.
        EXPECT_EQ(texts(big()), QStringList({"无分类", "根分类", "第二分类"}));
        big()->setCurrentText(c.big);
        small()->setCurrentText(c.small);
        title()->setText(QString("分类课程 ") + c.name);
        brief()->setPlainText("简介");
        saveAndWait();
        EXPECT_EQ(lastBody(cat::kPathAddCourse)[cat::kNodeParentUuid].asString(), c.sent);
    }

    // From a sub-category row: its top category and itself first, the others after.
    kx2::Category *sub = kx2::DataMgr::instance()->account()->treeData()->categoryMap().value("sub-1");
    ASSERT_NE(sub, nullptr);
    // Heap nodes the dialog may hold past this test, as the panel's templates are.
    kx2::CourseData &templ = *kxtest::keptNode(new kx2::CourseData(*sub));
    // A course id of 0 makes the copy a template for a new course placed in "sub-1", as the panel
    // opens it from a category row.
    templ.setCourseId(0);
    dialog->openFor(&templ);
    // Opened from "sub-1": its top category moves to the front of the top box and "sub-1" to the
    // front of the sub box, each once.
    EXPECT_EQ(texts(big()), QStringList({"根分类", "无分类", "第二分类"}));
    EXPECT_EQ(texts(small()), QStringList({"子分类", "无分类"}));

    // A template whose category the tree no longer has: the entries of a new course.
    kx2::CourseData &gone = *kxtest::keptNode(new kx2::CourseData(*sub));
    gone.setCourseId(0);
    // A uuid that names no category in the tree: the boxes fall back to the entries of a plain new
    // course.
    gone.uuid = "sub-gone";
    dialog->openFor(&gone);
    EXPECT_EQ(texts(big()), QStringList({"无分类", "根分类", "第二分类"}));
    EXPECT_EQ(texts(small()), QStringList({"无分类"}));
    dialog->hide();
}

TEST_F(CourseDialogTest, TitleAndBriefLimitsAndBlanks)
{
    dialog->openFor(nullptr);
    // The key clicks below go to the focused widget, so the dialog window must be active first.
    dialog->activateWindow();
    // 60 characters are set and 50 remain: the title box cuts at 50.
    title()->setText(QString(60, QChar(0x8bfe)));
    EXPECT_EQ(title()->text().size(), 50);
    brief()->setPlainText(QString(256, QChar('b')));
    brief()->setFocus();
    brief()->moveCursor(QTextCursor::End);
    // The brief is full at 256 characters, so a key typed at the end is refused and the text stays
    // as it was.
    QTest::keyClick(brief(), Qt::Key_X);
    EXPECT_EQ(brief()->toPlainText(), QString(256, QChar('b')));
    // Typed in the middle: the typed character goes, the rest stays.
    QTextCursor cursor = brief()->textCursor();
    cursor.setPosition(10);
    brief()->setTextCursor(cursor);
    QTest::keyClick(brief(), Qt::Key_Y);
    EXPECT_EQ(brief()->toPlainText(), QString(256, QChar('b')));

    // Briefs of only spaces, a newline and a tab count as empty: the dialog prompts, re-enables
    // save and sends nothing.
    for (const QString &blank : {QString("   "), QString(" \n\t ")}) {
        brief()->setPlainText(blank);
        save()->click();
        EXPECT_TRUE(promptSeen("请输入课程名以及课程简介！"));
        EXPECT_TRUE(save()->isEnabled());
    }
    EXPECT_EQ(requests(cat::kPathAddCourse), 0u);

    brief()->setPlainText(QString(256, QChar('b')));
    saveAndWait();
    EXPECT_EQ(requests(cat::kPathAddCourse), 1u);
    // The title is 50 copies of a CJK character that takes three bytes in UTF-8, so the name sent
    // is 150 bytes.
    EXPECT_EQ(lastBody(cat::kPathAddCourse)[cat::kNodeName].asString().size(), 150u); // 50 characters
}

// Editing an existing course: the node's 300-character brief shows cut to 256 and its parent
// "sub-1" is preselected, and saving goes through the update request with the edited fields.
TEST_F(CourseDialogTest, EditingPreselectsSavesThroughUpdateAndAServiceBriefOver256IsCut)
{
    kx2::CourseData *c = course("course-1");
    ASSERT_NE(c, nullptr);
    // Set on the tree's own node, which the dialog reads when opened; the service's record is
    // unchanged until the save.
    c->description = QString(300, QChar(0x7b80));
    c->parentUuid = "sub-1";
    dialog->openFor(c);
    EXPECT_EQ(dialog->windowTitle(), "修改课程");
    EXPECT_EQ(save()->text(), "修改课程");
    EXPECT_FALSE(typeBox()->isVisible());
    EXPECT_TRUE(child<QWidget>("widget_cover")->isVisible());
    EXPECT_EQ(brief()->toPlainText(), QString(256, QChar(0x7b80)));
    // "根分类" is the top category of "sub-1" and moves to the front; the check also ensures it is
    // not listed a second time.
    EXPECT_EQ(texts(big()), QStringList({"根分类", "无分类", "第二分类"})); // each top category once
    EXPECT_EQ(texts(small()), QStringList({"子分类", "无分类"}));

    title()->setText("改过的课程");
    child<QSpinBox>("spinBox_orderNum")->setValue(7);
    saveAndWait();
    EXPECT_FALSE(dialog->isVisible());
    EXPECT_EQ(requests(cat::kPathAddFile), 0u); // no cover picked: only the update
    const Json::Value body = lastBody(cat::kPathUpdateCourse);
    EXPECT_EQ(body[cat::kNodeId].asInt(), kCourseId);
    EXPECT_EQ(body[cat::kNodeName].asString(), "改过的课程");
    EXPECT_EQ(body[cat::kNodeParentUuid].asString(), "sub-1");
    EXPECT_EQ(body[cat::kNodeOrder].asInt(), 7);
    EXPECT_EQ(kx2::DataMgr::instance()->selectedNodeUuid, "course-1");
    ASSERT_TRUE(catalogue->node("course-1"));
    EXPECT_EQ(catalogue->node("course-1")->name, "改过的课程");
}

// The panel's create button opens the real dialog here, and after the save the panel must reload
// and select the course the dialog created.
TEST_F(CourseDialogTest, NewCourseIsSelectedAfterTheCatalogueReloads)
{
    // With no opener set, the create button below shows the singleton dialog itself, which the
    // next assert checks.
    dialoglinks::setCourseDialogOpener(nullptr);
    LeftForm panel;
    panel.resize(320, 620);
    panel.show();
    kx2::DataMgr::instance()->selectedNodeUuid.clear();
    panel.on_pushButton_refresh_clicked();
    // The first reload must finish before creating, so the create button acts on a loaded tree.
    ASSERT_TRUE(waitFor([&] { return panel.findChild<QPushButton *>("pushButton_refresh")->isEnabled(); }));
    panel.findChild<QPushButton *>("pushButton_createcourse")->click();
    ASSERT_TRUE(dialog->isVisible());
    title()->setText("新建的课程");
    brief()->setPlainText("新课程的简介");
    saveAndWait();
    // The uuid the dialog stored while saving; the panel's reload must end with this course's row
    // clicked.
    const QString uuid = kx2::DataMgr::instance()->selectedNodeUuid;
    ASSERT_TRUE(catalogue->node(uuid.toStdString()));
    ASSERT_TRUE(waitFor(
        [&] { return panel.clickedRow() && panel.clickedRow()->node() && panel.clickedRow()->node()->uuid == uuid; }));
}

// For each upload way: a course with an old cover is opened, a new picture is picked and saved,
// and the test checks the uploaded bytes, the record order and the free-space figure.
TEST_F(CourseDialogTest, PickedCoverGoesUpOverEveryWayAndIsRegisteredBeforeTheOldGoes)
{
    for (Way way : {Way::Flow, Way::S3, Way::Blocks}) {
        SCOPED_TRACE(jobtest::wayName(way));
        // useWay and loadTree come before courseWithCover, so the new course is made and read
        // under the way being tested.
        useWay(way);
        ASSERT_TRUE(loadTree());
        kx2::CourseData *c = courseWithCover();
        dialog->openFor(c);
        ASSERT_TRUE(waitFor([&] { return !dialog->shownCover().isEmpty(); })); // the old cover, downloaded

        pickCover(copyOf(pictureFile(), "新封面.png"));
        ASSERT_FALSE(dialog->pickedCover().isEmpty());
        EXPECT_EQ(dialog->shownCover(), dialog->pickedCover());
        EXPECT_TRUE(c->coverImage().startsWith("http")); // the node waits for the save
        const std::string picked = mediatest::readFile(dialog->pickedCover().toStdString());
        AccountInfo *account = kx2::DataMgr::instance()->account();
        // The account starts 1000 bytes below its total, and the service stops reporting used
        // space, so the free-space figure moves only by what the dialog itself books.
        account->setFreeSpace(account->totalSpace() - 1000);
        catalogue->setReportUsedSpace(false);
        const qint64 before = account->freeSpace();
        // Cleared just before the save so the order checks below see only the save's requests.
        service.clearRequests();
        const QString pickedPath = dialog->pickedCover();

        saveAndWait();
        ASSERT_FALSE(dialog->isVisible()) << (prompts().empty() ? "" : prompts().back().text.toStdString());
        const auto added = newCover();
        ASSERT_TRUE(added);
        // Block uploads are found by the record's uuid, the other ways by the stored name the
        // record carries.
        const std::string arrived = way == Way::Blocks ? uploaded(way, std::string(), added->uuid)
                                                       : uploaded(way, added->storedName, std::string());
        EXPECT_EQ(arrived, picked);
        EXPECT_FALSE(catalogue->file(oldCoverId));
        ASSERT_GE(firstIndexOf(cat::kPathAddFile), 0);
        // The new record is registered before the old one is deleted, and both come before the
        // course update.
        EXPECT_LT(firstIndexOf(cat::kPathAddFile), firstIndexOf(cat::kPathDeleteFile));
        EXPECT_LT(firstIndexOf(cat::kPathDeleteFile), firstIndexOf(cat::kPathUpdateCourse));
        // Registered (- size) and the old record removed (+ size): the figure is back where it was.
        EXPECT_EQ(account->freeSpace(), before);
        EXPECT_EQ(c->coverImage(), pickedPath);
        EXPECT_EQ(added->kind, 3);
        // The stored name is "<account id>-<record uuid>.png".
        EXPECT_EQ(QString::fromStdString(added->storedName),
                  QString("%1-%2.png").arg(account->accountId()).arg(QString::fromStdString(added->uuid)));
        // Restored at the end of each pass so the next way starts from the default reporting.
        catalogue->setReportUsedSpace(true);
    }
}

// An old cover record that the service refuses to delete does not undo the save: the course
// is saved with the new cover, and the user is told that the old one remains.
TEST_F(CourseDialogTest, AnOldCoverThatCannotBeDeletedStillSavesTheCourseAndSaysSo)
{
    useWay(Way::Flow);
    ASSERT_TRUE(loadTree());
    kx2::CourseData *c = courseWithCover();
    dialog->openFor(c);
    ASSERT_TRUE(waitFor([&] { return !dialog->shownCover().isEmpty(); }));
    pickCover(copyOf(pictureFile(), "新封面.png"));
    ASSERT_FALSE(dialog->pickedCover().isEmpty());
    const QString pickedPath = dialog->pickedCover();
    service.clearRequests();
    // The queued error is the reply to the next delete-file request, which is the save's removal
    // of the old record.
    service.queueReply(cat::kPathDeleteFile, kxtest::ServiceReply::error(-9, "封面删除失败"));

    saveAndWait();
    EXPECT_FALSE(dialog->isVisible()) << (prompts().empty() ? "" : prompts().back().text.toStdString());
    EXPECT_EQ(requests(cat::kPathUpdateCourse), 1u);
    EXPECT_TRUE(newCover());
    EXPECT_TRUE(catalogue->file(oldCoverId)) << "the old record stays";
    EXPECT_EQ(c->coverImage(), pickedPath);
    ASSERT_FALSE(prompts().empty());
    // The last prompt joins the dialog's own text and the service's message with a newline.
    EXPECT_EQ(prompts().back().text, "新封面已保存，但旧封面删除失败，旧封面仍保留在云空间中\n封面删除失败");
}

// A sliced course's cover goes through the sliced cover upload, configured here to the flow
// server, and never creates or removes catalogue file records.
TEST_F(CourseDialogTest, SlicedCourseCoverGoesThroughTheSlicedCoverUpload)
{
    kxtest::KxsUploadService::Config cfg = upload->config();
    cfg.coverUploadWay = "flow";
    cfg.coverFlowUploadUrl = flow->baseUrl() + "/";
    upload->setConfig(cfg);
    kx2::CourseData *c = course("sliced-1");
    ASSERT_NE(c, nullptr);
    dialog->openFor(c);
    // The dialog refuses a blank brief, so one is typed before saving.
    brief()->setPlainText("切片课程的简介"); // the seeded course has none
    pickCover(copyOf(pictureFile(), "切片封面.png"));
    ASSERT_FALSE(dialog->pickedCover().isEmpty());
    saveAndWait();
    ASSERT_FALSE(dialog->isVisible()) << (prompts().empty() ? "" : prompts().back().text.toStdString());
    // One cover upload arrived for this course id, and none of the catalogue's upload-type or file
    // requests were sent.
    EXPECT_EQ(upload->covers().count(kSlicedCourseId), 1u);
    EXPECT_EQ(requests(kx::proto::kPathUploadType), 0u);
    EXPECT_EQ(requests(cat::kPathAddFile), 0u);
    EXPECT_EQ(requests(cat::kPathDeleteFile), 0u);
    EXPECT_EQ(lastBody(cat::kPathUpdateCourse)[cat::kNodeId].asInt(), kSlicedCourseId);

    // A refused sliced cover saves nothing and says why.
    dialog->openFor(c);
    brief()->setPlainText("切片课程的简介");
    pickCover(copyOf(pictureFile(), "切片封面2.png"));
    service.queueReply(kx::proto::kPathCoverUploadArgs, kxtest::ServiceReply::error(-5, "封面参数获取失败"));
    // Counted after the first save's update, so the check below sees only the refused save's
    // requests.
    const size_t updates = requests(cat::kPathUpdateCourse);
    saveAndWait();
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_TRUE(promptSeen("封面上传失败\n封面参数获取失败"));
    EXPECT_EQ(requests(cat::kPathUpdateCourse), updates);
}

// Each case arranges one failure before picking and saving; the dialog must stay open with a
// message, leave the old cover record and node untouched, and send no update.
TEST_F(CourseDialogTest, EveryCoverFailureSavesNothingAndSaysWhy)
{
    struct Case {
        const char *name;
        std::function<void()> arrange;
        // "*" alone accepts any non-empty text, because the flow-server-down message is not fixed.
        QString message;  // the whole text, or its start when it ends in "*"
        bool pictureFile; // false: a text file is picked
    };
    AccountInfo *account = kx2::DataMgr::instance()->account();
    // Set by the case that stops the flow server, so the end of the pass starts it again for the
    // cases after it.
    bool flowStopped = false;
    const Case cases[] = {
        {"cloud space", [&] { account->setFreeSpace(10); }, "云空间不足", true},
        {"local disk", [&] { AddCourseForm::setFreeDiskProbe([](const QString &) { return qint64(100); }); },
         "本地磁盘空间不足", true},
        {"unknown upload way",
         [&] {
             auto cfg = keys->config();
             cfg.uploadWay = "other";
             keys->setConfig(cfg);
         },
         "封面上传失败，不支持的上传方式：other", true},
        {"refused registration",
         [&] { service.queueReply(cat::kPathAddFile, kxtest::ServiceReply::error(-9, "封面登记失败")); },
         "封面登记失败", true},
        {"transfer refused, reported from the pool thread", [&] { flow->failNext(kxtest::UploadFault::ServiceError); },
         "injected failure", true},
        {"flow server down",
         [&] {
             flow->stop();
             flowStopped = true;
         },
         "*", true},
        {"not a picture", [] {}, "所选文件不是可用的图片，请重新选择", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Each pass returns to Flow and reloads, and courseWithCover makes a new course, so no
        // case sees records a previous case left.
        useWay(Way::Flow);
        ASSERT_TRUE(loadTree());
        kx2::CourseData *node = courseWithCover();
        dialog->openFor(node);
        ASSERT_TRUE(waitFor([&] { return !dialog->shownCover().isEmpty(); })); // the old cover arrived
        const size_t promptsBefore = prompts().size();
        const QString shownBefore = dialog->shownCover();
        c.arrange();
        service.clearRequests();
        // A text file written under a picture name stands for the not-a-picture case.
        pickCover(c.pictureFile ? copyOf(pictureFile(), "封面.png") : writeText("假图片.png", "not a picture"));
        // That case is refused at pick time: nothing is picked, the shown cover stays and the
        // message comes before any save.
        if (!c.pictureFile) {
            EXPECT_TRUE(dialog->pickedCover().isEmpty());
            EXPECT_EQ(dialog->shownCover(), shownBefore);
            ASSERT_GT(prompts().size(), promptsBefore);
            EXPECT_EQ(prompts().back().text, c.message);
            dialog->hide();
            continue;
        }
        ASSERT_FALSE(dialog->pickedCover().isEmpty());
        saveAndWait();
        EXPECT_TRUE(dialog->isVisible());
        EXPECT_TRUE(save()->isEnabled());
        ASSERT_GT(prompts().size(), promptsBefore);
        if (c.message == "*") {
            EXPECT_FALSE(prompts().back().text.isEmpty());
        } else {
            EXPECT_EQ(prompts().back().text, c.message);
        }
        EXPECT_EQ(requests(cat::kPathUpdateCourse), 0u);
        EXPECT_FALSE(newCover());
        EXPECT_TRUE(catalogue->file(oldCoverId)); // the old cover stays
        EXPECT_TRUE(node->coverImage().startsWith("http"));
        dialog->hide();
        // The disk probe and the stopped server are undone here, since a later case would
        // otherwise fail for the earlier reason.
        AddCourseForm::setFreeDiskProbe(nullptr);
        if (flowStopped) {
            flowStopped = false;
            std::string error;
            ASSERT_TRUE(flow->start(&error)) << error;
        }
    }
}

// A picture picked and then left by hiding the dialog is dropped: the next open starts with no
// pick, and its save only updates the course.
TEST_F(CourseDialogTest, AnAbandonedPickIsNotUploadedByTheNextSave)
{
    kx2::CourseData *c = courseWithCover();
    dialog->openFor(c);
    pickCover(copyOf(pictureFile(), "放弃的封面.png"));
    ASSERT_FALSE(dialog->pickedCover().isEmpty());
    dialog->hide();

    dialog->openFor(c);
    EXPECT_TRUE(dialog->pickedCover().isEmpty());
    service.clearRequests();
    saveAndWait();
    EXPECT_FALSE(dialog->isVisible());
    EXPECT_EQ(requests(cat::kPathAddFile), 0u);
    EXPECT_EQ(requests(cat::kPathUpdateCourse), 1u);
    EXPECT_TRUE(c->coverImage().startsWith("http"));
}

// Captures the dialog creating a course and editing one with a downloaded cover, checking the
// title bar colour and that the main widgets are drawn.
TEST_F(CourseDialogTest, ScreenshotsOfCreatingAndEditingACourse)
{
    dialog->updateCourseTypeChoice();
    dialog->openFor(nullptr);
    title()->setText("新建的课程");
    brief()->setPlainText("介绍课程内容详情：从入门到进阶的十二节视频课。");
    // The window must be on screen before a capture is taken.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog));
    {
        kxtest::Shot shot(dialog, "course_dialog_create");
        kxtest::expectTitleBar(shot, dialog, QColor("#399BFF"));
        kxtest::expectDrawn(shot, title(), 0.02);
        kxtest::expectDrawn(shot, brief()->viewport(), 0.01);
        kxtest::expectDrawn(shot, child<QPushButton>("pushButton_create_course"), 0.02);
    }
    dialog->hide();

    kx2::CourseData *c = courseWithCover();
    ASSERT_NE(c, nullptr);
    dialog->openFor(c);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog));
    // The edit shot waits until the old cover has arrived, so the image label shows the picture
    // and not its placeholder.
    ASSERT_TRUE(waitFor([&] { return !dialog->shownCover().isEmpty(); }));
    kxtest::Shot shot(dialog, "course_dialog_edit");
    kxtest::expectTitleBar(shot, dialog, QColor("#399BFF"));
    // The downloaded cover, a picture of many colours, fills its place.
    kxtest::expectDrawn(shot, child<QLabel>("label_image"), 0.3);
}

// A cover address the image server does not have: the download ends without a cover, the label
// keeps a placeholder picture, and the server sees one request.
TEST_F(CourseDialogTest, ADownloadThatAnswers404ShowsThePlaceholder)
{
    kx2::CourseData *c = course("course-1");
    // The server is started with no files, so "missing.png" is answered with 404.
    images = std::make_unique<kxtest::EchoServer>();
    std::string error;
    ASSERT_TRUE(images->start(&error)) << error;
    c->setCoverImage(QString::fromStdString(images->baseUrl() + "/files/missing.png"));
    // Given the course id, the node is opened as an existing course.
    c->setCourseId(kCourseId);
    dialog->openFor(c);
    ASSERT_TRUE(waitFor([&] { return dialog->runningTasks() == 0; }));
    // The finished download's result is applied through queued events, which this call lets run
    // before the checks.
    QCoreApplication::processEvents();
    EXPECT_TRUE(dialog->shownCover().isEmpty());
    EXPECT_FALSE(child<QLabel>("label_image")->pixmap(Qt::ReturnByValue).isNull());
    // Exactly one request: the failed download is not repeated.
    EXPECT_EQ(images->requests().size(), 1u);
    dialog->hide();
}

} // namespace
