#include "others/uploadwindowkit.h"

#include "frameless/framelesswidgethelper.h"
#include "frameless/shadowproxy.h"

#include <QWidget>

namespace uploadkit {

FramelessWidgetHelper *addFrame(QWidget *window, int titleHeight, const QString &background)
{
    auto *frame = new FramelessWidgetHelper(window);
    frame->setTitleBarHeight(titleHeight);
    frame->setTitleBackground(background);
    frame->setTitle(window->windowTitle(), QString());
    new ShadowProxy(window);
    return frame;
}

} // namespace uploadkit
