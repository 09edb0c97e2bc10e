// The program's look as a user sees it: every picture and style sheet the sources name is
// compiled in and loads, every window wears the sheet of its style id, the title bar shows its
// logo and how to sign in, and the update notice has words. Screenshots go to
// <KX_SCREENSHOT_DIR> (the build's screenshots folder by default) and are checked for what
// they show.
#include "ui/aboutusdialog.h"
#include "ui/logindialog.h"
#include "ui/logoutdialog.h"
#include "ui/titleform.h"
#include "ui/updateform.h"

#include "ui/frameless/framelesstitlewidget.h"
#include "ui/frameless/skinmgr.h"
#include "ui/others/addcategoryform.h"
#include "ui/others/addchapterform.h"
#include "ui/others/addcourseform.h"
#include "ui/others/addpartform.h"
#include "ui/others/cancelsolutionform.h"
#include "ui/others/centerdetailform.h"
#include "ui/others/centerform.h"
#include "ui/others/centertopform.h"
#include "ui/others/chapterpartform.h"
#include "ui/others/leftform.h"
#include "ui/others/movevideoform.h"
#include "ui/others/operateform.h"
#include "ui/others/reminderwidget.h"
#include "ui/others/selectenctypttypedialog.h"
#include "ui/others/studenthlsvideolistdialog.h"
#include "ui/others/treewidget.h"
#include "ui/others/uploadfaileddialog.h"
#include "ui/others/uploadstudenthlsvideoform.h"
#include "ui/others/uploadtranscoderform.h"
#include "ui/others/uploadvideoform.h"
#include "ui/others/videotableform.h"

#include "layout_check.h"
#include "ui_test_support.h"

#include "bridge/bridge.h"

#include <QApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QRegularExpression>
#include <QSet>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <functional>
#include <memory>
#include <set>
#include <vector>

