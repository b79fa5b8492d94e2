#include "shell/app_state.hpp"

#include <algorithm>

#include "service/contract.hpp"

namespace corvane::shell {

bool AppState::beginStart() {
  if (starting_ || ending_) return false;
  starting_ = true;
  return true;
}

StartOutcome AppState::finishStart(int status, std::optional<std::int64_t> reportedPort) {
  starting_ = false;
  if (status == service::kLaunchExitUp) {
    port_ = reportedPort.value_or(service::kDefaultPort);
    return StartOutcome::up;
  }
  if (status == service::kLaunchExitQuit) {
    port_ = reportedPort.value_or(service::kDefaultPort);
    return StartOutcome::quit;
  }
  port_ = reportedPort;
  // Whatever answered at the port before is not this start's service.
  if (!port_) online_ = false;
  return StartOutcome::failed;
}

bool AppState::statusReceived(const std::optional<RecorderStatus>& status, double receivedSeconds) {
  const bool wasOnline = online_;
  // A reply that comes back after the port was given up is nobody's.
  online_ = status.has_value() && port_.has_value();
  if (!online_) return false;
  state_ = status->state;
  elapsed_ = status->elapsed;
  elapsedReceivedSeconds_ = receivedSeconds;
  return !wasOnline && page_ == PageShown::message;
}

void AppState::systemReceived(bool loginOn, bool canManageLogin) {
  loginOn_ = loginOn;
  canManageLogin_ = canManageLogin;
}

double AppState::shownElapsed(double nowSeconds) const {
  if (!recording()) return elapsed_;
  // A clock read before the reply (never on a monotonic clock) does not turn the time back.
  return elapsed_ + std::max(0.0, nowSeconds - elapsedReceivedSeconds_);
}

bool AppState::recording() const { return online_ && state_ == service::kStateRecording; }

std::optional<RecordingChange> AppState::takeRecordingChange() {
  const bool now = recording();
  if (now == recordingSeen_) return std::nullopt;
  recordingSeen_ = now;
  const RecordingChange change{now, !now && !stopAsked_};
  stopAsked_ = false;
  return change;
}

void AppState::serviceFinishedLoading() {
  if (page_ == PageShown::serviceRequested) page_ = PageShown::serviceLoaded;
}

}  // namespace corvane::shell
