#pragma once
// The main window's links to the course centre area and the course dialog, which are built
// beside the shell. Until they join the build the centre is a plain empty page and the course
// type preset does nothing; the main window reaches them only through these calls.

class QWidget;

namespace shellhooks {

// The centre area (the course pages) for the main window's splitter, without parent.
QWidget *makeCenterArea();
// Presets the course dialog's course-type choice from the signed-in account.
void updateCourseTypeChoice();

} // namespace shellhooks
