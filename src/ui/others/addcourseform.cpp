/*
 * Runs the shared course dialog, which creates a course or edits an existing one (a course whose
 * courseId is not 0). openFor fills the title, brief, order and both category boxes from the
 * account's catalogue tree, and for an existing course it shows the cover, downloading it on the
 * thread pool. A new course goes straight to addCourseData. An edit first uploads any picked cover
 * on the thread pool, then posts updateCourseData back to the GUI thread. Each reply ends in
 * slot_callBack, which enables the button again and, on success, gives the node its new cover,
 * emits sig_addFinish and hides the dialog.
 */
#include "ui/others/addcourseform.h"

#include "ui/frameless/framelesswidgethelper.h"
#include "others/catalogueedit.h"
#include "ui/others/kxscoursedescribedialog.h"

#include "bridge/bridge.h"
#include "data/accountinfo.h"
#include "data/coursetree.h"
#include "data/datamgr.h"
#include "data/dpiscale.h"
#include "data/prompt.h"
#include "data/videodata.h"
#include "kxnet/kxnet.h"
#include "net/netmgr.h"
#include "os/tempdir.h"
#include "uploadVideo/kxs_addvideo.h"
#include "uploadVideo/ordinarycoverupload.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDebug>
#include <QEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QImageReader>
#include <QLabel>
#include <QLineEdit>
#include <QMutex>
#include <QPushButton>
#include <QSpinBox>
#include <QTextCursor>
#include <QTextEdit>
#include <QThreadPool>
#include <QTreeWidgetItem>
#include <QUuid>
#include <QVBoxLayout>

#include <memory>
#include <mutex>

namespace {

// Character limits. They are enforced while typing (the title's maximum length, the brief's
// trimming slot) and checked again at save.
constexpr int kMaxTitle = 50;
constexpr int kMaxBrief = 256;
// The picture shown when there is no cover, plus the two pictures eventFilter swaps in on enter
// and leave while the course has none.
const char kPlaceholder[] = ":/images/tree/add_img.png";
const char kPlaceholderHover[] = ":/images/tree/add_img_hover.png";
const char kPlaceholderPress[] = ":/images/tree/add_img_press.png";

// Guards coverPicker. setCoverPicker replaces it under the lock, while pickCover copies it under
// the lock and calls the copy after releasing it, so a picker that opens a dialog holds no lock.
std::mutex &hookMutex()
{
    static std::mutex m;
    return m;
}

// An empty picker means pickCover uses the standard file dialog.
AddCourseForm::CoverPicker &coverPicker()
{
    static AddCourseForm::CoverPicker picker;
    return picker;
}

QString plainUuid()
{
    // A uuid without braces or spaces keeps each temporary file name unique.
    return QUuid::createUuid().toString(QUuid::WithoutBraces).remove(QLatin1Char(' '));
}

// A new file in the process's private temporary folder; "" when there is none.
QString privateTempFile(const QString &prefix)
{
    // Without a private temporary folder the name is empty. prepareCoverImage then refuses the
    // picture.
    const QString dir = kx::os::processTempDir();
    return dir.isEmpty() ? QString() : dir + QLatin1Char('/') + prefix + plainUuid() + QStringLiteral(".jpg");
}

kx2::Category *categoryOf(const QVariant &data)
{
    // Items filled by offer hold a Category pointer as void*. The "无分类" entries hold the integer
    // 0, which does not convert to void*, so they give a null pointer.
    return static_cast<kx2::Category *>(data.value<void *>());
}

} // namespace

// The values an edit save works with, copied from the node and the dialog when it starts.
struct AddCourseForm::SaveValues {
    QString courseUuid;
    int nodeId = 0;
    int courseId = 0;
    // Type 3 sends the cover through KXS_AddVideoMgr; any other type goes through
    // OrdinaryCoverUpload.
    int courseType = 0;
    // The id of the course's current cover file, handed to OrdinaryCoverUpload::upload.
    int coverFileId = 0;
    QString name;
    QString coverPath; // the picked cover, "" for none
    QString category;
    QString description;
    int order = 0;
    QString title;
};

AddCourseForm *AddCourseForm::instance()
{
    // One dialog for the process, made without a parent on first use.
    static AddCourseForm *form = new AddCourseForm;
    return form;
}