namespace {

const QString kSourceDir = QStringLiteral(KX_SOURCE_DIR);

// Every ":/..." the text names; addresses such as "https://" are not resource paths.
QStringList resourcePathsIn(const QString &text)
{
    static const QRegularExpression path(QStringLiteral("(?<![A-Za-z0-9]):/(?!/)[-A-Za-z0-9_/.%]+"));
    QStringList found;
    auto it = path.globalMatch(text);
    while (it.hasNext()) {
        QString p = it.next().captured();
        while (p.endsWith(QLatin1Char('.')) || p.endsWith(QLatin1Char('/')))
            p.chop(1);
        found << p;
    }
    return found;
}

QString readText(const QString &file)
{
    QFile f(file);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

// A picture or a sheet, read through the compiled-in resources: a picture must decode, a
// sheet must have rules.
QString loadProblem(const QString &path)
{
    const QString lower = path.toLower();
    if (lower.endsWith(QLatin1String(".png")) || lower.endsWith(QLatin1String(".jpg"))
        || lower.endsWith(QLatin1String(".ico"))) {
        const QImage image(path);
        return image.isNull() ? QStringLiteral("picture does not load") : QString();
    }
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return QStringLiteral("missing");
    if (lower.endsWith(QLatin1String(".css")) && f.readAll().trimmed().isEmpty())
        return QStringLiteral("empty sheet");
    return QString();
}

class LookTest : public kxtest::GuiTest {
protected:
    // Saves the picture (always: the build's screenshots folder unless the variable names
    // another) and fails when it cannot be written or the window is not drawn whole.
    static QImage screenshot(QWidget *w, const QString &name)
    {
        QString dir = qEnvironmentVariable("KX_SCREENSHOT_DIR");
        if (dir.isEmpty())
            dir = QStringLiteral(KX_DEFAULT_SCREENSHOT_DIR);
        QDir().mkpath(dir);
        kxtest::waitForSettledLayout(w);
        const QImage image = w->grab().toImage();
        kxtest::expectWholeLayout(w, name);
        EXPECT_FALSE(image.isNull()) << name.toStdString();
        EXPECT_TRUE(image.save(dir + QLatin1Char('/') + name + QStringLiteral(".png"), "PNG")) << name.toStdString();
        return image;
    }

    static bool near(const QColor &a, const QColor &b, int tolerance = 12)
    {
        return qAbs(a.red() - b.red()) <= tolerance && qAbs(a.green() - b.green()) <= tolerance
               && qAbs(a.blue() - b.blue()) <= tolerance;
    }

    // The colour of the image at a child's point, the point given inside the child.
    static QColor colourAt(const QImage &image, QWidget *top, QWidget *child, QPoint inChild)
    {
        const QPoint p = child->mapTo(top, inChild) * image.devicePixelRatio();
        return image.pixelColor(p);
    }

    // Share of the pixels of the child's centred square that are near the colour.
    static double shareOf(const QImage &image, QWidget *top, QWidget *child, const QColor &colour)
    {
        const int side = qMin(child->width(), child->height());
        const QPoint origin = child->mapTo(top, QPoint((child->width() - side) / 2, (child->height() - side) / 2));
        int hits = 0;
        for (int y = 0; y < side; ++y)
            for (int x = 0; x < side; ++x)
                hits += near(image.pixelColor(origin + QPoint(x, y)), colour, 40) ? 1 : 0;
        return side > 0 ? double(hits) / (side * side) : 0.0;
    }

    // Share of the child's pixels that are near the colour.
    static double shareOfRect(const QImage &image, QWidget *top, QWidget *child, const QColor &colour)
    {
        const QPoint origin = child->mapTo(top, QPoint());
        int hits = 0;
        for (int y = 0; y < child->height(); ++y)
            for (int x = 0; x < child->width(); ++x)
                hits += near(image.pixelColor(origin + QPoint(x, y)), colour) ? 1 : 0;
        return child->width() * child->height() > 0 ? double(hits) / (child->width() * child->height()) : 0.0;
    }

    static void showAndWait(QWidget *w)
    {
        w->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(w));
        QCoreApplication::processEvents();
    }
};

TEST(ResourceWalk, EveryNamedPictureAndSheetLoadsFromTheCompiledResources)
{
    kxtest::ensureGuiApplication();
    // Where the program names its pictures and sheets: the forms and the start-up code (their
    // sources and designer files), the sheets themselves (url(...)), and the resource list.
    std::map<QString, QString> named; // path -> first file naming it
    for (const QString &root : {QStringLiteral("src/ui"), QStringLiteral("src/main"), QStringLiteral("resources")}) {
        QDirIterator it(
            kSourceDir + QLatin1Char('/') + root,
            {QStringLiteral("*.cpp"), QStringLiteral("*.h"), QStringLiteral("*.ui"), QStringLiteral("*.css")},
            QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString file = it.next();
            for (const QString &p : resourcePathsIn(readText(file)))
                named.emplace(p, QDir(kSourceDir).relativeFilePath(file));
        }
    }
    const QString qrc = readText(kSourceDir + QStringLiteral("/resources/kxui.qrc"));
    ASSERT_FALSE(qrc.isEmpty());
    static const QRegularExpression entry(QStringLiteral("<file>([^<]+)</file>"));
    auto entries = entry.globalMatch(qrc);
    int listed = 0;
    while (entries.hasNext()) {
        named.emplace(QStringLiteral(":/") + entries.next().captured(1), QStringLiteral("resources/kxui.qrc"));
        ++listed;
    }
    // The walk itself must see the program's names, or it proves nothing.
    ASSERT_GT(listed, 50);
    ASSERT_GT(named.size(), size_t(listed));
    EXPECT_TRUE(named.count(QStringLiteral(":/images/titlebar/user.png")));
    EXPECT_TRUE(named.count(QStringLiteral(":/images/others/password.png"))); // named in a designer file

    // Every compiled-in resource, for the names built from a pattern ("shadow_%1.png").
    QStringList compiled;
    QDirIterator all(QStringLiteral(":/"), QDir::Files, QDirIterator::Subdirectories);
    while (all.hasNext())
        compiled << all.next();

    for (const auto &[path, where] : named) {
        if (path.contains(QLatin1Char('%'))) {
            QStringList pieces = path.split(QRegularExpression(QStringLiteral("%\\d")));
            for (QString &piece : pieces)
                piece = QRegularExpression::escape(piece);
            const QRegularExpression re(QStringLiteral("^") + pieces.join(QStringLiteral("[A-Za-z0-9_]+"))
                                        + QStringLiteral("$"));
            const QStringList matches = compiled.filter(re);
            EXPECT_FALSE(matches.isEmpty()) << path.toStdString() << " (named in " << where.toStdString() << ")";
            for (const QString &m : matches)
                EXPECT_EQ(loadProblem(m).toStdString(), "") << m.toStdString();
            continue;
        }
        EXPECT_EQ(loadProblem(path).toStdString(), "")
            << path.toStdString() << " (named in " << where.toStdString() << ")";
    }
}

// Collects the warnings Qt gives while polishing with a sheet ("Could not parse ...").
std::vector<std::string> gWarnings;
void keepWarnings(QtMsgType type, const QMessageLogContext &, const QString &text)
{
    if (type != QtDebugMsg && type != QtInfoMsg)
        gWarnings.push_back(text.toStdString());
}

TEST_F(LookTest, EverySeventeenStyleSheetsExistAndParse)
{
    const std::vector<int> ids = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 18, 19};
    ASSERT_EQ(ids.size(), 17u);
    for (int id : ids) {
        const QString path = SkinMgr::stylePath(id);
        ASSERT_FALSE(path.isEmpty()) << id;
        const QString sheet = SkinMgr::instance()->loadStyleSheet(path);
        EXPECT_FALSE(sheet.trimmed().isEmpty()) << id << " " << path.toStdString();
        // Qt tells of a sheet it cannot parse only by a warning at polish time.
        gWarnings.clear();
        const QtMessageHandler previous = qInstallMessageHandler(keepWarnings);
        {
            QWidget host;
            auto *child = new QPushButton(QStringLiteral("x"), &host);
            SkinMgr::instance()->setStyle(id, &host);
            host.ensurePolished();
            child->ensurePolished();
            host.grab();
        }
        qInstallMessageHandler(previous);
        for (const std::string &w : gWarnings)
            ADD_FAILURE() << "style " << id << ": " << w;
    }
}

