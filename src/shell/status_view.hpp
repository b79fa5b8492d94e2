#pragma once

// What the status item shows, derived from the application's state alone: the icon, the running
// time beside it, the tooltip, and the look of the status menu's kept items.

#include <string>
#include <string_view>
#include <vector>

#include "shell/desktop.hpp"

namespace corvane::shell {

inline constexpr std::string_view kAccessibilityDescription = "Corvane Recorder";
inline constexpr std::string_view kTooltipPrefix = "Corvane Recorder: ";

inline constexpr std::string_view kStateStarting = "Starting\u2026";
inline constexpr std::string_view kStateNotRunning = "Recorder is not running";
inline constexpr std::string_view kStateRecordingPrefix = "Recording  ";  // two spaces, then hms
inline constexpr std::string_view kStateReadyText = "Ready to record";
inline constexpr std::string_view kStateWaitingDeviceText = "Waiting for Dante Virtual Soundcard";
inline constexpr std::string_view kStateReconnectingText = "Reconnecting to Dante\u2026";
inline constexpr std::string_view kStateNotConfiguredText = "Setup needed";
inline constexpr std::string_view kStateErrorText = "Input error (open the window)";

inline constexpr std::string_view kMenuOpenWindow = "Open Corvane Recorder";
inline constexpr std::string_view kMenuStartRecording = "Start Recording";
inline constexpr std::string_view kMenuStopRecording = "Stop Recording\u2026";
inline constexpr std::string_view kMenuStartService = "Start Recorder";
inline constexpr std::string_view kMenuSyncToVideo = "Sync to Video\u2026";
inline constexpr std::string_view kMenuStartAtLogin = "Start Recorder at Login";
inline constexpr std::string_view kMenuQuitKeepRunning = "Quit (keep recorder running)";
inline constexpr std::string_view kMenuQuit = "Quit";  // nothing runs that could be kept
inline constexpr std::string_view kMenuStopAndQuit = "Stop Recorder and Quit\u2026";

// Hours, minutes and seconds of the whole seconds (truncated toward zero) as "%d:%02d:%02d",
// hours unbounded. Values the service should never send are shown as 0:00:00 (negative, NaN,
// infinite); values beyond the 64-bit range are clamped to it.
std::string hms(double seconds);

// Foundation-style capitalised form: in every word (words are separated by white space) the first
// letter is upper case and the others lower case. Letters outside ASCII are left as they are.
std::string capitalizedWords(std::string_view text);

// The state line of the status menu and the tooltip; the first matching case wins.
std::string stateText(bool starting, bool online, std::string_view state, double elapsed);

// The whole look of the status item.
StatusView statusView(bool starting, bool online, std::string_view state, double elapsed,
                      bool canManageLogin, bool loginOn);

// The status menu, top to bottom, as it is built (the state line's title is replaced at once).
std::vector<StatusMenuEntry> statusMenuEntries();

}  // namespace corvane::shell
