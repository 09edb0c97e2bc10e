/*
 * Maps small style ids to compiled-in style sheets and scales every pixel length in them by a DPI
 * factor before a widget takes the sheet. setStyle goes from id to path to text, and the scaling
 * passes each line through scalePixelSizes, which rewrites the numbers in place.
 */
#include "ui/frameless/skinmgr.h"

#include "data/dpiscale.h"

#include <QFile>
#include <QRegularExpression>
#include <QWidget>

SkinMgr *SkinMgr::instance()
{
    // Allocated once and never deleted, so the pointer stays valid until exit.
    static SkinMgr *mgr = new SkinMgr;
    return mgr;
}

QString SkinMgr::stylePath(int id)
{
    switch (id) {
    case 1:
        return QStringLiteral(":/qss/titleform.css");
    case 2:
        return QStringLiteral(":/qss/leftform.css");
    case 3:
        return QStringLiteral(":/qss/treewidget.css");
    case 4:
        return QStringLiteral(":/qss/center.css");
    case 5:
        return QStringLiteral(":/qss/uploadvideo.css");
    case 6:
        return QStringLiteral(":/qss/uploadtranscoder.css");
    case 7:
        return QStringLiteral(":/qss/aboutus.css");
    case 8:
        return QStringLiteral(":/qss/login.css");
    case 9:
        return QStringLiteral(":/qss/addcourse.css");
    case 10:
        return QStringLiteral(":/qss/movevideo.css");
    case 11:
        return QStringLiteral(":/title/title_black.css");
    case 12:
        return QStringLiteral(":/qss/update.css");
    case 13:
        return QStringLiteral(":/qss/selectencrypttype.css");
    case 14:
        return QStringLiteral(":/qss/studenthlsvideodialog.css");
    case 15:
        return QStringLiteral(":/qss/operateform.css");
    case 18:
        return QStringLiteral(":/qss/reminderwidget.css");
    case 19:
        return QStringLiteral(":/qss/uploadfaileddialog.css");
    // Ids 16 and 17 and anything outside 1-19 land here, so setStyle clears the widget's sheet.
    default:
        return QString();
    }
}

void SkinMgr::setStyle(int id, QWidget *widget)
{
    const QString path = stylePath(id);
    widget->setStyleSheet(path.isEmpty() ? QString() : loadStyleSheet(path));
}

QString SkinMgr::loadStyleSheet(const QString &path)
{
    return loadStyleSheet(path, dpiScale());
}

QString SkinMgr::loadStyleSheet(const QString &path, double factor)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return QString();
    // At 96 dpi nothing needs scaling, so the sheet is taken in one piece without a scan.
    if (factor == 1.0)
        return QString::fromUtf8(file.readAll());
    QString text;
    while (!file.atEnd())
        text += scalePixelSizes(QString::fromUtf8(file.readLine()), factor);
    return text;
}

QString SkinMgr::scalePixelSizes(const QString &text, double factor)
{
    // A run of more than four digits matches only its last four, because the search may start
    // inside the run: "12345px" keeps the "1" and scales only 2345.
    static const QRegularExpression re(QStringLiteral("[0-9]{1,4}px"));
    QString out = text;
    int pos = 0;
    for (;;) {
        const QRegularExpressionMatch m = re.match(out, pos);
        if (!m.hasMatch())
            break;
        const int p = m.capturedStart();
        // The match ends in "px", so the first "px" from its start bounds the digits; in "width:
        // 12px" at factor 1.5, n is 12 and 18 replaces it.
        const int q = out.indexOf(QLatin1String("px"), p);
        const int n = out.midRef(p, q - p).toInt();
        // The product is truncated towards zero: 13 * 1.25 = 16.25 becomes 16.
        const QString replacement = QString::number(static_cast<long long>(n * factor));
        out.replace(p, q - p, replacement);
        // Resume after this "px", so a replaced number is never matched again.
        pos = p + replacement.size() + 2;
    }
    return out;
}
