/*
 * A QTableWidget that shows video files in three kinds of list: a course node's files from the
 * server (CourseList), the local upload queue (LocalList) and a file's per-student copies
 * (StudentList). Each file row stores its VideoData pointer in the hidden ColData cell and hands
 * the row's state labels, size label and tip button to the item, which writes progress into them.
 * releaseRow takes these back before a row goes, and detachRows also cuts rows off from their
 * items. Renames, order edits and deletes go to the server in CourseList and stay local or become
 * signals otherwise.
 */
#include "ui/others/videotablewidget.h"

#include "others/nofocusdelegate.h"
#include "ui/others/operateform.h"
#include "ui/others/tablewidgetitem.h"

#include "data/accountinfo.h"
#include "data/coursetree.h"
#include "data/datamgr.h"
#include "data/dpiscale.h"
#include "data/prompt.h"
#include "data/videodata.h"
#include "net/interface/cataloguerequest.h"
#include "wire/jsonhelpers.h"
#include "net/netmgr.h"
#include "uploadVideo/addvideomgr.h"

#include <QApplication>
#include <QCursor>
#include <QDebug>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QHelpEvent>
#include <QLabel>
#include <QPushButton>

namespace {

// setHeader reads the labels by their position in kColumns, so each entry's index has to match its
// place in the array.
struct ColumnLabel {
    int index;
    const char *label;
};

// The header, in column order; texts are UTF-8.
const ColumnLabel kColumns[VideoTableWidget::ColumnCount] = {
    {0, "视频名称"}, {1, "学员"},     {2, "类型"},     {3, "数据"},  {4, "视频Id"}, {5, "时长"},  {6, "大小"},
    {7, "转码状态"}, {8, "加密状态"}, {9, "上传状态"}, {10, "排序"}, {11, "时间"},  {12, "操作"},
};

// Colours of the state labels by their "type" property, which the media item switches as the
// job goes on.
const char kStateLabelStyle[] = "QLabel[type=\"red\"]{color:#D83131;}"
                                "QLabel[type=\"green\"]{color:#299B3C;}"
                                "QLabel[type=\"blue\"]{color:#399bff;}";

int scaled(int size)
{
    // Truncates toward zero: 45 at scale 1.25 gives 56.
    return int(size * dpiScale());
}

QLabel *plainLabel(const QString &text)
{
    auto *label = new QLabel(text);
    label->setAlignment(Qt::AlignCenter);
    // The table's own text size, given here: a cell widget with a sheet of its own does not
    // always take the table's font, and "00:00:00" in a bigger one is wider than its column.
    label->setStyleSheet(QStringLiteral("color:#7C8699; font-size:%1px;").arg(int(13 * dpiScale())));
    return label;
}

QLabel *stateLabel(const char *type)
{
    auto *label = new QLabel;
    label->setAlignment(Qt::AlignCenter);
    // The type property selects one rule of kStateLabelStyle. Each label carries the whole sheet,
    // so whichever type the item later switches it to, the rule for that type is already there.
    label->setProperty("type", QString::fromLatin1(type));
    label->setStyleSheet(QString::fromLatin1(kStateLabelStyle));
    return label;
}

QString kindIcon(const kx2::VideoData *item)
{
    // Kinds 0 to 2 each have an icon, kind 0 a different one when snum is 4; every other kind
    // falls to the last icon.
    switch (item->kind) {
    case 0:
        return item->snum == 4 ? QStringLiteral(":/images/left/multi_video.png")
                               : QStringLiteral(":/images/left/video.png");
    case 1:
        return QStringLiteral(":/images/left/mp3.png");
    case 2:
        return QStringLiteral(":/images/left/pdf.png");
    default:
        return QStringLiteral(":/images/left/image.png");
    }
}

// The state texts of a sliced file by the absolute value of its state, a negative state
// meaning that step failed; 4 and up read as uploaded only when allDoneAbove3 is set (the
// per-student list), else 4 and 5 may still have failed.
QPair<QString, QString> hlsStateTexts(int s, bool allDoneAbove3)
{
    // Example: -3 reads as step 3 with the failure text in the second slot, and 3 as step 3 with
    // its in-progress text. The first slot is the encrypt column's text and the second the upload
    // column's.
    const bool failed = s < 0;
    const int step = s < 0 ? -s : s;
    auto tr = [](const char *text) { return VideoTableWidget::tr(text); };
    switch (step) {
    case 0:
        return {tr("准备中"), tr("准备中")};
    case 1:
        return {tr("准备中"), failed ? tr("解压失败") : tr("解压中")};
    case 2:
        return {failed ? tr("加密失败") : tr("加密中"), tr("已解压")};
    case 3:
        return {tr("已加密"), failed ? tr("云同步失败") : tr("云同步中")};
    case 4:
    case 5:
        // Outside the per-student list, a negative 4 or 5 reports an upload failure. In that list,
        // any state past 3, negative or not, reads as done.
        if (!allDoneAbove3)
            return {tr("已加密"), failed ? tr("上传失败") : tr("已上传")};
        return {tr("已加密"), tr("已上传")};
    default:
        return {tr("已加密"), tr("已上传")};
    }
}

} // namespace

