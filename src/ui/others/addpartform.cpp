#include "others/addpartform.h"

AddPartForm *AddPartForm::instance()
{
    static AddPartForm *form = new AddPartForm;
    return form;
}

AddPartForm::AddPartForm()
{
    setWindowTitle(tr("小节"));
}

void AddPartForm::setData(kx2::ChapterData *chapter, kx2::PartData *part)
{
    chapter_ = chapter;
    part_ = part;
    show();
    raise();
}
