// The analyser's box walk over any bytes: every box level the reference run descends into, then
// the reference analysis itself (avcC, esds, timing) on the same bytes as a file.
#include "fuzzfile.h"
#include "tool/reference.h"

namespace {

void walk(const uint8_t *data, uint64_t begin, uint64_t end, int depth)
{
    if (depth > 8)
        return;
    for (const tmpfix::Box &box : tmpfix::childBoxes(data, begin, end)) {
        if (box.start > box.end || box.end > end)
            __builtin_trap(); // a child must lie inside its parent
        walk(data, box.start, box.end, depth + 1);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    walk(data, 0, size, 0);
    const std::string &path = kxfuzz::inputPath(".mp4");
    if (!kxfuzz::writeInput(path, data, size))
        return 0;
    tmpfix::MappedFile file;
    if (!file.open(path))
        return 0;
    tmpfix::Reference ref;
    std::string error;
    ref.analyse(file, &error);
    return 0;
}