VideoTableWidget::VideoTableWidget(QWidget *parent) : QTableWidget(parent)
{
    setItemDelegate(new NoFocusDelegate(this));
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setColumnCount(ColumnCount);
    // -1 is no course type, so the upload column keeps its default header.
    setHeader(-1);
    // The data, id, student and time columns start hidden; setStudentListLayout shows the student
    // and time columns again.
    for (int c : {ColVideoId, ColData, ColStudent, ColTime})
        setColumnHidden(c, true);
    horizontalHeader()->setStretchLastSection(true);
    horizontalHeader()->setSectionsClickable(false);
    verticalHeader()->setHidden(true);
    applySizes({{ColName, 240},
                {ColType, 45},
                {ColDuration, 60},
                {ColSize, 50},
                {ColTranscode, 80},
                {ColEncrypt, 65},
                {ColUpload, 65},
                {ColOrder, 45},
                {ColOperate, 45}});
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setShowGrid(false);
    setWordWrap(false);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    connect(this, SIGNAL(cellClicked(int, int)), this, SLOT(slot_cellClicked(int, int)));
    // itemChanged also fires for the table's own setData and setText calls, including those in
    // addVideoRow. slot_itemChanged returns early for cells without a file and for values equal to
    // the item's own.
    connect(this, SIGNAL(itemChanged(QTableWidgetItem *)), this, SLOT(slot_itemChanged(QTableWidgetItem *)));
}

VideoTableWidget::~VideoTableWidget()
{
    // The items outlive the table: none may keep writing into its labels.
    for (int r = 0; r < rowCount(); ++r)
        releaseRow(r);
}

void VideoTableWidget::setHeader(int courseType)
{
    QStringList labels;
    for (const ColumnLabel &c : kColumns)
        labels << QString::fromUtf8(c.label);
    // Only course type 3 renames the upload column's header; every other type, -1 included, keeps
    // the default labels.
    if (courseType == 3)
        labels[ColUpload] = QString::fromUtf8("状态");
    setHorizontalHeaderLabels(labels);
}

void VideoTableWidget::applySizes(const QList<QPair<int, int>> &widths)
{
    horizontalHeader()->setMinimumHeight(scaled(45));
    verticalHeader()->setDefaultSectionSize(scaled(42));
    for (const auto &w : widths)
        setColumnWidth(w.first, scaled(w.second));
}

void VideoTableWidget::setUploadLayout()
{
    // The transcode column carries a sliced file's cutting progress, "100.0%[10.25x]" at its
    // widest, the size column sizes up to "1023.99M"; the name column gives up the room and
    // takes what the window's width leaves, so that the operation column stays in view.
    applySizes({{ColName, 160},
                {ColType, 45},
                {ColDuration, 60},
                {ColSize, 70},
                {ColTranscode, 140},
                {ColEncrypt, 65},
                {ColUpload, 150},
                {ColOrder, 45},
                {ColOperate, 45}});
    horizontalHeader()->setStretchLastSection(false);
    horizontalHeader()->setSectionResizeMode(ColName, QHeaderView::Stretch);
}

void VideoTableWidget::setStudentListLayout()
{
    // Sets the name column back to Interactive and the last section back to stretch, whichever
    // layout was applied before.
    horizontalHeader()->setSectionResizeMode(ColName, QHeaderView::Interactive);
    horizontalHeader()->setStretchLastSection(true);
    setColumnHidden(ColStudent, false);
    setColumnHidden(ColTime, false);
    setColumnHidden(ColTranscode, true);
    setColumnHidden(ColOrder, true);
    applySizes({{ColName, 300},
                {ColStudent, 80},
                {ColType, 50},
                {ColDuration, 70},
                {ColSize, 60},
                {ColEncrypt, 80},
                {ColUpload, 80},
                {ColTime, 140},
                {ColOperate, 80}});
}

