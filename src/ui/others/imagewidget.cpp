#include "others/imagewidget.h"

#include "bridge.h"
#include "kxnet.h"
#include "tempdir.h"

#include <QImageReader>
#include <QPainter>
#include <QThreadPool>
#include <QUuid>

ImageWidget::ImageWidget(QWidget *parent)
    : QWidget(parent)
{
}

void ImageWidget::setImage(const QString &path)
{
    const int generation = ++generation_;
    if (!path.startsWith(QLatin1String("http"), Qt::CaseInsensitive)) {
        load(path);
        emit sig_imageChanged();
        return;
    }
    ++pending_;
    QPointer<ImageWidget> self(this);
    QThreadPool::globalInstance()->start([self, path, generation] {
        const QString dir = kx::os::processTempDir();
        QString local = dir.isEmpty() ? QString()
                                      : dir + QStringLiteral("/image-")
                                            + QUuid::createUuid().toString(QUuid::WithoutBraces)
                                            + QStringLiteral(".img");
        const int code = local.isEmpty() ? 0
                                         : KX_Client::KXNet::downLoad(path.toLocal8Bit().toStdString(),
                                                                      local.toLocal8Bit().toStdString(), true, 0,
                                                                      nullptr, nullptr)
                                               .code;
        if (code != 200) {
            BG_LOGE("图片下载失败：%s", path.toUtf8().constData());
            local.clear();
        }
        if (self)
            QMetaObject::invokeMethod(self, "slot_imageCallBack", Qt::AutoConnection, Q_ARG(QString, local),
                                      Q_ARG(int, generation));
    });
}

void ImageWidget::slot_imageCallBack(QString imagePath, int generation)
{
    --pending_;
    if (generation != generation_)
        return;
    load(imagePath);
    emit sig_imageChanged();
}

void ImageWidget::load(const QString &path)
{
    pixmap_ = QPixmap();
    path_.clear();
    if (!path.isEmpty()) {
        QImageReader reader(path);
        reader.setDecideFormatFromContent(true);
        const QImage image = reader.read();
        if (!image.isNull()) {
            pixmap_ = QPixmap::fromImage(image);
            path_ = path;
        }
    }
    update();
}

void ImageWidget::paintEvent(QPaintEvent *)
{
    if (pixmap_.isNull())
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    const QSize fit = pixmap_.size().scaled(size(), Qt::KeepAspectRatio);
    const QRect target(QPoint((width() - fit.width()) / 2, (height() - fit.height()) / 2), fit);
    painter.drawPixmap(target, pixmap_);
}
