/*
 * Turns the service's state and a few flags into the texts, icon and switches that the status item
 * and its menu show. Control runs through statusView, which takes the state line from stateText;
 * that in turn formats the running time with hms and falls back to capitalizedWords for a state it
 * has no text for. Nothing is remembered between calls, so the caller passes the whole state each
 * time. The menu's fixed structure comes separately from statusMenuEntries.
 */
#include "shell/status_view.hpp"

#include <cinttypes>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>

#include "common/platform_texts.hpp"
#include "service/contract.hpp"

namespace corvane::shell {

std::string hms(double seconds) {
  std::int64_t s = 0;
  // 2^63 is exactly representable; anything at or above it does not fit.
  constexpr double kTwoTo63 = 9223372036854775808.0;
  // NaN, infinities, zero and negative values leave s at 0. The range has to be checked before the
  // cast, because converting a double that does not fit into a 64-bit integer is undefined.
  if (std::isfinite(seconds) && seconds > 0) {
    s = seconds >= kTwoTo63 ? std::numeric_limits<std::int64_t>::max()
                            : static_cast<std::int64_t>(seconds);  // truncates toward zero
  }
  // The clamped maximum needs 16 digits for the hours, six characters for minutes and seconds and
  // the terminator, 23 in all.
  char buffer[48];
  // For 3725.9 seconds s is 3725: 1 hour, 125 / 60 = 2 minutes and 3725 % 60 = 5 seconds, shown as
  // "1:02:05".
  std::snprintf(buffer, sizeof buffer, "%" PRId64 ":%02d:%02d", s / 3600,
                static_cast<int>((s % 3600) / 60), static_cast<int>(s % 60));
  return buffer;
}

namespace {

// Unlike std::isspace this does not depend on the locale, and it accepts negative char values,
// which the bytes of UTF-8 text can be.
bool isSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

char asciiUpper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }
char asciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

// Only white space starts a new word: "input LOST" becomes "Input Lost", but "disk-full" becomes
// "Disk-full". A leading digit uses up the word start, so "2nd" stays "2nd".
std::string capitalizedWords(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  bool atWordStart = true;
  for (char c : text) {
    if (isSpace(c)) {
      atWordStart = true;
      out.push_back(c);
    } else {
      out.push_back(atWordStart ? asciiUpper(c) : asciiLower(c));
      atWordStart = false;
    }
  }
  return out;
}

std::string stateText(bool starting, bool online, std::string_view state, double elapsed) {
  // Tested before online, so a service that is starting reads as such whether or not it is online
  // yet.
  if (starting) return std::string(kStateStarting);
  if (!online) return std::string(kStateNotRunning);
  if (state == service::kStateRecording) return std::string(kStateRecordingPrefix) + hms(elapsed);
  if (state == service::kStateReady) return std::string(kStateReadyText);
  if (state == service::kStateWaitingDevice) return std::string(kStateWaitingDeviceText);
  if (state == service::kStateReconnecting) return std::string(kStateReconnectingText);
  if (state == service::kStateNotConfigured) return std::string(kStateNotConfiguredText);
  if (state == service::kStateError) return std::string(kStateErrorText);
  // A state without a text of its own still shows in readable form; an empty one gives an empty
  // line.
  return capitalizedWords(state);
}

StatusView statusView(bool starting, bool online, std::string_view state, double elapsed,
                      bool canManageLogin, bool loginOn) {
  // The state counts only while online, so a leftover "recording" from a service that has gone
  // does not turn the icon red.
  const bool recording = online && state == service::kStateRecording;
  StatusView view;
  // Starting does not change the icon: as long as online is false it is the offline one, even
  // while the state line says "Starting".
  view.icon = !online ? StatusIcon::offline : recording ? StatusIcon::recording : StatusIcon::idle;
  view.templateImage = !recording;
  view.redTint = recording;
  view.title = recording ? " " + hms(elapsed) : std::string();
  view.stateTitle = stateText(starting, online, state, elapsed);
  view.tooltip = std::string(kTooltipPrefix) + view.stateTitle;
  view.accessibilityDescription = std::string(kAccessibilityDescription);
  view.recordTitle = std::string(recording ? kMenuStopRecording : kMenuStartRecording);
  // Enabled when there is a recording to stop or the service is ready to begin one. In other
  // online states, such as waiting for the device, the item reads "Start Recording" but is
  // disabled.
  view.recordEnabled = online && (recording || state == service::kStateReady);
  view.startServiceHidden = online || starting;
  view.loginHidden = !canManageLogin;
  view.loginChecked = loginOn;
  view.quitTitle = std::string(online ? kMenuQuitKeepRunning : kMenuQuit);
  view.stopAndQuitEnabled = online;
  return view;
}

std::vector<StatusMenuEntry> statusMenuEntries() {
  using Kind = StatusMenuEntry::Kind;
  auto command = [](std::string_view title, StatusCommand c) {
    return StatusMenuEntry{Kind::command, std::string(title), c};
  };
  // Separators and the state line carry no command; this one value is copied to each place that
  // needs a separator.
  const StatusMenuEntry separator{Kind::separator, "", std::nullopt};
  return {
      StatusMenuEntry{Kind::stateLine, std::string(kStateStarting), std::nullopt},
      separator,
      command(kMenuOpenWindow, StatusCommand::openWindow),
      command(kMenuStartRecording, StatusCommand::toggleRecording),
      command(kMenuStartService, StatusCommand::restartService),
      separator,
      command(common::platformTexts().menuRevealRecordings, StatusCommand::revealRecordings),
      command(kMenuSyncToVideo, StatusCommand::showSyncTab),
      command(kMenuStartAtLogin, StatusCommand::toggleLogin),
      separator,
      command(kMenuQuit, StatusCommand::quitApp),
      command(kMenuStopAndQuit, StatusCommand::stopAndQuit),
  };
}

}  // namespace corvane::shell
