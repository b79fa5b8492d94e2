#pragma once

// The application's state as one value: what it knows of the recorder service and what the
// window shows. Every change is a named transition; a transition returns what the delegate has
// to do next, so deciding stays apart from acting. Main thread only.

#include <cstdint>
#include <optional>
#include <string>

namespace corvane::shell {

// What a status reply reports.
struct RecorderStatus {
  std::string state;
  double elapsed = 0;
};

// The launch script's run ended: the service is up, the application is to quit, or it failed.
enum class StartOutcome { up, quit, failed };

// What the web view is meant to show: a message page, the service page asked for, or the service
// page as WebKit finished loading it.
enum class PageShown { message, serviceRequested, serviceLoaded };

// A take started or ended since the last look; `reportEnd` when it ended without a stop asked
// from here.
struct RecordingChange {
  bool recording = false;
  bool reportEnd = false;
};

class AppState {
 public:
  // Polls go to `defaultPort` until a start reports another.
  explicit AppState(std::int64_t defaultPort) : port_(defaultPort) {}

  // ---- Service start ----
  // Begins a run of the launch script; false while one is already under way.
  bool beginStart();
  // The run ended with `status` (-1: the shell did not launch) and the port its output reported.
  // A run that failed without a port leaves none: nothing is polled or loaded from a guessed
  // port until a later run reports one. A run that succeeded without one keeps the default.
  StartOutcome finishStart(int status, std::optional<std::int64_t> reportedPort);

  // ---- Polling ----
  // A status reply, or none when the request failed. True when the service page is to be
  // loaded now: the first reply after an offline period while a message page shows. The reply
  // arrived at `receivedSeconds` on the monotonic clock.
  bool statusReceived(const std::optional<RecorderStatus>& status, double receivedSeconds = 0);
  void systemReceived(bool loginOn, bool canManageLogin);
  // A take that started or ended since the last call, if any.
  std::optional<RecordingChange> takeRecordingChange();
  // A stop was asked for from here (true), or the service did not take it (false).
  void stopAsked(bool asked) { stopAsked_ = asked; }

  // ---- Page ----
  void messageShown() { page_ = PageShown::message; }
  void serviceRequested() { page_ = PageShown::serviceRequested; }
  void serviceFinishedLoading();

  // ---- The end ----
  // The application was told to end: nothing polls, starts or carries on after this.
  void endAsked() { ending_ = true; }

  // ---- As the menus, the adapters and the tests read it ----
  bool starting() const { return starting_; }
  bool online() const { return online_; }
  const std::string& state() const { return state_; }
  double elapsed() const { return elapsed_; }
  // The running time to show at `nowSeconds` (monotonic): while recording, the last reply's
  // `elapsed` advanced by the time since it arrived, so the shown time ticks between polls;
  // otherwise the reply's value as it came.
  double shownElapsed(double nowSeconds) const;
  bool loginOn() const { return loginOn_; }
  bool canManageLogin() const { return canManageLogin_; }
  PageShown page() const { return page_; }
  // The port to talk to; none after a failed start that reported none.
  std::optional<std::int64_t> port() const { return port_; }
  bool mayPoll() const { return !ending_ && port_.has_value(); }
  bool recording() const;
  bool ending() const { return ending_; }

 private:
  std::optional<std::int64_t> port_;
  bool starting_ = false;
  bool online_ = false;
  std::string state_ = "starting";
  double elapsed_ = 0;
  double elapsedReceivedSeconds_ = 0;
  bool loginOn_ = false;
  bool canManageLogin_ = false;
  PageShown page_ = PageShown::message;
  bool recordingSeen_ = false;  // the recording the last takeRecordingChange reported
  bool stopAsked_ = false;
  bool ending_ = false;
};

}  // namespace corvane::shell