AddCourseForm::AddCourseForm(QWidget *parent) : QWidget(parent)
{
    buildForm();
    bigCategory_->setMaxVisibleItems(10);
    smallCategory_->setMaxVisibleItems(10);
    // The filter turns a press on the cover picture into pickCover and swaps placeholders on enter
    // and leave.
    image_->installEventFilter(this);
    setWindowTitle(tr("编辑课程"));
    titleBar_ = catalogueedit::dressDialog(this, 500, 411);
    const int gap = int(18 * dpiScale());
    top_->layout()->setContentsMargins(gap, gap, gap, gap);
    top_->layout()->setSpacing(gap);
    // The cover row appears only when openFor opens an existing course.
    coverArea_->hide();
    // The widgets are built in code, so the on_<objectName>_<signal> slots are connected here by
    // the object names that buildForm sets. Renaming a widget there silently drops its slot.
    QMetaObject::connectSlotsByName(this);

    // Transfer errors of cover items reach the dialog's box from whatever thread reports them.
    QPointer<AddCourseForm> self(this);
    // There is one handler for the whole process. The QPointer makes a report that arrives after
    // the form is gone do nothing, and slot_errorMsg moves the report to the GUI thread.
    kx2::VideoData::setCoverErrorHandler([self](const QString &text) {
        if (self)
            self->slot_errorMsg(text);
    });
}

AddCourseForm::~AddCourseForm()
{
    // Removed so that VideoData no longer calls into this form once it is destroyed.
    kx2::VideoData::setCoverErrorHandler(nullptr);
}

// Builds the dialog as one row per field inside top_. The object names set here are what
// connectSlotsByName matches the slots against.
void AddCourseForm::buildForm()
{
    setObjectName(QStringLiteral("AddCourseForm"));
    resize(500, 411);
    auto *grid = new QGridLayout(this);
    grid->setObjectName(QStringLiteral("gridLayout"));
    grid->setSpacing(0);
    grid->setContentsMargins(0, 0, 0, 0);
    top_ = new QWidget(this);
    top_->setObjectName(QStringLiteral("top_childWidget"));
    grid->addWidget(top_, 0, 0);
    auto *rows = new QVBoxLayout(top_);
    rows->setObjectName(QStringLiteral("verticalLayout_2"));

    auto label = [this](const char *name, const QString &text) {
        auto *l = new QLabel(text, top_);
        l->setObjectName(QLatin1String(name));
        return l;
    };
    // The second widget takes the row's spare width (stretch 1). The second widget may be null.
    auto row = [rows](QWidget *a, QWidget *b) {
        auto *h = new QHBoxLayout;
        h->addWidget(a);
        if (b)
            h->addWidget(b, 1);
        rows->addLayout(h);
        return h;
    };

    title_ = new QLineEdit(top_);
    title_->setObjectName(QStringLiteral("lineEdit_title"));
    title_->setMaxLength(kMaxTitle);
    title_->setPlaceholderText(tr("请为您的课程命名"));
    row(label("label", tr("课程标题：")), title_);

    brief_ = new QTextEdit(top_);
    brief_->setObjectName(QStringLiteral("textEdit_discrible"));
    // Pasted text arrives as plain characters, so the saved brief is exactly what the box shows.
    brief_->setAcceptRichText(false);
    // The hint is set as real text, not as a placeholder, so toPlainText returns it until the user
    // replaces it.
    brief_->setPlainText(tr("介绍课程内容详情..."));
    auto *briefRow = row(label("label_2", tr("课程备注：")), brief_);
    briefRow->setAlignment(Qt::AlignTop);

    typeBox_ = new QWidget(top_);
    typeBox_->setObjectName(QStringLiteral("widget_course_type"));
    auto *typeRow = new QHBoxLayout(typeBox_);
    typeRow->setContentsMargins(0, 0, 0, 0);
    auto *typeLabel = new QLabel(typeBox_);
    typeLabel->setObjectName(QStringLiteral("label_5"));
    typeRow->addWidget(typeLabel);
    kxsCourse_ = new QCheckBox(tr("创建为KX6/KX8课程"), typeBox_);
    kxsCourse_->setObjectName(QStringLiteral("checkBox_kxs_course"));
    typeRow->addWidget(kxsCourse_);
    describe_ = new QPushButton(typeBox_);
    describe_->setObjectName(QStringLiteral("pushButton_kxs_describe"));
    typeRow->addWidget(describe_);
    typeRow->addStretch(1);
    rows->addWidget(typeBox_);

    order_ = new QSpinBox(top_);
    order_->setObjectName(QStringLiteral("spinBox_orderNum"));
    // setValue clamps to this range, so a course order of 0 or -1 shows 1.
    order_->setRange(1, 999);
    row(label("label_3", tr("排序编号：")), order_);

    bigCategory_ = new QComboBox(top_);
    bigCategory_->setObjectName(QStringLiteral("comboBox_big_category"));
    smallCategory_ = new QComboBox(top_);
    smallCategory_->setObjectName(QStringLiteral("comboBox_small_category"));
    auto *categoryRow = row(label("label_4", tr("所属分类：")), bigCategory_);
    categoryRow->addWidget(smallCategory_, 1);

    coverArea_ = new QWidget(top_);
    coverArea_->setObjectName(QStringLiteral("widget_cover"));
    auto *coverRow = new QHBoxLayout(coverArea_);
    coverRow->setContentsMargins(0, 0, 0, 0);
    auto *coverLabel = new QLabel(tr("课程封面："), coverArea_);
    coverLabel->setObjectName(QStringLiteral("label_6"));
    coverRow->addWidget(coverLabel);
    image_ = new QLabel(coverArea_);
    image_->setObjectName(QStringLiteral("label_image"));
    image_->setCursor(Qt::PointingHandCursor);
    // At a factor of 1.5 the picture area is 246x138; prepareCoverImage and showPicture fit
    // pictures to this size.
    image_->setFixedSize(int(164 * dpiScale()), int(92 * dpiScale()));
    image_->setAlignment(Qt::AlignCenter);
    coverRow->addWidget(image_);
    auto *hint = new QLabel(tr("上传一张图片作为课程封面， 推荐尺寸164x92"), coverArea_);
    hint->setObjectName(QStringLiteral("label_hint"));
    hint->setWordWrap(true);
    coverRow->addWidget(hint, 1);
    rows->addWidget(coverArea_);

    create_ = new QPushButton(tr("创建课程"), top_);
    create_->setObjectName(QStringLiteral("pushButton_create_course"));
    auto *buttonRow = new QHBoxLayout;
    buttonRow->addStretch(1);
    buttonRow->addWidget(create_);
    buttonRow->addStretch(1);
    rows->addLayout(buttonRow);
}

