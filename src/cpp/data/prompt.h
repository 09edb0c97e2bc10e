#pragma once
// Message boxes that logic code (rather than a form) shows: the data manager's folder checks.
// They go through one replaceable function so that tests can answer them; the default shows
// a QMessageBox, which needs the GUI thread and a QApplication.

#include <QString>
#include <QStringList>

#include <functional>

namespace kx2 {

// Shows title and text with the given buttons (left to right) and returns the index of the
// button the user chose; -1 when the box was closed without a choice.
using PromptHandler = std::function<int(const QString &title, const QString &text, const QStringList &buttons)>;

int prompt(const QString &title, const QString &text, const QStringList &buttons);

// Replaces how prompts are shown (tests); an empty handler restores the message box.
void setPromptHandler(PromptHandler handler);

// Closes the message boxes open with this text, as if closed without a choice (their prompt
// answers -1): a question that an event made moot must not wait for an answer. GUI thread.
// A replaced handler's prompts are its own business and are not reached.
void closePrompts(const QString &text);

} // namespace kx2
