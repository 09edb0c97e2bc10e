// Mp4Mender56_vs: repairs an MP4 recording that was cut off (its moov lost), given an intact
// recording made with the same settings as reference.
//
// A host derives from Mp4Mender, overrides fixprogress and calls start from a thread that runs
// a Qt event loop; everything then happens in that thread. One repair runs at a time per
// process. The bridge (bg::InitBridge) must be set up before the first start.
#pragma once

#include <QString>

#include "kx-export.h"

#if defined(MP4MENDER_BUILDING)
#define MP4MENDER_EXPORT KX_EXPORT
#else
#define MP4MENDER_EXPORT KX_IMPORT
#endif

class MP4MENDER_EXPORT Mp4Mender {
public:
    Mp4Mender();
    // The object holds no state of its own: copies and moves copy nothing.
    Mp4Mender(const Mp4Mender &);
    Mp4Mender(Mp4Mender &&) noexcept;
    Mp4Mender &operator=(const Mp4Mender &);
    Mp4Mender &operator=(Mp4Mender &&) noexcept;
    // A repair begun by this object reports nowhere once the object is gone.
    virtual ~Mp4Mender();

    // Begins repairing badFile with okayFile as reference; fps is the recording's frame rate
    // (0 when unknown). Always true: failures arrive through fixprogress. The repaired file is
    // written beside badFile as "<base>-fixed-<n>.<suffix>".
    bool start(const QString &okayFile, const QString &badFile, int fps);
    // Ends a running repair without a further report. The output written so far stays.
    void stop();

protected:
    // Every report of the repair this object started:
    //   step 1 analysis (pos 1..1001), 2 extraction (1001..9001), 3 muxing (9001..9901), each
    //   with total 10000; the end: (4, 10000, 10000, file, 0); a failure: (step, -1, -1, file,
    //   err) with err 1 failed to start, 2 crashed, 3 timed out, 4 read error, 5 write error,
    //   6 unknown error or an unsuccessful exit. file is the output path. The default writes
    //   a debug line.
    virtual void fixprogress(int step, int pos, int total, QString file, int err);

private:
    friend class Mp4FixPri;
};