// ---------------------------------------------------------------------------------------------
// Opening

void AddCourseForm::openFor(kx2::CourseData *course)
{
    course_ = course;
    // A cover picked in an earlier opening is never uploaded for this one.
    pickedCover_.clear();
    ++downloadGeneration_; // a download of an earlier opening shows nothing here
    // A null course, or a node that has no courseId (a category used as a template), opens the
    // dialog as a new course.
    const bool existing = course && course->courseId() != 0;
    setWindowTitle(existing ? tr("修改课程") : tr("创建课程"));
    titleBar_->setTitle(windowTitle(), QString());
    showPlaceholder(QLatin1String(kPlaceholder));
    {
        // The boxes' signals are blocked so that clearing them does not run
        // on_comboBox_big_category_currentIndexChanged. offered_ is cleared together with the
        // entries that used it.
        const QSignalBlocker block(bigCategory_);
        const QSignalBlocker small(smallCategory_);
        bigCategory_->clear();
        smallCategory_->clear();
        offered_.clear();
    }

    // Without a catalogue tree, both boxes offer only "无分类" (data 0), so a save files the course
    // under category "0".
    if (!kx2::DataMgr::instance()->account()->treeData()) {
        const QSignalBlocker big(bigCategory_);
        const QSignalBlocker small(smallCategory_);
        bigCategory_->addItem(tr("无分类"), 0);
        smallCategory_->clear();
        smallCategory_->addItem(tr("无分类"), 0);
        fitHeight();
        show();
        showPlaceholder(QLatin1String(kPlaceholder));
        return;
    }

    if (existing) {
        typeBox_->hide();
        coverArea_->show();
        title_->setText(course->name);
        brief_->setPlainText(course->description);
        order_->setValue(course->order);
        create_->setText(tr("修改课程"));
    } else {
        // For a new course, the type row shows unless updateCourseTypeChoice has fixed the type.
        typeBox_->setVisible(!choiceLocked_);
        coverArea_->hide();
        create_->setText(tr("创建课程"));
        brief_->setPlainText(tr("介绍课程内容详情..."));
        title_->clear();
    }
    fillCategories(course);
    fitHeight();
    show();
    showPlaceholder(QLatin1String(kPlaceholder));
    // The download runs only for an existing course with a cover address. Until its reply arrives,
    // the placeholder stays.
    if (existing && !course->coverImage().isEmpty())
        startCoverDownload(course->coverImage());
}

