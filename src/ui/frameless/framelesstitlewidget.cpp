/*
 * Draws the title bar that the frameless helper inserts: a logo button, a title label and a close
 * button whose click is re-emitted as sigCloseClicked. Title, background colour and logo are
 * shared by the whole class. Each setter stores its value in a function-local static, and every
 * bar constructed afterwards starts from the last value any bar set. Bars that already exist are
 * not updated when another bar changes these values.
 */
#include "ui/frameless/framelesstitlewidget.h"

#include "ui/frameless/skinmgr.h"
#include "ui_framelesstitlewidget.h"

#include "data/dpiscale.h"

#include <QStyle>

namespace {

// Class-wide title bar state, function-local so that it exists before the first title bar
// whatever the order of static initialisation.
QString &classTitle()
{
    // The default text until some bar calls setTitle.
    static QString title = QStringLiteral("KXPlayer");
    return title;
}

QString &classBackground()
{
    static QString colour = QStringLiteral("#141416");
    return colour;
}

QString &classLogo()
{
    static QString path;
    return path;
}

} // namespace

FrameLessTitleWidget::FrameLessTitleWidget(QWidget *parent) : QWidget(parent), ui(new Ui::FrameLessTitleWidget)
{
    ui->setupUi(this);
    // Plain text keeps a title that contains markup from being shown as rich text.
    ui->label_title->setTextFormat(Qt::PlainText);
    // Disabled, the logo button takes no clicks.
    ui->toolButton_logo->setEnabled(false);
    ui->label_title->setText(classTitle());
    connect(ui->toolButton_close, SIGNAL(clicked(bool)), this, SIGNAL(sigCloseClicked()));
    applyBackground(classBackground());
    // An empty stored logo skips setLogo, so the button stays as the form made it; setLogo with an
    // empty path hides it instead.
    if (!classLogo().isEmpty())
        setLogo(classLogo());
    const double f = dpiScale();
    ui->horizontalLayout->setContentsMargins(int(12 * f), 0, int(8 * f), 0);
    ui->toolButton_close->setFocusPolicy(Qt::NoFocus);
}

FrameLessTitleWidget::~FrameLessTitleWidget()
{
    delete ui;
}

void FrameLessTitleWidget::setTitle(const QString &text)
{
    ui->label_title->setText(text);
    classTitle() = text;
}

QString FrameLessTitleWidget::title() const
{
    return ui->label_title->text();
}

void FrameLessTitleWidget::setBackground(const QString &colour)
{
    classBackground() = colour;
    applyBackground(colour);
}

void FrameLessTitleWidget::applyBackground(const QString &colour)
{
    // An empty colour clears the sheet instead of writing an empty background-color. The skin
    // style is applied again after each change.
    ui->widget_head->setStyleSheet(colour.isEmpty() ? QString()
                                                    : tr("QWidget#widget_head{ background-color:%1; }").arg(colour));
    SkinMgr::instance()->setStyle(11, this);
}

void FrameLessTitleWidget::setLogo(const QString &path)
{
    ui->toolButton_logo->setEnabled(false);
    if (path.isEmpty())
        ui->toolButton_logo->hide();
    else
        ui->toolButton_logo->setStyleSheet(tr("image:url(%1);").arg(path));
    // Stored even when empty, so later bars skip setLogo and keep their button shown.
    classLogo() = path;
}

void FrameLessTitleWidget::setBlack(bool black)
{
    ui->toolButton_close->setProperty("black", black);
    // Style sheets read dynamic properties only when the widget is polished again.
    ui->toolButton_close->style()->unpolish(ui->toolButton_close);
    ui->toolButton_close->style()->polish(ui->toolButton_close);
}

void FrameLessTitleWidget::setTitleColor(const QString &colour)
{
    // This replaces the label's whole style sheet, dropping any font size set by setTitleFontSize.
    ui->label_title->setStyleSheet(tr("color : %1;").arg(colour));
}

void FrameLessTitleWidget::setTitleFontSize(int points)
{
    // Likewise drops any colour set by setTitleColor.
    ui->label_title->setStyleSheet(tr("font-size:%1pt;").arg(points));
}

QObjectList FrameLessTitleWidget::titleObjects() const
{
    // Only the close button is listed, so the label, the logo and the empty parts of the bar all
    // count as caption for dragging.
    return QObjectList{ui->toolButton_close};
}
