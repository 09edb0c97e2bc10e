/*
 * Builds the header of a course page: a path line with a hidden creation-time label, then the
 * cover picture beside the title, an edit button and the description. setCourse keeps the full
 * path and name in pathText_ and titleText_, because the labels may show a shortened text. elide()
 * rebuilds the shown text from those copies on each set, resize and show. The edit button reaches
 * the course dialog through dialoglinks.
 */
#include "ui/others/centertopform.h"

#include "ui/frameless/skinmgr.h"
#include "ui/others/dialoglinks.h"
#include "ui/others/imagewidget.h"
#include "ui/plaintext.h"

#include "data/coursetree.h"
#include "data/dpiscale.h"

#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

CenterTopForm::CenterTopForm(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("CenterTopForm"));
    setWindowTitle(QStringLiteral("Form"));
    resize(532, 205);
    auto *outer = new QVBoxLayout(this);
    outer->setObjectName(QStringLiteral("verticalLayout_2"));
    outer->setSpacing(0);
    outer->setContentsMargins(0, 0, 0, 0);

    auto *pathBand = new QWidget(this);
    pathBand->setObjectName(QStringLiteral("widget_path"));
    auto *pathOuter = new QHBoxLayout(pathBand);
    pathOuter->setObjectName(QStringLiteral("horizontalLayout_4"));
    pathOuter->setSpacing(0);
    pathOuter->setContentsMargins(0, 0, 0, 0);
    auto *pathRow = new QHBoxLayout;
    pathRow->setObjectName(QStringLiteral("horizontalLayout"));
    path_ = new QLabel(QStringLiteral("path"), pathBand);
    path_->setObjectName(QStringLiteral("label_path"));
    // The Ignored horizontal policy lets the label shrink below its text's width; elide() then
    // decides what part of the text is shown.
    path_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    pathRow->addWidget(path_, 1);
    createTime_ = new QLabel(tr("创建时间"), pathBand);
    createTime_->setObjectName(QStringLiteral("label_course_createtime"));
    pathRow->addWidget(createTime_);
    pathOuter->addLayout(pathRow);
    outer->addWidget(pathBand);

    auto *detail = new QWidget(this);
    detail->setObjectName(QStringLiteral("widget_detial"));
    auto *detailRow = new QHBoxLayout(detail);
    detailRow->setObjectName(QStringLiteral("horizontalLayout_3"));
    detailRow->setSpacing(10);
    image_ = new ImageWidget(detail);
    image_->setObjectName(QStringLiteral("widget_image"));
    // The cover is fixed at 164 by 92 logical pixels times the dpi scale, so at scale 1.5 it is
    // 246 by 138.
    image_->setFixedSize(int(164 * dpiScale()), int(92 * dpiScale()));
    detailRow->addWidget(image_);
    auto *texts = new QVBoxLayout;
    texts->setObjectName(QStringLiteral("verticalLayout"));
    texts->setSpacing(2);
    texts->setContentsMargins(0, 10, 0, 0);
    auto *titleRow = new QHBoxLayout;
    titleRow->setObjectName(QStringLiteral("horizontalLayout_2"));
    titleRow->setContentsMargins(0, 0, 15, 0);
    title_ = new QLabel(QStringLiteral("title"), detail);
    title_->setObjectName(QStringLiteral("label_title"));
    title_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    titleRow->addWidget(title_, 1);
    edit_ = new QPushButton(tr("修改"), detail);
    edit_->setObjectName(QStringLiteral("pushButton_modification"));
    titleRow->addWidget(edit_);
    texts->addLayout(titleRow);
    brief_ = new QLabel(QStringLiteral("brief"), detail);
    brief_->setObjectName(QStringLiteral("label_brief"));
    brief_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Expanding);
    texts->addWidget(brief_, 1);
    detailRow->addLayout(texts, 1);
    outer->addWidget(detail, 1);

    // Plain text format makes any markup in course names, paths or descriptions show literally
    // rather than being rendered.
    for (QLabel *shown : {path_, title_, brief_})
        shown->setTextFormat(Qt::PlainText);
    title_->setWordWrap(true);
    brief_->setWordWrap(true);
    brief_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    createTime_->hide();
    SkinMgr::instance()->setStyle(4, this);
    // connectSlotsByName ties on_pushButton_modification_clicked to the button through the object
    // name "pushButton_modification". Renaming either side breaks the link without any error.
    QMetaObject::connectSlotsByName(this);
}

void CenterTopForm::setCourse(kx2::CourseData *course)
{
    // course_ is stored even when null, so the edit button then does nothing while the labels keep
    // the previous course's text.
    course_ = course;
    if (!course)
        return;
    pathText_ = course->pathText();
    titleText_ = course->name;
    // The tool tip always carries the full text, because the label may end up showing an elided
    // one.
    path_->setToolTip(uitext::plainToolTip(pathText_));
    path_->setText(pathText_);
    title_->setToolTip(uitext::plainToolTip(titleText_));
    title_->setText(titleText_);
    // The description is not elided; it word-wraps and is top-aligned in its expanding label.
    brief_->setText(course->description);
    image_->setImage(course->coverImage());
    elide();
}

void CenterTopForm::on_pushButton_modification_clicked()
{
    if (course_)
        dialoglinks::openCourseDialog(course_);
}

void CenterTopForm::resizeEvent(QResizeEvent *event)
{
    // Label widths are only final after layout, so the elision is redone on every resize and again
    // when the widget is first shown.
    QWidget::resizeEvent(event);
    elide();
}

void CenterTopForm::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    elide();
}

void CenterTopForm::elide()
{
    const double d = dpiScale();
    // The whole text stays in the tool tip; the label gets what fits (the title may use two lines).
    const struct {
        QLabel *label;
        const QString &full;
        int lines;
    } targets[] = {{path_, pathText_, 1}, {title_, titleText_, 2}};
    for (const auto &t : targets) {
        const QString &full = t.full;
        // The room is the label width times the line count, minus 20 scaled pixels. For example, a
        // 300 px title label at scale 1 gets 2 × 300 − 20 = 580 px, while a path label of the same
        // width gets 280 px.
        const int room = t.lines * t.label->width() - int(20 * d);
        const QFontMetrics metrics(t.label->font());
        // Text that fits is set unchanged. Only text that is too wide is cut at the right to fit
        // the room, with an ellipsis.
        t.label->setText(metrics.horizontalAdvance(full) > room ? metrics.elidedText(full, Qt::ElideRight, room)
                                                                : full);
    }
}