void AddCourseForm::fitHeight()
{
    // The cover row (a 164x92 picture) shows only for an existing course, the course-type row
    // only for a new one: the dialog keeps its height when its rows fit and grows by what they
    // need beyond it, so that no row is squeezed and the picture is never cut.
    const int base = int(411 * dpiScale());
    // The rows' minimum is asked anew: the window's layout keeps the one of the last showing.
    top_->layout()->invalidate();
    top_->updateGeometry();
    layout()->activate();
    // At a factor of 1.0 the base is 411. Rows that need 450 pixels give a fixed height of 450;
    // rows that need 380 keep 411.
    setFixedHeight(qMax(base, layout()->totalMinimumSize().height()));
}

// The course's kind decides what is preselected. An existing course, or any kind-8 node,
// preselects the categories of its parent. A kind-6 node preselects itself as the top category. A
// kind-7 node preselects itself and its parent. Anything else preselects nothing.
void AddCourseForm::fillCategories(kx2::CourseData *course)
{
    kx2::LeftTreeData *tree = kx2::DataMgr::instance()->account()->treeData();
    const QMap<QString, kx2::Category *> roots = tree->rootMap();
    const QMap<QString, kx2::Category *> subs = tree->categoryMap();
    const bool existing = course && course->courseId() != 0;

    if (existing || (course && course->kind == 8)) {
        fillForExisting(course, roots, subs);
        return;
    }

    kx2::Category *top = nullptr;
    kx2::Category *sub = nullptr;
    if (course && course->kind == 6) {
        top = roots.value(course->uuid);
    } else if (course && course->kind == 7) {
        sub = subs.value(course->uuid);
        if (sub)
            top = roots.value(sub->parentUuid.trimmed());
    }

    // Without a category, or with a template whose category the tree no longer holds (it was
    // reloaded meanwhile), the entries are those of a new course without node.
    placeCategories(top, sub, roots, subs);
}

// The parent may be a top category or a sub-category. It is looked up as a top category first,
// then as a sub-category whose parent gives the top. A parent found in neither preselects nothing.
void AddCourseForm::fillForExisting(kx2::CourseData *course, const QMap<QString, kx2::Category *> &roots,
                                    const QMap<QString, kx2::Category *> &subs)
{
    const QString parent = course->parentUuid.trimmed();
    kx2::Category *top = roots.value(parent);
    kx2::Category *sub = nullptr;
    if (!top) {
        sub = subs.value(parent);
        if (sub)
            top = roots.value(sub->parentUuid.trimmed());
    }

    placeCategories(top, sub, roots, subs);
}

void AddCourseForm::placeCategories(kx2::Category *top, kx2::Category *sub, const QMap<QString, kx2::Category *> &roots,
                                    const QMap<QString, kx2::Category *> &subs)
{
    // The top category first when there is one, then "无分类" and the other top categories;
    // below, the sub-category first when there is one, then "无分类" and the other
    // sub-categories of the top category.
    const QSignalBlocker big(bigCategory_);
    if (top)
        bigCategory_->addItem(top->name, offer(top));
    bigCategory_->addItem(tr("无分类"), 0);
    addOtherRoots(roots, top ? top->uuid : QString());
    bigCategory_->setCurrentIndex(0);

    const QSignalBlocker small(smallCategory_);
    smallCategory_->clear();
    if (sub)
        smallCategory_->addItem(sub->name, offer(sub));
    smallCategory_->addItem(tr("无分类"), 0);
    // Sub-categories match by their trimmed parent uuid against the top category's trimmed uuid.
    if (top)
        for (kx2::Category *c : subs)
            if (c != sub && c->parentUuid.trimmed() == top->uuid.trimmed())
                smallCategory_->addItem(c->name, offer(c));
    smallCategory_->setCurrentIndex(0);
}

QVariant AddCourseForm::offer(kx2::Category *category)
{
    // The pointer is recorded in offered_ and wrapped as void* for the item data; categoryOf
    // unwraps it.
    offered_.emplace_back(category);
    return QVariant::fromValue<void *>(category);
}

void AddCourseForm::addOtherRoots(const QMap<QString, kx2::Category *> &roots, const QString &firstUuid)
{
    // An empty firstUuid adds every top category.
    for (kx2::Category *c : roots)
        if (firstUuid.isEmpty() || c->uuid != firstUuid)
            bigCategory_->addItem(c->name, offer(c));
}

// This runs when the user picks another top category; openFor blocks it while filling. The "无分类"
// entry (data 0) and index -1 leave only "无分类" in the small box.
void AddCourseForm::on_comboBox_big_category_currentIndexChanged(int index)
{
    const QSignalBlocker block(smallCategory_);
    smallCategory_->clear();
    smallCategory_->addItem(tr("无分类"), 0);
    kx2::LeftTreeData *tree = kx2::DataMgr::instance()->account()->treeData();
    kx2::Category *top = index >= 0 ? categoryOf(bigCategory_->itemData(index)) : nullptr;
    if (!tree || !top)
        return;
    for (kx2::Category *c : tree->categoryMap())
        if (c->parentUuid.trimmed() == top->uuid.trimmed())
            smallCategory_->addItem(c->name, offer(c));
}

