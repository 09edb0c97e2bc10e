/*
 * Gives the main window an empty page named CenterForm for its centre area, and a course-type
 * preset that does nothing.
 */
#include "shellhooks.h"

#include <QWidget>

namespace shellhooks {

QWidget *makeCenterArea()
{
    auto *page = new QWidget;
    page->setObjectName(QStringLiteral("CenterForm"));
    return page;
}

void updateCourseTypeChoice()
{
}

} // namespace shellhooks
