#pragma once
// Names and built-in values of the ordinary-course job that the Windows program kept
// scrambled: the configuration entry of the output extension, the KX8 default extension and
// the members of the KX8 container's header text. The player reads the header text, so the
// member names and the fixed text stay as they are once files have been published.

#include <QtGlobal>

namespace kx::job {

// Configuration entry (bridge Config) with the extension of encrypted files, e.g. ".kx6".
inline constexpr char kCfgOutputExtension[] = "kx_output_extension";
inline constexpr char kDefaultExtensionKX6[] = ".kx6";
inline constexpr char kDefaultExtensionKX8[] = ".kx8";
// Configuration entry with the extension of a sliced course's uploads; unset, empty or set to
// its default it gives ".kxs".
inline constexpr char kCfgSlicedExtension[] = "kxs_output_extension";
inline constexpr char kDefaultSlicedExtension[] = ".kxs";

// KX8 header text members; the extension travels under the configuration entry's name.
inline constexpr char kHeaderMaker[] = "maker";
inline constexpr char kHeaderMakerValue[] = "kxencrypt-kx8";
inline constexpr char kHeaderVersion[] = "app_version";
inline constexpr char kHeaderDuration[] = "duration";
inline constexpr char kHeaderSuffix[] = "suffix";
inline constexpr const char *kHeaderExtension = kCfgOutputExtension;

// Limits of file admission.
inline constexpr int kMaxNameBytes = 100;
inline constexpr qint64 kMaxFileBytes = 2147483648LL;  // 2 GiB, accepted exactly
inline constexpr qint64 kWarnFileBytes = 1073741824LL; // 1 GiB and more: playback warning

// The ffprobe of the 4K check is waited for at most this long; a probe that hangs counts as
// an unreadable answer.
inline constexpr int kProbeTimeoutMs = 30000;

} // namespace kx::job