// Called after sign-in. With both options, the user chooses, and the box starts unchecked (type
// 3). With levelAtLeast10 alone, the row hides unchecked (type 3). With kxxOpen alone, the row
// hides checked (type 1). With neither, the failure is logged and the earlier choice stays.
void AddCourseForm::updateCourseTypeChoice()
{
    AccountInfo *account = kx2::DataMgr::instance()->account();
    const bool sliced = account->levelAtLeast10();
    const bool ordinary = account->kxxOpen();
    if (sliced && ordinary) {
        typeBox_->show();
        kxsCourse_->setChecked(false);
        choiceLocked_ = false;
    } else if (sliced) {
        typeBox_->hide();
        kxsCourse_->setChecked(false);
        choiceLocked_ = true;
    } else if (ordinary) {
        typeBox_->hide();
        kxsCourse_->setChecked(true);
        choiceLocked_ = true;
    } else {
        BG_LOGE("[ERROR: kxs and kx6/kx8 course both not suported!]");
    }
}

void AddCourseForm::on_textEdit_discrible_textChanged()
{
    const QString text = brief_->toPlainText();
    if (text.size() <= kMaxBrief)
        return;
    // Typing beyond the limit removes what was just typed (the characters before the cursor);
    // a longer text set at once, with the cursor at its start, is cut at its end. One change,
    // with the box's signals blocked, so this slot does not run on its own edit.
    QTextCursor cursor = brief_->textCursor();
    const int excess = text.size() - kMaxBrief;
    const int pos = cursor.position();
    QString cut;
    int newPos;
    // With a limit of 256, typing that reaches 260 characters with the cursor at 100 gives an
    // excess of 4. Characters 96 to 99 go and the cursor moves to 96. A 300-character text with
    // the cursor at 0 is cut to its first 256 characters instead.
    if (pos >= excess) {
        cut = text.left(pos - excess) + text.mid(pos);
        newPos = pos - excess;
    } else {
        cut = text.left(kMaxBrief);
        newPos = qMin(pos, kMaxBrief);
    }
    const QSignalBlocker block(brief_);
    brief_->setPlainText(cut);
    cursor = brief_->textCursor();
    cursor.setPosition(newPos);
    brief_->setTextCursor(cursor);
}

void AddCourseForm::on_pushButton_kxs_describe_clicked()
{
    // The description dialog is modal and is deleted once it closes.
    auto *dialog = new KXSCourseDescribeDialog(nullptr);
    dialog->exec();
    delete dialog;
}

// ---------------------------------------------------------------------------------------------
// Saving

void AddCourseForm::on_pushButton_create_course_clicked()
{
    const QString title = title_->text().trimmed();
    const QString description = brief_->toPlainText().trimmed();
    // These checks use trimmed text, so a title or brief of spaces only counts as empty. The
    // length checks below use the untrimmed text.
    if (title.isEmpty() || description.isEmpty()) {
        kx2::prompt(tr("提示"), tr("请输入课程名以及课程简介！"), {tr("确定")});
        return;
    }
    if (title_->text().size() > kMaxTitle) {
        kx2::prompt(tr("提示"), tr("课程名最大字符数不能超过50"), {tr("确定")});
        return;
    }
    if (brief_->toPlainText().size() > kMaxBrief) {
        kx2::prompt(tr("提示"), tr("课程简介最大字符数不能超过256"), {tr("确定")});
        return;
    }

    // The button stays disabled until slot_callBack or slot_errMsgUI enables it again.
    create_->setEnabled(false);
    const int order = order_->value();
    // The category is "0" when both boxes show "无分类". A chosen sub-category overrides the top
    // category.
    QString category = QStringLiteral("0");
    if (kx2::Category *c = categoryOf(bigCategory_->currentData()))
        category = c->uuid;
    if (kx2::Category *c = categoryOf(smallCategory_->currentData()))
        category = c->uuid;

    // For an edit, every value is copied into SaveValues so the thread-pool task reads no widget
    // and no node. savingCourse_ and savingCover_ record which node and which cover this save is
    // for.
    if (course_ && course_->courseId() != 0) {
        SaveValues v;
        v.courseUuid = course_->uuid;
        v.nodeId = course_->id;
        v.courseId = course_->courseId();
        v.courseType = course_->courseType;
        v.coverFileId = course_->coverFileId();
        v.name = course_->name;
        v.coverPath = pickedCover_;
        v.category = category;
        v.description = description;
        v.order = order;
        v.title = title;
        savingCourse_ = course_;
        savingCover_ = pickedCover_;
        // runningTasks_ counts the pool tasks started and not yet finished.
        ++runningTasks_;
        QPointer<AddCourseForm> self(this);
        QThreadPool::globalInstance()->start([self, v, this] {
            runEditSave(self, v);
            --runningTasks_;
        });
        return;
    }

    savingCourse_ = nullptr;
    savingCover_.clear();
    const QString uuid = catalogueedit::newNodeUuid();
    // The type is 1 when the box is checked, otherwise 3. The new course is node kind 8.
    const int type = kxsCourse_->isChecked() ? 1 : 3;
    NetMgr::instance()->addCourseData(this, "slot_callBack", uuid, category, 8, type, description, order, title);
    // The catalogue selects the new course after the reload that the reply starts.
    kx2::DataMgr::instance()->selectedNodeUuid = uuid;
}

