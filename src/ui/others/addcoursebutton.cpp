/*
 * A push button whose face is a picture and a text, centred side by side. setLabel chooses the
 * category pictures or the course pictures. The events switch between a normal look (state 0) and
 * a hover look (state 1). pointerOver_ and released_ track the pointer and the mouse button, so a
 * button the pointer leaves while pressed keeps its hover look until the release.
 */
#include "ui/others/addcoursebutton.h"

#include "data/dpiscale.h"

#include <QHBoxLayout>
#include <QLabel>

AddCourseButton::AddCourseButton(QWidget *parent) : QPushButton(parent), image_(new QLabel), text_(new QLabel)
{
    // These object names are the ones the style-sheet selectors in applyStyle name, so each sheet
    // applies only to its own label.
    image_->setObjectName(QStringLiteral("label_img"));
    text_->setObjectName(QStringLiteral("label_text"));
    auto *layout = new QHBoxLayout(this);
    layout->setSpacing(int(10 * dpiScale()));
    // The stretches on both sides keep the picture and the text centred however wide the button
    // is.
    layout->addStretch();
    layout->addWidget(image_);
    layout->addWidget(text_);
    layout->addStretch();
}

void AddCourseButton::setLabel(const QString &text, bool course)
{
    text_->setText(text);
    course_ = course;
    applyStyle(course, 0);
}

void AddCourseButton::applyStyle(bool course, int state)
{
    // Only 0 and 1 index the picture table; any other state changes nothing.
    if (state != 0 && state != 1)
        return;
    // Already in screen pixels: these sheets do not pass through the skin manager's scaling,
    // so the factor is applied here (18 at 96 dpi, 22.5 at 120 dpi).
    const QString side = QString::number(18 * dpiScale(), 'g');
    const QString size =
        tr("min-width:%1px;max-width:%2px;min-height:%3px;max-height:%4px;background-color:transparent;")
            .arg(side, side, side, side);
    // Rows are category, then course; columns are normal, then hover.
    static const char *const pictures[2][2] = {
        {":/images/left/add_category.png", ":/images/left/add_category_hover.png"},
        {":/images/left/add_course.png", ":/images/left/add_course_hover.png"},
    };
    const QString picture = QString::fromLatin1(pictures[course ? 1 : 0][state]);
    // The text is blue in the normal look and white in the hover look.
    const QString colour = state == 0 ? QStringLiteral("#4C9DFF") : QStringLiteral("#FFFFFF");
    image_->setStyleSheet(tr("QLabel#label_img {%1image:url(%2);}").arg(size, picture));
    text_->setStyleSheet(
        tr("QLabel#label_text {color:%1;font-size: 9pt;font-family:\"Microsoft YaHei\";}").arg(colour));
    shownState_ = state;
}

void AddCourseButton::enterEvent(QEvent *event)
{
    pointerOver_ = true;
    applyStyle(course_, 1);
    // The look is set before the base class handles the event.
    QPushButton::enterEvent(event);
}

void AddCourseButton::leaveEvent(QEvent *event)
{
    pointerOver_ = false;
    // While a mouse button is held the hover look stays; the release puts it back.
    if (released_)
        applyStyle(course_, 0);
    QPushButton::leaveEvent(event);
}

void AddCourseButton::mousePressEvent(QMouseEvent *event)
{
    released_ = false;
    applyStyle(course_, 1);
    QPushButton::mousePressEvent(event);
}

void AddCourseButton::mouseReleaseEvent(QMouseEvent *event)
{
    released_ = true;
    // A release with the pointer outside the button restores the normal look now, because
    // leaveEvent kept the hover look while the button was held.
    if (!pointerOver_)
        applyStyle(course_, 0);
    QPushButton::mouseReleaseEvent(event);
}
