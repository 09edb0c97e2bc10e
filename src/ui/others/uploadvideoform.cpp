#include "others/uploadvideoform.h"

#include "frameless/framelesswidgethelper.h"
#include "frameless/shadowproxy.h"
#include "frameless/skinmgr.h"
#include "others/videotableform.h"
#include "others/videotablewidget.h"

#include "data/coursetree.h"
#include "data/dpiscale.h"
#include "uploadVideo/addvideomgr.h"
#include "uploadVideo/kxs_addvideo.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

UploadVideoForm *UploadVideoForm::instance()
{
    static UploadVideoForm *window = new UploadVideoForm;
    return window;
}

UploadVideoForm::UploadVideoForm()
{
    setObjectName(QStringLiteral("UploadVideoForm"));
    setWindowTitle(tr("添加视频"));
    const double s = dpiScale();
    resize(840, 545);
    setMinimumSize(int(800 * s), int(400 * s));
    SkinMgr::instance()->setStyle(5, this);

    auto *layout = new QVBoxLayout(this);
    auto *pathRow = new QHBoxLayout;
    auto *pathNote = new QLabel(tr("目录:"));
    pathNote->setObjectName(QStringLiteral("label_pathNote"));
    coursePath_ = new QLabel;
    coursePath_->setObjectName(QStringLiteral("label_coursePath"));
    coursePath_->setWordWrap(true);
    coursePath_->setMinimumWidth(int(200 * s));
    pathRow->addWidget(pathNote);
    pathRow->addWidget(coursePath_, 1);
    layout->addLayout(pathRow);
    table_ = new VideoTableWidget;
    table_->setObjectName(QStringLiteral("tableWidget"));
    table_->setUploadLayout();
    layout->addWidget(table_);
    solution_ = new QCheckBox(tr("音视频高清压缩转码"));
    solution_->setObjectName(QStringLiteral("checkBox_solution"));
    solution_->setChecked(true);
    connect(solution_, &QCheckBox::clicked, this, [this](bool checked) { transcode_ = checked; });
    layout->addWidget(solution_);

    frame_ = new FramelessWidgetHelper(this);
    frame_->setTitleBarHeight(int(44 * s));
    frame_->setTitleBackground(QStringLiteral("#399BFF"));
    frame_->setTitle(windowTitle(), QString());
    new ShadowProxy(this);

    connect(AddVideoMgr::instance(), &AddVideoMgr::sig_finished, this, &UploadVideoForm::slot_finished);
    connect(KXS_AddVideoMgr::instance(), &KXS_AddVideoMgr::sig_finished, this, &UploadVideoForm::slot_finished);
}

bool UploadVideoForm::sliced() const
{
    return course_ && course_->courseType == 3;
}

void UploadVideoForm::setEncryptMode(int mode)
{
    encryptMode_ = mode;
    const QString way = mode == 0 ? tr("kx6方式加密") : mode == 1 ? tr("kx8方式加密") : tr("kxs方式加密");
    titleText_ = tr("添加视频(%1)").arg(way);
    frame_->setTitle(titleText_, QString());
    if (mode == 0 || mode == 1)
        AddVideoMgr::instance()->encryptMode = mode;
}

void UploadVideoForm::setCourse(kx2::CourseDataBase *node, VideoTableForm *caller)
{
    course_ = node;
    caller_ = caller;
    if (sliced()) {
        solution_->setEnabled(false);
        solution_->setChecked(true);
    } else {
        solution_->setEnabled(true);
        solution_->setChecked(transcode_);
    }
}

void UploadVideoForm::setUploadData(int order, const QString &coursePath)
{
    coursePath_->setText(coursePath);
    coursePath_->setToolTip(coursePath);
    if (!course_)
        return;
    if (sliced()) {
        KXS_AddVideoMgr *mgr = KXS_AddVideoMgr::instance();
        mgr->setUploadData(course_->uuid, course_->id, order);
        mgr->setParentNode(course_->courseId());
    } else {
        // Ordinary files are keyed and registered under the course's id.
        AddVideoMgr::instance()->setUploadData(course_->uuid, course_->courseId(), order);
    }
}

void UploadVideoForm::initForm()
{
    table_->clearRows();
    if (sliced())
        KXS_AddVideoMgr::instance()->clearFiles();
    else
        AddVideoMgr::instance()->clearFiles();
}

QString UploadVideoForm::coursePathText() const
{
    return coursePath_->toolTip();
}

bool UploadVideoForm::transcodeChecked() const
{
    return solution_->isChecked();
}

bool UploadVideoForm::transcodeEnabled() const
{
    return solution_->isEnabled();
}

void UploadVideoForm::slot_finished(bool success, QString msg, bool transcodeerror, QStringList failedList)
{
    if (caller_)
        caller_->slot_updateVideo();
}
