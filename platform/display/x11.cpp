// The X11 display (first cut: no connection yet, so it answers as an empty desktop).
#include "backends.h"

namespace fkdisplay {

namespace {

class EmptyDisplay : public Display {
public:
    const char* Name() const override { return "x11"; }
    std::vector<Monitor> Monitors() override { return {}; }
    Status GrabRect(const Rect&, Image*) override { return Status::kFailed; }
    Status OpenDuplication(MonitorHandle, std::unique_ptr<Duplication>*) override { return Status::kNotFound; }
    bool WindowExists(WindowHandle) override { return false; }
    bool WindowVisible(WindowHandle) override { return false; }
    bool GetClientRect(WindowHandle, Rect*) override { return false; }
    bool GetWindowRect(WindowHandle, Rect*) override { return false; }
    Status GrabClient(WindowHandle, Image*) override { return Status::kNotFound; }
    bool WholeWindowCaptureSupported() override { return false; }
    Status OpenWindowCapture(WindowHandle, FrameCallback, ClosedCallback, std::unique_ptr<WindowCapture>*) override {
        return Status::kUnsupported;
    }
    bool GetCursorInfo(CursorInfo*) override { return false; }
    bool GetCursorImage(CursorHandle, CursorImage*) override { return false; }
    Buttons GetButtons() override { return Buttons(); }
};

}  // namespace

std::unique_ptr<Display> MakeX11Backend(bool even_without_display) {
    if (even_without_display)
        return std::make_unique<EmptyDisplay>();
    return nullptr;
}

}  // namespace fkdisplay
