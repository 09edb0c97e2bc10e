#pragma once
// The furniture the upload windows share: the content child that fills a frameless window and
// the title bar with its shadow.

#include <QString>

class FramelessWidgetHelper;
class QWidget;

namespace uploadkit {

// A grid without spacing or margins filling the window, holding the content widget
// "top_childWidget", which is returned.
QWidget *addTopChild(QWidget *window);

// The title bar (height titleHeight, the given background, the window title as text, no logo)
// and the shadow around the window.
FramelessWidgetHelper *addFrame(QWidget *window, int titleHeight,
                                const QString &background = QStringLiteral("#399BFF"));

} // namespace uploadkit
