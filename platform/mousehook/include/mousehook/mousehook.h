/* mousehook: a process-wide low-level mouse hook.
 *
 * Registered callbacks are called from the library's own thread, one event at a time, as
 * (code, message, lparam) with the platform's mouse message numbers below. The library thread runs
 * while at least one callback is registered. The header compiles as C11 and as C++.
 */
#ifndef MOUSEHOOK_H
#define MOUSEHOOK_H

#include <stdbool.h>
#include <stdint.h>

#include "kx-export.h"

#if defined(MOUSEHOOK_BUILDING)
#define MOUSEHOOK_API KX_EXPORT
#else
#define MOUSEHOOK_API KX_IMPORT
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Hook code of an ordinary event; callbacks must pass negative codes through untouched. */
#define MOUSEHOOK_ACTION 0

/* Message numbers, as the platform's low-level mouse hook reports them. */
#define MOUSEHOOK_MOUSEMOVE 0x200u
#define MOUSEHOOK_LBUTTONDOWN 0x201u
#define MOUSEHOOK_LBUTTONUP 0x202u
#define MOUSEHOOK_RBUTTONDOWN 0x204u
#define MOUSEHOOK_RBUTTONUP 0x205u
#define MOUSEHOOK_MBUTTONDOWN 0x207u
#define MOUSEHOOK_MBUTTONUP 0x208u
#define MOUSEHOOK_MOUSEWHEEL 0x20Au
#define MOUSEHOOK_XBUTTONDOWN 0x20Bu
#define MOUSEHOOK_XBUTTONUP 0x20Cu
#define MOUSEHOOK_MOUSEHWHEEL 0x20Eu

/* What lparam points to during a call (valid only for that call). The position is unknown for
 * raw device events and injected ones and is then 0, 0; mouse_data holds the wheel step (120 or
 * -120) for the wheel messages and the extra button (1 or 2) for the X-button messages. */
typedef struct mousehook_event {
    int32_t x;
    int32_t y;
    uint32_t mouse_data;
    uint32_t flags;
    uint32_t time; /* milliseconds of CLOCK_MONOTONIC */
} mousehook_event;

/* lparam carries a pointer (long is pointer-sized on the platforms this library builds for). */
typedef long (*mousehook_proc)(int code, unsigned int message, long lparam);

/* Adds a callback; the library thread starts with the first one, and by the time this returns
 * its event sources are listening. Adding a callback twice keeps one registration. False for a
 * null callback or when the library thread cannot start. */
MOUSEHOOK_API bool add_mouse_hook_proc(mousehook_proc proc);

/* Removes a callback. Once this returns, the callback is not called again, even when events
 * are being delivered at the same time (a call in progress on the library thread is waited
 * for, unless the caller is that very call). Removing the last callback stops the library thread.
 * False when the callback was not registered. */
MOUSEHOOK_API bool remove_mouse_hook_proc(mousehook_proc proc);

/* Test entry: delivers a message (code MOUSEHOOK_ACTION, position 0, 0) through the library
 * thread, as a device event would be. Returns once it was delivered to the callbacks registered
 * at that time, true; false with no callback registered. Called from a callback, it only queues
 * the message. */
MOUSEHOOK_API bool mousehook_inject(unsigned int message);

#ifdef __cplusplus
}
#endif

#endif /* MOUSEHOOK_H */
