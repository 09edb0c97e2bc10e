#pragma once
// Names and addresses that start-up writes and the shell's forms read. The Windows build keeps
// the first four texts scrambled and unpacks them at run time; here they are plain constants,
// shared by the writer (main) and every reader. Web addresses that a deployment may want to
// change are settings whose defaults are the values below.

namespace kx::app {

// --- identity ---
inline constexpr char kProgramName[] = "KXEncrypt2";
inline constexpr char kVersion[] = "4.5.6";
inline constexpr char kBuildDate[] = "2025.02.27";
inline constexpr char kDebugVersion[] = "4.5.6.1";
inline constexpr char kTitle[] = "KX加密2";
inline constexpr char kTestTitleSuffix[] = "-test";
inline constexpr char kLogo[] = ":/kxencrypt2/logo.ico";
// The further application text (bg::AppInfo::setExtraInfo).
inline constexpr char kExtraInfo[] = "kxencrypt2-desktop";

// --- configuration-store options (bg::Config) ---
inline constexpr char kOptMp3Encrypt[] = "mp3_encrypt";
inline constexpr char kOptAppLogo[] = "app_logo";
inline constexpr char kOptAppTitle[] = "app_title";
inline constexpr char kOptDebugVersion[] = "debug_version";
inline constexpr char kOptBackgroundManager[] = "background_manager";
// Mode flag: true in the normal environment, false in test mode (the marker file exists).
inline constexpr char kOptProductionMode[] = "production_mode";
// Environment text: the marker's first line in test mode, kNormalEnvText otherwise.
inline constexpr char kOptEnvText[] = "env_text";
inline constexpr char kNormalEnvText[] = "production";

// --- application option (bg::AppInfo::setOption) ---
inline constexpr char kOptBugReport[] = "bug_report";

// --- the test marker: its first line, trimmed, selects test mode ---
inline constexpr char kTestMarkerFile[] = "norvel.test";

// --- settings (bg::Settings) holding addresses, with their defaults ---
inline constexpr char kSettingSsoPage[] = "SsoLoginPage";
inline constexpr char kDefaultSsoPage[] = "https://sso.norvel.cn/login";
inline constexpr char kSettingSsoTestPage[] = "SsoTestLoginPage";
inline constexpr char kDefaultSsoTestPage[] = "https://sso-test.norvel.cn/login";
// Crash reports carry the log and the settings, so they travel over TLS only.
inline constexpr char kSettingBugReportUrl[] = "BugReportUrl";
inline constexpr char kDefaultBugReportUrl[] = "https://report.norvel.cn/upload";

// --- the maker's pages (ours; the help page is replaced by the version reply's when given) ---
inline constexpr char kHelpPage[] = "https://www.norvel.cn/help/kxencrypt2";
inline constexpr char kAgreementPage[] = "https://www.norvel.cn/agreement";
inline constexpr char kWebSite[] = "https://www.norvel.cn";

} // namespace kx::app
