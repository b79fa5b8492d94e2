#pragma once

// Fakes of the desktop seam for the application shell's unit tests. They record every call (in
// one ordered event log, for sequence checks) and keep every callback, so a test can fire it
// later, out of order, or after the delegate is gone.

#include <deque>
#include <functional>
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
  void miniaturize() override { ++miniaturizes; }
  void performClose() override {
    ++closeRequests;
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
  std::unique_ptr<web::WebWindow> createWebWindow(const web::WebWindowSpec& requested,
                                                  web::WebWindowHandlers handlers) override {
    events.push_back("createWebWindow");
    windowSpec = requested;
    auto created = std::make_unique<FakeWebWindow>(events, std::move(handlers));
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
  int runAlert(const shell::AlertSpec& alert) override {
    events.push_back("runAlert " + alert.messageText);
    alerts.push_back(alert);
    // What happens while the alert's modal loop runs: menu commands, replies, the end.
    if (!whileAlertRuns.empty()) {
      auto during = std::move(whileAlertRuns.front());
      whileAlertRuns.pop_front();
      if (during) during();
    }
    if (alertAnswers.empty()) return -1;
    const int answer = alertAnswers.front();
    alertAnswers.pop_front();
    return answer;
  }
  void activateIgnoringOtherApps() override {
    events.push_back("activate");
    ++activations;
  }
  void terminate() override {
    events.push_back("terminate");
    ++terminations;
  }
  void hideApplication() override { ++hides; }
  void showAboutPanel() override { ++aboutPanels; }
  void openExternally(const std::string& url) override { opened.push_back(url); }
  void setRecordingInhibited(bool inhibited) override { inhibitions.push_back(inhibited); }
  void notify(const std::string& title, const std::string& body) override {
    notifications.emplace_back(title, body);
  }
  void runInBackground(std::function<void()> work) override {
    events.push_back("runInBackground");
    background.push_back(std::move(work));
  }
  shell::ProcessResult runToEnd(const std::string& executable,
                                const std::vector<std::string>& arguments) override {
    runs.emplace_back(executable, arguments);
    return nextRun;
  }

  // Runs the queued background work, as the worker would.
  void runBackground() {
    while (!background.empty()) {
      auto work = std::move(background.front());
      background.pop_front();
      work();
    }
  }

  std::vector<std::string> events;
  std::vector<shell::SubmenuSpec> menu;
  std::function<void(shell::MenuAction)> perform;
  web::WebWindowSpec windowSpec;
  FakeWebWindow* window = nullptr;  // owned by the delegate
  std::vector<shell::StatusMenuEntry> statusMenu;
  shell::StatusItemHandlers statusHandlers;
  FakeStatusItem* statusItem = nullptr;  // owned by the delegate
  std::vector<shell::AlertSpec> alerts;
  std::deque<int> alertAnswers;  // answers of runAlert in order; none left: dismissed (-1)
  std::deque<std::function<void()>> whileAlertRuns;  // run inside each runAlert, in order
  int activations = 0, terminations = 0, hides = 0, aboutPanels = 0;
  std::vector<std::string> opened;
  std::vector<bool> inhibitions;
  std::vector<std::pair<std::string, std::string>> notifications;
  std::deque<std::function<void()>> background;
  std::vector<std::pair<std::string, std::vector<std::string>>> runs;
  shell::ProcessResult nextRun{true, 0, "PORT=8080\n"};
};

}  // namespace corvane::testing
