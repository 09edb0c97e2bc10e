// The course header's cover view: local files, downloads from an in-test HTTP server (with
// answers the test holds back) and from the HTTPS stand-in with its test CA, the order of
// overlapping downloads, a widget deleted during its download, the download files, and where
// the picture is drawn.
#include "ui_test_support.h"

#include "ui/others/imagewidget.h"

#include "echo_server.h"
#include "kxnet/kxnet.h"
#include "os/tempdir.h"
#include "test_pki.h"

#include "bridge/bridge.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QMap>
#include <QMouseEvent>
#include <QPointer>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

#include <memory>

namespace {

// Runs the event loop while polling pred, giving up after 20 seconds, and returns whether pred
// became true, so callers wrap it in ASSERT or EXPECT.
template <class Pred>
bool waitUntil(Pred pred)
{
    return QTest::qWaitFor(pred, 20000);
}

// Encodes a w×h picture filled with one colour as PNG bytes in memory, so routes and local files
// serve real pictures of a known size: pngOf(80, 20, Qt::red) should read back as QSize(80, 20).
QByteArray pngOf(int w, int h, QColor colour)
{
    QImage image(w, h, QImage::Format_RGB32);
    image.fill(colour);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// A small HTTP server on the GUI thread: GET <path> answers the route's status and body; a
// held route keeps its answers until release().
class PictureServer : public QObject {
public:
    // One path's answer: status and body are written as given, and a held route queues its
    // requesters until release().
    struct Route {
        int status = 200;
        QByteArray body;
        bool held = false;
    };

    // Listens on localhost on a port the system picks (0), read back later through serverPort(). A
    // socket that already has bytes when it is hooked up is read at once rather than waiting for
    // more data to arrive.
    PictureServer()
    {
        server_.listen(QHostAddress::LocalHost, 0);
        connect(&server_, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *s = server_.nextPendingConnection()) {
                connect(s, &QTcpSocket::readyRead, this, [this, s] { readRequest(s); });
                if (s->bytesAvailable() > 0)
                    readRequest(s);
            }
        });
    }

    // The scheme is inserted as given, which lets the letter-case test ask for "HTTP" or "Http"
    // against the same server.
    QString url(const QString &path, const QString &scheme = QStringLiteral("http")) const
    {
        return QStringLiteral("%1://127.0.0.1:%2%3").arg(scheme).arg(server_.serverPort()).arg(path);
    }
    void route(const QString &path, Route r) { routes_[path] = std::move(r); }
    // The hold is cleared first so later requests for the path are answered at once; take()
    // empties the queue, so a second release answers nobody twice.
    void release(const QString &path)
    {
        routes_[path].held = false;
        for (QTcpSocket *s : held_.take(path))
            answer(s, path);
    }
    // Counts every request that reached the path, whether held or not and including repeats; tests
    // wait on it to know a download has started.
    int requests(const QString &path) const { return seen_.count(path); }
    // Counts written answers, including 404s for unrouted paths; held requests count only once
    // released.
    int answered() const { return answered_; }

private:
    // Bytes gather per socket until the blank line that ends the headers arrives, so a request
    // split over several reads is handled once it is whole. The path is the second space-separated
    // word: "GET /wide.png HTTP/1.1" gives "/wide.png".
    void readRequest(QTcpSocket *s)
    {
        QByteArray &buf = buffers_[s];
        buf += s->readAll();
        if (!buf.contains("\r\n\r\n"))
            return;
        const QString path = QString::fromLatin1(buf.split(' ').value(1));
        seen_ << path;
        // value() on an unrouted path gives a default Route whose held is false, so such paths are
        // answered straight away, with the 404 below.
        if (routes_.value(path).held)
            held_[path] << s;
        else
            answer(s, path);
    }
    void answer(QTcpSocket *s, const QString &path)
    {
        // Unrouted paths get 404 "not found". Content-Length matches the body and the socket is
        // closed after writing, so the client knows where the reply ends.
        const Route r = routes_.value(path, Route{404, "not found", false});
        s->write("HTTP/1.1 " + QByteArray::number(r.status) + " X\r\nContent-Length: "
                 + QByteArray::number(r.body.size()) + "\r\nConnection: close\r\n\r\n" + r.body);
        s->disconnectFromHost();
        ++answered_;
    }

