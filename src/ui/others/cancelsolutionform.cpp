/*
 * A modal notice whose button and Escape key both only hide it, so the same instance can be shown
 * again. Its margins and spacing are scaled to the screen.
 */
#include "ui/others/cancelsolutionform.h"

#include "ui_cancelsolutionform.h"

#include "ui/frameless/skinmgr.h"
#include "others/uploadwindowkit.h"

#include "data/dpiscale.h"

#include <QKeyEvent>

CancelSolutionForm::CancelSolutionForm(QWidget *parent) : QWidget(parent), ui(new Ui::CancelSolutionForm)
{
    ui->setupUi(this);
    const double s = dpiScale();
    // Margins in 96-dpi pixels, scaled: at a scale of 2 the sides become 60.
    ui->verticalLayout->setContentsMargins(int(30 * s), int(10 * s), int(30 * s), int(20 * s));
    ui->verticalLayout->setSpacing(int(10 * s));
    SkinMgr::instance()->setStyle(6, this);
    setWindowModality(Qt::ApplicationModal);
    setWindowTitle(QStringLiteral("提示"));
    uploadkit::addFrame(this, int(44 * s));
}

CancelSolutionForm::~CancelSolutionForm()
{
    delete ui;
}

void CancelSolutionForm::on_pushButton_clicked()
{
    hide();
}

void CancelSolutionForm::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Escape)
        hide();
    // Escape is still passed on to QWidget after the dialog hides.
    QWidget::keyPressEvent(event);
}
