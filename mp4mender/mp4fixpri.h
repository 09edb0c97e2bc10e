// The process-wide repair state, made by the first start and kept until the process ends.
#pragma once

#include "fixenv.h"
#include "fixmp4.h"
#include "fixprogress.h"

class Mp4Mender;

class Mp4FixPri : public FixProgress {
public:
    explicit Mp4FixPri(Mp4Mender *owner);
    void progress(int step, int pos, int total, QString file, int err) override;

    static Mp4FixPri *instance();
    static Mp4FixPri *create(Mp4Mender *owner);

    FixEnv env;
    FixMp4 fix;
    // The object whose start began the current repair; reports go to it. Cleared when that
    // object is destroyed.
    Mp4Mender *owner;
};
