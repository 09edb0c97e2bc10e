#pragma once
// The look of every form: a form asks for its style sheet by a small id; the sheet comes from
// the compiled-in resources with every pixel length scaled by the screen's DPI factor.

#include <QObject>
#include <QString>

class QWidget;

class SkinMgr : public QObject {
    Q_OBJECT

public:
    // The process-wide manager, created on first use and kept until exit.
    static SkinMgr *instance();

    // Replaces the widget's style sheet by the scaled sheet of the id; a sheet that is missing
    // (or an id outside the table) gives an empty style.
    void setStyle(int id, QWidget *widget);
    // The sheet at path, scaled by dpiScale(); empty when it cannot be opened.
    QString loadStyleSheet(const QString &path);
    // The same with a given factor: at exactly 1.0 the file is returned as read, otherwise it
    // is scaled line by line.
    static QString loadStyleSheet(const QString &path, double factor);
    // Every "[0-9]{1,4}px" with its number times the factor, truncated towards zero.
    static QString scalePixelSizes(const QString &text, double factor);
    // The resource path of a style id; empty for ids outside the table.
    static QString stylePath(int id);

private:
    SkinMgr() = default;
};