struct Wearer {
    const char *name;
    int id;
    // Builds the window and returns it with the widget whose sheet is checked.
    std::function<std::pair<std::shared_ptr<QWidget>, QWidget *>()> make;
};

template <typename T, typename... Args>
std::pair<std::shared_ptr<QWidget>, QWidget *> own(Args &&...args)
{
    auto w = std::make_shared<T>(std::forward<Args>(args)...);
    return {w, w.get()};
}

// Process-wide windows are kept by the program; the test only looks at them.
template <typename T>
std::pair<std::shared_ptr<QWidget>, QWidget *> shared()
{
    return {std::shared_ptr<QWidget>(), T::instance()};
}

TEST_F(LookTest, EachWindowWearsTheSheetOfItsStyleId)
{
    const std::vector<Wearer> wearers = {
        {"TitleForm", 1, [] { return own<TitleForm>(nullptr); }},
        {"LeftForm", 2, [] { return own<LeftForm>(); }},
        {"TreeWidget", 3, [] { return own<TreeWidget>(); }},
        {"CenterForm", 4, [] { return own<CenterForm>(); }},
        {"CenterDetailForm", 4, [] { return own<CenterDetailForm>(); }},
        {"CenterTopForm", 4, [] { return own<CenterTopForm>(); }},
        {"ChapterPartForm", 4, [] { return own<ChapterPartForm>(); }},
        {"VideoTableForm", 4, [] { return own<VideoTableForm>(nullptr, 8); }},
        {"UploadVideoForm", 5, [] { return own<UploadVideoForm>(); }},
        {"UploadStudentHlsVideoForm", 5, [] { return own<UploadStudentHlsVideoForm>(); }},
        {"UploadTranscoderForm", 6, [] { return own<UploadTranscoderForm>(); }},
        {"CancelSolutionForm", 6, [] { return own<CancelSolutionForm>(); }},
        {"AboutUsDialog", 7, [] { return own<AboutUsDialog>(); }},
        {"LoginDialog", 8, [] { return shared<LoginDialog>(); }},
        {"LogoutDialog", 8, [] { return own<LogoutDialog>(); }},
        {"AddCategoryForm", 9, [] { return shared<AddCategoryForm>(); }},
        {"AddChapterForm", 9, [] { return shared<AddChapterForm>(); }},
        {"AddCourseForm", 9, [] { return shared<AddCourseForm>(); }},
        {"AddPartForm", 9, [] { return shared<AddPartForm>(); }},
        {"MoveVideoForm", 10, [] { return own<MoveVideoForm>(1); }},
        {"FrameLessTitleWidget", 11, [] { return own<FrameLessTitleWidget>(); }},
        {"UpdateForm", 12, [] { return own<UpdateForm>(); }},
        {"SelectEnctyptTypeDialog", 13, [] { return own<SelectEnctyptTypeDialog>(); }},
        {"StudentHlsVideoListDialog", 14, [] { return own<StudentHlsVideoListDialog>(); }},
        {"OperateForm panel", 15,
         [] {
             auto form = std::make_shared<OperateForm>();
             QMetaObject::invokeMethod(form.get(), "on_toolButton_more_clicked");
             QWidget *panel = form->panel();
             if (panel)
                 panel->hide();
             return std::pair<std::shared_ptr<QWidget>, QWidget *>(form, panel);
         }},
        {"ReminderWidget", 18, [] { return own<ReminderWidget>(); }},
        {"UploadFailedDialog", 19, [] { return own<UploadFailedDialog>(); }},
    };
    std::set<int> covered;
    for (const Wearer &w : wearers) {
        const auto made = w.make();
        ASSERT_NE(made.second, nullptr) << w.name;
        const QString sheet = SkinMgr::instance()->loadStyleSheet(SkinMgr::stylePath(w.id));
        EXPECT_FALSE(sheet.isEmpty()) << w.name;
        EXPECT_EQ(made.second->styleSheet().toStdString(), sheet.toStdString()) << w.name << " wears style " << w.id;
        covered.insert(w.id);
    }
    EXPECT_EQ(covered.size(), 17u);
}

