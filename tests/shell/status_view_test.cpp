/*
 * Table tests for the status item's texts and flags, from the small formatters up to the whole
 * view. hms() and capitalizedWords() come first because the later expectations contain their
 * results: the elapsed time of a take, and the wording of a state with no text of its own. Each
 * application state is then run through both stateText() and statusView(), which must agree. The
 * last test fixes the menu's entries and their order as built, before any state is applied.
 */
#include "shell/status_view.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace corvane::shell {
namespace {

TEST(Hms, WholeSecondsAsHoursMinutesSeconds) {
  struct Case {
    double seconds;
    const char* text;
  };
  const double inf = std::numeric_limits<double>::infinity();
  // 3725 is 1 * 3600 + 2 * 60 + 5, so "1:02:05"; hours are not padded. The largest 64-bit count,
  // 9223372036854775807, leaves 1807 seconds after its whole hours, which is 30:07. As a double
  // that literal rounds up to 2^63, one past the range, so the clamp has to come before the
  // conversion to an integer. Infinity is not clamped like 1e300 but shown as zero.
  const Case cases[] = {
      {0, "0:00:00"},
      {59.9, "0:00:59"},  // truncated, not rounded
      {60, "0:01:00"},
      {3725, "1:02:05"},
      {90000, "25:00:00"},  // no wrap at a day
      {-0.5, "0:00:00"},
      {-3725, "0:00:00"},  // negative: shown as nothing elapsed
      {std::nan(""), "0:00:00"},
      {inf, "0:00:00"},
      {-inf, "0:00:00"},
      {1e300, "2562047788015215:30:07"},  // clamped to the largest 64-bit count of seconds
      {9223372036854775807.0, "2562047788015215:30:07"},
  };
  for (const Case& c : cases) EXPECT_EQ(hms(c.seconds), c.text) << c.seconds;
}

TEST(CapitalizedWords, FirstLetterOfEachWordUpperRestLower) {
  struct Case {
    const char* in;
    const char* out;
  };
  // White space is copied as it stands, so the double space and the tab survive. A word's first
  // character uses up the capital even when it is no letter: "2nd" keeps its small n.
  const Case cases[] = {
      {"", ""},
      {"calibrating input", "Calibrating Input"},
      {"READY", "Ready"},
      {"Ready", "Ready"},
      {"mIxEd  CaSe\ttab", "Mixed  Case\tTab"},
      {"waiting_device", "Waiting_device"},  // only white space separates words
      {"?", "?"},
      {" leading", " Leading"},
      {"2nd try", "2nd Try"},
  };
  for (const Case& c : cases) EXPECT_EQ(capitalizedWords(c.in), c.out) << c.in;
}

// One row per state of the application: what the status item and its menu show.
TEST(StatusView, FollowsTheApplicationState) {
  // The first six fields are the arguments of statusView() in their order.
  struct Case {
    bool starting;
    bool online;
    const char* state;
    double elapsed;
    bool canManageLogin;
    bool loginOn;
    // Expected:
    const char* text;
    // Also decides the expected templateImage and redTint below, so those have no columns of their
    // own.
    StatusIcon icon;
    // Text beside the icon, empty unless a take is running. The leading space is part of the
    // expected value.
    const char* title;
    const char* recordTitle;
    // True when the service is online and the state is exactly "ready" or "recording", even while
    // the starting flag is still set.
    bool recordEnabled;
    // The start command is hidden as soon as the service is starting or online, so it shows just
    // when both flags are false.
    bool startServiceHidden;
  };
  const auto offline = StatusIcon::offline;
  const auto idle = StatusIcon::idle;
  const auto rec = StatusIcon::recording;
  // The text is chosen in this order: starting, then offline, then the state. For 727.5 seconds
  // the fraction is dropped and 727 is 12 * 60 + 7, giving "0:12:07" after two spaces in the text
  // and after one in the title. A state not known by its exact spelling goes through the
  // capitalizing of words, so "Recording" with a capital gets neither the time nor the recording
  // icon.
  const Case cases[] = {
      // At launch: not yet online, not yet marked as starting.
      {false, false, "starting", 0, false, false, "Recorder is not running", offline, "",
       "Start Recording", false, false},
      {true, false, "starting", 0, false, false, "Starting\u2026", offline, "", "Start Recording",
       false, true},
      // Starting wins the text while the icon follows the online state.
      {true, true, "ready", 0, false, false, "Starting\u2026", idle, "", "Start Recording", true,
       true},
      {true, true, "recording", 12, false, false, "Starting\u2026", rec, " 0:00:12",
       "Stop Recording\u2026", true, true},
      {false, true, "ready", 0, false, false, "Ready to record", idle, "", "Start Recording", true,
       true},
      {false, true, "recording", 727.5, false, false, "Recording  0:12:07", rec, " 0:12:07",
       "Stop Recording\u2026", true, true},
      {false, true, "recording", 0, false, false, "Recording  0:00:00", rec, " 0:00:00",
       "Stop Recording\u2026", true, true},
      // The service went away during a take: the stale state is not shown.
      {false, false, "recording", 50, false, false, "Recorder is not running", offline, "",
       "Start Recording", false, false},
      {false, true, "waiting_device", 0, false, false, "Waiting for Dante Virtual Soundcard", idle,
       "", "Start Recording", false, true},
      {false, true, "reconnecting", 0, false, false, "Reconnecting to Dante\u2026", idle, "",
       "Start Recording", false, true},
      {false, true, "not_configured", 0, false, false, "Setup needed", idle, "", "Start Recording",
       false, true},
      {false, true, "error", 0, false, false, "Input error (open the window)", idle, "",
       "Start Recording", false, true},
      {false, true, "?", 0, false, false, "?", idle, "", "Start Recording", false, true},
      {false, true, "calibrating input", 0, false, false, "Calibrating Input", idle, "",
       "Start Recording", false, true},
      // Exact, case-sensitive comparison: "Ready" is not "ready".
      {false, true, "READY", 0, false, false, "Ready", idle, "", "Start Recording", false, true},
      {false, true, "Recording", 9, false, false, "Recording", idle, "", "Start Recording", false,
       true},
      // Login item: hidden unless the service can manage it; checked when it is on.
      {false, true, "ready", 0, true, false, "Ready to record", idle, "", "Start Recording", true,
       true},
      {false, true, "ready", 0, true, true, "Ready to record", idle, "", "Start Recording", true,
       true},
      {false, false, "ready", 0, false, true, "Recorder is not running", offline, "",
       "Start Recording", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message()
                 << "starting=" << c.starting << " online=" << c.online << " state=" << c.state
                 << " elapsed=" << c.elapsed << " canManageLogin=" << c.canManageLogin
                 << " loginOn=" << c.loginOn);
    // Checked apart from the view, whose stateTitle must then carry the same text.
    EXPECT_EQ(stateText(c.starting, c.online, c.state, c.elapsed), c.text);
    const StatusView view =
        statusView(c.starting, c.online, c.state, c.elapsed, c.canManageLogin, c.loginOn);
    // The template image and the red tint exclude each other: the tint belongs to the recording
    // icon alone, and the other icons are templates.
    const bool recording = c.icon == StatusIcon::recording;
    EXPECT_EQ(view.icon, c.icon);
    EXPECT_EQ(view.templateImage, !recording);
    EXPECT_EQ(view.redTint, recording);
    EXPECT_EQ(view.title, c.title);
    EXPECT_EQ(view.stateTitle, c.text);
    EXPECT_EQ(view.tooltip, std::string("Corvane Recorder: ") + c.text);
    EXPECT_EQ(view.accessibilityDescription, "Corvane Recorder");
    EXPECT_EQ(view.recordTitle, c.recordTitle);
    EXPECT_EQ(view.recordEnabled, c.recordEnabled);
    EXPECT_EQ(view.startServiceHidden, c.startServiceHidden);
    EXPECT_EQ(view.loginHidden, !c.canManageLogin);
    // The check mark follows loginOn even when the item is hidden; the last row has canManageLogin
    // false and loginOn true.
    EXPECT_EQ(view.loginChecked, c.loginOn);
  }
}

TEST(StatusMenu, EntriesTopToBottom) {
  using Kind = StatusMenuEntry::Kind;
  // The state line and the separators carry no command, so an empty command marks an entry that
  // does nothing when chosen.
  struct Expected {
    Kind kind;
    const char* title;
    std::optional<StatusCommand> command;
  };
  // Both the start and the record command are listed here, since hiding and disabling come later
  // from a StatusView. The titles are those of the initial look, so "Quit" lacks the note about
  // keeping the recorder running.
  const Expected expected[] = {
      {Kind::stateLine, "Starting\u2026", std::nullopt},
      {Kind::separator, "", std::nullopt},
      {Kind::command, "Open Corvane Recorder", StatusCommand::openWindow},
      {Kind::command, "Start Recording", StatusCommand::toggleRecording},
      {Kind::command, "Start Recorder", StatusCommand::restartService},
      {Kind::separator, "", std::nullopt},
      {Kind::command, "Open Recordings Folder", StatusCommand::revealRecordings},
      {Kind::command, "Sync to Video\u2026", StatusCommand::showSyncTab},
      {Kind::command, "Start Recorder at Login", StatusCommand::toggleLogin},
      {Kind::separator, "", std::nullopt},
      // As built, before the first drawing: the look of a recorder that is not running.
      {Kind::command, "Quit", StatusCommand::quitApp},
      {Kind::command, "Stop Recorder and Quit\u2026", StatusCommand::stopAndQuit},
  };
  const std::vector<StatusMenuEntry> entries = statusMenuEntries();
  // Ends the test on a different length, as the loop reads expected by the index of entries.
  ASSERT_EQ(entries.size(), std::size(expected));
  for (std::size_t i = 0; i < entries.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(entries[i].kind, expected[i].kind);
    EXPECT_EQ(entries[i].title, expected[i].title);
    EXPECT_EQ(entries[i].command, expected[i].command);
  }
}

}  // namespace
}  // namespace corvane::shell
