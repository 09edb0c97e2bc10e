#include "data/prompt.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>

#include <mutex>

namespace kx2 {

namespace {

std::mutex g_mutex;
PromptHandler g_handler;

int showMessageBox(const QString &title, const QString &text, const QStringList &buttons)
{
    // Without a widget application there is nobody to ask: the first button stands for "OK".
    if (!qobject_cast<QApplication *>(QCoreApplication::instance()))
        return buttons.isEmpty() ? -1 : 0;
    QMessageBox box(QMessageBox::Information, title, text);
    QList<QAbstractButton *> made;
    for (int i = 0; i < buttons.size(); ++i)
        made.append(box.addButton(buttons.at(i), i == 0 ? QMessageBox::AcceptRole : QMessageBox::RejectRole));
    box.exec();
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
    return handler ? handler(title, text, buttons) : showMessageBox(title, text, buttons);
}

void setPromptHandler(PromptHandler handler)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    g_handler = std::move(handler);
}

} // namespace kx2
