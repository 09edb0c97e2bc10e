#include "ui/others/imagewidget.h"

#include "bridge/bridge.h"
#include "kxnet/kxnet.h"
#include "wire/jsonhelpers.h"
#include "os/tempdir.h"

#include <QCoreApplication>
#include <QFile>
#include <QImageReader>
#include <QPainter>
#include <QPointer>
#include <QThreadPool>
#include <QUuid>

#include <memory>

namespace {

const char kDefaultImage[] = ":/images/left/default_image.png";

// A new file name in the download folder; "" when there is no folder.
QString newDownloadFile()
{
    const QString dir = kx::os::processTempDir();
    return dir.isEmpty() ? QString()
                         : dir + QStringLiteral("/img_KXEncrypt2-") + QUuid::createUuid().toString(QUuid::WithoutBraces)
                               + QStringLiteral(".jpg");
}

const QPixmap &defaultPicture()
{
    static const QPixmap picture(QString::fromLatin1(kDefaultImage));
    return picture;
}

// Removes a downloaded file when the last holder lets go: after the widget read it, or when
// the queued report is dropped because the widget went first.
struct DownloadedFile {
    explicit DownloadedFile(QString p) : path(std::move(p)) {}
    ~DownloadedFile()
    {
        if (!path.isEmpty())
            QFile::remove(path);
    }
    QString path;
};

} // namespace

ImageWidget::ImageWidget(QWidget *parent) : QWidget(parent)
{
}

ImageWidget::~ImageWidget() = default;

void ImageWidget::setImage(const QString &path)
{
    const int sequence = ++sequence_;
    if (path.startsWith(QLatin1String("http"), Qt::CaseInsensitive)) {
        ++pending_;
        QPointer<ImageWidget> self(this);
        QThreadPool::globalInstance()->start([self, path, sequence] {
            auto file = std::make_shared<DownloadedFile>(newDownloadFile());
            int code = 0;
            if (!file->path.isEmpty())
                code = KX_Client::KXNet::downLoad(utf8FromQString(path), utf8FromQString(file->path), true, 0, nullptr,
                                                  nullptr)
                           .code;
            QString result = file->path;
            if (code != 200) {
                BG_LOGE("图片下载失败：%s", path.toUtf8().constData());
                result.clear();
            }
            if (!self || !QCoreApplication::instance())
                return; // the widget is gone: the file goes with the last holder
            // Queued to the GUI thread through the application object, which outlives the
            // widget: the guarded pointer is read there, where the widget is deleted, and the
            // file is let go of whether the report ran or not.
            QMetaObject::invokeMethod(QCoreApplication::instance(), [self, file, result, sequence] {
                if (self)
                    self->slot_imageCallBack(result, sequence);
            });
        });
        return;
    }
    pixmap_ = std::make_unique<QPixmap>(path.isEmpty() ? QString::fromLatin1(kDefaultImage) : path);
    update();
}

void ImageWidget::slot_imageCallBack(QString imagePath, int sequence)
{
    --pending_;
    if (sequence == sequence_) {
        pixmap_.reset();
        if (!imagePath.isEmpty()) {
            QByteArray hint;
            QImageReader byContent(imagePath);
            if (byContent.read().isNull()) {
                for (const char *format : {"png", "jpg", "jpeg", "bmp"}) {
                    QImageReader reader(imagePath, format);
                    reader.setDecideFormatFromContent(false);
                    if (!reader.read().isNull()) {
                        hint = format;
                        break;
                    }
                }
            } else {
                hint = "jpg";
            }
            auto pixmap = std::make_unique<QPixmap>();
            // The "jpg" hint is kept for files that read by their content; Qt 5.15's reader
            // does not fall back to the content when a hint does not fit, so the content
            // decides when the hinted load fails.
            if (!pixmap->load(imagePath, hint.isEmpty() ? nullptr : hint.constData()) && !hint.isEmpty())
                pixmap->load(imagePath);
            if (pixmap->isNull())
                BG_LOGD("加载图片失败");
            else
                pixmap_ = std::move(pixmap);
        }
        update();
    }
    emit sig_imageChanged();
}

QRect ImageWidget::imageRect() const
{
    if (!pixmap_)
        return rect();
    const QSize fit = pixmap_->size().scaled(size(), Qt::KeepAspectRatio);
    if (fit.width() < width())
        return QRect(QPoint((width() - fit.width()) / 2, 0), fit);
    return QRect(QPoint(0, (height() - fit.height()) / 2), fit);
}

void ImageWidget::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawPixmap(imageRect(), pixmap_ ? *pixmap_ : defaultPicture());
}

void ImageWidget::mouseDoubleClickEvent(QMouseEvent *event)
{
    QWidget::mouseDoubleClickEvent(event);
    emit sig_doubleClicked();
}
