#include "others/uploadwindowkit.h"

#include "frameless/framelesswidgethelper.h"
#include "frameless/shadowproxy.h"

#include <QGridLayout>
#include <QWidget>

namespace uploadkit {

QWidget *addTopChild(QWidget *window)
{
    auto *grid = new QGridLayout(window);
    grid->setObjectName(QStringLiteral("gridLayout"));
    grid->setSpacing(0);
    grid->setContentsMargins(0, 0, 0, 0);
    auto *top = new QWidget(window);
    top->setObjectName(QStringLiteral("top_childWidget"));
    grid->addWidget(top, 0, 0);
    return top;
}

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
