#pragma once

// The application's central object: all state of the running application, on the main thread.
// It talks to the desktop only through the Desktop seam, so it runs under tests with fakes.

#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "service/http_transport.hpp"
#include "service/main_queue.hpp"
#include "service/recorder.hpp"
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
inline constexpr std::string_view kRecordingStoppedTitle = "Recording stopped";
inline constexpr std::string_view kRecordingEndedBody =
    "The take ended without being stopped from Corvane Recorder.";
inline constexpr std::string_view kRecorderLostBody =
    "The recorder stopped answering while a take was recording.";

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

  // Service start: one run of the launch script at a time, on the background worker.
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
  void alert(const std::string& title, const std::string& detail);

  // Window and page.
  void showMessage(const std::string& title, const std::string& detail);
  void loadPage();
  void reloadPage();
  void retryPageSoon();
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
  bool online() const { return online_; }
  bool pageLoaded() const { return pageLoaded_; }
  bool starting() const { return starting_; }
  const std::string& state() const { return state_; }
  double elapsed() const { return elapsed_; }
  bool loginOn() const { return loginOn_; }
  bool canManageLogin() const { return canManageLogin_; }
  StatusView currentStatusView() const;

 private:
  AppDelegate(Desktop& desktop, service::MainQueue& mainQueue, service::HttpTransport& transport,
              BundlePaths paths);

  void buildMainMenu();
  void buildWindow();
  void buildStatusItem();
  void serviceStartFinished(int status, std::int64_t port);
  void statusReplied(const service::Reply& reply);
  void systemReplied(const service::Reply& reply);
  void watchRecording();
  bool confirm(const AlertSpec& alert);
  int runModalAlert(const AlertSpec& alert);
  bool commandsHeld() const { return modalAlerts_ > 0 || terminating_; }
  bool statusItemReachable() const;
  void terminate();
  void forwardDrop(const std::vector<std::string>& paths);
  bool showsServicePage() const;

  Desktop& desktop_;
  service::MainQueue& mainQueue_;
  service::HttpTransport& transport_;
  BundlePaths paths_;

  // In the order the application's state is declared.
  service::Recorder rec_;
  std::unique_ptr<web::WebWindow> window_;  // the main window and its web view
  std::unique_ptr<StatusItem> statusItem_;
  std::unique_ptr<service::RepeatingTimer> pollTimer_;
  bool online_ = false;
  bool pageLoaded_ = false;
  bool starting_ = false;
  std::string state_ = "starting";
  double elapsed_ = 0;
  bool loginOn_ = false;
  bool canManageLogin_ = false;
  // stateItem, recordItem, loginItem and startServiceItem are drawn from the StatusView.

  // Recording watch: the session is kept from suspending while a take records, and a take that
  // ends without a stop from here is reported.
  bool recordingSeen_ = false;
  bool stopRequested_ = false;

  // Application-modal alerts: while one is open the menus' commands start nothing, as a modal
  // loop keeps them from running. Once the end has been asked for, nothing starts or carries on,
  // not even a command whose alert the end closed.
  int modalAlerts_ = 0;
  bool terminating_ = false;
};

}  // namespace corvane::shell
