#include "ui/updateform.h"

#include "ui/frameless/skinmgr.h"
#include "ui_updateform.h"

#include "data/dpiscale.h"

#include <QLabel>
#include <QMouseEvent>

UpdateForm::UpdateForm(QWidget *parent) : QWidget(parent), ui(new Ui::UpdateForm), pressPos(0, 0)
{
    ui->setupUi(this);
    SkinMgr::instance()->setStyle(12, this);
    setWindowTitle(QStringLiteral("更新升级"));
    const double f = dpiScale();
    setFixedSize(int(738 * f), int(480 * f));
    // The notice's words are labels over the picture's left half (the picture carries only the
    // card and the emblem), so they are readable text at every screen factor. A press on them
    // still drags the window.
    ui->verticalLayout_words->setContentsMargins(int(60 * f), int(110 * f), int(300 * f), 0);
    ui->verticalLayout_words->setSpacing(int(14 * f));
    for (QLabel *words : {ui->label_headline, ui->label_body, ui->label_hint})
        words->setAttribute(Qt::WA_TransparentForMouseEvents);
    setWindowFlags(Qt::FramelessWindowHint);
    // The picture's transparent corners show what lies behind the window.
    setAttribute(Qt::WA_TranslucentBackground);
    connect(ui->pushButton_close, SIGNAL(clicked()), this, SLOT(close()));
}

UpdateForm::~UpdateForm()
{
    delete ui;
}

void UpdateForm::mousePressEvent(QMouseEvent *event)
{
    dragging = true;
    pressPos = event->pos();
    QWidget::mousePressEvent(event);
}

void UpdateForm::mouseMoveEvent(QMouseEvent *event)
{
    if (!dragging)
        return;
    move(pos() + (event->pos() - pressPos));
    QWidget::mouseMoveEvent(event);
}

void UpdateForm::mouseReleaseEvent(QMouseEvent *event)
{
    dragging = false;
    QWidget::mouseReleaseEvent(event);
}
