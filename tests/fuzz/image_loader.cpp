// The image loader over any bytes as a picture file: it either refuses them or returns a whole
// picture of the size it reports.
#include "framekit.h"

#include "fuzzfile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::string &path = kxfuzz::inputPath(".img");
    if (!kxfuzz::writeInput(path, data, size))
        return 0;
    int width = 0, height = 0;
    uint8_t *pixels = fk_graphics_load_image(path.c_str(), &width, &height);
    if (pixels) {
        if (width <= 0 || height <= 0)
            __builtin_trap();
        // Touch the last pixel: the buffer must hold what the size says.
        volatile uint8_t last = pixels[size_t(width) * size_t(height) * 4 - 1];
        (void)last;
        fk_free(pixels);
    }
    return 0;
}
