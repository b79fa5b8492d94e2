#include "shell/app_delegate.hpp"

#include <cmath>
#include <cstdlib>
#include <ctime>
#include <utility>

#include "common/platform_texts.hpp"
#include "service/contract.hpp"
#include "shell/main_menu.hpp"
#include "shell/status_view.hpp"
#include "web/bridge.hpp"
#include "web/message_page.hpp"
#include "web/navigation.hpp"

namespace corvane::shell {

namespace {

using service::Reply;

constexpr std::string_view kStopTitle = "Stop recording?";
constexpr std::string_view kStopDetail = "The current take will be closed and saved.";
// Button titles mark their access key with an underscore.
constexpr std::string_view kStopButton = "_Stop Recording";
constexpr std::string_view kKeepButton = "_Keep Recording";
constexpr std::string_view kQuitRecordingTitle = "A recording is in progress.";
constexpr std::string_view kQuitRecordingDetail =
    "Stopping the recorder ends and saves the current take.";
constexpr std::string_view kQuitRecordingButton = "_Stop Recording and Quit";
constexpr std::string_view kQuitTitle = "Stop the recorder and quit?";
constexpr std::string_view kQuitDetail =
    "The iPad and Keyward won't be able to reach it until you open Corvane Recorder again.";
constexpr std::string_view kQuitButton = "_Stop and Quit";

// The service's refusal: `ok` the boolean false together with an `error` text.
std::optional<std::string> refusal(const Reply& reply) {
  if (!reply || !reply->is_object()) return std::nullopt;
  const auto ok = reply->find(service::kKeyOk);
  const auto error = reply->find(service::kKeyError);
  if (ok == reply->end() || !ok->is_boolean() || ok->get<bool>()) return std::nullopt;
  if (error == reply->end() || !error->is_string()) return std::nullopt;
  return error->get<std::string>();
}

// A stop that the service took: a reply object without `ok` false. No reply at all (no
// connection, the time-out) or a refusal leaves the take running.
bool stopAccepted(const Reply& reply) {
  if (!reply || !reply->is_object()) return false;
  const auto ok = reply->find(service::kKeyOk);
  return ok == reply->end() || !ok->is_boolean() || ok->get<bool>();
}

bool boolMember(const nlohmann::json& object, std::string_view key) {
  const auto it = object.find(key);
  return it != object.end() && it->is_boolean() && it->get<bool>();
}

template <typename Self>
std::weak_ptr<Self> weakOf(Self* self) {
  return self->weak_from_this();
}

}  // namespace

std::string startFailureLogEntry(const ProcessResult& result, std::int64_t unixSeconds) {
  const std::time_t seconds = static_cast<std::time_t>(unixSeconds);
  std::tm utc{};
  char stamp[32] = "";
  if (gmtime_r(&seconds, &utc) != nullptr) {
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S UTC", &utc);
  }
  std::string entry = std::string("[") + stamp + "] Corvane Recorder: ";
  if (!result.launched) {
    entry += "the launch script could not be run.\n";
    return entry;
  }
  entry += "the launch script ended with status " + std::to_string(result.terminationStatus);
  if (result.standardOutput.empty()) return entry + " and printed nothing.\n";
  entry += ". It printed:\n" + result.standardOutput;
  if (entry.back() != '\n') entry += '\n';
  return entry;
}

std::shared_ptr<AppDelegate> AppDelegate::create(Desktop& desktop, service::MainQueue& mainQueue,
                                                 service::HttpTransport& transport,
                                                 BundlePaths paths) {
  return std::shared_ptr<AppDelegate>(
      new AppDelegate(desktop, mainQueue, transport, std::move(paths)));
}

AppDelegate::AppDelegate(Desktop& desktop, service::MainQueue& mainQueue,
                         service::HttpTransport& transport, BundlePaths paths)
    : desktop_(desktop),
      mainQueue_(mainQueue),
      transport_(transport),
      paths_(std::move(paths)),
      rec_(transport, mainQueue),
      state_(service::kDefaultPort) {}

// ---- Lifecycle ----

void AppDelegate::applicationDidFinishLaunching() {
  buildMainMenu();
  buildWindow();
  buildStatusItem();
  showMessage(std::string(kStartingTitle), "");
  startService();
  pollTimer_ = mainQueue_.startRepeating(kPollIntervalSeconds, [weak = weakOf(this)] {
    if (auto self = weak.lock()) self->poll();
  });
}

bool AppDelegate::applicationShouldHandleReopen() {
  showWindow();
  return true;
}

bool AppDelegate::windowShouldClose() {
  if (!window_) return false;
  // Hidden, the window comes back through the status item; where no panel shows the item it is
  // minimised instead, so it stays in the task switcher and the dock.
  if (statusItemReachable()) {
    window_->orderOut();
    windowHidden_ = true;
  } else {
    window_->miniaturize();
  }
  return false;
}

void AppDelegate::statusItemReachabilityChanged() {
  // The last panel went while the window was hidden: nothing on screen would lead back to it,
  // so it comes back minimised, in the task switcher. A later close hides it again only once a
  // panel shows the item (windowShouldClose).
  if (!windowHidden_ || !window_ || statusItemReachable() || state_.ending()) return;
  windowHidden_ = false;
  window_->miniaturize();
}

bool AppDelegate::statusItemReachable() const { return statusItem_ && statusItem_->reachable(); }

void AppDelegate::startService() {
  if (!state_.beginStart()) return;
  const std::vector<std::string> arguments{
      paths_.resourcePath + std::string(service::kLaunchScriptRelative), paths_.bundlePath,
      std::string(service::kNoOpenArgument)};
  // The run keeps the delegate alive until its continuation has run.
  desktop_.runProcess(
      std::string(service::kShell), arguments,
      [self = shared_from_this()](ProcessResult result) { self->serviceStartFinished(result); });
}

void AppDelegate::serviceStartFinished(const ProcessResult& result) {
  const int status = result.launched ? result.terminationStatus : -1;
  const std::optional<std::int64_t> port =
      result.launched ? service::reportedPort(result.standardOutput) : std::nullopt;
  const StartOutcome outcome = state_.finishStart(status, port);
  if (state_.port()) rec_.setPort(*state_.port());
  switch (outcome) {
    case StartOutcome::up:
      loadPage();
      break;
    case StartOutcome::quit:
      terminate();
      break;
    case StartOutcome::failed:
      // The page names the log: it exists, and says what the script did, before it shows.
      desktop_.appendToServiceLog(
          startFailureLogEntry(result, static_cast<std::int64_t>(std::time(nullptr))));
      state_.messageShown();
      if (window_) {
        window_->loadHtml(web::failurePageHtml(
            kStartFailedTitle, common::startFailedDetail(common::processEnvironment)));
      }
      failurePageShown_ = true;
      updateStatusItem();
      break;
  }
}

// ---- Main menu ----

void AppDelegate::buildMainMenu() {
  desktop_.installMainMenu(mainMenu(), [weak = weakOf(this)](MenuAction action) {
    if (auto self = weak.lock()) self->perform(action);
  });
}

void AppDelegate::perform(MenuAction action) {
  if (state_.ending()) return;
  auto edit = [this](web::EditCommand command) {
    if (window_) window_->editCommand(command);
  };
  switch (action) {
    case MenuAction::about:
      desktop_.showAboutPanel();
      break;
    case MenuAction::toggleRecording:
      if (currentStatusView().recordEnabled) toggleRecording();
      break;
    case MenuAction::restartService:
      restartService();
      break;
    case MenuAction::revealRecordings:
      revealRecordings();
      break;
    case MenuAction::stopAndQuit:
      if (currentStatusView().stopAndQuitEnabled) stopAndQuit();
      break;
    case MenuAction::quit:
      terminate();
      break;
    case MenuAction::undo:
      edit(web::EditCommand::undo);
      break;
    case MenuAction::redo:
      edit(web::EditCommand::redo);
      break;
    case MenuAction::cut:
      edit(web::EditCommand::cut);
      break;
    case MenuAction::copy:
      edit(web::EditCommand::copy);
      break;
    case MenuAction::paste:
      edit(web::EditCommand::paste);
      break;
    case MenuAction::selectAll:
      edit(web::EditCommand::selectAll);
      break;
    case MenuAction::showRecorderTab:
      showRecorderTab();
      break;
    case MenuAction::showSyncTab:
      showSyncTab();
      break;
    case MenuAction::reloadPage:
      reloadPage();
      break;
    case MenuAction::minimize:
      if (window_) window_->miniaturize();
      break;
    case MenuAction::close:
      if (window_) window_->performClose();
      break;
    case MenuAction::openWindow:
      openWindow();
      break;
  }
}

// ---- Status item and polling ----

void AppDelegate::buildStatusItem() {
  StatusItemHandlers handlers;
  handlers.command = [weak = weakOf(this)](StatusCommand command) {
    if (auto self = weak.lock()) self->perform(command);
  };
  handlers.menuWillOpen = [weak = weakOf(this)] {
    if (auto self = weak.lock()) self->menuWillOpen();
  };
  handlers.reachabilityChanged = [weak = weakOf(this)] {
    if (auto self = weak.lock()) self->statusItemReachabilityChanged();
  };
  statusItem_ = desktop_.createStatusItem(statusMenuEntries(), std::move(handlers));
  updateStatusItem();
}

void AppDelegate::perform(StatusCommand command) {
  if (state_.ending()) return;
  switch (command) {
    case StatusCommand::openWindow:
      openWindow();
      break;
    case StatusCommand::toggleRecording:
      toggleRecording();
      break;
    case StatusCommand::restartService:
      restartService();
      break;
    case StatusCommand::revealRecordings:
      revealRecordings();
      break;
    case StatusCommand::showSyncTab:
      showSyncTab();
      break;
    case StatusCommand::toggleLogin:
      toggleLogin();
      break;
    case StatusCommand::quitApp:
      quitApp();
      break;
    case StatusCommand::stopAndQuit:
      // Nothing to stop while the recorder is not running: the item is disabled then.
      if (currentStatusView().stopAndQuitEnabled) stopAndQuit();
      break;
  }
}

void AppDelegate::poll() {
  if (!state_.mayPoll()) return;
  rec_.get(service::kStatusPath, [weak = weakOf(this)](Reply reply) {
    if (auto self = weak.lock()) self->statusReplied(reply);
  });
  rec_.get(service::kSystemPath, [weak = weakOf(this)](Reply reply) {
    if (auto self = weak.lock()) self->systemReplied(reply);
  });
}

void AppDelegate::statusReplied(const Reply& reply) {
  std::optional<RecorderStatus> status;
  if (reply && reply->is_object()) {
    const auto state = reply->find(service::kKeyState);
    status = RecorderStatus{(state != reply->end() && state->is_string())
                                ? state->get<std::string>()
                                : std::string(service::kStateUnknown),
                            0};
    const auto take = reply->find(service::kKeyTake);
    if (take != reply->end() && take->is_object()) {
      const auto elapsed = take->find(service::kKeyElapsed);
      if (elapsed != take->end() && elapsed->is_number()) status->elapsed = elapsed->get<double>();
    }
  }
  if (state_.statusReceived(status, mainQueue_.monotonicSeconds())) loadPage();
  updateStatusItem();
  scheduleRunningTimeTick();
  watchRecording();
}

void AppDelegate::systemReplied(const Reply& reply) {
  if (!reply || !reply->is_object()) return;  // the login item keeps its last look
  state_.systemReceived(boolMember(*reply, service::kKeyLoginItem),
                        boolMember(*reply, service::kKeyCanManageLogin));
  updateStatusItem();
}

void AppDelegate::scheduleRunningTimeTick() {
  // Each reply starts a new chain of ticks; the blocks of the one before find a newer number.
  const std::uint64_t tick = ++runningTimeTick_;
  if (!state_.recording() || state_.ending()) return;
  // The next redraw falls when the shown whole second changes, so the time steps one second at
  // a time; a value with no such step (not finite, or too large for a fraction) redraws in 1 s.
  const double shown = shownElapsed();
  double delaySeconds = std::floor(shown) + 1 - shown;
  if (!(delaySeconds > 0 && delaySeconds <= 1)) delaySeconds = 1;
  mainQueue_.postAfter(delaySeconds, [weak = weakOf(this), tick] {
    auto self = weak.lock();
    if (!self || tick != self->runningTimeTick_) return;
    self->updateStatusItem();
    self->scheduleRunningTimeTick();
  });
}

double AppDelegate::shownElapsed() const {
  return state_.shownElapsed(mainQueue_.monotonicSeconds());
}

StatusView AppDelegate::currentStatusView() const {
  return statusView(state_.starting(), state_.online(), state_.state(), shownElapsed(),
                    state_.canManageLogin(), state_.loginOn());
}

void AppDelegate::updateStatusItem() {
  const StatusView view = currentStatusView();
  if (statusItem_) statusItem_->draw(view);
  // The main menu's recorder items read the same as the status menu's.
  for (const MenuItemLook& look : mainMenuLooks(view)) desktop_.setMainMenuItem(look);
}

std::string AppDelegate::stateText() const {
  return shell::stateText(state_.starting(), state_.online(), state_.state(), shownElapsed());
}

void AppDelegate::watchRecording() {
  const std::optional<RecordingChange> change = state_.takeRecordingChange();
  if (!change) return;
  desktop_.setRecordingInhibited(change->recording);
  if (change->reportEnd) {
    desktop_.notify(std::string(kRecordingStoppedTitle),
                    std::string(state_.online() ? kRecordingEndedBody : kRecorderLostBody));
  }
}

// ---- Recorder commands ----

void AppDelegate::alert(const std::string& title, const std::string& detail,
                        std::function<void()> then) {
  if (state_.ending()) return;
  desktop_.activateIgnoringOtherApps();
  desktop_.showAlert(AlertSpec{title, detail, {}, AlertKind::warning, std::nullopt},
                     [weak = weakOf(this), then = std::move(then)](int) {
                       auto self = weak.lock();
                       if (self && !self->state_.ending() && then) then();
                     });
}

void AppDelegate::confirm(const AlertSpec& alert, std::function<void()> onFirstButton) {
  if (state_.ending()) return;
  desktop_.activateIgnoringOtherApps();
  desktop_.showAlert(alert, [weak = weakOf(this), act = std::move(onFirstButton)](int button) {
    auto self = weak.lock();
    // Only the first button acts; once the end was asked for, nothing does.
    if (self && !self->state_.ending() && button == 0) act();
  });
}

void AppDelegate::terminate() {
  state_.endAsked();
  desktop_.terminate();  // alerts still open go with the application
}

void AppDelegate::toggleRecording() {
  if (state_.state() == service::kStateRecording) {
    const AlertSpec alert{std::string(kStopTitle),
                          std::string(kStopDetail),
                          {std::string(kStopButton), std::string(kKeepButton)},
                          AlertKind::question,
                          0};
    confirm(alert, [this] {
      state_.stopAsked(true);
      rec_.post(service::kStopPath, nlohmann::json::object(), [weak = weakOf(this)](Reply reply) {
        auto self = weak.lock();
        if (!self) return;
        // Not stopped by us after all: a take that ends later by itself is reported again.
        if (!stopAccepted(reply)) self->state_.stopAsked(false);
        self->poll();
      });
    });
    return;
  }
  rec_.post(service::kRecordPath, nlohmann::json::object(), [weak = weakOf(this)](Reply reply) {
    auto self = weak.lock();
    if (!self) return;
    const auto error = refusal(reply);
    if (!error) return self->poll();
    // The poll follows once the alert is closed.
    self->alert(std::string(kRecordFailedTitle), *error, [weak] {
      if (auto again = weak.lock()) again->poll();
    });
  });
}

void AppDelegate::revealRecordings() {
  if (!state_.online()) {
    // No service to ask: said rather than nothing happening.
    alert(std::string(kRevealFailedTitle), std::string(kRecorderNotRunningDetail));
    return;
  }
  nlohmann::json body = nlohmann::json::object();
  body[std::string(service::kKeyWhich)] = service::kRevealWhichMain;
  rec_.post(service::kRevealPath, std::move(body), [weak = weakOf(this)](Reply reply) {
    auto self = weak.lock();
    if (!self) return;
    if (const auto error = refusal(reply)) self->alert(std::string(kRevealFailedTitle), *error);
  });
}

void AppDelegate::toggleLogin() {
  nlohmann::json body = nlohmann::json::object();
  body[std::string(service::kKeyEnabled)] = !state_.loginOn();
  rec_.post(service::kLoginPath, std::move(body), [weak = weakOf(this)](Reply) {
    if (auto self = weak.lock()) self->poll();
  });
}

void AppDelegate::restartService() {
  startService();
  updateStatusItem();
}

void AppDelegate::showWindow() {
  bringWindowForward();
  focusPage();
}

void AppDelegate::bringWindowForward() {
  windowHidden_ = false;
  if (window_) window_->makeKeyAndOrderFront();
  desktop_.activateIgnoringOtherApps();
}

void AppDelegate::focusPage() {
  // Only the service's page: a message page gives its focus itself (autofocus), and runs no
  // script of ours.
  if (window_ && showsServicePage()) window_->evaluateScript(std::string(web::kFocusPageScript));
}

void AppDelegate::quitApp() { terminate(); }

void AppDelegate::stopAndQuit() {
  const bool recording = state_.state() == service::kStateRecording;
  const AlertSpec alert =
      recording ? AlertSpec{std::string(kQuitRecordingTitle),
                            std::string(kQuitRecordingDetail),
                            {std::string(kQuitRecordingButton), std::string(kCancelButton)},
                            AlertKind::question,
                            0}
                : AlertSpec{std::string(kQuitTitle),
                            std::string(kQuitDetail),
                            {std::string(kQuitButton), std::string(kCancelButton)},
                            AlertKind::question,
                            0};
  confirm(alert, [this] { stopServiceAndQuit(); });
}

void AppDelegate::stopServiceAndQuit() {
  state_.stopAsked(true);
  // The application ends at the first of the reply and the fallback; neither keeps the delegate
  // alive.
  auto ended = std::make_shared<bool>(false);
  Desktop* desktop = &desktop_;
  auto terminateOnce = [desktop, ended, weak = weakOf(this)] {
    if (*ended) return;
    *ended = true;
    if (auto self = weak.lock()) {
      self->terminate();
    } else {
      desktop->terminate();
    }
  };
  nlohmann::json body = nlohmann::json::object();
  body[std::string(service::kKeyForce)] = true;
  rec_.post(service::kQuitPath, std::move(body), [terminateOnce](Reply) { terminateOnce(); });
  mainQueue_.postAfter(kQuitFallbackSeconds, terminateOnce);
}

}  // namespace corvane::shell