    QTcpServer server_;
    // Keyed by path; route() replaces an earlier entry for the same path.
    QMap<QString, Route> routes_;
    // Sockets waiting on each held path, in arrival order.
    QMap<QString, QList<QTcpSocket *>> held_;
    // Partial request bytes per socket.
    QMap<QTcpSocket *, QByteArray> buffers_;
    // Every requested path in arrival order, repeats kept.
    QStringList seen_;
    int answered_ = 0;
};

class ImageWidgetTest : public kxtest::GuiTest {
protected:
    void SetUp() override
    {
        // A fatal failure in the base setup stops here, before any server or widget is built.
        GuiTest::SetUp();
        if (HasFatalFailure())
            return;
        // Made once the application exists: its socket notifiers need the event dispatcher.
        server = std::make_unique<PictureServer>();
        widget = std::make_unique<ImageWidget>();
        widget->resize(164, 92);
        // Two aspects (wide and tall), a body that does not decode as a picture, and a 404.
        server->route("/wide.png", {200, pngOf(80, 20, Qt::red)});
        server->route("/tall.png", {200, pngOf(10, 40, Qt::blue)});
        server->route("/text.png", {200, "not a picture"});
        server->route("/missing.png", {404, "gone"});
    }

    void TearDown() override
    {
        // The widget goes first, so the wait below lets its downloads end before the download
        // files are looked for.
        widget.reset();
        // Every download has been read and its file removed: nothing is left behind.
        EXPECT_TRUE(waitUntil([] { return downloadsLeft().isEmpty(); })) << downloadsLeft().join(',').toStdString();
        EXPECT_FALSE(QFile::exists(QDir::tempPath() + QStringLiteral("/img_KXEncrypt2.jpg")));
        GuiTest::TearDown();
    }

    static QStringList downloadsLeft()
    {
        // Files in the process temp directory whose names start with img_KXEncrypt2, which the
        // test treats as the widget's download files.
        return QDir(kx::os::processTempDir()).entryList({QStringLiteral("img_KXEncrypt2*")}, QDir::Files);
    }

    // Sets the text and waits until every download of the widget has reported back.
    void show(const QString &text)
    {
        widget->setImage(text);
        ASSERT_TRUE(waitUntil([&] { return widget->pendingDownloads() == 0; }));
    }

    QString logText() const
    {
        // Rereads the whole log on each call, so a check sees every line written so far; if the
        // file cannot be opened, the text is empty.
        QFile f(QString::fromUtf8(CD->logger()->filePath()));
        f.open(QIODevice::ReadOnly);
        return QString::fromUtf8(f.readAll());
    }

    std::unique_ptr<PictureServer> server;
    std::unique_ptr<ImageWidget> widget;
};

// The image size the test expects when empty text selects the default picture.
const QSize kDefaultSize(164, 92);

