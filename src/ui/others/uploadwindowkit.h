#pragma once
// The furniture the upload windows share: the title bar with its shadow.

#include <QString>

class FramelessWidgetHelper;
class QWidget;

namespace uploadkit {

// The title bar (height titleHeight, the given background, the window title as text, no logo)
// and the shadow around the window.
FramelessWidgetHelper *addFrame(QWidget *window, int titleHeight,
                                const QString &background = QStringLiteral("#399BFF"));

} // namespace uploadkit
