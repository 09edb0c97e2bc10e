#pragma once
// Progress of one file through an ordinary-course batch, kept by the job manager under the
// item's uuid across batches: a run after a failure or a stop skips the steps that succeeded
// and resumes an upload at the part or block it reached.

#include <QString>
#include <QtGlobal>

struct FileJobState {
    bool needTranscode = true;
    bool needEncrypt = true;
    bool needUpload = true;
    int partIndex = 0;       // next flow part or object-storage block to send
    qint64 uploadOffset = 0; // bytes the block upload has reached
    // The picked file while the item reads its transcoded copy instead; "" before a transcode.
    QString sourcePath;
};
