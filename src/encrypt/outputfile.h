// The files of one container writer run: the input it reads and the container it writes. Shared
// by the three writers so that they refuse and clean up alike.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include <sys/types.h>

// Size of an input opened for reading, for the progress figures. False for a directory: Linux
// opens one for reading, yet it reads nothing, and some file systems give its end position as
// INT64_MAX, which no size arithmetic survives. An input whose end cannot be found counts as 0.
bool inputSize(FILE *in, int64_t &size);

class OutputFile {
public:
    enum OpenResult { Opened, CannotOpen, IsInput };

    OutputFile() = default;
    ~OutputFile();
    OutputFile(const OutputFile &) = delete;
    OutputFile &operator=(const OutputFile &) = delete;

    // Opens `path` for binary writing, created or emptied. Refuses, before anything is emptied,
    // a path that names the input: the same device and inode through any spelling, hard link or
    // symbolic link, or the same canonical path. Writing over the input would destroy the very
    // bytes still to be read.
    OpenResult open(const std::string &path, FILE *input, const std::string &inputPath);
    FILE *stream() const { return file_; }
    // Flushes and closes; false when the buffered tail could not be written (a full disk
    // often shows only here).
    bool close();
    // After a failed run: closes, and removes what this run wrote, so that no partial
    // container is left to be taken for a whole one. Only the regular file this object opened
    // is touched: a device such as /dev/full, or a file put in its place since, stays. When the
    // path is a symbolic link the link stays and its target is emptied.
    void discard();

private:
    std::string path_;
    FILE *file_ = nullptr;
    bool regular_ = false;
    dev_t dev_ = 0;
    ino_t ino_ = 0;
};