// The title bar's own menu wears style 1 as well.
TEST_F(LookTest, TitleMenuWearsTheTitleSheet)
{
    TitleForm title(nullptr);
    QMenu *seen = nullptr;
    QTimer::singleShot(0, [&] {
        seen = qobject_cast<QMenu *>(QApplication::activePopupWidget());
        if (seen)
            seen->close();
    });
    QMetaObject::invokeMethod(&title, "slot_showMenu", Q_ARG(QPoint, QPoint(10, 10)));
    ASSERT_NE(seen, nullptr);
    EXPECT_EQ(seen->styleSheet(), SkinMgr::instance()->loadStyleSheet(SkinMgr::stylePath(1)));
}

// The six windows whose sheets were missing, drawn: their main buttons wear the house blue and
// their bodies are white, where bare widgets are grey.
TEST_F(LookTest, UploadWindowsAndDialogsDrawInTheHouseLook)
{
    const QColor blue(QStringLiteral("#399BFF"));
    struct Shot {
        const char *file;
        std::function<std::shared_ptr<QWidget>()> make;
        std::vector<const char *> blueButtons;
    };
    const std::vector<Shot> shots = {
        {"look_uploadvideo",
         [] { return std::shared_ptr<QWidget>(new UploadVideoForm); },
         {"pushButton_addVideo", "pushButton_upload"}},
        {"look_uploadstudenthlsvideo",
         [] { return std::shared_ptr<QWidget>(new UploadStudentHlsVideoForm); },
         {"pushButton_addVideo", "pushButton_upload"}},
        {"look_uploadtranscoder",
         [] { return std::shared_ptr<QWidget>(new UploadTranscoderForm); },
         {"pushButton_know"}},
        {"look_cancelsolution", [] { return std::shared_ptr<QWidget>(new CancelSolutionForm); }, {"pushButton"}},
        {"look_movevideo", [] { return std::shared_ptr<QWidget>(new MoveVideoForm(2)); }, {"pushButton_move"}},
        {"look_studenthlsvideolist",
         [] { return std::shared_ptr<QWidget>(new StudentHlsVideoListDialog); },
         {"pushButton_add_student_video"}},
        {"look_reminder", [] { return std::shared_ptr<QWidget>(new ReminderWidget); }, {"pushButton_upload"}},
        {"look_encrypt_choice", [] { return std::shared_ptr<QWidget>(new SelectEnctyptTypeDialog); }, {}},
        {"look_uploadfailed",
         [] {
             auto *d = new UploadFailedDialog;
             d->setFailedList(true, QStringLiteral("2个文件上传失败"),
                              {QStringLiteral("a.mp4"), QStringLiteral("b.mp4")});
             return std::shared_ptr<QWidget>(d);
         },
         {"pushButton_close"}},
    };
    for (const Shot &s : shots) {
        const std::shared_ptr<QWidget> w = s.make();
        showAndWait(w.get());
        const QImage image = screenshot(w.get(), QString::fromLatin1(s.file));
        for (const char *name : s.blueButtons) {
            auto *b = w->findChild<QWidget *>(QString::fromLatin1(name));
            ASSERT_NE(b, nullptr) << s.file << " " << name;
            ASSERT_TRUE(b->isVisible()) << s.file << " " << name;
            // The button's face is blue (its words and margins aside); a bare button is grey.
            EXPECT_GT(shareOfRect(image, w.get(), b, blue), 0.4) << s.file << " " << name;
        }
        w->hide();
    }
}

