// Raw mouse buttons from an X server through XInput 2, for the hook thread.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

struct _XDisplay;

namespace mousehook {

struct DeviceEvent {
    unsigned int message;
    uint32_t mouse_data;
};

// One X connection, owned and used by the hook thread only.
class X11Source {
public:
    // Opens the display named by DISPLAY and asks for raw button presses and releases of every
    // master device on its root window. Null when DISPLAY is unset or empty, the server cannot be
    // reached or it has no XInput 2. Once this returns, the selection is in effect at the server.
    static std::unique_ptr<X11Source> open();
    ~X11Source();
    X11Source(const X11Source&) = delete;
    X11Source& operator=(const X11Source&) = delete;

    // The connection's descriptor, to wait on.
    int fd() const;
    // Appends what has arrived, without blocking. False once the connection is lost; the source is
    // then of no further use.
    bool read(std::vector<DeviceEvent>& out);

    // The message for a raw X button event, 0 for a button that has none (wheel releases, buttons
    // past the ninth).
    static DeviceEvent translate(int button, bool press);

private:
    X11Source(_XDisplay* display, int opcode);
    _XDisplay* display_;
    int opcode_;
    bool lost_ = false;
};

}  // namespace mousehook
