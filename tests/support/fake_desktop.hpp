/*
 * Stands in for the desktop: calls from the application shell are stored instead of shown, and the
 * test plays the user and the system. FakeDesktop hands out fake windows and status items that
 * write into its own event log, so the logged calls of all three share one order. The caller owns
 * those objects, while the desktop keeps plain pointers through which a test reads what was
 * recorded. Alerts and process runs stay open until answerAlert or finishRuns calls their
 * callbacks; choosers and sheet alerts wait in the window's lists until the test calls done
 * itself.
 */
#pragma once

// Fakes of the desktop seam for the application shell's unit tests. They record every call (in
// one ordered event log, for sequence checks) and keep every callback, so a test can fire it
// later, out of order, or after the delegate is gone.

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "shell/desktop.hpp"
#include "web/web_window.hpp"

namespace corvane::testing {

class FakeWebWindow : public web::WebWindow {
 public:
  // Holds a copy of the request, because runChooser gets it by reference and the test looks at it
  // after that call has returned.
  struct Chooser {
    web::ChooserRequest request;
    bool asSheet = false;
    std::function<void(std::optional<std::vector<std::string>>)> done;
  };
  struct SheetAlert {
    std::string message;
    std::vector<std::string> buttons;
    std::function<void(int)> done;
  };

  // The log is held by reference, so its owner must outlive each logged call made on this window.
  FakeWebWindow(std::vector<std::string>& events, web::WebWindowHandlers handlers)
      : events_(events), handlers(std::move(handlers)) {}

  void setOnDrop(std::function<void(std::vector<std::string>)> callback) override {
    events_.push_back("window.setOnDrop");
    onDrop = std::move(callback);
  }
  void setPageOrigins(const std::vector<std::string>& origins) override {
    events_.push_back("window.setPageOrigins");
    pageOrigins = origins;
  }
  void loadHtml(const std::string& text) override {
    events_.push_back("window.loadHtml");
    html.push_back(text);
  }
  // The URL becomes part of the event text, so a sequence check can tell two loads apart; the
  // timeout is found in urls alone.
  void loadUrl(const std::string& url, double timeoutSeconds) override {
    events_.push_back("window.loadUrl " + url);
    urls.emplace_back(url, timeoutSeconds);
  }
  void evaluateScript(const std::string& script) override {
    events_.push_back("window.evaluateScript");
    scripts.push_back(script);
  }
  std::optional<std::string> currentUrl() const override { return shownUrl; }
  void makeKeyAndOrderFront() override {
    events_.push_back("window.makeKeyAndOrderFront");
    ++fronts;
  }
  void orderOut() override {
    events_.push_back("window.orderOut");
    ++orderOuts;
  }
  // Counted but not put in the event log, as with performClose, editCommand, runChooser and
  // runSheetAlert, so a sequence check can't see these calls.
  void miniaturize() override { ++miniaturizes; }
  void performClose() override {
    ++closeRequests;
    // A missing shouldClose handler counts as a refusal. With one request refused and the next
    // allowed, closeRequests is 2 and closes is 1. The window object itself stays alive either
    // way.
    if (handlers.shouldClose && handlers.shouldClose()) ++closes;
  }
  void editCommand(web::EditCommand command) override { edits.push_back(command); }
  void runChooser(const web::ChooserRequest& request, bool asSheet,
                  std::function<void(std::optional<std::vector<std::string>>)> done) override {
    choosers.push_back(Chooser{request, asSheet, std::move(done)});
  }
  void runSheetAlert(const std::string& message, const std::vector<std::string>& buttons,
                     std::function<void(int)> done) override {
    sheetAlerts.push_back(SheetAlert{message, buttons, std::move(done)});
  }

  std::vector<std::string>& events_;
  web::WebWindowHandlers handlers;
  std::function<void(std::vector<std::string>)> onDrop;
  std::vector<std::string> pageOrigins;
  std::vector<std::string> html;
  std::vector<std::pair<std::string, double>> urls;
  std::vector<std::string> scripts;
  std::optional<std::string> shownUrl;  // what currentUrl() answers
  int fronts = 0, orderOuts = 0, miniaturizes = 0, closeRequests = 0, closes = 0;
  std::vector<web::EditCommand> edits;
  std::vector<Chooser> choosers;
  std::vector<SheetAlert> sheetAlerts;
};

class FakeStatusItem : public shell::StatusItem {
 public:
  explicit FakeStatusItem(std::vector<std::string>& events) : events_(events) {}
  void draw(const shell::StatusView& view) override {
    events_.push_back("statusItem.draw");
    views.push_back(view);
  }
  // Needs at least one earlier draw, since back() on an empty vector is undefined.
  const shell::StatusView& last() const { return views.back(); }
  bool reachable() const override { return shown; }