kx2::VideoData *VideoTableWidget::fileAt(int row) const
{
    // Null for chapter and part rows, whose data cell never gets a pointer, for rows zeroed by
    // detachRows, and for rows out of range.
    const QTableWidgetItem *cell = item(row, ColData);
    if (!cell)
        return nullptr;
    return reinterpret_cast<kx2::VideoData *>(cell->data(Qt::UserRole).value<quintptr>());
}

kx2::VideoData *VideoTableWidget::fileOf(QTableWidgetItem *cell) const
{
    // A null cell, or a cell that belongs to another table, gives null.
    return cell && cell->tableWidget() == this ? fileAt(cell->row()) : nullptr;
}

int VideoTableWidget::rowOfFile(const kx2::VideoData *file, int recordId) const
{
    // A pointer match is tried first. The record id is the fallback for a list rebuilt since the
    // request, where the same file has a new item. A null file or a 0 id skips that search.
    for (int r = 0; file && r < rowCount(); ++r) {
        if (fileAt(r) == file)
            return r;
    }
    for (int r = 0; recordId != 0 && r < rowCount(); ++r) {
        if (const kx2::VideoData *shown = fileAt(r); shown && shown->recordId == recordId)
            return r;
    }
    return -1;
}

void VideoTableWidget::releaseRow(int row)
{
    // An order editor open in this row is forgotten, so slot_edit never later closes an editor on
    // a removed cell.
    if (QTableWidgetItem *order = item(row, ColOrder); order && order == openEditorItem_)
        openEditorItem_ = nullptr;
    kx2::VideoData *file = fileAt(row);
    if (!file)
        return;
    // The item may show in a later row too (a list filled twice): only this row's widgets go.
    QWidget *upload = cellWidget(row, ColUpload);
    // The labels are taken back only when this row's upload cell holds the item's current label.
    // If a later row showing the same item took them over, that row keeps them.
    if (file->uploadLabel && upload && upload->isAncestorOf(file->uploadLabel)) {
        file->setRowLabels(nullptr, nullptr, nullptr);
        file->setTipWidget(nullptr);
    }
    if (file->rowWidget && file->rowWidget == cellWidget(row, ColSize))
        file->setRowWidget(nullptr);
}

void VideoTableWidget::removeFileRow(int row)
{
    releaseRow(row);
    // Released first, while the row's cell widgets still exist to compare against.
    removeRow(row);
}

void VideoTableWidget::clearRows()
{
    // Goes from the last row back, so each removal leaves the indexes of the rows still to visit
    // unchanged.
    for (int r = rowCount() - 1; r >= 0; --r)
        removeFileRow(r);
}

void VideoTableWidget::detachRows()
{
    // Unlike clearRows, the rows stay on screen. Zeroing the data cell makes fileAt return null,
    // so later clicks, edits and deletes on these rows do nothing.
    for (int r = 0; r < rowCount(); ++r) {
        releaseRow(r);
        if (QTableWidgetItem *cell = item(r, ColData))
            cell->setData(Qt::UserRole, QVariant::fromValue<quintptr>(0));
    }
}

