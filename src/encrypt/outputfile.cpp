#include "outputfile.h"

#include "kxutil.h"

#include <filesystem>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

bool sameCanonicalPath(const std::string &a, const std::string &b)
{
    std::error_code ea, eb;
    const auto ca = std::filesystem::weakly_canonical(std::filesystem::path(a), ea);
    const auto cb = std::filesystem::weakly_canonical(std::filesystem::path(b), eb);
    return !ea && !eb && ca == cb;
}

} // namespace

bool inputSize(FILE *in, int64_t &size)
{
    size = 0;
    struct stat st;
    if (fstat(fileno(in), &st) == 0 && S_ISDIR(st.st_mode))
        return false;
    if (fseeko(in, 0, SEEK_END) == 0) {
        const int64_t end = ftello(in);
        if (end > 0)
            size = end;
    }
    fseeko(in, 0, SEEK_SET);
    return true;
}

OutputFile::~OutputFile()
{
    if (file_)
        std::fclose(file_);
}

OutputFile::OpenResult OutputFile::open(const std::string &path, FILE *input,
                                        const std::string &inputPath)
{
    path_ = path;
    struct stat in;
    const bool haveInput = input && fstat(fileno(input), &in) == 0;
    struct stat out;
    if (haveInput && ::stat(path.c_str(), &out) == 0 && out.st_dev == in.st_dev &&
        out.st_ino == in.st_ino)
        return IsInput;
    if (sameCanonicalPath(path, inputPath))
        return IsInput;

    // Opened without truncation, and emptied only once the open file is known not to be the
    // input: a link made between the check above and this open changes nothing. On Linux a
    // UTF-8 path is the file name as it is, as for openUtf8File.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0)
        return CannotOpen;
    if (fstat(fd, &out) != 0) {
        ::close(fd);
        return CannotOpen;
    }
    if (haveInput && out.st_dev == in.st_dev && out.st_ino == in.st_ino) {
        ::close(fd);
        return IsInput;
    }
    regular_ = S_ISREG(out.st_mode);
    dev_ = out.st_dev;
    ino_ = out.st_ino;
    if (regular_ && ftruncate(fd, 0) != 0) {
        ::close(fd);
        return CannotOpen;
    }
    file_ = fdopen(fd, "wb");
    if (!file_) {
        ::close(fd);
        return CannotOpen;
    }
    return Opened;
}

bool OutputFile::close()
{
    if (!file_)
        return true;
    const bool ok = std::fclose(file_) == 0;
    file_ = nullptr;
    return ok;
}

void OutputFile::discard()
{
    if (file_) {
        std::fclose(file_);
        file_ = nullptr;
    }
    if (!regular_)
        return;
    struct stat st;
    if (::stat(path_.c_str(), &st) != 0 || st.st_dev != dev_ || st.st_ino != ino_)
        return;
    if (::lstat(path_.c_str(), &st) != 0)
        return;
    if (!S_ISLNK(st.st_mode)) {
        removeUtf8File(path_);
    } else if (::truncate(path_.c_str(), 0) != 0) {
        // Nothing more can be done for the target; the caller reports the failed run anyway.
    }
}