TEST_F(ImageWidgetTest, LocalFilesEmptyTextAndOtherSchemes)
{
    // The file name is not ASCII, so the path has to survive the conversion from the test's root
    // string.
    const QString local = QDir(QString::fromStdString(root_)).filePath(QStringLiteral("封面.png"));
    QFile f(local);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(pngOf(30, 60, Qt::green));
    f.close();
    // holds is checked against holdsImage() and loaded against hasImage(); every case is expected
    // to finish inside setImage, with no download pending and no server answer.
    const struct Case {
        QString text;
        bool holds, loaded;
        QSize size;
    } cases[] = {
        {local, true, true, QSize(30, 60)},
        // No cover: the default picture as the widget's own image, aspect kept.
        {QString(), true, true, kDefaultSize},
        // Not an address: a local path that does not read, so the widget stays blank.
        {QStringLiteral("ftp://127.0.0.1/cover.png"), true, false, QSize(0, 0)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        widget->setImage(c.text);
        EXPECT_EQ(widget->pendingDownloads(), 0);
        EXPECT_EQ(widget->holdsImage(), c.holds);
        EXPECT_EQ(widget->hasImage(), c.loaded);
        EXPECT_EQ(widget->imageSize(), c.size);
    }
    EXPECT_EQ(server->answered(), 0);
}

TEST_F(ImageWidgetTest, AddressesAreDownloadedWhateverTheirLetterCase)
{
    // Returning to empty text each round starts every spelling from the default picture, so the
    // 80x20 size must come from a new download; three requests show that none was skipped.
    for (const QString &scheme : {QStringLiteral("http"), QStringLiteral("HTTP"), QStringLiteral("Http")}) {
        SCOPED_TRACE(scheme.toStdString());
        show(QString());
        show(server->url(QStringLiteral("/wide.png"), scheme));
        EXPECT_TRUE(widget->hasImage());
        EXPECT_EQ(widget->imageSize(), QSize(80, 20));
    }
    EXPECT_EQ(server->requests(QStringLiteral("/wide.png")), 3);
}

TEST_F(ImageWidgetTest, HttpsDownloadTrustsOnlyTheConfiguredCa)
{
    const auto &pki = kxtest::SharedTestPki::instance();
    ASSERT_TRUE(pki.ok()) << pki.error();
    kxtest::EchoServer tls(&pki.pki());
    std::string error;
    ASSERT_TRUE(tls.start(&error)) << error;
    tls.setFile("cover.png", pngOf(40, 10, Qt::yellow).toStdString());
    const QString url = QString::fromStdString(tls.baseUrl() + "/files/cover.png");
    ASSERT_TRUE(url.startsWith(QStringLiteral("https://")));

    KX_Client::KXNet::setDefaultCaFile(pki.pki().caCert);
    show(url);
    EXPECT_EQ(widget->imageSize(), QSize(40, 10));

    // Without the test CA the certificate is refused: the default picture.
    KX_Client::KXNet::setDefaultCaFile("");
    // The variable is cleared as well, so neither setting names the test CA.
    unsetenv("KX_CA_FILE");
    show(url);
    EXPECT_FALSE(widget->holdsImage());
    EXPECT_TRUE(logText().contains(QStringLiteral("图片下载失败：") + url));
}

TEST_F(ImageWidgetTest, FailedDownloadsShowTheDefaultPicture)
{
    const struct Case {
        const char *path;
        const char *logged;
    } cases[] = {
        {"/missing.png", "图片下载失败："},
        {"/text.png", "加载图片失败"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path);
        // Each round starts from a good 10x40 picture, so the failure has to replace a picture
        // already shown; the log text tells a failed download apart from bytes that do not decode.
        show(server->url(QStringLiteral("/tall.png")));
        ASSERT_TRUE(widget->hasImage());
        show(server->url(QString::fromLatin1(c.path)));
        EXPECT_FALSE(widget->holdsImage());
        // A widget without its own image is expected to draw over its whole rect.
        EXPECT_EQ(widget->imageRect(), widget->rect());
        EXPECT_TRUE(logText().contains(QString::fromUtf8(c.logged))) << c.logged;
    }
    EXPECT_TRUE(logText().contains(QStringLiteral("图片下载失败：") + server->url(QStringLiteral("/missing.png"))));
}

TEST_F(ImageWidgetTest, OnlyTheLatestRequestIsShown)
{
    // The route is held, so the old download is answered only after tall.png has been shown.
    server->route("/old.png", {200, pngOf(50, 50, Qt::black), true});
    // The older download answers last.
    widget->setImage(server->url(QStringLiteral("/old.png")));
    ASSERT_TRUE(waitUntil([&] { return server->requests(QStringLiteral("/old.png")) == 1; }));
    widget->setImage(QString()); // a local request in between
    widget->setImage(server->url(QStringLiteral("/tall.png")));
    // One download pending means tall.png has finished while old.png is still held.
    ASSERT_TRUE(waitUntil([&] { return widget->pendingDownloads() == 1; }));
    EXPECT_EQ(widget->imageSize(), QSize(10, 40));
    QSignalSpy reported(widget.get(), &ImageWidget::sig_imageChanged);
    server->release(QStringLiteral("/old.png"));
    ASSERT_TRUE(waitUntil([&] { return widget->pendingDownloads() == 0; }));
    // The late answer is expected to report exactly once while the 10x40 picture stays shown.
    EXPECT_EQ(reported.count(), 1);
    EXPECT_EQ(widget->imageSize(), QSize(10, 40));

    // A local file set while a download runs stays too.
    server->route("/old.png", {200, pngOf(50, 50, Qt::black), true});
    widget->setImage(server->url(QStringLiteral("/old.png")));
    ASSERT_TRUE(waitUntil([&] { return server->requests(QStringLiteral("/old.png")) == 2; }));
    widget->setImage(QString());
    server->release(QStringLiteral("/old.png"));
    ASSERT_TRUE(waitUntil([&] { return widget->pendingDownloads() == 0; }));
    EXPECT_EQ(widget->imageSize(), kDefaultSize);
}

TEST_F(ImageWidgetTest, DeletingTheWidgetDuringADownloadIsSafe)
{
    server->route("/old.png", {200, pngOf(50, 50, Qt::black), true});
    widget->setImage(server->url(QStringLiteral("/old.png")));
    widget->setImage(server->url(QStringLiteral("/missing.png")));
    ASSERT_TRUE(waitUntil([&] { return server->requests(QStringLiteral("/old.png")) == 1; }));
    widget.reset();
    server->release(QStringLiteral("/old.png"));
    // Both replies written: the 404 at once and old.png on release, each reaching a download whose
    // widget is gone.
    ASSERT_TRUE(waitUntil([&] { return server->answered() == 2; }));
    // The downloads end with nobody to show them to; their files go (checked at tear-down).
}

TEST_F(ImageWidgetTest, PictureRectKeepsTheAspectAndHalvesRoundDown)
{
    // Worked example: a 200x100 widget with a 400x100 image scales to 200x50, and the top is
    // (100-50)/2 = 25. A 201x100 widget with a 100x100 image gives left (201-100)/2 = 50, with
    // integer division dropping the half.
    const struct Case {
        QSize widget;
        QSize image; // empty: no image
        QRect rect;
    } cases[] = {
        {{200, 100}, {}, {0, 0, 200, 100}},
        {{200, 100}, {400, 100}, {0, 25, 200, 50}},  // twice as wide: full width, centred down
        {{200, 100}, {50, 100}, {75, 0, 50, 100}},   // tall: full height, centred across
        {{201, 100}, {100, 100}, {50, 0, 100, 100}}, // odd remainder dropped
        {{200, 101}, {400, 100}, {0, 25, 200, 50}},
        {{200, 100}, {200, 100}, {0, 0, 200, 100}},
    };
    const QString dir = QString::fromStdString(root_);
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.widget.width() << "x" << c.widget.height() << " image " << c.image.width()
                                        << "x" << c.image.height());
        // A fresh widget for each case, so no earlier image carries over; r.png is rewritten with
        // Truncate.
        widget = std::make_unique<ImageWidget>();
        widget->resize(c.widget);
        if (!c.image.isEmpty()) {
            const QString file = dir + QStringLiteral("/r.png");
            QFile f(file);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
            f.write(pngOf(c.image.width(), c.image.height(), Qt::gray));
            f.close();
            widget->setImage(file);
        }
        EXPECT_EQ(widget->imageRect(), c.rect);
    }
}

TEST_F(ImageWidgetTest, DoubleClickIsSignalled)
{
    QSignalSpy clicked(widget.get(), &ImageWidget::sig_doubleClicked);
    // The widget is shown so the synthesised double click reaches it.
    widget->show();
    QTest::mouseDClick(widget.get(), Qt::LeftButton);
    EXPECT_EQ(clicked.count(), 1);
}

TEST_F(ImageWidgetTest, ScreenshotOfTheDefaultAndADownloadedCover)
{
    widget->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(widget.get()));
    // qWait(0) lets pending paint events run before the grab, here and after the download.
    QTest::qWait(0);
    kxtest::saveScreenshot(widget.get(), QStringLiteral("cover_default"));
    show(server->url(QStringLiteral("/wide.png")));
    QTest::qWait(0);
    kxtest::saveScreenshot(widget.get(), QStringLiteral("cover_downloaded"));
}

} // namespace
