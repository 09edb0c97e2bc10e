#pragma once
// Names the upload windows share: their settings keys and the fixed addresses and versions
// their texts show.

namespace uploadnames {

// Non-zero (default 1): the reminder to keep the source files runs before a run starts.
inline constexpr char kSettingNeedHint[] = "need_hint";
// Non-zero (default 1, written back when absent): the per-student window's hardware check.
inline constexpr char kSettingCheckHardwareState[] = "check_hardware_state";
// The program version that last ran an upload (see uploadVersionUnchanged).
inline constexpr char kSettingUploadVersion[] = "upload_version";

// Where the converter links lead. The maker's own download page is not known to this
// program, so one placeholder stands for it until the product supplies the real address.
inline constexpr char kConverterUrl[] = "https://example.com/video-converter";

// The oldest player of each platform that plays sliced courses, as the course explanation
// lists them (Windows, Mac, Android, iOS).
inline constexpr char kMinPlayerVersions[] = "Windows 4.0.0、Mac 3.0.0、Android 3.0.0、iOS 3.0.0";

} // namespace uploadnames