// The failure list's sign is its picture; today's sheet draws it from the error-tip image.
TEST_F(LookTest, FailureListShowsItsSign)
{
    UploadFailedDialog dialog;
    dialog.setFailedList(false, QStringLiteral("1个文件上传失败"), {QStringLiteral("a.mp4")});
    showAndWait(&dialog);
    const QImage image = screenshot(&dialog, QStringLiteral("look_uploadfailed_sign"));
    auto *sign = dialog.findChild<QLabel *>(QStringLiteral("label_err_logo"));
    ASSERT_NE(sign, nullptr);
    EXPECT_GT(shareOf(image, &dialog, sign, QColor(216, 49, 49)), 0.3);
}

// The title bar on a first start: the logo is a picture, the account button a picture of a
// person, and a "登录" beside it says how to sign in.
TEST_F(LookTest, TitleBarShowsItsLogoAndHowToSignIn)
{
    QWidget host;
    auto *box = new QHBoxLayout(&host);
    box->setContentsMargins(0, 0, 0, 0);
    auto *title = new TitleForm(&host);
    box->addWidget(title);
    host.resize(1220, 35);
    showAndWait(&host);
    const QImage image = screenshot(&host, QStringLiteral("look_titlebar_signed_out"));
    const QColor white(255, 255, 255);

    auto *logo = title->findChild<QLabel *>(QStringLiteral("label_logo"));
    ASSERT_NE(logo, nullptr);
    EXPECT_TRUE(logo->text().isEmpty()) << logo->text().toStdString();
    // The mark is a white disc: most of its square is white, where the word "logo" is a few
    // strokes.
    EXPECT_GT(shareOf(image, &host, logo, white), 0.4);
    // The edition's mark that start-up names keeps its outline on the title bar's blue: a
    // white rim and bar around the blue.
    {
        CD->config()->setValue("app_logo", bg::Value(":/kxencrypt2/logo.ico"));
        QWidget edition;
        auto *row = new QHBoxLayout(&edition);
        row->setContentsMargins(0, 0, 0, 0);
        auto *editionTitle = new TitleForm(&edition);
        row->addWidget(editionTitle);
        edition.resize(1220, 35);
        showAndWait(&edition);
        const QImage shot = screenshot(&edition, QStringLiteral("look_titlebar_edition_logo"));
        auto *mark = editionTitle->findChild<QLabel *>(QStringLiteral("label_logo"));
        ASSERT_NE(mark, nullptr);
        EXPECT_GT(shareOf(shot, &edition, mark, white), 0.25);
    }

    auto *account = title->findChild<QPushButton *>(QStringLiteral("pushButton_loginImg"));
    ASSERT_NE(account, nullptr);
    EXPECT_TRUE(account->text().isEmpty()) << account->text().toStdString();
    EXPECT_EQ(account->toolTip(), QStringLiteral("登录"));
    // A head above shoulders: white at the head and at the shoulders, the title blue between.
    const int side = qMin(account->width(), account->height());
    const QPoint origin((account->width() - side) / 2, (account->height() - side) / 2);
    EXPECT_TRUE(near(colourAt(image, &host, account, origin + QPoint(side / 2, int(side * 0.3))), white, 60));
    EXPECT_TRUE(near(colourAt(image, &host, account, origin + QPoint(side / 2, int(side * 0.88))), white, 60));
    EXPECT_TRUE(near(colourAt(image, &host, account, origin + QPoint(side / 10, side / 10)), QColor("#399BFF"), 30));

    auto *signIn = title->findChild<QPushButton *>(QStringLiteral("pushButton_login"));
    ASSERT_NE(signIn, nullptr);
    EXPECT_TRUE(signIn->isVisible());
    EXPECT_EQ(signIn->text(), QStringLiteral("登录"));
    // The whole word shows.
    EXPECT_GE(signIn->width(), signIn->fontMetrics().horizontalAdvance(signIn->text()));
}