// This also runs with an empty json_result when uploadCover reports a failed type-3 cover upload.
void AddCourseForm::slot_callBack(QString json_result, QString errMsg)
{
    Q_UNUSED(json_result)
    create_->setEnabled(true);
    if (!errMsg.isEmpty()) {
        kx2::prompt(tr("提示"), errMsg, {tr("确定")});
        return;
    }
    // The node takes the picked cover only now that the course was saved with it.
    if (savingCourse_ && savingCourse_ == course_ && !savingCover_.isEmpty())
        course_->setCoverImage(savingCover_);
    savingCourse_ = nullptr;
    savingCover_.clear();
    pickedCover_.clear();
    course_ = nullptr;
    emit sig_addFinish();
    hide();
}

// Counts error reports from every thread. coverMessages gives OrdinaryCoverUpload this count as
// errorsShown.
std::atomic<int> AddCourseForm::errorReports_{0};

void AddCourseForm::slot_errorMsg(QString errMsg)
{
    ++errorReports_;
    // This may run on any thread. AutoConnection calls slot_errMsgUI directly on the GUI thread
    // and queues it from any other thread.
    QMetaObject::invokeMethod(this, "slot_errMsgUI", Qt::AutoConnection, Q_ARG(QString, errMsg));
}

void AddCourseForm::slot_errMsgUI(QString errMsg)
{
    kx2::prompt(tr("提示"), errMsg, {tr("确定")});
    // A reported error ends the save, so the button is enabled again.
    create_->setEnabled(true);
}

void AddCourseForm::reportError(const QPointer<AddCourseForm> &form, const QString &text)
{
    // A report that arrives after the form is gone is dropped.
    if (form)
        form->slot_errorMsg(text);
}

void AddCourseForm::reportNotice(const QPointer<AddCourseForm> &form, const QString &text)
{
    if (!form)
        return;
    // A notice is queued to the form's thread. It does not count in errorReports_, and it leaves
    // the button as it is.
    QMetaObject::invokeMethod(
        form, [text] { kx2::prompt(tr("提示"), text, {tr("确定")}); }, Qt::QueuedConnection);
}

// Runs on the thread pool. When a cover was picked, the file is checked, made into an item and
// uploaded; any failure has already been reported, and the task stops. Only after that is
// updateCourseData posted to the GUI thread.
void AddCourseForm::runEditSave(QPointer<AddCourseForm> form, SaveValues values)
{
    if (!values.coverPath.isEmpty()) {
        // The picked cover is a temporary file, and it may have gone since it was picked.
        if (!QFileInfo(values.coverPath).isFile()) {
            reportError(form, tr("封面图片不存在，请重新选择"));
            return;
        }
        // The item lives for this task only: every transfer below runs on this thread.
        const std::unique_ptr<kx2::VideoData> item = OrdinaryCoverUpload::makeItem(values.coverPath, values.courseUuid);
        if (!uploadCover(form, values, item.get()))
            return;
    }

    // The lambda is queued to qApp, so it runs on the GUI thread, where NetMgr is called. If the
    // form is gone by then, nothing is sent.
    QMetaObject::invokeMethod(
        qApp,
        [form, values] {
            if (!form)
                return;
            NetMgr::instance()->updateCourseData(form, "slot_callBack", 8, values.nodeId, values.category,
                                                 values.description, values.order, values.title);
            kx2::DataMgr::instance()->selectedNodeUuid = values.courseUuid;
        },
        Qt::QueuedConnection);
}

