#pragma once
// The catalogue's panel, its rows and the course header open two dialogs made beside them in
// this folder: the course dialog and the part dialog. They reach them only through these
// calls, so each dialog is connected in one place. Both open by default; tests set their own
// openers to see what would be opened. GUI thread.

#include <functional>

namespace kx2 {
class ChapterData;
class CourseData;
class PartData;
} // namespace kx2

namespace dialoglinks {

// Opens the course dialog (AddCourseForm, unless an opener is set) for a node: a course to edit, or a copy of a category (or of the
// last clicked node) whose course id is 0 to create a course in it; null creates a course
// outside any chosen category.
using CourseOpener = std::function<void(kx2::CourseData *node)>;
void openCourseDialog(kx2::CourseData *node);
void setCourseDialogOpener(CourseOpener opener);

// Opens the part dialog (AddPartForm, unless an opener is set): with a chapter it creates a
// part under it, with a part it edits it; an empty opener restores the dialog.
using PartOpener = std::function<void(kx2::ChapterData *chapter, kx2::PartData *part)>;
void openPartDialog(kx2::ChapterData *chapter, kx2::PartData *part);
void setPartDialogOpener(PartOpener opener);

} // namespace dialoglinks