// The update notice carries its message as words over the picture.
TEST_F(LookTest, UpdateNoticeHasWords)
{
    UpdateForm form;
    showAndWait(&form);
    const QImage image = screenshot(&form, QStringLiteral("look_update_notice"));
    int words = 0;
    for (QLabel *label : form.findChildren<QLabel *>()) {
        if (label->text().trimmed().isEmpty() || !label->isVisible())
            continue;
        ++words;
        // Inside the window and drawn: light strokes (white, pale yellow) on the blue card,
        // whose red never passes 60.
        const QRect r(label->mapTo(&form, QPoint()), label->size());
        EXPECT_TRUE(form.rect().contains(r)) << label->objectName().toStdString();
        int light = 0;
        for (int y = r.top(); y <= r.bottom(); ++y)
            for (int x = r.left(); x <= r.right(); ++x)
                light += image.pixelColor(x, y).red() > 150 ? 1 : 0;
        EXPECT_GT(light, 20) << label->objectName().toStdString();
    }
    EXPECT_GE(words, 2);
    const QString all = [&] {
        QString t;
        for (QLabel *label : form.findChildren<QLabel *>())
            t += label->text();
        return t;
    }();
    EXPECT_TRUE(all.contains(QStringLiteral("切片"))) << all.toStdString();
    EXPECT_TRUE(all.contains(QStringLiteral("播放器"))) << all.toStdString();
}

} // namespace
