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

// Fails the running test once per fault of the window; what names the window in the message.
void expectWholeLayout(QWidget *window, const QString &what);

} // namespace kxtest