namespace {

// The name cell: the file's kind icon and name, or a chapter's or part's icon and name.
void fillNameCell(TableWidgetItem *cell, const kx2::VideoData *item, const QString &iconPath, const QString &name)
{
    if (item) {
        cell->setIcon(QIcon(kindIcon(item)));
        cell->setText(item->fileName);
    } else {
        cell->setIcon(QIcon(iconPath));
        cell->setText(name);
    }
    cell->setTextAlignment(Qt::AlignLeft | Qt::AlignVCenter);
}

// The order cell: a file's editable order number; a chapter or part row sorts below files.
void fillOrderCell(TableWidgetItem *cell, const kx2::VideoData *item)
{
    if (item) {
        // Rows are ordered by the sort key, not the shown text. Keys 5, 3 and a chapter's -1 sort,
        // descending, as 5, 3, then the chapter row.
        cell->setSortKey(item->sequence);
        cell->setData(Qt::DisplayRole, item->sequence);
        cell->setFlags(cell->flags() | Qt::ItemIsEditable);
    } else {
        cell->setSortKey(-1);
    }
}

// The upload cell: the state label and, beside it, the error tip button (hidden until the
// item has an error text).
QWidget *makeUploadCell(QLabel **upload, QPushButton **tipOut)
{
    auto *box = new QWidget;
    auto *layout = new QHBoxLayout(box);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(5);
    *upload = stateLabel("blue");
    auto *tip = new QPushButton;
    tip->setStyleSheet(
        QStringLiteral("QPushButton{background-color: transparent;min-width: %1px; "
                       "max-width: %1px;min-height: %1px; max-height: %1px;"
                       "border-image:url(%2); }QPushButton:hover {border-image:url(%3); }")
            .arg(14 * dpiScale())
            .arg(QStringLiteral(":/images/others/err_tips.png"), QStringLiteral(":/images/others/err_tips_hover.png")));
    tip->hide();
    // The tool tip (the item's error text) shows at once on a click instead of after
    // the hover delay.
    QObject::connect(tip, &QPushButton::clicked, tip, [tip] {
        const QPoint global = QCursor::pos();
        QApplication::postEvent(tip, new QHelpEvent(QEvent::ToolTip, tip->mapFromGlobal(global), global));
    });
    layout->addStretch();
    layout->addWidget(*upload);
    layout->addWidget(tip);
    layout->addStretch();
    *tipOut = tip;
    return box;
}

} // namespace

// The widgets of a file's row that its item updates as the job goes on.
struct VideoTableWidget::RowWidgets {
    // fillFileCell fills these as the columns are made, and they are handed to the item only after
    // the row is complete. transcode is made only in the local list and all stay null for chapter
    // or part rows.
    QLabel *transcode = nullptr;
    QLabel *encrypt = nullptr;
    QLabel *upload = nullptr;
    QPushButton *tip = nullptr;
    QLabel *size = nullptr;
};

void VideoTableWidget::addVideoRow(kx2::VideoData *item, const QString &iconPath, const QString &name)
{
    // Every column gets a cell, chapter and part rows included, so item(row, c) is never null for
    // a built row.
    const int r = rowCount();
    setRowCount(r + 1);
    RowWidgets widgets;
    for (int c = 0; c < ColumnCount; ++c) {
        auto *cell = new TableWidgetItem;
        cell->setTextAlignment(Qt::AlignCenter);
        setItem(r, c, cell);
        if (c == ColName)
            fillNameCell(cell, item, iconPath, name);
        else if (c == ColOrder)
            fillOrderCell(cell, item);
        else if (item)
            fillFileCell(r, c, cell, item, &widgets);
    }
    if (item) {
        // The item gets its widgets only after all columns exist, so it never writes into a
        // half-built row.
        item->setRowLabels(widgets.encrypt, widgets.upload, widgets.transcode);
        item->setRowWidget(widgets.size);
        item->setTipWidget(widgets.tip);
    }
    // Sorting after each added row moves rows, so r is not the row's lasting index. Rows are later
    // found through fileAt and rowOfFile rather than remembered.
    sortItems(ColOrder, Qt::DescendingOrder);
}

void VideoTableWidget::fillFileCell(int r, int c, QTableWidgetItem *cell, kx2::VideoData *item, RowWidgets *widgets)
{
    switch (c) {
    case ColStudent:
        cell->setText(item->userName);
        break;
    case ColType:
        // A per-student copy is named after its student and the course file; the type is
        // that of the stored copy.
        cell->setText(QFileInfo(listKind_ == StudentList ? item->storedName : item->fileName).suffix());
        break;
    case ColData:
        // A pointer-wide value: an int would cut a 64-bit address.
        cell->setData(Qt::UserRole, QVariant::fromValue<quintptr>(reinterpret_cast<quintptr>(item)));
        break;
    case ColVideoId:
        cell->setText(item->uuid);
        break;
    case ColDuration:
        setCellWidget(r, c, plainLabel(item->durationText()));
        break;
    case ColSize:
        widgets->size = plainLabel(formatSize(item->sourceSize));
        setCellWidget(r, c, widgets->size);
        break;
    case ColTranscode:
        // Only the local queue shows transcoding. Other lists leave this cell empty and the item's
        // transcode label null.
        if (listKind_ == LocalList) {
            widgets->transcode = stateLabel("red");
            setCellWidget(r, c, widgets->transcode);
        }
        break;
    case ColEncrypt:
        widgets->encrypt = stateLabel("red");
        setCellWidget(r, c, widgets->encrypt);
        break;
    case ColUpload:
        setCellWidget(r, c, makeUploadCell(&widgets->upload, &widgets->tip));
        break;
    case ColTime:
        cell->setText(item->createTime);
        break;
    case ColOperate:
        setCellWidget(r, c, makeOperateForm(cell));
        break;
    default:
        break;
    }
}

