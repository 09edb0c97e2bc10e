#pragma once
// The cover picture of a course page's header: a local picture file, or an http or https
// address downloaded on the global thread pool and shown when it arrives; without a picture
// the built-in default one. The picture is scaled into the widget without distortion and
// centred. GUI thread.
//
// Each download goes to a file of its own in the process's private temporary folder, which
// is removed once the picture has been read (or dropped). Each setImage is numbered, and only
// the result of the latest one is shown: an older download that ends later changes nothing.

#include <QPixmap>
#include <QRect>
#include <QString>
#include <QWidget>

#include <memory>

class ImageWidget : public QWidget {
    Q_OBJECT

public:
    explicit ImageWidget(QWidget *parent = nullptr);
    ~ImageWidget() override;

    // A text beginning "http" (any letter case) is downloaded; anything else is loaded as a
    // local file ("" shows the default picture as the widget's own image).
    void setImage(const QString &path);

    // Whether the widget holds an image (possibly an empty one from a file that did not load).
    bool hasImage() const { return pixmap_ && !pixmap_->isNull(); }
    bool holdsImage() const { return pixmap_ != nullptr; }
    QSize imageSize() const { return pixmap_ ? pixmap_->size() : QSize(); }
    QPixmap image() const { return pixmap_ ? *pixmap_ : QPixmap(); }
    // Downloads of this widget that have not reported back yet.
    int pendingDownloads() const { return pending_; }
    // Where the picture is drawn: the whole widget without an image, else the image scaled
    // with its aspect kept, centred across (top edge) or down (left edge); halves round down.
    QRect imageRect() const;

Q_SIGNALS:
    void sig_doubleClicked();
    // A download of this widget has reported back (shown or not).
    void sig_imageChanged();

protected:
    void paintEvent(QPaintEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;

private Q_SLOTS:
    void slot_imageCallBack(QString imagePath, int sequence);

private:
    // Null: the default picture.
    std::unique_ptr<QPixmap> pixmap_;
    int sequence_ = 0;
    int pending_ = 0;
};
