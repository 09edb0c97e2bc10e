// The analyser's extraction walk: any bytes as the damaged recording, against the reference
// learned from a small intact recording.
#include "tool/extractor.h"
#include "fuzzfile.h"
#include "tool/reference.h"

#include <cstdlib>

namespace {

const tmpfix::Reference &reference()
{
    static const tmpfix::Reference ref = [] {
        tmpfix::Reference r;
        tmpfix::MappedFile file;
        std::string error;
        if (!file.open(KX_FUZZ_REFERENCE) || !r.analyse(file, &error))
            std::abort(); // the target cannot run without its reference
        return r;
    }();
    return ref;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const tmpfix::Reference &ref = reference();
    const std::string &damaged = kxfuzz::inputPath(".mp4");
    const std::string &video = kxfuzz::inputPath(".h264");
    const std::string &audio = kxfuzz::inputPath(".aac");
    if (!kxfuzz::writeInput(damaged, data, size))
        return 0;
    tmpfix::extractStreams(ref, damaged, video, audio, nullptr);
    return 0;
}
