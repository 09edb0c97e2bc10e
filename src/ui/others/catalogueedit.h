#pragma once
// What the catalogue's create and edit dialogs (category, chapter) share: the frameless dress
// they wear and the uuid a new node is created under. GUI thread.

#include <QString>

class FramelessWidgetHelper;
class QWidget;

namespace catalogueedit {

// Style id of the create dialogs' sheet.
constexpr int kDialogStyle = 9;

// Makes the window an application-modal frameless dialog of the given fixed size (in 96-dpi
// pixels, scaled): the sheet of the create dialogs, a title bar 44 high on the blue of the
// program showing the window title without a logo, and the drop shadow.
FramelessWidgetHelper *dressDialog(QWidget *window, int width, int height);

// A new node's uuid as the service takes it: 36 characters, no braces.
QString newNodeUuid();

} // namespace catalogueedit
