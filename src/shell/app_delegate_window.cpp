// The delegate's window and page: the main window with its web view, the message pages, the
// service page's loading and navigation, and the page bridge.

#include <cstdlib>
#include <utility>

#include "service/contract.hpp"
#include "shell/app_delegate.hpp"
#include "web/bridge.hpp"
#include "web/message_page.hpp"
#include "web/navigation.hpp"

namespace corvane::shell {

namespace {

// The upper limit loadPage checks a port against before it goes into an address.
constexpr std::int64_t kHighestPort = 65535;
constexpr std::string_view kWindowTitle = "Corvane Recorder";
constexpr int kWindowWidth = 1180;
constexpr int kWindowHeight = 820;
constexpr int kWindowMinimumWidth = 640;
constexpr int kWindowMinimumHeight = 480;
constexpr std::string_view kFrameAutosaveName = "CorvaneRecorderMain";
constexpr web::Rgba kWindowBackground{0.055, 0.059, 0.071, 1.0};

std::string homeFolder() {
  // getenv gives null when HOME is unset, and building a std::string from null is undefined, so
  // that case becomes an empty string.
  const char* home = std::getenv("HOME");
  return home == nullptr ? std::string() : std::string(home);
}

}  // namespace

// ---- Window and page ----

void AppDelegate::buildWindow() {
  web::WebWindowSpec window;
  window.title = std::string(kWindowTitle);
  window.width = kWindowWidth;
  window.height = kWindowHeight;
  window.minimumWidth = kWindowMinimumWidth;
  window.minimumHeight = kWindowMinimumHeight;
  window.frameAutosaveName = std::string(kFrameAutosaveName);
  window.background = kWindowBackground;
  window.documentStartScript = std::string(web::kPageFlagScript);
  window.messageHandlerName = std::string(web::kMessageHandlerName);
  // False lets the page's scripts start playback without a click first.
  window.mediaPlaybackRequiresUserGesture = false;
  window.allowsMagnification = true;

  // Every handler holds the delegate weakly; those that must answer the web view still answer
  // once the delegate is gone.
  const std::weak_ptr<AppDelegate> weak = weak_from_this();
  web::WebWindowHandlers handlers;
  handlers.scriptMessage = [weak](const nlohmann::json& body) {
    if (auto self = weak.lock()) self->didReceiveScriptMessage(body);
  };
  handlers.decideNavigation = [weak](const std::optional<std::string>& url,
                                     web::NavigationKind kind, bool userGesture) {
    if (auto self = weak.lock()) return self->decidePolicy(url, kind, userGesture);
    return web::NavigationDecision::cancel;  // no service any more: nothing loads
  };
  handlers.loadFailed = [weak] {
    if (auto self = weak.lock()) self->retryPageSoon();
  };
  handlers.loadFinished = [weak] {
    if (auto self = weak.lock()) self->pageFinishedLoading();
  };
  handlers.scriptAlert = [weak](const std::string& message, std::function<void()> done) {
    auto self = weak.lock();
    // window_ stays null until createWebWindow has returned, so it is tested as well as the
    // delegate; without a sheet the alert is answered at once.
    if (!self || !self->window_) return done();
    self->window_->runSheetAlert(message, {std::string(kOkButton)},
                                 [done = std::move(done)](int) { done(); });
  };
  handlers.scriptConfirm = [weak](const std::string& message, std::function<void(bool)> done) {
    auto self = weak.lock();
    if (!self || !self->window_) return done(false);
    // The index follows the order of the list: 0 is OK and answers true, while 1 (Cancel) or any
    // other index answers false.
    self->window_->runSheetAlert(message, {std::string(kOkButton), std::string(kCancelButton)},
                                 [done = std::move(done)](int index) { done(index == 0); });
  };
  handlers.fileInput =
      [weak](bool multiple,
             std::function<void(std::optional<std::vector<std::string>> paths)> done) {
        auto self = weak.lock();
        if (!self || !self->window_) return done(std::nullopt);
        self->window_->runChooser(web::fileInputChooser(multiple), false, std::move(done));
      };
  handlers.shouldClose = [weak] {
    if (auto self = weak.lock()) return self->windowShouldClose();
    return false;
  };

  window_ = desktop_.createWebWindow(window, std::move(handlers));
  // Without a window there is nothing to show or drop onto; the page methods below test window_
  // for the same reason.
  if (!window_) return;
  window_->setOnDrop([weak](std::vector<std::string> paths) {
    if (auto self = weak.lock()) self->forwardDrop(paths);
  });
  // Ordering the window front comes before the activation, because the GTK desktop presents only a
  // main window that is already visible.
  window_->makeKeyAndOrderFront();
  desktop_.activateIgnoringOtherApps();
}

void AppDelegate::showMessage(const std::string& title, const std::string& detail) {
  // From here on AppState::statusReceived may ask for the service page again, and retryPageSoon
  // leaves a failed load alone.
  state_.messageShown();
  // Cleared for every message, so a caller that shows the failure page must set the flag after
  // this call, not before.
  failurePageShown_ = false;
  if (window_) window_->loadHtml(web::messagePageHtml(title, detail));
}

void AppDelegate::tryAgain() {
  // Two queued retries restart the service once: the first goes through showMessage, which clears
  // the flag the second one is tested against.
  if (state_.ending() || !failurePageShown_) return;
  showMessage(std::string(kStartingTitle), "");
  restartService();
}

void AppDelegate::loadPage() {
  // No port, no page: nothing is loaded from a guessed one.
  if (!state_.port()) return;
  // Set before the load, since serviceFinishedLoading moves on to serviceLoaded only from
  // serviceRequested.
  state_.serviceRequested();
  failurePageShown_ = false;
  // With the limit at 65535, port 65535 passes while 65536 and -1 end here.
  if (rec_.port() < 0 || rec_.port() > kHighestPort) return;  // forms no URL
  const std::string url = std::string(service::kPageBase) + std::to_string(rec_.port()) + "/";
  if (!transport_.isValidUrl(url)) return;
  if (!window_) return;
  // The origins depend on the port and are handed over before the load, so the new page does not
  // start under those of an earlier port.
  window_->setPageOrigins(web::serviceOrigins(rec_.port()));
  window_->loadUrl(url, kPageLoadTimeoutSeconds);
}

void AppDelegate::reloadPage() {
  // Online means the last status reply arrived and a port is known; otherwise a reload asks for a
  // service start instead of a page.
  if (state_.online()) {
    loadPage();
  } else {
    startService();
  }
}

void AppDelegate::retryPageSoon() {
  // A retry would replace the message on show with the service page.
  if (state_.page() == PageShown::message) return;
  mainQueue_.postAfter(kPageRetrySeconds, [weak = weak_from_this()] {
    auto self = weak.lock();
    // Online is read after the wait, because a poll may have changed it meanwhile. If this load
    // fails too, loadFailed brings control back here, so the attempts go on until one succeeds, a
    // message shows or the service is offline.
    if (self && self->state_.online()) self->loadPage();
  });
}

void AppDelegate::pageFinishedLoading() {
  // A message page finishing, or a page the service's own links led away to, is not it.
  if (!showsServicePage()) return;
  state_.serviceFinishedLoading();
  if (!windowHidden_) focusPage();
}

web::NavigationDecision AppDelegate::decidePolicy(const std::optional<std::string>& url,
                                                  web::NavigationKind kind, bool userGesture) {
  switch (web::decideNavigation(url, kind, userGesture, rec_.port(), failurePageShown_)) {
    case web::NavigationOutcome::allow:
      return web::NavigationDecision::allow;
    case web::NavigationOutcome::retry:
      // Not from inside the web view's decision: the new page loads once it has been answered.
      mainQueue_.post([weak = weak_from_this()] {
        if (auto self = weak.lock()) self->tryAgain();
      });
      break;
    case web::NavigationOutcome::openExternally:
      desktop_.openExternally(*url);
      break;
    case web::NavigationOutcome::cancel:
      break;
  }
  // Retry and openExternally end here too: their effect happens outside the web view, which must
  // not follow the link as well.
  return web::NavigationDecision::cancel;
}

// ---- Page bridge ----

bool AppDelegate::showsServicePage() const {
  // Reads the window's current address on each call, because the page state records what was asked
  // for, not where a link has led since. A true result also tells callers that window_ is set.
  return window_ && web::isServicePage(window_->currentUrl(), rec_.port());
}

void AppDelegate::didReceiveScriptMessage(const nlohmann::json& body) {
  // Only the service's own page may ask for choosers; anything else is ignored like a
  // malformed message.
  if (!showsServicePage()) return;
  const std::optional<web::PickRequest> pick = web::readPickMessage(body, homeFolder());
  if (!pick) return;
  // The chooser answers after this method has returned and the request is gone, so the callback
  // keeps its own copy of the id.
  const std::int64_t id = pick->id;
  window_->runChooser(web::chooserRequestFor(*pick), true,
                      [weak = weak_from_this(), id](std::optional<std::vector<std::string>> paths) {
                        auto self = weak.lock();
                        // The page may have changed while the chooser was open.
                        if (!self || !self->showsServicePage()) return;
                        // When the chooser gives no paths, the page still gets an answer under its
                        // id, with an empty list.
                        self->sendToPage(web::kPagePicked, id,
                                         paths ? *paths : std::vector<std::string>{});
                      });
}

void AppDelegate::sendToPage(std::string_view name, std::int64_t id,
                             const std::vector<std::string>& args) {
  const std::optional<std::string> script = web::pageCallScript(name, id, args);
  // Without a script or a window the call is dropped, and the caller is not told.
  if (script && window_) window_->evaluateScript(*script);
}

void AppDelegate::forwardDrop(const std::vector<std::string>& paths) {
  // A drop answers no pick message, so it carries 0 where a picked answer carries the request's
  // id.
  if (showsServicePage()) sendToPage(web::kPageDropped, 0, paths);
}

void AppDelegate::showRecorderTab() {
  // The window comes forward first and the focus is set last, after the tab script has been handed
  // over; showSyncTab keeps the same order.
  bringWindowForward();
  if (window_) window_->evaluateScript(std::string(web::kShowRecorderTabScript));
  focusPage();
}

void AppDelegate::showSyncTab() {
  bringWindowForward();
  if (window_) window_->evaluateScript(std::string(web::kShowSyncTabScript));
  focusPage();
}

}  // namespace corvane::shell
