// tmpfix: the analyser the repair library starts.
//   tmpfix <intact.mp4> --analyze              learns the stream set-up of an intact recording
//                                              and keeps it in the working directory
//   tmpfix <damaged.mp4> <out.h264> <out.aac>  writes the damaged file's raw streams
// Exit status 0 on success; the extraction succeeds when at least one picture was written.
#include <cstdio>
#include <cstring>
#include <string>

extern "C" {
#include <libavutil/log.h>
}

#include "extractor.h"
#include "reference.h"

int main(int argc, char **argv)
{
    using namespace tmpfix;
    // The AAC decoder complains about every non-audio byte it is shown while frames are being
    // delimited; those complaints are expected and not the user's concern.
    av_log_set_level(AV_LOG_QUIET);
    if (argc == 3 && strcmp(argv[2], "--analyze") == 0) {
        MappedFile file;
        Reference ref;
        std::string error;
        if (!file.open(argv[1])) {
            fprintf(stderr, "tmpfix: cannot read %s\n", argv[1]);
            return 2;
        }
        if (!ref.analyse(file, &error)) {
            fprintf(stderr, "tmpfix: %s: %s\n", argv[1], error.c_str());
            return 2;
        }
        if (!ref.save(kReferenceFile)) {
            fprintf(stderr, "tmpfix: cannot write %s\n", kReferenceFile);
            return 2;
        }
        printf("analysed: nal length %d, fps %.3f, audio %s\n", ref.nalLengthSize, ref.fps,
               ref.audioConfig.empty() ? "none" : "aac");
        return 0;
    }
    if (argc == 4) {
        Reference ref;
        std::string error;
        if (!ref.load(kReferenceFile, &error)) {
            fprintf(stderr, "tmpfix: %s\n", error.c_str());
            return 2;
        }
        ExtractResult res = extractStreams(ref, argv[1], argv[2], argv[3], stdout);
        if (!res.error.empty()) {
            fprintf(stderr, "tmpfix: %s\n", res.error.c_str());
            return 1;
        }
        printf("video samples %llu, audio frames %llu\n", (unsigned long long)res.videoSamples,
               (unsigned long long)res.audioFrames);
        return res.videoSamples > 0 ? 0 : 1;
    }
    fprintf(stderr, "usage: tmpfix <intact.mp4> --analyze | tmpfix <damaged.mp4> <out.h264> <out.aac>\n");
    return 2;
}
