#pragma once
// The cover picture of an ordinary course, for the course dialog's edit save: the space
// check, the upload way asked of the service, the transfer (flow server or object storage),
// the registration of the new cover and the delete of the old record, each keeping the
// account's free space and the title bar's figures current. A sliced course's cover takes
// CoverUploadTool instead and shares only the space check.
//
// Made on the stack of the save task's thread for one cover; every step blocks that thread.
// Messages for the user go to the caller's handlers, on that thread.

#include <QString>
#include <QtGlobal>

#include <functional>
#include <memory>

namespace kx2 {
class VideoData;
}

class OrdinaryCoverUpload {
public:
    struct Messages {
        // A failure of the save: the user is told why and the course is not saved.
        std::function<void(const QString &text)> error;
        // A message that is no failure of the save.
        std::function<void(const QString &text)> notice;
        // How many error messages the user has been shown so far, from any source: a failed
        // transfer reports through the item's cover error handler, not through error. Empty
        // when the caller cannot tell; a failed transfer then always gets a text of its own.
        std::function<int()> errorsShown;
    };

    explicit OrdinaryCoverUpload(Messages messages);

    // The cover item of the picture at coverPath (an existing file) for the course of
    // courseUuid: a new plain uuid, its MD5, the stored name "<account id>-<uuid>.png", kind 3.
    static std::unique_ptr<kx2::VideoData> makeItem(const QString &coverPath, const QString &courseUuid);

    // The cover fits into the account's free cloud space, and twice its size is free on the
    // disk that holds it.
    bool checkSpace(kx2::VideoData *item);
    // Asks the upload way, sends the picture, registers it and then deletes the old record
    // (oldCoverFileId, none when 0). True when the new cover is registered: a failed delete
    // only leaves the old record behind, which the notice says.
    bool upload(kx2::VideoData *item, int oldCoverFileId);
    // Registers the sent cover with its course; false when the service refused it.
    bool registerCover(kx2::VideoData *item);
    // False when the old record could not be deleted; the user has been told it remains.
    bool deleteOldCover(int oldCoverFileId, kx2::VideoData *item);

    // Free bytes of the disk that holds a path; tests inject a figure through the probe (any
    // thread; an empty probe restores the disk's own figure).
    using FreeDiskProbe = std::function<qint64(const QString &path)>;
    static void setFreeDiskProbe(FreeDiskProbe probe);
    static qint64 freeDiskBytes(const QString &path);
    // The same in whole GiB; 0, with a debug line, when the figure could not be had.
    static qint64 freeDiskGiB(const QString &path);

private:
    void error(const QString &text) const;
    void notice(const QString &text) const;
    int errorsShown() const;
    // Sends the picture over the way; false with the user told why.
    bool transfer(kx2::VideoData *item, const QString &way);

    Messages messages_;
};