OrdinaryCoverUpload::Messages AddCourseForm::coverMessages(const QPointer<AddCourseForm> &form)
{
    OrdinaryCoverUpload::Messages m;
    // Every step of one upload reports through the same form pointer, so all of them stop together
    // when the form goes.
    m.error = [form](const QString &text) { reportError(form, text); };
    m.notice = [form](const QString &text) { reportNotice(form, text); };
    m.errorsShown = [] { return errorReports_.load(); };
    return m;
}

bool AddCourseForm::uploadCover(const QPointer<AddCourseForm> &form, const SaveValues &values, kx2::VideoData *item)
{
    // Free disk space is checked before anything is sent.
    if (!checkSpace(form, item))
        return false;
    if (values.courseType != 3)
        return OrdinaryCoverUpload(coverMessages(form)).upload(item, values.coverFileId);

    // A local CourseData copy built from the values, so KXS_AddVideoMgr works on no catalogue
    // node. Its cover is the picked file.
    kx2::CourseData course;
    course.kind = 8;
    course.id = values.nodeId;
    course.setCourseId(values.courseId);
    course.uuid = values.courseUuid;
    course.name = values.name;
    course.courseType = values.courseType;
    course.setCoverImage(values.coverPath);
    QString failure;
    if (KXS_AddVideoMgr::uploadCoverImage(&course, item, &failure))
        return true;
    // This failure reaches slot_callBack directly with the service's text appended, not through
    // slot_errorMsg.
    if (form)
        QMetaObject::invokeMethod(form, "slot_callBack", Qt::AutoConnection,
                                  Q_ARG(QString, QString()), Q_ARG(QString, tr("封面上传失败\n%1").arg(failure)));
    return false;
}

bool AddCourseForm::checkSpace(const QPointer<AddCourseForm> &form, kx2::VideoData *item)
{
    // Each of these wrappers makes an OrdinaryCoverUpload carrying this form's messages for a
    // single step.
    return OrdinaryCoverUpload(coverMessages(form)).checkSpace(item);
}

bool AddCourseForm::deleteOldCover(const QPointer<AddCourseForm> &form, int oldCoverFileId, kx2::VideoData *item)
{
    return OrdinaryCoverUpload(coverMessages(form)).deleteOldCover(oldCoverFileId, item);
}

bool AddCourseForm::registerCover(const QPointer<AddCourseForm> &form, kx2::VideoData *item)
{
    return OrdinaryCoverUpload(coverMessages(form)).registerCover(item);
}

qint64 AddCourseForm::freeDiskGiB(const QString &path)
{
    return OrdinaryCoverUpload::freeDiskGiB(path);
}

void AddCourseForm::setCoverPicker(CoverPicker picker)
{
    std::lock_guard<std::mutex> lock(hookMutex());
    // An empty picker brings back the standard file dialog.
    coverPicker() = std::move(picker);
}

void AddCourseForm::setFreeDiskProbe(FreeDiskProbe probe)
{
    OrdinaryCoverUpload::setFreeDiskProbe(std::move(probe));
}

// ---------------------------------------------------------------------------------------------
// Cover

bool AddCourseForm::eventFilter(QObject *watched, QEvent *event)
{
    // Only the cover picture of an open course is handled; every other event goes to the base
    // class.
    if (watched != image_ || !course_)
        return QWidget::eventFilter(watched, event);
    // The placeholders swap only while neither the course nor a pick has a cover.
    const bool noCover = course_->coverImage().isEmpty() && pickedCover_.isEmpty();
    switch (event->type()) {
    case QEvent::MouseButtonPress:
        // After this event has been handled: the file dialog runs its own loop.
        QMetaObject::invokeMethod(
            this, [this] { pickCover(); }, Qt::QueuedConnection);
        break;
    case QEvent::Enter:
        if (noCover)
            showPlaceholder(QLatin1String(kPlaceholderPress));
        break;
    case QEvent::Leave:
        if (noCover)
            showPlaceholder(QLatin1String(kPlaceholderHover));
        break;
    default:
        break;
    }
    // False lets the label receive every event as well.
    return false;
}

