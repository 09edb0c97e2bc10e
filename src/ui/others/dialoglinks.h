#pragma once
// The catalogue opens dialogs that live beside it in this folder but come in their own time:
// the course dialog and the part dialog. The panel and the rows reach them only through these
// two calls, so each dialog is connected in one place. Until a dialog is connected its opener
// is empty and opening does nothing; tests set their own openers to see what would be opened.
// GUI thread.

#include <functional>

namespace kx2 {
class ChapterData;
class CourseData;
class PartData;
} // namespace kx2

namespace dialoglinks {

// Opens the course dialog for a node: a course to edit, or a copy of a category (or of the
// last clicked node) whose course id is 0 to create a course in it; null creates a course
// outside any chosen category.
using CourseOpener = std::function<void(kx2::CourseData *node)>;
void openCourseDialog(kx2::CourseData *node);
void setCourseDialogOpener(CourseOpener opener);

// Opens the part dialog: with a chapter it creates a part under it, with a part it edits it.
using PartOpener = std::function<void(kx2::ChapterData *chapter, kx2::PartData *part)>;
void openPartDialog(kx2::ChapterData *chapter, kx2::PartData *part);
void setPartDialogOpener(PartOpener opener);

} // namespace dialoglinks