QWidget *VideoTableWidget::makeOperateForm(QTableWidgetItem *cell)
{
    auto *form = new OperateForm;
    form->setRowItem(cell);
    // The course list offers the more menu; the local and per-student lists offer remove instead.
    form->setMoreVisible(listKind_ == CourseList);
    form->setRemoveVisible(listKind_ != CourseList);
    form->setHlsVideoVisible(false);
    connect(form, SIGNAL(sig_delete(QTableWidgetItem *)), this, SLOT(slot_delete(QTableWidgetItem *)));
    connect(form, SIGNAL(sig_order(QTableWidgetItem *)), this, SLOT(slot_edit(QTableWidgetItem *)));
    connect(form, SIGNAL(sig_rename(QTableWidgetItem *)), this, SLOT(slot_rename(QTableWidgetItem *)));
    connect(form, SIGNAL(sig_move(QTableWidgetItem *)), this, SLOT(slot_move(QTableWidgetItem *)));
    connect(form, SIGNAL(sig_copy(QTableWidgetItem *)), this, SLOT(slot_copy(QTableWidgetItem *)));
    connect(form, SIGNAL(sig_uploadhlsvideo(QTableWidgetItem *)), this, SLOT(slot_uploadHlsVideo(QTableWidgetItem *)));
    return form;
}

void VideoTableWidget::setCourseData(kx2::CourseDataBase *node, int kind)
{
    // With no node, both values fall to -1 and the table is left with the default header and no
    // rows.
    courseType_ = node ? node->courseType : -1;
    courseId_ = node ? node->courseId() : -1;
    setHeader(courseType_);
    // Clearing releases the old items' widgets before any item is shown again.
    clearRows();
    openEditorItem_ = nullptr;
    // Set back to the course list on every call; setVideoList and setStudentHlsList set their own
    // kind.
    listKind_ = CourseList;
    setColumnHidden(ColTranscode, true);
    if (!node)
        return;

    const kx2::FileMap *files = nullptr;
    // Kind 8 shows the course's chapters, 9 the chapter's parts and 10 only files. Child rows are
    // added first, without an item, and any other kind shows no rows.
    if (kind == 8) {
        auto *course = static_cast<kx2::CourseData *>(node);
        for (kx2::ChapterData *chapter : course->chapters)
            addVideoRow(nullptr, QStringLiteral(":/images/tree/chapter.png"), chapter->name);
        files = &course->files;
    } else if (kind == 9) {
        auto *chapter = static_cast<kx2::ChapterData *>(node);
        for (kx2::PartData *part : chapter->parts)
            addVideoRow(nullptr, QStringLiteral(":/images/tree/part.png"), part->name);
        files = &chapter->files;
    } else if (kind == 10) {
        files = &static_cast<kx2::PartData *>(node)->files;
    }
    if (!files)
        return;
    // A multi-map lists equal keys latest first; the rows follow the map's order.
    for (auto it = files->cbegin(); it != files->cend(); ++it) {
        kx2::VideoData *item = it.value();
        addVideoRow(item, QString(), QString());
        const auto texts = courseStateTexts(item, courseType_);
        item->postUploadState(texts.first, texts.second, QString());
        // After the loop this holds the sequence of the map's last file, which the form passes to
        // the upload window as lastOrderKey.
        lastOrderKey_ = item->sequence;
    }
}

