// The encrypted container's readers over any bytes as a whole file: the trailer, then the
// header it points at, from memory and from the file.
#include "encrypt/container.h"
#include "fuzzfile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    int busiTag = 0, version = 0;
    uint32_t headerLength = 0;
    const bool trailer =
        container::kTrailerSize <= int64_t(size) && parseTrailer(data, int64_t(size), busiTag, version, headerLength);
    HeaderDocument fromMemory;
    if (trailer)
        fromMemory.readFromBuffer(data, int64_t(size), int(headerLength),
                                  int64_t(headerLength) + container::kTrailerSize);

    const std::string &path = kxfuzz::inputPath(".kx");
    if (!kxfuzz::writeInput(path, data, size))
        return 0;
    int fileTag = 0, fileVersion = 0, fileLength = 0;
    if (readTrailerFile(path, fileTag, fileVersion, fileLength)) {
        HeaderDocument fromFile;
        if (fromFile.readFromFileTail(path, fileLength, int64_t(fileLength) + container::kTrailerSize)
            && fromFile.styledText().empty())
            __builtin_trap(); // a parsed header always has a text form
    }
    return 0;
}
