#pragma once

// What this program relies on from the recorder service: where its files lie in the bundle, how
// its launch script reports, and the HTTP JSON API it serves. Every other part uses these.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace corvane::service {

// Files under the bundle's resource folder.
inline constexpr std::string_view kInterpreterRelative = "/python/bin/python3";
inline constexpr std::string_view kServiceScriptRelative = "/app/recorder.py";
inline constexpr std::string_view kLaunchScriptRelative = "/launch.sh";

// Launch script protocol: "/bin/bash" LAUNCH_SCRIPT BUNDLE "--no-open"; standard output is read
// to its end; the last "PORT=" line gives the port.
inline constexpr std::string_view kShell = "/bin/bash";
inline constexpr std::string_view kNoOpenArgument = "--no-open";
inline constexpr std::string_view kPortLinePrefix = "PORT=";
inline constexpr std::int64_t kDefaultPort = 8080;
inline constexpr int kLaunchExitUp = 0;
inline constexpr int kLaunchExitQuit = 2;
// On a failed start the user is pointed to the service's log, which the launch script writes;
// where it lies is the platform's rule (common/platform_texts.hpp).

// Environment handed to the recorder service by the service host.
inline constexpr std::string_view kEnvBundle = "CV_APP_BUNDLE";
inline constexpr std::string_view kEnvExtractor = "CV_EXTRACTOR";
inline constexpr std::string_view kEnvDontWriteBytecode = "PYTHONDONTWRITEBYTECODE";
inline constexpr std::string_view kEnvNoUserSite = "PYTHONNOUSERSITE";
inline constexpr std::string_view kEnvPythonPath = "PYTHONPATH";
inline constexpr std::string_view kEnvPythonHome = "PYTHONHOME";

// HTTP: the API on the numeric loopback address, the page on localhost.
inline constexpr std::string_view kApiBase = "http://127.0.0.1:";
inline constexpr std::string_view kPageBase = "http://localhost:";
inline constexpr double kGetTimeoutSeconds = 2.0;
inline constexpr double kPostTimeoutSeconds = 30.0;
inline constexpr std::string_view kJsonContentType = "application/json";

inline constexpr std::string_view kStatusPath = "/api/status";
inline constexpr std::string_view kSystemPath = "/api/system";
inline constexpr std::string_view kRecordPath = "/api/record";
inline constexpr std::string_view kStopPath = "/api/stop";
inline constexpr std::string_view kRevealPath = "/api/system/reveal";
inline constexpr std::string_view kLoginPath = "/api/system/login";
inline constexpr std::string_view kQuitPath = "/api/system/quit";

// Reply and request keys.
inline constexpr std::string_view kKeyState = "state";
inline constexpr std::string_view kKeyTake = "take";
inline constexpr std::string_view kKeyElapsed = "elapsed";
inline constexpr std::string_view kKeyLoginItem = "login_item";
inline constexpr std::string_view kKeyCanManageLogin = "can_manage_login";
inline constexpr std::string_view kKeyOk = "ok";
inline constexpr std::string_view kKeyError = "error";
inline constexpr std::string_view kKeyWhich = "which";
inline constexpr std::string_view kKeyEnabled = "enabled";
inline constexpr std::string_view kKeyForce = "force";
inline constexpr std::string_view kRevealWhichMain = "main";

// Known states; any other text is shown capitalised.
inline constexpr std::string_view kStateReady = "ready";
inline constexpr std::string_view kStateRecording = "recording";
inline constexpr std::string_view kStateWaitingDevice = "waiting_device";
inline constexpr std::string_view kStateReconnecting = "reconnecting";
inline constexpr std::string_view kStateNotConfigured = "not_configured";
inline constexpr std::string_view kStateError = "error";
inline constexpr std::string_view kStateUnknown = "?";

// The port from the launch script's whole standard output: output that is not UTF-8 counts as
// empty; lines are split at line feeds; each "PORT=" line sets the port to its signed decimal
// rest, or to the default when the rest does not read; so the last such line decides.
std::int64_t portFromLaunchOutput(std::string_view output);

// The port the launch script's output reports: the last "PORT=" line's number, or none when there
// is no such line or the last one does not read (where portFromLaunchOutput gives the default).
std::optional<std::int64_t> reportedPort(std::string_view output);

}  // namespace corvane::service
