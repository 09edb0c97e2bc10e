/*
 * Keeps the two replaceable dialog openers in function-local statics that are created on first
 * use. Each open call uses the installed opener when one is set, and otherwise falls back to the
 * shared course or part dialog instance.
 */
#include "ui/others/dialoglinks.h"

#include "ui/others/addcourseform.h"
#include "ui/others/addpartform.h"

namespace dialoglinks {

namespace {

CourseOpener &courseOpener()
{
    static CourseOpener opener;
    return opener;
}

PartOpener &partOpener()
{
    static PartOpener opener;
    return opener;
}

} // namespace

void openCourseDialog(kx2::CourseData *node)
{
    if (courseOpener())
        courseOpener()(node);
    else
        AddCourseForm::instance()->openFor(node);
}

void setCourseDialogOpener(CourseOpener opener)
{
    // Passing an empty function brings back the built-in fallback.
    courseOpener() = std::move(opener);
}

void openPartDialog(kx2::ChapterData *chapter, kx2::PartData *part)
{
    if (partOpener())
        partOpener()(chapter, part);
    else
        AddPartForm::instance()->setData(chapter, part);
}

void setPartDialogOpener(PartOpener opener)
{
    partOpener() = std::move(opener);
}

} // namespace dialoglinks
