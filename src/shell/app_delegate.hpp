#pragma once

// The application's central object: all state of the running application, on the main thread.
// It talks to the desktop only through the Desktop seam, so it runs under tests with fakes.

#include <cstdint>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "service/http_transport.hpp"
#include "service/main_queue.hpp"
#include "service/recorder.hpp"
#include "shell/app_state.hpp"
#include "shell/desktop.hpp"
#include "web/web_window.hpp"

namespace corvane::shell {

struct BundlePaths {
  std::string bundlePath;
  std::string resourcePath;
};

// Texts of the shell's own pages, alerts and notifications.
inline constexpr std::string_view kStartingTitle = "Starting Corvane Recorder\u2026";
inline constexpr std::string_view kStartFailedTitle = "Corvane Recorder didn't start.";
// The failure page's detail names the service's log: common::startFailedDetail.
inline constexpr std::string_view kRecordFailedTitle = "Couldn't start recording";
inline constexpr std::string_view kRevealFailedTitle = "Couldn't open the recordings folder";
inline constexpr std::string_view kRecorderNotRunningDetail = "The recorder is not running.";
inline constexpr std::string_view kRecordingStoppedTitle = "Recording stopped";
// Buttons of the app's alerts and the page's panels; the underscore marks the access key.
inline constexpr std::string_view kOkButton = "_OK";
inline constexpr std::string_view kCancelButton = "_Cancel";
inline constexpr std::string_view kRecordingEndedBody =
    "The take ended without being stopped from Corvane Recorder.";
inline constexpr std::string_view kRecorderLostBody =
    "The recorder stopped answering while a take was recording.";

// The service log's entry for a launch script that failed: the time (UTC), the exit status (or
// that it did not run) and everything it printed, so the log the failure page names exists and
// says what happened.
std::string startFailureLogEntry(const ProcessResult& result, std::int64_t unixSeconds);

inline constexpr double kPollIntervalSeconds = 1.5;
inline constexpr double kPageRetrySeconds = 2.0;
inline constexpr double kQuitFallbackSeconds = 8.0;
inline constexpr double kPageLoadTimeoutSeconds = 60.0;

class AppDelegate : public std::enable_shared_from_this<AppDelegate> {
 public:
  // Deferred callbacks hold the delegate weakly, so it is always owned by a shared_ptr.
  static std::shared_ptr<AppDelegate> create(Desktop& desktop, service::MainQueue& mainQueue,
                                             service::HttpTransport& transport, BundlePaths paths);

  AppDelegate(const AppDelegate&) = delete;
  AppDelegate& operator=(const AppDelegate&) = delete;

  // Application callbacks.
  void applicationDidFinishLaunching();
  bool applicationShouldHandleReopen();
  bool applicationShouldTerminateAfterLastWindowClosed() const { return false; }
  bool windowShouldClose();

  // Service start: one run of the launch script at a time; the desktop answers when it ends.
  void startService();

  // Status item and polling.
  void poll();
  void menuWillOpen() { poll(); }
  void updateStatusItem();
  std::string stateText() const;

  // Recorder commands.
  void toggleRecording();
  void revealRecordings();
  void toggleLogin();
  void restartService();
  void openWindow() { showWindow(); }
  void showWindow();
  void quitApp();
  void stopAndQuit();
  // Shows an alert; `then` runs once it has been closed.
  void alert(const std::string& title, const std::string& detail,
             std::function<void()> then = nullptr);

  // Window and page.
  void showMessage(const std::string& title, const std::string& detail);
  // The failure page's "Try Again": the starting page, and the start that "Start Recorder" does.
  void tryAgain();
  void loadPage();
  void reloadPage();
  void retryPageSoon();
  // WebKit finished loading whatever the web view shows now.
  void pageFinishedLoading();
  web::NavigationDecision decidePolicy(const std::optional<std::string>& url,
                                       web::NavigationKind kind, bool userGesture);

  // Page bridge.
  void didReceiveScriptMessage(const nlohmann::json& body);
  void sendToPage(std::string_view name, std::int64_t id, const std::vector<std::string>& args);
  void showRecorderTab();
  void showSyncTab();

  // Menu dispatch.
  void perform(MenuAction action);
  void perform(StatusCommand command);

  // State, as the menus, the adapters and the tests read it.
  const service::Recorder& rec() const { return rec_; }
  const AppState& appState() const { return state_; }
  bool online() const { return state_.online(); }
  // The service page, not a message page, is in the web view, as WebKit finished loading it.
  bool pageLoaded() const { return state_.page() == PageShown::serviceLoaded; }
  bool starting() const { return state_.starting(); }
  const std::string& state() const { return state_.state(); }
  double elapsed() const { return state_.elapsed(); }  // as the last reply gave it
  // The running time shown now: ticking on from the last reply's `elapsed` while recording.
  double shownElapsed() const;
  bool loginOn() const { return state_.loginOn(); }
  bool canManageLogin() const { return state_.canManageLogin(); }
  StatusView currentStatusView() const;

 private:
  AppDelegate(Desktop& desktop, service::MainQueue& mainQueue, service::HttpTransport& transport,
              BundlePaths paths);

  void buildMainMenu();
  void buildWindow();
  void buildStatusItem();
  void serviceStartFinished(const ProcessResult& result);
  void statusReplied(const service::Reply& reply);
  void systemReplied(const service::Reply& reply);
  void watchRecording();
  // While recording, redraws the status item when the shown running time reaches its next second.
  void scheduleRunningTimeTick();
  // Shows the alert; `onFirstButton` runs when its first button was pressed, before the end.
  void confirm(const AlertSpec& alert, std::function<void()> onFirstButton);
  bool statusItemReachable() const;
  void statusItemReachabilityChanged();
  void stopServiceAndQuit();
  void terminate();
  void forwardDrop(const std::vector<std::string>& paths);
  bool showsServicePage() const;
  // Shows the window in front, without moving the focus in its page.
  void bringWindowForward();
  // Puts the keyboard's focus into the service's page.
  void focusPage();

  Desktop& desktop_;
  service::MainQueue& mainQueue_;
  service::HttpTransport& transport_;
  BundlePaths paths_;

  service::Recorder rec_;
  std::unique_ptr<web::WebWindow> window_;  // the main window and its web view
  std::unique_ptr<StatusItem> statusItem_;
  std::unique_ptr<service::RepeatingTimer> pollTimer_;
  // stateItem, recordItem, loginItem and startServiceItem are drawn from the StatusView.
  AppState state_;
  bool windowHidden_ = false;          // closed into the status item
  bool failurePageShown_ = false;      // the message page is the one with "Try Again"
  std::uint64_t runningTimeTick_ = 0;  // the chain of running-time redraws that is current
};

}  // namespace corvane::shell
