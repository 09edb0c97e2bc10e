// tmpfix: the analyser the repair library starts.
//   tmpfix <intact.mp4> --analyze              learns the stream set-up of an intact recording
//                                              and keeps it in the working directory; the
//                                              environment's TMPFIX_FPS names the damaged
//                                              recording's frame rate (when it is known)
//   tmpfix <damaged.mp4> <plan> <out.aac>      walks the damaged file and writes the plan of
//                                              the repaired file (where every picture and audio
//                                              frame lies, and the moov describing them) to
//                                              <plan>; out.aac is left absent
//   tmpfix <damaged.mp4> --mux <plan> <out.mp4>
//                                              writes the repaired file after the plan (never
//                                              over an existing one), then checks it as --verify
//   tmpfix <repaired.mp4> --verify             checks a repaired file against the extraction
// Exit status 0 on success; 3 from --mux when a file of the output's name exists (it is left
// alone). The extraction succeeds when it accounted for the whole mdat up to
// about one GOP and kept every picture it found.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <malloc.h>
#include <string>

#include "tool/extractor.h"
#include "tool/mp4writer.h"
#include "tool/reference.h"

int main(int argc, char **argv)
{
    using namespace tmpfix;
    // The walk allocates and frees decoder packets at a high rate; the heap is kept rather than
    // handed back to the system after each.
    mallopt(M_TRIM_THRESHOLD, 64 << 20);
    mallopt(M_TOP_PAD, 4 << 20);
    // Setting the trim threshold fixes the mapping threshold at its 128 KiB default, and a
    // decoder that rebuilds its channel state (half a megabyte, when it is shown bytes that are
    // not audio) would otherwise map fresh pages, fault in and give back each time.
    mallopt(M_MMAP_THRESHOLD, 4 << 20);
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
        if (const char *fps = getenv("TMPFIX_FPS"))
            ref.hostFps = atoi(fps);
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
        remove(kExtractionFile);
        ExtractResult res = extractStreams(ref, argv[1], argv[2], argv[3], stdout);
        printf("video samples %llu, audio frames %llu, unaccounted bytes %llu of %llu, damaged bytes passed over "
               "%llu\n",
               (unsigned long long)res.videoSamples, (unsigned long long)res.audioFrames,
               (unsigned long long)res.uncovered, (unsigned long long)res.mdatBytes, (unsigned long long)res.skipped);
        if (res.error.empty() && res.videoSamples == 0)
            res.error = "no pictures found";
        if (!res.error.empty()) {
            fprintf(stderr, "tmpfix: %s\n", res.error.c_str());
            return 1;
        }
        FILE *f = fopen(kExtractionFile, "w");
        if (!f
            || fprintf(f, "video_samples=%llu\naudio_frames=%llu\n", (unsigned long long)res.videoSamples,
                       (unsigned long long)res.audioFrames)
                   < 0
            || fclose(f) != 0) {
            fprintf(stderr, "tmpfix: cannot write %s\n", kExtractionFile);
            return 1;
        }
        return 0;
    }
    if (argc == 5 && strcmp(argv[2], "--mux") == 0) {
        WritePlan plan;
        std::string error;
        bool taken = false;
        if (!loadPlan(argv[3], &plan, &error) || !writeRepaired(argv[1], plan, argv[4], stdout, &error, &taken)) {
            fprintf(stderr, "tmpfix: %s\n", error.c_str());
            // A file of that name is someone else's: the caller must not take it for a
            // partial result and delete it.
            return taken ? 3 : 1;
        }
        printf("written\n");
        fflush(stdout);
        // Only a file that passed the check is left: this run created it, so it may take it
        // away again.
        if (!verifyOutput(argv[4], &error)) {
            fprintf(stderr, "tmpfix: %s\n", error.c_str());
            remove(argv[4]);
            return 1;
        }
        printf("verified\n");
        return 0;
    }
    if (argc == 3 && strcmp(argv[2], "--verify") == 0) {
        std::string error;
        if (!verifyOutput(argv[1], &error)) {
            fprintf(stderr, "tmpfix: %s\n", error.c_str());
            return 1;
        }
        printf("verified\n");
        return 0;
    }
    fprintf(stderr, "usage: tmpfix <intact.mp4> --analyze | tmpfix <damaged.mp4> <plan> <out.aac> | "
                    "tmpfix <damaged.mp4> --mux <plan> <out.mp4> | tmpfix <repaired.mp4> --verify\n");
    return 2;
}
