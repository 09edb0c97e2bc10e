// What the exported graphics wrappers share: the process's one device and the way a creating
// export takes the caller's reference and keeps every failure inside the engine.
#ifndef FRAMEKIT_EXPORTS_GRAPHICS_EXPORTS_H
#define FRAMEKIT_EXPORTS_GRAPHICS_EXPORTS_H

#include <exception>

#include "framekit.h"
#include "graphics/graphics-device.h"

namespace fkexports {

// The device between fk_create_graphics and fk_destroy_graphics, else null. Hosts create it
// before and destroy it after every other use, so it is read without a lock.
GraphicsDevice* Device();

// Runs a creating operation: the result gains one reference for the caller. Without a device,
// or after a caught exception, the result is null; a standard exception's text goes to
// log_failure, any other exception is dropped silently.
template <typename T, typename Make, typename LogFailure>
T* CreateLogged(Make make, LogFailure log_failure) {
    GraphicsDevice* device = Device();
    if (!device)
        return nullptr;
    try {
        T* object = make(device);
        if (object)
            object->AddRef();
        return object;
    } catch (const std::exception& e) {
        log_failure(e.what());
    } catch (...) {
    }
    return nullptr;
}

// As CreateLogged, with the common "%s\n" line at level 10.
template <typename T, typename Make>
T* Create(Make make) {
    return CreateLogged<T>(make, [](const char* text) { fk_log(FK_LOG_ERROR, "%s\n", text); });
}

}  // namespace fkexports

#endif  // FRAMEKIT_EXPORTS_GRAPHICS_EXPORTS_H