  std::vector<std::string>& events_;
  std::vector<shell::StatusView> views;
  bool shown = true;  // a panel shows the item
};

class FakeDesktop : public shell::Desktop {
 public:
  void installMainMenu(const std::vector<shell::SubmenuSpec>& mainMenu,
                       std::function<void(shell::MenuAction)> performAction) override {
    events.push_back("installMainMenu");
    menu = mainMenu;
    perform = std::move(performAction);
  }
  // A second look for the same action replaces the first, so the map shows the present state of
  // the menu and not its history. No event is logged.
  void setMainMenuItem(const shell::MenuItemLook& look) override { menuLooks[look.action] = look; }
  std::unique_ptr<web::WebWindow> createWebWindow(const web::WebWindowSpec& requested,
                                                  web::WebWindowHandlers handlers) override {
    events.push_back("createWebWindow");
    windowSpec = requested;
    auto created = std::make_unique<FakeWebWindow>(events, std::move(handlers));
    // Taken before ownership moves to the caller. The pointer isn't cleared when the caller
    // destroys the window, so use it only while that window lives; a later createWebWindow
    // replaces it.
    window = created.get();
    return created;
  }
  std::unique_ptr<shell::StatusItem> createStatusItem(
      const std::vector<shell::StatusMenuEntry>& entries,
      shell::StatusItemHandlers handlers) override {
    events.push_back("createStatusItem");
    statusMenu = entries;
    statusHandlers = std::move(handlers);
    auto created = std::make_unique<FakeStatusItem>(events);
    statusItem = created.get();
    return created;
  }
  void showAlert(const shell::AlertSpec& alert, std::function<void(int)> done) override {
    events.push_back("showAlert " + alert.messageText);
    alerts.push_back(alert);
    // Grows in step with alerts, but answered entries leave this queue while alerts keeps them.
    // After two alerts and one answer, alerts holds 2 entries, openAlerts holds 1, and its front
    // belongs to alerts[1].
    openAlerts.push_back(std::move(done));
  }
  void activateIgnoringOtherApps() override {
    events.push_back("activate");
    ++activations;
  }
  void terminate() override {
    events.push_back("terminate");
    ++terminations;
  }
  void showAboutPanel() override { ++aboutPanels; }
  void openExternally(const std::string& url) override { opened.push_back(url); }
  // Repeated values are kept too, so true, true, false gives three entries and a test can spot a
  // needless call.
  void setRecordingInhibited(bool inhibited) override { inhibitions.push_back(inhibited); }
  void notify(const std::string& title, const std::string& body) override {
    notifications.emplace_back(title, body);
  }
  void runProcess(const std::string& executable, const std::vector<std::string>& arguments,
                  std::function<void(shell::ProcessResult)> done) override {
    events.push_back("runProcess");
    // The history of commands stays after finishRuns; runningProcesses holds just the callbacks
    // still waiting.
    runs.emplace_back(executable, arguments);
    runningProcesses.push_back(std::move(done));
  }

  void appendToServiceLog(const std::string& text) override {
    events.push_back("appendToServiceLog");
    logEntries.push_back(text);
  }

  // Answers the oldest open alert with the index of a button (-1: dismissed), as its response
  // signal would. False when none is open.
  bool answerAlert(int buttonIndex) {
    if (openAlerts.empty()) return false;
    // Taken off the queue before it is called, because the callback may show another alert or lead
    // to a nested answerAlert, which must not find this one again. An empty callback still counts
    // as answered.
    auto done = std::move(openAlerts.front());
    openAlerts.pop_front();
    if (done) done(buttonIndex);
    return true;
  }

  // Ends the processes still running with `nextRun`, oldest first, as GSubprocess would.
  void finishRuns() {
    // The queue is checked again after each callback, so a run started by a completion also ends
    // in this call. A callback that starts a new run each time would keep the loop going forever.
    while (!runningProcesses.empty()) {
      auto done = std::move(runningProcesses.front());
      runningProcesses.pop_front();
      if (done) done(nextRun);
    }
  }

  // Windows and status items made here refer to this very vector, so the desktop must outlive
  // their logged calls.
  std::vector<std::string> events;
  std::vector<shell::SubmenuSpec> menu;
  std::function<void(shell::MenuAction)> perform;
  std::map<shell::MenuAction, shell::MenuItemLook> menuLooks;  // the latest look of each
  web::WebWindowSpec windowSpec;
  FakeWebWindow* window = nullptr;  // owned by the delegate
  std::vector<shell::StatusMenuEntry> statusMenu;
  shell::StatusItemHandlers statusHandlers;
  FakeStatusItem* statusItem = nullptr;  // owned by the delegate
  std::vector<shell::AlertSpec> alerts;
  std::deque<std::function<void(int)>> openAlerts;  // the answers still to give, oldest first
  int activations = 0, terminations = 0, aboutPanels = 0;
  std::vector<std::string> opened;
  std::vector<bool> inhibitions;
  std::vector<std::pair<std::string, std::string>> notifications;
  std::deque<std::function<void(shell::ProcessResult)>> runningProcesses;
  std::vector<std::string> logEntries;
  std::vector<std::pair<std::string, std::vector<std::string>>> runs;
  // Read afresh for each completion and never reset here, so a test sets it before finishRuns, and
  // a callback may change it for the next run.
  shell::ProcessResult nextRun{true, 0, "PORT=8080\n"};
};

}  // namespace corvane::testing