void AddCourseForm::pickCover()
{
    if (!course_)
        return;
    CoverPicker picker;
    {
        std::lock_guard<std::mutex> lock(hookMutex());
        // The picker is copied under the lock and called after the lock is released.
        picker = coverPicker();
    }
    const QString title = tr("选择封面");
    const QString filter = tr("image(*.png *.jpg *.jpeg)");
    const QString path =
        picker ? picker(this, title, filter) : QFileDialog::getOpenFileName(this, title, QString(), filter);
    if (path.isEmpty())
        return;
    // A path holding a quote of either kind is refused before it is read.
    if (path.contains(QLatin1Char('\'')) || path.contains(QLatin1Char('"'))) {
        kx2::prompt(tr("提示"), QStringLiteral("视频文件中不允许出现'\"的特殊字符"), {tr("确定")});
        return;
    }
    qDebug() << "[选择的图片本地链接]:" << path;
    // The upload uses a JPG copy sized to the picture area, not the chosen file.
    const QString prepared = prepareCoverImage(path, image_->size());
    if (prepared.isEmpty()) {
        kx2::prompt(tr("提示"), tr("所选文件不是可用的图片，请重新选择"), {tr("确定")});
        return;
    }
    pickedCover_ = prepared;
    ++downloadGeneration_; // a download still under way no longer replaces the pick
    showPicture(prepared);
}

QString AddCourseForm::prepareCoverImage(const QString &path, const QSize &size)
{
    if (path.isEmpty())
        return QString();
    QImageReader reader(path);
    // The format is read from the content, so a misnamed picture still decodes; a file that is not
    // a picture gives a null image.
    reader.setDecideFormatFromContent(true);
    QImage picture = reader.read();
    if (picture.isNull())
        return QString();
    if (size.isValid() && !size.isEmpty())
        picture = picture.scaled(size, Qt::KeepAspectRatio, Qt::FastTransformation);
    const QString target = privateTempFile(QStringLiteral("cover-"));
    // The result is empty when there is no temporary folder or the save fails.
    if (target.isEmpty() || !picture.save(target, "JPG"))
        return QString();
    return target;
}

void AddCourseForm::startCoverDownload(const QString &url)
{
    // The generation at start goes with the reply, so slot_imageCallBack can recognise a reply
    // from an earlier opening or one that came after a pick.
    const int generation = downloadGeneration_;
    ++runningTasks_;
    QPointer<AddCourseForm> self(this);
    QThreadPool::globalInstance()->start([self, url, generation, this] {
        runCoverDownload(self, url, generation);
        --runningTasks_;
    });
}

void AddCourseForm::runCoverDownload(QPointer<AddCourseForm> form, QString url, int generation)
{
    QString local = privateTempFile(QStringLiteral("download-"));
    const KX_Client::KXResponse r = KX_Client::KXNet::downLoad(
        url.toLocal8Bit().toStdString(), local.toLocal8Bit().toStdString(), true, 0, nullptr, nullptr);
    // Any status other than 200 sends an empty path, and the placeholder shows.
    if (r.code != 200) {
        BG_LOGE("图片下载失败：%s", url.toUtf8().constData());
        local.clear();
    }
    // No reply is sent once the form is gone.
    if (form)
        QMetaObject::invokeMethod(form, "slot_imageCallBack", Qt::AutoConnection,
                                  Q_ARG(QString, local), Q_ARG(int, generation));
}

void AddCourseForm::slot_imageCallBack(QString imagePath, int generation)
{
    // A negative generation is always shown. Otherwise only the current one is: a download started
    // at generation 3, with a reopening since (generation 4), shows nothing.
    if (generation >= 0 && generation != downloadGeneration_)
        return;
    if (imagePath.isEmpty()) {
        showPlaceholder(QLatin1String(kPlaceholder));
        return;
    }
    showPicture(imagePath);
}

void AddCourseForm::showPicture(const QString &path)
{
    const char *format = nullptr;
    // The first format that decodes is passed to QPixmap. With none, the format is null and
    // QPixmap guesses, and a failure there shows the placeholder.
    for (const char *f : {"png", "jpg", "jpeg", "bmp"}) {
        if (!QImage(path, f).isNull()) {
            format = f;
            break;
        }
    }
    QPixmap pixmap(path, format);
    if (pixmap.isNull()) {
        showPlaceholder(QLatin1String(kPlaceholder));
        return;
    }
    // The picture is fitted inside the label keeping its aspect ratio: 1000x1000 into 164x92 gives
    // 92x92.
    QSizeF fit = QSizeF(pixmap.size()).scaled(QSizeF(image_->size()), Qt::KeepAspectRatio);
    image_->setPixmap(
        pixmap.scaled(int(fit.width()), int(fit.height()), Qt::IgnoreAspectRatio, Qt::FastTransformation));
    // shownCover_ holds the file on display; showPlaceholder empties it.
    shownCover_ = path;
}

void AddCourseForm::showPlaceholder(const QString &resource)
{
    image_->setPixmap(QPixmap(resource));
    shownCover_.clear();
}
