#pragma once

#include <QString>

// Where the step machine sends its reports.
class FixProgress {
public:
    virtual ~FixProgress() = default;
    virtual void progress(int step, int pos, int total, QString file, int err) = 0;
};