QPair<QString, QString> VideoTableWidget::courseStateTexts(const kx2::VideoData *item, int courseType)
{
    // Course type 3 reads state through hlsStateTexts, where 4 and 5 may still be failures. Kind 5
    // always shows the unencrypted text in the first slot.
    if (courseType == 3) {
        auto texts = hlsStateTexts(item->state, false);
        if (item->kind == 5)
            texts.first = tr("未加密");
        return texts;
    }
    // For other types, kind 5, or kind 1 with encryptKind 0, counts as unencrypted. State 0, state
    // 1 and any other value each map to one of the three upload texts.
    const bool plain = item->kind == 5 || (item->kind == 1 && item->encryptKind == 0);
    QString upload;
    switch (item->state) {
    case 0:
        upload = tr("云同步中");
        break;
    case 1:
        upload = tr("已上传");
        break;
    default:
        upload = tr("云同步失败");
        break;
    }
    return {plain ? tr("未加密") : tr("已加密"), upload};
}

QPair<QString, QString> VideoTableWidget::studentStateTexts(const kx2::VideoData *item)
{
    return hlsStateTexts(item->state, true);
}

void VideoTableWidget::setVideoList(const QList<kx2::VideoData *> &items)
{
    // No clearRows here: rows are added after whatever is already shown, which is why
    // removeQueuedFile clears first.
    listKind_ = LocalList;
    for (kx2::VideoData *item : items) {
        addVideoRow(item, QString(), QString());
        item->postUploadState(tr("未加密"), tr("未上传"), tr("未转码"));
    }
}

void VideoTableWidget::setStudentHlsList(const QList<kx2::VideoData *> &items)
{
    listKind_ = StudentList;
    clearRows();
    for (kx2::VideoData *item : items) {
        addVideoRow(item, QString(), QString());
        const auto texts = studentStateTexts(item);
        item->postUploadState(texts.first, texts.second, QString());
    }
}

void VideoTableWidget::slot_rename(QTableWidgetItem *cell)
{
    if (!cell || cell->tableWidget() != this)
        return;
    // Only opens the name editor; the new text arrives through slot_itemChanged.
    if (QTableWidgetItem *name = item(cell->row(), ColName))
        editItem(name);
}

void VideoTableWidget::slot_edit(QTableWidgetItem *cell)
{
    if (!cell || cell->tableWidget() != this)
        return;
    // Only one order editor is tracked; the previous one is closed before another opens.
    if (openEditorItem_)
        closePersistentEditor(openEditorItem_);
    QTableWidgetItem *order = item(cell->row(), ColOrder);
    if (!order)
        return;
    editItem(order);
    openEditorItem_ = order;
}

void VideoTableWidget::slot_cellClicked(int row, int column)
{
    // Chapter and part rows have no file, so clicking their order cell opens nothing.
    if (column == ColOrder && fileAt(row))
        slot_edit(item(row, ColOrder));
}

void VideoTableWidget::slot_itemChanged(QTableWidgetItem *cell)
{
    if (!cell || (cell->column() != ColOrder && cell->column() != ColName))
        return;
    kx2::VideoData *file = fileAt(cell->row());
    if (!file)
        return;

    if (cell->column() == ColOrder) {
        auto *keyed = static_cast<TableWidgetItem *>(cell);
        // The sort key follows the edited value at once and is put back below if the value is
        // refused.
        const int v = cell->data(Qt::DisplayRole).toInt();
        keyed->setSortKey(v);
        if (v <= 0) {
            // Order keys are positive: the old one comes back (this re-enters with it, which
            // then changes nothing).
            keyed->setSortKey(file->sequence);
            cell->setData(Qt::DisplayRole, file->sequence);
            return;
        }
        // An unchanged value ends here. This is also where the re-entered signal stops after a
        // refused value or a row fill.
        if (v == file->sequence)
            return;
        // Rows move to their new places at once. In the course list, the server's reply then
        // reloads the list through sig_updateVideo.
        sortItems(ColOrder, Qt::DescendingOrder);
        if (listKind_ == CourseList) {
            // The item keeps its old key until the reload that follows the reply.
            NetMgr::instance()->orderFile(this, "slot_orderFileCallBack", file->recordId, file->courseUuid, v,
                                          courseType_, file->parentCid);
        } else {
            // The local item takes the value capped at kMaxLocalOrderKey, while the cell keeps
            // showing what was typed.
            file->sequence = qMin(v, kMaxLocalOrderKey);
        }
        return;
    }

    const QString text = cell->text();
    const QString trimmed = text.trimmed();
    // A blank name puts the item's name back. That change re-enters and stops at the equality
    // check below.
    if (trimmed.isEmpty()) {
        cell->setText(file->fileName);
        return;
    }
    // Compared before trimming: " a " against "a" counts as a change. It is stored as "a" and, in
    // the course list, sent to the server.
    if (text == file->fileName)
        return;
    file->fileName = trimmed;
    if (listKind_ == CourseList)
        NetMgr::instance()->updateFile(this, "slot_updateCallBack", file->recordId, file->courseId, file->sequence,
                                       trimmed, courseType_, courseId_);
}

