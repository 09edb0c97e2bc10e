#include "layout_check.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAbstractScrollArea>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QHeaderView>
#include <QLabel>
#include <QLayout>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>
#include <QStyleOptionButton>
#include <QStyleOptionComboBox>
#include <QTableView>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

namespace kxtest {
namespace {

// Rounding of scaled sizes and fonts: a pixel either way is not a cut.
constexpr int kSlack = 1;

QString nameOf(const QWidget *w)
{
    const QString cls = QString::fromLatin1(w->metaObject()->className());
    return w->objectName().isEmpty() ? cls : cls + QLatin1Char('#') + w->objectName();
}

QString pathOf(const QWidget *w, const QWidget *window)
{
    QStringList parts;
    for (const QWidget *p = w; p; p = p->parentWidget()) {
        parts.prepend(nameOf(p));
        if (p == window)
            break;
    }
    return parts.join(QLatin1Char('/'));
}

QString quoted(const QString &text)
{
    QString t = text;
    t.replace(QLatin1Char('\n'), QStringLiteral("\\n"));
    return QLatin1Char('"') + t + QLatin1Char('"');
}

// The width a button's or box's words take as the style draws them (one line, mnemonic
// markers left out).
int textWidth(const QWidget *w, const QString &text)
{
    QString shown = text;
    shown.replace(QStringLiteral("&&"), QStringLiteral("\x01"));
    shown.remove(QLatin1Char('&'));
    shown.replace(QLatin1Char('\x01'), QLatin1Char('&'));
    int widest = 0;
    for (const QString &line : shown.split(QLatin1Char('\n')))
        widest = qMax(widest, w->fontMetrics().horizontalAdvance(line));
    return widest;
}

int lineCount(const QString &text)
{
    return text.count(QLatin1Char('\n')) + 1;
}

void checkLabel(const QLabel *label, const QString &path, QStringList *faults)
{
    if (label->text().isEmpty())
        return;
    if (label->wordWrap()) {
        // Wrapped words need the height the label asks for at its width.
        const int needed = label->heightForWidth(label->width());
        if (needed > label->height() + kSlack)
            *faults << QStringLiteral("%1: text %2 wraps to %3 px high in %4 px")
                           .arg(path, quoted(label->text()))
                           .arg(needed)
                           .arg(label->height());
        return;
    }
    // An unwrapped label's hint is its whole text with its margins and frame.
    const QSize needed = label->minimumSizeHint();
    if (needed.width() > label->width() + kSlack || needed.height() > label->height() + kSlack)
        *faults << QStringLiteral("%1: text %2 needs %3x%4 px, has %5x%6")
                       .arg(path, quoted(label->text()))
                       .arg(needed.width())
                       .arg(needed.height())
                       .arg(label->width())
                       .arg(label->height());
}

void checkButton(const QAbstractButton *button, const QString &path, QStringList *faults)
{
    if (button->text().isEmpty())
        return;
    QStyleOptionButton opt;
    opt.initFrom(button);
    opt.text = button->text();
    opt.icon = button->icon();
    opt.iconSize = button->iconSize();
    QRect room;
    if (qobject_cast<const QCheckBox *>(button))
        room = button->style()->subElementRect(QStyle::SE_CheckBoxContents, &opt, button);
    else if (qobject_cast<const QRadioButton *>(button))
        room = button->style()->subElementRect(QStyle::SE_RadioButtonContents, &opt, button);
    else if (qobject_cast<const QPushButton *>(button))
        room = button->style()->subElementRect(QStyle::SE_PushButtonContents, &opt, button);
    else if (auto *tool = qobject_cast<const QToolButton *>(button)) {
        if (tool->toolButtonStyle() == Qt::ToolButtonIconOnly)
            return;
        room = button->rect();
    } else {
        room = button->rect();
    }
    int needed = textWidth(button, button->text());
    if (!button->icon().isNull() && !qobject_cast<const QToolButton *>(button))
        needed += button->iconSize().width() + 4;
    const int neededHeight = button->fontMetrics().height() * lineCount(button->text());
    if (needed > room.width() + kSlack || neededHeight > button->height() + kSlack)
        *faults << QStringLiteral("%1: text %2 needs %3x%4 px, has %5x%6")
                       .arg(path, quoted(button->text()))
                       .arg(needed)
                       .arg(neededHeight)
                       .arg(room.width())
                       .arg(button->height());
}

void checkComboBox(const QComboBox *box, const QString &path, QStringList *faults)
{
    if (box->isEditable() || box->currentText().isEmpty())
        return;
    QStyleOptionComboBox opt;
    opt.initFrom(box);
    opt.editable = false;
    opt.frame = box->hasFrame();
    opt.currentText = box->currentText();
    opt.currentIcon = box->itemIcon(box->currentIndex());
    opt.iconSize = box->iconSize();
    const QRect field = box->style()->subControlRect(QStyle::CC_ComboBox, &opt, QStyle::SC_ComboBoxEditField, box);
    int needed = textWidth(box, box->currentText());
    if (!opt.currentIcon.isNull())
        needed += box->iconSize().width() + 4;
    if (needed > field.width() + kSlack)
        *faults << QStringLiteral("%1: shown entry %2 needs %3 px, has %4")
                       .arg(path, quoted(box->currentText()))
                       .arg(needed)
                       .arg(field.width());
}

// The columns of a table within its viewport, and each cell widget within its cell.
void checkTable(const QTableView *table, const QString &path, QStringList *faults)
{
    const QHeaderView *header = table->horizontalHeader();
    const int viewport = table->viewport()->width();
    const QAbstractItemModel *model = table->model();
    if (!model)
        return;
    for (int c = 0; c < model->columnCount(); ++c) {
        if (table->isColumnHidden(c))
            continue;
        const int left = header->sectionViewportPosition(c);
        const int right = left + header->sectionSize(c);
        if (left < 0 || right > viewport + kSlack)
            *faults << QStringLiteral("%1: column %2 %3 spans %4..%5, the viewport is %6 px wide")
                           .arg(path)
                           .arg(c)
                           .arg(quoted(model->headerData(c, Qt::Horizontal).toString()))
                           .arg(left)
                           .arg(right)
                           .arg(viewport);
    }
    for (int r = 0; r < model->rowCount(); ++r) {
        if (table->isRowHidden(r))
            continue;
        for (int c = 0; c < model->columnCount(); ++c) {
            if (table->isColumnHidden(c))
                continue;
            const QModelIndex index = model->index(r, c);
            const QWidget *cell = table->indexWidget(index);
            if (!cell || cell->isHidden())
                continue;
            const QRect room = table->visualRect(index);
            if (!room.adjusted(-kSlack, -kSlack, kSlack, kSlack).contains(cell->geometry()))
                *faults << QStringLiteral(
                               "%1: the widget of cell (%2,%3) covers %4,%5 %6x%7 beyond its cell %8,%9 %10x%11")
                               .arg(path)
                               .arg(r)
                               .arg(c)
                               .arg(cell->x())
                               .arg(cell->y())
                               .arg(cell->width())
                               .arg(cell->height())
                               .arg(room.x())
                               .arg(room.y())
                               .arg(room.width())
                               .arg(room.height());
        }
    }
}

// The parent's inside in which a child may lie: its own rectangle, except for what scrolls
// in a viewport (the contents of scroll areas and the cell widgets of tables, which have
// their own check).
bool scrolls(const QWidget *child)
{
    const QWidget *parent = child->parentWidget();
    if (!parent)
        return false;
    const auto *area = qobject_cast<const QAbstractScrollArea *>(parent->parentWidget());
    return area && area->viewport() == parent;
}

void walk(QWidget *w, QWidget *window, QStringList *faults)
{
    // Measured with the font and margins it is drawn with: a widget added to a shown window
    // takes its style sheet's font only when it is first polished (at its first paint).
    w->ensurePolished();
    // A widget with no area draws nothing (a title bar folded to nothing); nor do its children.
    if (w != window && (w->width() <= 0 || w->height() <= 0))
        return;
    const QString path = pathOf(w, window);
    if (w != window && !scrolls(w)) {
        const QRect inside = w->parentWidget()->rect().adjusted(-kSlack, -kSlack, kSlack, kSlack);
        if (!inside.contains(w->geometry()))
            *faults << QStringLiteral("%1: lies at %2,%3 %4x%5, outside its parent's %6x%7")
                           .arg(path)
                           .arg(w->x())
                           .arg(w->y())
                           .arg(w->width())
                           .arg(w->height())
                           .arg(w->parentWidget()->width())
                           .arg(w->parentWidget()->height());
    }
    if (auto *label = qobject_cast<QLabel *>(w))
        checkLabel(label, path, faults);
    else if (auto *button = qobject_cast<QAbstractButton *>(w))
        checkButton(button, path, faults);
    else if (auto *box = qobject_cast<QComboBox *>(w))
        checkComboBox(box, path, faults);
    else if (auto *table = qobject_cast<QTableView *>(w))
        checkTable(table, path, faults);
    for (QObject *o : w->children()) {
        auto *child = qobject_cast<QWidget *>(o);
        if (child && !child->isWindow() && !child->isHidden())
            walk(child, window, faults);
    }
}

} // namespace

QStringList layoutFaults(QWidget *window)
{
    QStringList faults;
    if (!window || window->isHidden())
        return faults;
    // A window grabbed before it was shown has its layouts still pending.
    window->ensurePolished();
    if (window->layout())
        window->layout()->activate();
    // A window still named by the designer's default is listed so by the system (task bar,
    // window switcher, screen readers). Only the program's own windows are asked, its dialogs
    // and frameless windows: a panel a test shows on its own is a window only in the test.
    static const QStringList kDefaultTitles = {QStringLiteral("Dialog"), QStringLiteral("Form"),
                                               QStringLiteral("Widget"), QStringLiteral("MainWindow")};
    const bool ownWindow = qobject_cast<QDialog *>(window) || window->windowFlags().testFlag(Qt::FramelessWindowHint);
    if (window->isWindow() && ownWindow && kDefaultTitles.contains(window->windowTitle()))
        faults << QStringLiteral("%1: titled %2").arg(nameOf(window), quoted(window->windowTitle()));
    walk(window, window, &faults);
    return faults;
}

void waitForSettledLayout(QWidget *window)
{
    // The faults left after the wait are the caller's to report.
    (void)QTest::qWaitFor([window] { return layoutFaults(window).isEmpty(); }, 3000);
}

void expectWholeLayout(QWidget *window, const QString &what)
{
    for (const QString &fault : layoutFaults(window))
        ADD_FAILURE() << what.toStdString() << " drawn cut: " << fault.toStdString();
}

} // namespace kxtest
