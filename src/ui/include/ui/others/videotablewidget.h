#pragma once
// The program's one file table: a node's files (after its chapter or part rows) on the file
// list page, the picked files of the add-videos windows and the per-student copies of a sliced
// file. Each file row shows the item's name, type, duration and size, three state labels and
// an error-tip button that the job pipeline writes through the item, the order key and the
// row's operation cell. The table also carries out the row operations that need no dialog
// (rename, order, delete) and hands move, copy and per-student requests to its owner.
//
// A row finds its item through the cell of column 3, which holds the item's address in a
// pointer-wide value; chapter and part rows hold none. Items are not owned: they stay with
// their node or job manager. GUI thread only.

#include <QList>
#include <QPair>
#include <QPointer>
#include <QString>
#include <QTableWidget>

namespace kx2 {
class CourseDataBase;
class VideoData;
} // namespace kx2

class FileDeleteReply;

class VideoTableWidget : public QTableWidget {
    Q_OBJECT

public:
    enum Column {
        ColName = 0,
        ColStudent = 1,
        ColType = 2,
        ColData = 3,
        ColVideoId = 4,
        ColDuration = 5,
        ColSize = 6,
        ColTranscode = 7,
        ColEncrypt = 8,
        ColUpload = 9,
        ColOrder = 10,
        ColTime = 11,
        ColOperate = 12,
        ColumnCount = 13
    };
    // 0 a node's files, 1 a local file list, 2 the per-student copies of one file.
    enum ListKind { CourseList = 0, LocalList = 1, StudentList = 2 };

    // Local lists keep an edited order key at most this (the service's order numbers never
    // reach it).
    static constexpr int kMaxLocalOrderKey = 33768;

    explicit VideoTableWidget(QWidget *parent = nullptr);
    ~VideoTableWidget() override;

    // Rebuilds the table for a course (8), chapter (9) or part (10): chapter or part rows
    // first, then one row per file with its state texts. Any other kind leaves only the header.
    void setCourseData(kx2::CourseDataBase *node, int kind);
    // Appends one row per item (local list), each starting "未加密", "未上传", "未转码".
    void setVideoList(const QList<kx2::VideoData *> &items);
    // Replaces the rows by the per-student copies (the type column shows the suffix of each
    // copy's stored name).
    void setStudentHlsList(const QList<kx2::VideoData *> &items);
    // Removes every row, the last first.
    void clearRows();
    // Lets every row go of its item before the items are deleted elsewhere: the rows keep
    // their last texts, the items no longer write to them and no row operation reaches them.
    void detachRows();
    void setUploadLayout();
    void setStudentListLayout();
    int lastOrderKey() const { return lastOrderKey_; }
    // One row; a null item makes a chapter or part row from the icon and the name.
    void addVideoRow(kx2::VideoData *item, const QString &iconPath, const QString &name);

    // The file of a row (null for chapter and part rows and rows out of range); the row that
    // shows a file (-1 when none does). A file that left the table (a refresh made new items
    // for the same record) is found again by its service file id when one is given.
    kx2::VideoData *fileAt(int row) const;
    int rowOfFile(const kx2::VideoData *file, int recordId = 0) const;
    // Removes the row with the item's registrations of its widgets dropped first.
    void removeFileRow(int row);

    int listKind() const { return listKind_; }
    int courseType() const { return courseType_; }
    int courseId() const { return courseId_; }

    // The state texts of a course file and of a per-student copy: (encryption, upload).
    static QPair<QString, QString> courseStateTexts(const kx2::VideoData *item, int courseType);
    static QPair<QString, QString> studentStateTexts(const kx2::VideoData *item);

Q_SIGNALS:
    void sig_deleteFile(kx2::VideoData *item);
    void sig_deleteStudentHlsVideo(kx2::VideoData *item);
    void sig_updateVideo();
    void sig_moveFile(kx2::VideoData *item, QTableWidgetItem *cell);
    void sig_copyFile(kx2::VideoData *item, QTableWidgetItem *cell);
    void sig_updateHlsVideo(kx2::VideoData *item);

public Q_SLOTS:
    void slot_rename(QTableWidgetItem *cell);
    void slot_edit(QTableWidgetItem *cell);
    void slot_cellClicked(int row, int column);
    void slot_itemChanged(QTableWidgetItem *cell);
    void slot_delete(QTableWidgetItem *cell);
    void slot_move(QTableWidgetItem *cell);
    void slot_copy(QTableWidgetItem *cell);
    void slot_uploadHlsVideo(QTableWidgetItem *cell);
    // The reply of the last delete sent; each delete's own reply reaches finishDelete with its
    // file (FileDeleteReply), so this is only the entry for a caller holding a reply text.
    void slot_deleteCallBack(QString json_result, QString errMsg);
    void slot_updateCallBack(QString json_result, QString errMsg);
    void slot_orderFileCallBack(QString json_result, QString errMsg);

private:
    friend class FileDeleteReply;
    struct RowWidgets;

    // A file row's cell of column c other than name and order (addVideoRow); the widgets the
    // item updates go to *widgets.
    void fillFileCell(int r, int c, QTableWidgetItem *cell, kx2::VideoData *item, RowWidgets *widgets);
    // The operate buttons of a row, wired to this table's slots.
    QWidget *makeOperateForm(QTableWidgetItem *cell);
    void setHeader(int courseType);
    void applySizes(const QList<QPair<int, int>> &widths);
    // The file of the row of any cell of it.
    kx2::VideoData *fileOf(QTableWidgetItem *cell) const;
    // A delete reply for file: removes the row that shows it now and sets the free space.
    void finishDelete(kx2::VideoData *file, int recordId, qint64 listSize, const QString &reply);
    // Drops the item's registration of the row's widgets (when they are still this row's).
    void releaseRow(int row);

    int listKind_ = CourseList;
    QTableWidgetItem *openEditorItem_ = nullptr;
    int lastOrderKey_ = 0;
    int courseType_ = -1;
    int courseId_ = -1;
    // The file of the delete sent last (slot_deleteCallBack's file).
    QPointer<kx2::VideoData> pendingDelete_;
    int pendingDeleteRecord_ = 0;
    qint64 pendingDeleteSize_ = 0;
};

// The receiver of one delete request: it knows the file it was sent for, so that its reply
// removes that file's row whatever happened to the table meanwhile (rows re-sorted, rebuilt or
// deleted after the table was enabled again). Owned by the table; gone with its reply.
class FileDeleteReply : public QObject {
    Q_OBJECT

public:
    FileDeleteReply(VideoTableWidget *table, kx2::VideoData *file);

public Q_SLOTS:
    void slot_deleteCallBack(QString json_result, QString errMsg);

private:
    VideoTableWidget *table_;
    QPointer<kx2::VideoData> file_;
    int recordId_;
    qint64 listSize_;
};
