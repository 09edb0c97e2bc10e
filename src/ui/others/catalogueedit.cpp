/*
 * Shared setup for the catalogue dialogs. dressDialog applies the modality, the style sheet, the
 * fixed scaled size, the frameless title bar and the shadow in one call. newNodeUuid makes ids
 * without braces.
 */
#include "others/catalogueedit.h"

#include "ui/frameless/framelesswidgethelper.h"
#include "ui/frameless/shadowproxy.h"
#include "ui/frameless/skinmgr.h"

#include "data/dpiscale.h"

#include <QRegularExpression>
#include <QUuid>
#include <QWidget>

namespace catalogueedit {

FramelessWidgetHelper *dressDialog(QWidget *window, int width, int height)
{
    const double d = dpiScale();
    window->setWindowModality(Qt::ApplicationModal);
    SkinMgr::instance()->setStyle(kDialogStyle, window);
    // A width of 400 at a scale of 1.25 becomes 500.
    window->setFixedSize(int(width * d), int(height * d));
    auto *helper = new FramelessWidgetHelper(window);
    helper->setTitleBarHeight(int(44 * d));
    helper->setTitleBackground(QStringLiteral("#399BFF"));
    // The title is read at this point, so the caller must set the window title before calling.
    helper->setTitle(window->windowTitle(), QString());
    new ShadowProxy(window);
    return helper;
}

QString newNodeUuid()
{
    // The pattern is compiled once and reused on every call. Stripping the braces from the
    // 38-character braced form leaves 36 characters.
    static const QRegularExpression braces(QStringLiteral("[{ }]"));
    return QUuid::createUuid().toString().remove(braces);
}

} // namespace catalogueedit
