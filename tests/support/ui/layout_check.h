// What a window shows cut or out of place as it is laid out now: words of a label, button or
// combo box that do not fit their rectangle, a child that reaches past its parent, a table
// whose columns leave its viewport or whose cell widgets reach into the next cell, a window
// still titled by the designer's default. Every screenshot of the forms' tests passes through
// it, so a window drawn broken fails its test.
#pragma once

#include <QString>
#include <QStringList>

class QWidget;

namespace kxtest {

// One line per fault, each naming the widget by its path of object names from the window.
// Hidden widgets, and children of hidden widgets, are not looked at.
QStringList layoutFaults(QWidget *window);

// A view lays out what was just added or expanded on its next turn of the event loop, a loaded
// machine a little later: waits until the window shows no fault, for at most 3 s. A window laid
// out whole returns at once, with no event handled in between. Called before every picture.
void waitForSettledLayout(QWidget *window);

// Fails the running test once per fault of the window; what names the window in the message.
void expectWholeLayout(QWidget *window, const QString &what);

} // namespace kxtest
