// The backend choice and the helpers every backend shares.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "backends.h"
#include "display/display.h"

namespace fkdisplay {

const char* StatusText(Status status) {
    switch (status) {
    case Status::kOk: return "ok";
    case Status::kNoChange: return "no change";
    case Status::kAccessLost: return "access lost";
    case Status::kNotFound: return "not found";
    case Status::kUnsupported: return "unsupported";
    case Status::kFailed: return "failed";
    }
    // Reached only for a value outside the listed enumerators.
    return "unknown";
}

Image Image::Filled(int32_t width, int32_t height, uint32_t bgrx) {
    Image image;
    // Negative sizes clamp to 0, which gives an empty picture with no pixels.
    image.width = std::max(width, 0);
    image.height = std::max(height, 0);
    image.stride = image.width * 4;
    image.pixels.resize(size_t(image.stride) * image.height);
    for (size_t i = 0; i < image.pixels.size(); i += 4)
        std::memcpy(&image.pixels[i], &bgrx, 4);
    return image;
}

uint32_t Image::At(int32_t x, int32_t y) const {
    uint32_t value;
    // x and y must lie inside the picture. The offset is y * stride + x * 4: (2, 1) with stride 40
    // is byte 48.
    std::memcpy(&value, &pixels[size_t(y) * stride + size_t(x) * 4], 4);
    return value;
}

void Image::Set(int32_t x, int32_t y, uint32_t bgrx) {
    std::memcpy(&pixels[size_t(y) * stride + size_t(x) * 4], &bgrx, 4);
}

Rect Intersect(const Rect& a, const Rect& b) {
    // The edges are computed in 64 bits so that x + width cannot overflow int32. Example:
    // {0,0,100,50} and {60,20,100,100} give {60,20,40,30}.
    const int64_t left = std::max<int64_t>(a.x, b.x);
    const int64_t top = std::max<int64_t>(a.y, b.y);
    const int64_t right = std::min<int64_t>(int64_t(a.x) + a.width, int64_t(b.x) + b.width);
    const int64_t bottom = std::min<int64_t>(int64_t(a.y) + a.height, int64_t(b.y) + b.height);
    if (right <= left || bottom <= top)
        return Rect{int32_t(left), int32_t(top), 0, 0};
    return Rect{int32_t(left), int32_t(top), int32_t(right - left), int32_t(bottom - top)};
}

void Blit(const Image& from, const Rect& area, Image* to, const Rect& to_area) {
    // Only the overlap is copied. Each pointer is offset from the top-left of its own image's
    // area, so the two images may sit at different places.
    const Rect common = Intersect(area, to_area);
    if (Empty(common))
        return;
    for (int32_t row = 0; row < common.height; ++row) {
        const uint8_t* in =
            from.pixels.data() + size_t(common.y - area.y + row) * from.stride + size_t(common.x - area.x) * 4;
        uint8_t* out =
            to->pixels.data() + size_t(common.y - to_area.y + row) * to->stride + size_t(common.x - to_area.x) * 4;
        for (int32_t col = 0; col < common.width; ++col, in += 4, out += 4) {
            out[0] = in[0];
            out[1] = in[1];
            out[2] = in[2];
            // The fourth byte is set to 255 whatever the source held.
            out[3] = 255;
        }
    }
}

namespace {

// Only the exact value "synthetic" picks the synthetic backend; "x11", an unset variable or any
// other value gives X11.
Display* Choose() {
    const char* wanted = std::getenv("FK_DISPLAY");
    const std::string name = wanted ? wanted : "";
    if (name == "synthetic")
        return &SyntheticBackend();
    // Backends are kept for the process's life, like the synthetic one. Without a display the X11
    // backend answers as a desktop with nothing on it (HasDesktop() false) rather than turn
    // synthetic.
    return MakeX11Backend(true).release();
}

}  // namespace

Display& display() {
    // The function-local static is initialised once, even when the first calls race, and the
    // chosen backend is never deleted.
    static Display* chosen = Choose();
    return *chosen;
}

bool FindMonitor(MonitorHandle handle, Monitor* monitor) {
    // Each call takes a fresh Monitors() list, and a null monitor pointer just tests whether the
    // handle exists.
    for (const Monitor& m : display().Monitors()) {
        if (m.handle == handle) {
            if (monitor)
                *monitor = m;
            return true;
        }
    }
    return false;
}

}  // namespace fkdisplay