void VideoTableWidget::slot_delete(QTableWidgetItem *cell)
{
    kx2::VideoData *file = fileOf(cell);
    if (!file)
        return;
    switch (listKind_) {
    case CourseList:
        // The table stays disabled until the reply. The reply goes to a FileDeleteReply made for
        // this file, which passes its own copy of the record id and size to finishDelete.
        setEnabled(false);
        pendingDelete_ = file;
        pendingDeleteRecord_ = file->recordId;
        pendingDeleteSize_ = file->sourceSize;
        NetMgr::instance()->deleteFile(new FileDeleteReply(this, file), "slot_deleteCallBack", file->recordId,
                                       courseType_, courseId_);
        break;
    // The local queue and the per-student list leave the deletion to whoever handles the signal.
    case LocalList:
        emit sig_deleteFile(file);
        break;
    default:
        emit sig_deleteStudentHlsVideo(file);
        break;
    }
}

void VideoTableWidget::slot_deleteCallBack(QString json_result, QString errMsg)
{
    finishDelete(pendingDelete_, pendingDeleteRecord_, pendingDeleteSize_, json_result);
}

void VideoTableWidget::finishDelete(kx2::VideoData *file, int recordId, qint64 listSize, const QString &reply)
{
    Json::Value root;
    if (!kx2::jsonfields::parseJson(utf8FromQString(reply), &root)) {
        setEnabled(true);
        return;
    }
    // The row is looked up before anything changes. A null file with a 0 record id and no row
    // means there is nothing to remove.
    const int row = rowOfFile(file, recordId);
    setEnabled(true);
    if (!file && recordId == 0 && row < 0)
        return;
    // The service's used space when it says it; else the deleted file's own size comes back.
    AccountInfo *account = kx2::DataMgr::instance()->account();
    if (!kx::catalogue::applyUsedSpace(root, false))
        account->setFreeSpace(account->freeSpace() + listSize);
    if (row >= 0)
        removeFileRow(row);
    // Cleared only when this reply is for the pending file, so a reply for another file leaves the
    // pending one in place.
    if (file == pendingDelete_)
        pendingDelete_ = nullptr;
    AddVideoMgr::instance()->emitUpdateTitleData();
}

void VideoTableWidget::slot_move(QTableWidgetItem *cell)
{
    if (kx2::VideoData *file = fileOf(cell))
        emit sig_moveFile(file, cell);
}

void VideoTableWidget::slot_copy(QTableWidgetItem *cell)
{
    // Copying is refused for every course type except 3, before the cell is even checked.
    if (courseType_ != 3) {
        kx2::prompt(tr("提示"), tr("复制功能仅支持最新的切片课程视频"), {tr("确定")});
        return;
    }
    if (kx2::VideoData *file = fileOf(cell))
        emit sig_copyFile(file, cell);
}

void VideoTableWidget::slot_uploadHlsVideo(QTableWidgetItem *cell)
{
    if (listKind_ != CourseList)
        return;
    if (kx2::VideoData *file = fileOf(cell))
        emit sig_updateHlsVideo(file);
}

void VideoTableWidget::slot_updateCallBack(QString json_result, QString errMsg)
{
    qDebug() << "-----------视频修改成功--------------------";
}

void VideoTableWidget::slot_orderFileCallBack(QString json_result, QString errMsg)
{
    qDebug() << "-----------视频排序成功--------------------";
    // The list reloads after an order change; the form answers sig_updateVideo with a new server
    // query.
    emit sig_updateVideo();
}

FileDeleteReply::FileDeleteReply(VideoTableWidget *table, kx2::VideoData *file)
    : QObject(table), table_(table), file_(file), recordId_(file->recordId), listSize_(file->sourceSize)
{
}

void FileDeleteReply::slot_deleteCallBack(QString json_result, QString errMsg)
{
    table_->finishDelete(file_, recordId_, listSize_, json_result);
    // Deleted after its one reply, through deleteLater because the call is still inside its own
    // slot.
    deleteLater();
}
