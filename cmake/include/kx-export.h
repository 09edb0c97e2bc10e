/* kx-export.h: how every shared library of the project marks its interface.
 *
 * All our libraries compile with hidden visibility, so nothing leaves a library unless it says
 * so. Each library defines its own API macro from the two below, keyed on a define that only the
 * library's own build sets:
 *
 *     #if defined(FRAMEKIT_BUILDING)
 *     #define FK_API KX_EXPORT
 *     #else
 *     #define FK_API KX_IMPORT
 *     #endif
 *
 * The split matters even where importing needs no mark: a header of one library included while
 * another is built must not give that other library's inline members and class tables default
 * visibility, or it would export them as if they were its own. The linker then narrows what is
 * marked to the library's list of exported names (its version script), and an export test holds
 * the built library to that list. The header compiles as C and as C++.
 */
#ifndef KX_EXPORT_H
#define KX_EXPORT_H

#if defined(_WIN32)
#define KX_EXPORT __declspec(dllexport)
#define KX_IMPORT __declspec(dllimport)
#else
#define KX_EXPORT __attribute__((visibility("default")))
#define KX_IMPORT
#endif

#endif /* KX_EXPORT_H */
