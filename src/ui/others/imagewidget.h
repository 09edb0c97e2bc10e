#pragma once
// The cover picture of a course page's header. A text beginning "http" is downloaded on the
// global thread pool into its own file in the process's private temporary folder and shown
// when it arrives; anything else is loaded as a local picture. A failure shows nothing. Only
// the last request counts: a download that ends after a later setImage changes nothing.
// GUI thread.

#include <QPixmap>
#include <QPointer>
#include <QString>
#include <QWidget>

class ImageWidget : public QWidget {
    Q_OBJECT

public:
    explicit ImageWidget(QWidget *parent = nullptr);

    void setImage(const QString &path);

    // What is shown: the file the picture came from ("" for nothing) and whether one is.
    QString imagePath() const { return path_; }
    bool hasImage() const { return !pixmap_.isNull(); }
    // Downloads of this widget that have not reported back yet.
    int pendingDownloads() const { return pending_; }

Q_SIGNALS:
    // A download or a local load has ended (shown or not).
    void sig_imageChanged();

protected:
    void paintEvent(QPaintEvent *event) override;

private Q_SLOTS:
    void slot_imageCallBack(QString imagePath, int generation);

private:
    void load(const QString &path);

    QPixmap pixmap_;
    QString path_;
    int generation_ = 0;
    int pending_ = 0;
};
