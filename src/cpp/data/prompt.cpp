/*
 * Shows a prompt either through a handler installed by setPromptHandler or as a modal QMessageBox.
 * The handler is copied out under a mutex so that it can be replaced from another thread, while
 * the list of open boxes is touched only on the GUI thread, where closePrompts ends matching boxes
 * early.
 */
#include "data/prompt.h"

#include <QApplication>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>

#include <mutex>

namespace kx2 {

namespace {

std::mutex g_mutex;
PromptHandler g_handler;
// The message boxes open now, innermost last (GUI thread only).
QList<QPointer<QMessageBox>> g_open;

int showMessageBox(const QString &title, const QString &text, const QStringList &buttons)
{
    // Without a widget application there is nobody to ask: the first button stands for "OK".
    if (!qobject_cast<QApplication *>(QCoreApplication::instance()))
        return buttons.isEmpty() ? -1 : 0;
    QMessageBox box(QMessageBox::Information, title, text);
    QList<QAbstractButton *> made;
    for (int i = 0; i < buttons.size(); ++i)
        made.append(box.addButton(buttons.at(i), i == 0 ? QMessageBox::AcceptRole : QMessageBox::RejectRole));
    // Registered only while exec runs its nested event loop; the box lives on this stack frame, so
    // it is removed as soon as exec returns.
    g_open.append(&box);
    box.exec();
    g_open.removeAll(&box);
    // A box ended by done(-1) from closePrompts has no clicked button, so indexOf gives -1.
    return made.indexOf(box.clickedButton());
}

} // namespace

int prompt(const QString &title, const QString &text, const QStringList &buttons)
{
    PromptHandler handler;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        handler = g_handler;
    }
    // The handler runs outside the lock, so a handler that calls setPromptHandler does not
    // deadlock.
    return handler ? handler(title, text, buttons) : showMessageBox(title, text, buttons);
}

void closePrompts(const QString &text)
{
    // Iterates a copy, because an ended box's prompt removes it from g_open; QPointer skips boxes
    // already destroyed.
    for (const QPointer<QMessageBox> &box : QList<QPointer<QMessageBox>>(g_open))
        if (box && box->text() == text)
            box->done(-1);
}

void setPromptHandler(PromptHandler handler)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    g_handler = std::move(handler);
}

} // namespace kx2
