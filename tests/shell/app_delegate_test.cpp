#include "shell/app_delegate.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "common/text.hpp"
#include "shell/fake_service.hpp"
#include "support/fake_desktop.hpp"
#include "support/fake_main_queue.hpp"
#include "support/scoped_environment.hpp"
#include "web/bridge.hpp"
#include "web/message_page.hpp"

namespace corvane::shell {
namespace {

// The buttons as they show, without their access keys' marks.
std::vector<std::string> visibleTexts(const std::vector<std::string>& labels) {
  std::vector<std::string> texts;
  for (const std::string& label : labels) texts.push_back(common::withoutAccessKey(label));
  return texts;
}

using nlohmann::json;
using testing::FakeDesktop;
using testing::FakeHttpTransport;
using testing::FakeMainQueue;
using testing::FakeWebWindow;

constexpr const char* kServicePage = "http://localhost:8080/";

class AppDelegateTest : public ::testing::Test {
 protected:
  AppDelegateTest()
      : delegate(AppDelegate::create(desktop, queue, transport,
                                     {"/Apps/Corvane.app", "/Apps/Corvane.app/Res"})) {}

  // Launching with the launch script still running.
  void launch() {
    delegate->applicationDidFinishLaunching();
    window = desktop.window;
  }

  // Launching, and the launch script reported the service up on 8080; the service page shows.
  void launchUp() {
    launch();
    desktop.finishRuns();
    window->shownUrl = kServicePage;
    window->handlers.loadFinished();
  }

  // The service answers one poll.
  void answerPoll(const std::optional<json>& status, const std::optional<json>& system = json{}) {
    delegate->poll();
    ASSERT_TRUE(testing::answer(transport, "/api/status",
                                status ? std::optional(status->dump()) : std::nullopt));
    ASSERT_TRUE(testing::answer(transport, "/api/system",
                                system ? std::optional(system->dump()) : std::nullopt));
    queue.runPending();
  }

  void setState(const std::string& state) { answerPoll(json{{"state", state}}); }

  // The body of the only request to `path`, as JSON.
  json bodyOf(const std::string& path) {
    const auto found = testing::requestsFor(transport, path);
    EXPECT_EQ(found.size(), 1u) << path;
    if (found.empty()) return nullptr;
    const auto& request = transport.sent()[found.front()].request;
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.contentType, std::optional<std::string>("application/json"));
    return json::parse(request.body.value_or("null"));
  }

  FakeDesktop desktop;
  FakeMainQueue queue;
  FakeHttpTransport transport;
  std::shared_ptr<AppDelegate> delegate;
  FakeWebWindow* window = nullptr;
};

// ---- Launch and service start ----

TEST_F(AppDelegateTest, LaunchSequenceInOrder) {
  launch();
  const std::vector<std::string> expected = {
      "installMainMenu", "createWebWindow",  "window.setOnDrop", "window.makeKeyAndOrderFront",
      "activate",        "createStatusItem", "statusItem.draw",  "window.loadHtml",
      "runProcess",
  };
  EXPECT_EQ(desktop.events, expected);
  EXPECT_EQ(window->html.back(), web::messagePageHtml("Starting Corvane Recorder\u2026", ""));
  EXPECT_EQ(queue.timerIntervals(), std::vector<double>{1.5});
  EXPECT_TRUE(delegate->starting());
  EXPECT_FALSE(delegate->pageLoaded());
  EXPECT_EQ(delegate->state(), "starting");
  // The first drawing is the offline look: the service start sets `starting` without a redraw.
  EXPECT_EQ(desktop.statusItem->last().stateTitle, "Recorder is not running");

  const web::WebWindowSpec& window = desktop.windowSpec;
  EXPECT_EQ(window.title, "Corvane Recorder");
  EXPECT_EQ(window.width, 1180);
  EXPECT_EQ(window.height, 820);
  EXPECT_EQ(window.minimumWidth, 640);
  EXPECT_EQ(window.minimumHeight, 480);
  EXPECT_EQ(window.frameAutosaveName, "CorvaneRecorderMain");
  EXPECT_DOUBLE_EQ(window.background.red, 0.055);
  EXPECT_DOUBLE_EQ(window.background.green, 0.059);
  EXPECT_DOUBLE_EQ(window.background.blue, 0.071);
  EXPECT_DOUBLE_EQ(window.background.alpha, 1.0);
  EXPECT_EQ(window.documentStartScript, "window.CV_MAC_APP = true;");
  EXPECT_EQ(window.messageHandlerName, "cv");
  EXPECT_FALSE(window.mediaPlaybackRequiresUserGesture);
  EXPECT_TRUE(window.allowsMagnification);

  desktop.finishRuns();
  ASSERT_EQ(desktop.runs.size(), 1u);
  EXPECT_EQ(desktop.runs[0].first, "/bin/bash");
  EXPECT_EQ(desktop.runs[0].second, (std::vector<std::string>{"/Apps/Corvane.app/Res/launch.sh",
                                                              "/Apps/Corvane.app", "--no-open"}));
  // The first poll comes one interval after launch, and then every interval.
  EXPECT_EQ(testing::countFor(transport, "/api/status"), 0u);
  queue.advance(1.5);
  EXPECT_EQ(testing::countFor(transport, "/api/status"), 1u);
  EXPECT_EQ(testing::countFor(transport, "/api/system"), 1u);
  queue.advance(3.0);
  EXPECT_EQ(testing::countFor(transport, "/api/status"), 3u);
  EXPECT_EQ(transport.sent()[0].request.method, "GET");
  EXPECT_EQ(transport.sent()[0].request.url, "http://127.0.0.1:8080/api/status");
  EXPECT_EQ(transport.sent()[1].request.url, "http://127.0.0.1:8080/api/system");
}

TEST_F(AppDelegateTest, LaunchScriptOutcomes) {
  struct Case {
    const char* name;
    ProcessResult run;
    std::optional<std::int64_t> port;  // none: nothing is polled or loaded
    std::optional<std::string> pageUrl;
    bool terminated;
    bool failurePage;
  };
  const Case cases[] = {
      {"up", {true, 0, "log\nPORT=9123\n"}, 9123, "http://localhost:9123/", false, false},
      {"up without port", {true, 0, "log\n"}, 8080, "http://localhost:8080/", false, false},
      {"quit", {true, 2, "PORT=9123\n"}, 9123, std::nullopt, true, false},
      {"failed", {true, 1, "PORT=9200\nboom\n"}, 9200, std::nullopt, false, true},
      // No guessed port after a failed start: whatever answers on 8080 is not asked.
      {"failed without port", {true, 137, ""}, std::nullopt, std::nullopt, false, true},
      {"failed with an unreadable port",
       {true, 1, "PORT=80x\n"},
       std::nullopt,
       std::nullopt,
       false,
       true},
      {"not launched", {false, 0, "PORT=9300\n"}, std::nullopt, std::nullopt, false, true},
  };
  // The failure page names the service's log under the home folder's XDG state folder.
  const testing::ScopedEnvironment environment({{"HOME", "/home/tester"}, {"XDG_STATE_HOME", {}}});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeDesktop d;
    FakeMainQueue q;
    FakeHttpTransport t;
    auto app = AppDelegate::create(d, q, t, {"/b", "/b/Res"});
    app->applicationDidFinishLaunching();
    d.nextRun = c.run;
    EXPECT_TRUE(app->starting());
    d.finishRuns();
    EXPECT_FALSE(app->starting());
    EXPECT_EQ(app->appState().port(), c.port);
    if (c.port) {
      EXPECT_EQ(app->rec().port(), *c.port);
    }
    EXPECT_EQ(d.window->urls.empty() ? std::nullopt : std::optional(d.window->urls.back().first),
              c.pageUrl);
    if (c.pageUrl) {
      EXPECT_EQ(d.window->urls.back().second, 60.0);
      EXPECT_FALSE(app->pageLoaded()) << "loaded once WebKit says it finished";
      d.window->shownUrl = *c.pageUrl;
      d.window->handlers.loadFinished();
      EXPECT_TRUE(app->pageLoaded());
    }
    EXPECT_EQ(d.terminations, c.terminated ? 1 : 0);
    EXPECT_EQ(d.window->html.size(), c.failurePage ? 2u : 1u);
    if (c.failurePage) {
      EXPECT_EQ(d.window->html.back(),
                web::failurePageHtml("Corvane Recorder didn't start.",
                                     "Details are in ~/.local/state/corvane-recorder/"
                                     "recorder.log. Use the status icon to try again."));
      EXPECT_FALSE(app->pageLoaded());
    }
    // Polling goes on at the port the script reported, unless the application is ending or no
    // port was reported by a failed start.
    q.advance(1.5);
    if (c.terminated || !c.port) {
      EXPECT_TRUE(t.sent().empty());
      if (!c.terminated) {
        EXPECT_EQ(d.statusItem->last().stateTitle, "Recorder is not running");
        EXPECT_FALSE(d.statusItem->last().startServiceHidden) << "Start Recorder stays";
      }
      continue;
    }
    ASSERT_FALSE(t.sent().empty());
    EXPECT_EQ(t.sent().back().request.url.rfind("http://127.0.0.1:" + std::to_string(*c.port), 0),
              0u);
  }
}

// After a failed start without a port, a service found at the old port is not trusted: a reply
// still in flight counts as none, the reload starts the service instead of loading a page, and
// the next start's port brings polling and the page back.
TEST_F(AppDelegateTest, NoGuessedPortAfterAFailedStart) {
  const testing::ScopedEnvironment environment({{"HOME", "/home/tester"}, {"XDG_STATE_HOME", {}}});
  launch();
  delegate->poll();  // asked while the script still runs
  desktop.nextRun = ProcessResult{true, 1, "launch: boom\n"};
  desktop.finishRuns();
  ASSERT_TRUE(testing::answer(transport, "/api/status", json{{"state", "ready"}}.dump()));
  ASSERT_TRUE(testing::answer(transport, "/api/system", "{}"));
  queue.runPending();
  EXPECT_FALSE(delegate->online());
  EXPECT_TRUE(window->urls.empty());
  delegate->loadPage();
  delegate->showRecorderTab();
  EXPECT_TRUE(window->urls.empty()) << "no page from a guessed port";
  queue.advance(6);
  EXPECT_EQ(transport.sent().size(), 2u) << "no polls after the failure";

  delegate->reloadPage();  // offline: starts the service again
  ASSERT_EQ(desktop.runningProcesses.size(), 1u);
  desktop.nextRun = ProcessResult{true, 0, "PORT=9400\n"};
  desktop.finishRuns();
  ASSERT_EQ(window->urls.size(), 1u);
  EXPECT_EQ(window->urls[0].first, "http://localhost:9400/");
  queue.advance(1.5);
  EXPECT_EQ(transport.sent().back().request.url, "http://127.0.0.1:9400/api/system");
}

// The failure page names the service's log: the application adds what the script printed, its
// status and the time there first, so the log exists whatever the script wrote.
TEST_F(AppDelegateTest, AFailedStartIsLoggedBeforeThePageShows) {
  const testing::ScopedEnvironment environment({{"HOME", "/home/tester"}, {"XDG_STATE_HOME", {}}});
  launch();
  desktop.nextRun = ProcessResult{true, 3, "launch: no interpreter\n"};
  desktop.events.clear();
  desktop.finishRuns();
  ASSERT_EQ(desktop.logEntries.size(), 1u);
  EXPECT_NE(desktop.logEntries[0].find("the launch script ended with status 3. It printed:\n"
                                       "launch: no interpreter\n"),
            std::string::npos)
      << desktop.logEntries[0];
  const auto logged = std::find(desktop.events.begin(), desktop.events.end(), "appendToServiceLog");
  const auto page = std::find(desktop.events.begin(), desktop.events.end(), "window.loadHtml");
  EXPECT_LT(logged, page) << "logged before the page that names the log shows";

  // Success and the quit status write nothing.
  for (int status : {0, 2}) {
    FakeDesktop d;
    FakeMainQueue q;
    FakeHttpTransport t;
    auto app = AppDelegate::create(d, q, t, {"/b", "/b/Res"});
    app->applicationDidFinishLaunching();
    d.nextRun = ProcessResult{true, status, "PORT=9000\n"};
    d.finishRuns();
    EXPECT_TRUE(d.logEntries.empty()) << status;
  }
}

TEST(StartFailureLogEntry, SaysWhenWhatAndWhatWasPrinted) {
  struct Case {
    ProcessResult run;
    const char* entry;
  };
  const Case cases[] = {
      {{true, 1, "a\nPORT=9\n"},
       "[2026-12-25 07:50:00 UTC] Corvane Recorder: the launch script ended with status 1. It "
       "printed:\na\nPORT=9\n"},
      {{true, 15, "no line feed"},
       "[2026-12-25 07:50:00 UTC] Corvane Recorder: the launch script ended with status 15. It "
       "printed:\nno line feed\n"},
      {{true, 1, ""},
       "[2026-12-25 07:50:00 UTC] Corvane Recorder: the launch script ended with status 1 and "
       "printed nothing.\n"},
      {{false, -1, ""},
       "[2026-12-25 07:50:00 UTC] Corvane Recorder: the launch script could not be run.\n"},
  };
  constexpr std::int64_t kChristmasMorning = 1798185000;  // 2026-12-25 07:50:00 UTC
  for (const Case& c : cases) {
    EXPECT_EQ(startFailureLogEntry(c.run, kChristmasMorning), c.entry);
  }
}

TEST_F(AppDelegateTest, TheRunKeepsTheDelegateAliveUntilItsContinuation) {
  launch();
  std::weak_ptr<AppDelegate> weak = delegate;
  delegate.reset();
  EXPECT_FALSE(weak.expired());
  desktop.finishRuns();
  EXPECT_TRUE(weak.expired());
}

TEST_F(AppDelegateTest, OneRunAtATime) {
  launch();
  delegate->startService();
  delegate->reloadPage();  // offline: starts the service, which is already starting
  const std::size_t draws = desktop.statusItem->views.size();
  delegate->restartService();
  EXPECT_EQ(desktop.runningProcesses.size(), 1u);
  EXPECT_EQ(desktop.statusItem->views.size(), draws + 1);  // redrawn all the same
  EXPECT_EQ(desktop.statusItem->last().stateTitle, "Starting\u2026");
  EXPECT_TRUE(desktop.statusItem->last().startServiceHidden);
  desktop.finishRuns();
  queue.runPending();
  delegate->restartService();  // a new run is possible once the last one has ended
  EXPECT_EQ(desktop.runningProcesses.size(), 1u);
}

TEST_F(AppDelegateTest, WindowIsHiddenNotClosedAndReopenBringsItBack) {
  launch();
  EXPECT_FALSE(delegate->applicationShouldTerminateAfterLastWindowClosed());
  EXPECT_FALSE(delegate->windowShouldClose());
  EXPECT_EQ(window->orderOuts, 1);
  desktop.perform(MenuAction::close);  // Ctrl+W
  EXPECT_EQ(window->closeRequests, 1);
  EXPECT_EQ(window->closes, 0);
  EXPECT_EQ(window->orderOuts, 2);
  const int fronts = window->fronts;
  const int activations = desktop.activations;
  EXPECT_TRUE(delegate->applicationShouldHandleReopen());
  EXPECT_EQ(window->fronts, fronts + 1);
  EXPECT_EQ(desktop.activations, activations + 1);
}

TEST_F(AppDelegateTest, WithoutAPanelShowingTheStatusItemClosingMinimises) {
  launch();
  struct Case {
    const char* name;
    std::function<void()> act;
  };
  const Case cases[] = {
      {"the window's close button", [&] { window->handlers.shouldClose(); }},
      {"Close in the menu", [&] { desktop.perform(MenuAction::close); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    desktop.statusItem->shown = false;
    const int minimised = window->miniaturizes;
    c.act();
    EXPECT_EQ(window->miniaturizes, minimised + 1);
    EXPECT_EQ(window->orderOuts, 0) << "nothing could bring it back";
    desktop.statusItem->shown = true;  // a panel appears
    c.act();
    EXPECT_EQ(window->miniaturizes, minimised + 1);
    EXPECT_EQ(window->orderOuts, 1);
    window->orderOuts = 0;
  }
}

// The last panel goes while the window is hidden: it comes back minimised, so the task switcher
// leads to it; a panel that comes back lets closing hide it again. A visible window stays as it
// is when a panel goes.
TEST_F(AppDelegateTest, WhenThePanelGoesAHiddenWindowComesBackMinimised) {
  launch();
  auto panel = [&](bool shown) {
    desktop.statusItem->shown = shown;
    desktop.statusHandlers.reachabilityChanged();
  };
  panel(false);  // the window shows
  EXPECT_EQ(window->miniaturizes, 0);
  panel(true);

  window->handlers.shouldClose();
  EXPECT_EQ(window->orderOuts, 1);
  panel(false);
  EXPECT_EQ(window->miniaturizes, 1);
  panel(false);  // told again: once is enough
  EXPECT_EQ(window->miniaturizes, 1);

  panel(true);
  window->handlers.shouldClose();
  EXPECT_EQ(window->orderOuts, 2);
  EXPECT_EQ(window->miniaturizes, 1);

  // Shown from the status menu, then the panel goes: nothing to bring back.
  delegate->perform(StatusCommand::openWindow);
  panel(false);
  EXPECT_EQ(window->miniaturizes, 1);

  // A panel that goes after the delegate is gone reaches nothing.
  delegate.reset();
  desktop.statusHandlers.reachabilityChanged();
}

// ---- Polling ----

TEST_F(AppDelegateTest, StatusRepliesSetTheStateAndLoadThePageOnce) {
  launch();  // a message page shows, the script still runs
  answerPoll(json{{"state", "recording"}, {"take", {{"elapsed", 727.9}}}});
  EXPECT_TRUE(delegate->online());
  EXPECT_EQ(delegate->state(), "recording");
  EXPECT_DOUBLE_EQ(delegate->elapsed(), 727.9);
  ASSERT_EQ(window->urls.size(), 1u);  // first online reply while a message page shows
  EXPECT_EQ(window->urls[0].first, kServicePage);
  EXPECT_EQ(desktop.statusItem->last().title, " 0:12:07");

  answerPoll(json{{"state", "ready"}});
  EXPECT_EQ(window->urls.size(), 1u);  // already online: no second load
  EXPECT_DOUBLE_EQ(delegate->elapsed(), 0);

  // Offline: state and elapsed keep their values, the look is offline.
  answerPoll(std::nullopt, std::nullopt);
  EXPECT_FALSE(delegate->online());
  EXPECT_EQ(delegate->state(), "ready");
  EXPECT_EQ(desktop.statusItem->last().icon, StatusIcon::offline);

  // Back online while the service page is still meant to show: no reload.
  answerPoll(json::object());
  EXPECT_EQ(window->urls.size(), 1u);
  EXPECT_EQ(delegate->state(), "?");

  // A message page while the service stays online: only an offline period brings the page back.
  delegate->showMessage("Down", "");
  answerPoll(json{{"state", "ready"}});
  EXPECT_EQ(window->urls.size(), 1u);
  answerPoll(std::nullopt, std::nullopt);
  answerPoll(json{{"state", "ready"}, {"take", {{"elapsed", "12"}}}});
  EXPECT_EQ(window->urls.size(), 2u);
  EXPECT_DOUBLE_EQ(delegate->elapsed(), 0);
}

TEST_F(AppDelegateTest, StatusReplyReadingDefaults) {
  launch();
  struct Case {
    json reply;
    const char* state;
    double elapsed;
  };
  const Case cases[] = {
      {json{{"state", "recording"}}, "recording", 0},
      {json{{"state", 3}, {"take", {{"elapsed", 5}}}}, "?", 5},
      {json{{"take", json::array({1})}}, "?", 0},
      {json{{"state", "ready"}, {"take", {{"elapsed", nullptr}}}}, "ready", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reply.dump());
    answerPoll(c.reply);
    EXPECT_EQ(delegate->state(), c.state);
    EXPECT_DOUBLE_EQ(delegate->elapsed(), c.elapsed);
  }
  // A reply that is not an object is no reply.
  delegate->poll();
  testing::answer(transport, "/api/status", "[1,2]");
  queue.runPending();
  EXPECT_FALSE(delegate->online());
}

// The running time beside the icon and in the state line ticks once a second between the 1.5 s
// polls, from the last reply's elapsed and the moment it came; each reply's elapsed wins.
TEST_F(AppDelegateTest, TheRunningTimeTicksBetweenPolls) {
  launchUp();
  auto shown = [&] {
    const StatusView& view = desktop.statusItem->last();
    EXPECT_EQ(view.stateTitle, "Recording  " + view.title.substr(1));
    return view.title;
  };
  answerPoll(json{{"state", "recording"}, {"take", {{"elapsed", 11.0}}}});
  EXPECT_EQ(shown(), " 0:00:11");
  queue.advance(0.99);
  EXPECT_EQ(shown(), " 0:00:11");
  queue.advance(0.01);
  EXPECT_EQ(shown(), " 0:00:12");
  EXPECT_EQ(delegate->elapsed(), 11.0);  // the reply's own value is kept as it came
  queue.advance(1.0);                    // the timer's poll at 1.5 s is still unanswered
  EXPECT_EQ(shown(), " 0:00:13");
  EXPECT_EQ(testing::requestsFor(transport, "/api/status").size(), 1u);

  // The reply to that poll wins, also when it is behind the shown time; the ticks then follow
  // its whole seconds: 12.4 s arriving at 2.0 s shows 0:00:13 at 2.6 s.
  ASSERT_TRUE(testing::answer(transport, "/api/status",
                              json{{"state", "recording"}, {"take", {{"elapsed", 12.4}}}}.dump()));
  queue.runPending();
  EXPECT_EQ(shown(), " 0:00:12");
  queue.advance(0.59);
  EXPECT_EQ(shown(), " 0:00:12");
  queue.advance(0.01);
  EXPECT_EQ(shown(), " 0:00:13");
  const std::size_t drawsPerSecond = desktop.statusItem->views.size();
  queue.advance(1.0);
  EXPECT_EQ(shown(), " 0:00:14");
  EXPECT_EQ(desktop.statusItem->views.size(), drawsPerSecond + 1);  // one redraw, no poll reply

  // No ticks once the take ends or the service stops answering.
  for (const std::optional<json>& reply :
       {std::optional<json>(json{{"state", "ready"}}), std::optional<json>(std::nullopt)}) {
    answerPoll(json{{"state", "recording"}, {"take", {{"elapsed", 30.0}}}});
    answerPoll(reply, std::nullopt);
    const std::size_t draws = desktop.statusItem->views.size();
    const std::string title = desktop.statusItem->last().stateTitle;
    queue.advance(1.2);  // before the next poll's reply
    EXPECT_EQ(desktop.statusItem->views.size(), draws);
    EXPECT_EQ(desktop.statusItem->last().stateTitle, title);
  }
}

TEST_F(AppDelegateTest, SystemReplies) {
  launch();
  answerPoll(json{{"state", "ready"}}, json{{"login_item", true}, {"can_manage_login", true}});
  EXPECT_TRUE(delegate->loginOn());
  EXPECT_TRUE(delegate->canManageLogin());
  EXPECT_FALSE(desktop.statusItem->last().loginHidden);
  EXPECT_TRUE(desktop.statusItem->last().loginChecked);

  // A failed system request changes nothing, and draws nothing.
  delegate->poll();
  testing::answer(transport, "/api/system", std::nullopt);
  const std::size_t draws = desktop.statusItem->views.size();
  queue.runPending();
  EXPECT_EQ(desktop.statusItem->views.size(), draws);
  EXPECT_TRUE(delegate->loginOn());
  EXPECT_TRUE(delegate->canManageLogin());

  // Mistyped keys count as false.
  testing::answer(transport, "/api/status", json{{"state", "ready"}}.dump());
  answerPoll(json{{"state", "ready"}}, json{{"login_item", "yes"}, {"can_manage_login", 1}});
  EXPECT_FALSE(delegate->loginOn());
  EXPECT_FALSE(delegate->canManageLogin());
  EXPECT_TRUE(desktop.statusItem->last().loginHidden);
}

TEST_F(AppDelegateTest, MenuWillOpenPolls) {
  launch();
  desktop.statusHandlers.menuWillOpen();
  EXPECT_EQ(testing::countFor(transport, "/api/status"), 1u);
  EXPECT_EQ(testing::countFor(transport, "/api/system"), 1u);
}

// ---- Recorder commands ----

TEST_F(AppDelegateTest, StartRecordingRepliesAndAlerts) {
  struct Case {
    std::optional<std::string> reply;
    bool alerted;
  };
  const Case cases[] = {
      {json{{"ok", false}, {"error", "No input device"}}.dump(), true},
      {json{{"ok", true}}.dump(), false},
      {json{{"error", "ignored without ok"}}.dump(), false},
      {json{{"ok", false}}.dump(), false},
      {json{{"ok", "false"}, {"error", "x"}}.dump(), false},
      {json{{"ok", false}, {"error", 5}}.dump(), false},
      {"not json", false},
      {std::nullopt, false},
  };
  launchUp();
  setState("ready");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reply.value_or("(none)"));
    desktop.alerts.clear();
    desktop.events.clear();
    delegate->toggleRecording();
    EXPECT_EQ(bodyOf("/api/record"), json::object());
    EXPECT_TRUE(desktop.alerts.empty()) << "no confirmation to start";
    const std::size_t polls = testing::countFor(transport, "/api/status");
    testing::answer(transport, "/api/record", c.reply);
    queue.runPending();
    ASSERT_EQ(desktop.alerts.size(), c.alerted ? 1u : 0u);
    if (c.alerted) {
      EXPECT_EQ(desktop.alerts[0].messageText, "Couldn't start recording");
      EXPECT_EQ(desktop.alerts[0].informativeText, "No input device");
      EXPECT_TRUE(desktop.alerts[0].buttons.empty());
      EXPECT_EQ(desktop.alerts[0].kind, AlertKind::warning);
      EXPECT_EQ(desktop.events[0], "activate");  // activated before the alert shows
      EXPECT_EQ(testing::countFor(transport, "/api/status"), polls) << "not before it is closed";
      ASSERT_TRUE(desktop.answerAlert(-1));
    }
    EXPECT_EQ(testing::countFor(transport, "/api/status"), polls + 1)
        << "a poll follows in every case";
    testing::answer(transport, "/api/status", json{{"state", "ready"}}.dump());
    testing::answer(transport, "/api/system", "{}");
    queue.runPending();
  }
}

TEST_F(AppDelegateTest, StopRecordingAsksFirst) {
  launchUp();
  setState("recording");
  delegate->toggleRecording();
  ASSERT_TRUE(desktop.answerAlert(1));  // "Keep Recording"
  ASSERT_EQ(desktop.alerts.size(), 1u);
  EXPECT_EQ(desktop.alerts[0].messageText, "Stop recording?");
  EXPECT_EQ(desktop.alerts[0].informativeText, "The current take will be closed and saved.");
  EXPECT_EQ(visibleTexts(desktop.alerts[0].buttons),
            (std::vector<std::string>{"Stop Recording", "Keep Recording"}));
  EXPECT_EQ(desktop.alerts[0].kind, AlertKind::question);
  EXPECT_EQ(desktop.alerts[0].destructiveButton, std::optional<std::size_t>(0));
  EXPECT_EQ(testing::countFor(transport, "/api/stop"), 0u);

  delegate->toggleRecording();
  ASSERT_TRUE(desktop.answerAlert(0));
  EXPECT_EQ(bodyOf("/api/stop"), json::object());
  const std::size_t polls = testing::countFor(transport, "/api/status");
  testing::answer(transport, "/api/stop", std::nullopt);  // whatever it carries
  queue.runPending();
  EXPECT_EQ(testing::countFor(transport, "/api/status"), polls + 1);
}

// No silent command: without a running recorder there is nobody to ask, and the alert says so.
TEST_F(AppDelegateTest, OpenRecordingsFolderWhileTheRecorderIsNotRunning) {
  launchUp();
  answerPoll(std::nullopt, std::nullopt);
  const std::size_t sent = transport.sent().size();
  desktop.statusHandlers.command(StatusCommand::revealRecordings);
  desktop.perform(MenuAction::revealRecordings);
  EXPECT_EQ(transport.sent().size(), sent);
  ASSERT_EQ(desktop.alerts.size(), 2u);
  for (const AlertSpec& alert : desktop.alerts) {
    EXPECT_EQ(alert.messageText, "Couldn't open the recordings folder");
    EXPECT_EQ(alert.informativeText, "The recorder is not running.");
    EXPECT_TRUE(alert.buttons.empty());
    EXPECT_EQ(alert.kind, AlertKind::warning);
    EXPECT_FALSE(alert.destructiveButton);
  }
}

// The quit items follow the recorder in both menus; Stop Recorder and Quit… is disabled, and
// asks nothing, while it does not run.
TEST_F(AppDelegateTest, QuitItemsFollowTheRecorder) {
  launch();
  EXPECT_EQ(desktop.statusItem->last().quitTitle, "Quit");
  EXPECT_EQ(common::withoutAccessKey(desktop.menuLooks.at(MenuAction::quit).title), "Quit");
  EXPECT_FALSE(desktop.menuLooks.at(MenuAction::stopAndQuit).enabled);
  EXPECT_FALSE(desktop.statusItem->last().stopAndQuitEnabled);
  desktop.perform(MenuAction::stopAndQuit);
  desktop.statusHandlers.command(StatusCommand::stopAndQuit);
  EXPECT_TRUE(desktop.alerts.empty());

  setState("ready");
  EXPECT_EQ(desktop.statusItem->last().quitTitle, "Quit (keep recorder running)");
  EXPECT_EQ(common::withoutAccessKey(desktop.menuLooks.at(MenuAction::quit).title),
            "Quit (keep recorder running)");
  EXPECT_TRUE(desktop.menuLooks.at(MenuAction::stopAndQuit).enabled);
  EXPECT_EQ(common::withoutAccessKey(desktop.menuLooks.at(MenuAction::toggleRecording).title),
            "Start Recording");
  desktop.perform(MenuAction::stopAndQuit);
  EXPECT_EQ(desktop.alerts.size(), 1u);
  setState("recording");
  EXPECT_EQ(common::withoutAccessKey(desktop.menuLooks.at(MenuAction::toggleRecording).title),
            "Stop Recording\u2026");
}

TEST_F(AppDelegateTest, RevealRecordings) {
  launchUp();
  setState("ready");
  delegate->revealRecordings();
  EXPECT_EQ(bodyOf("/api/system/reveal"), (json{{"which", "main"}}));
  const std::size_t polls = testing::countFor(transport, "/api/status");
  testing::answer(transport, "/api/system/reveal",
                  json{{"ok", false}, {"error", "Folder missing"}}.dump());
  queue.runPending();
  ASSERT_EQ(desktop.alerts.size(), 1u);
  EXPECT_EQ(desktop.alerts[0].messageText, "Couldn't open the recordings folder");
  EXPECT_EQ(desktop.alerts[0].informativeText, "Folder missing");
  EXPECT_EQ(testing::countFor(transport, "/api/status"), polls) << "no poll follows";
}

TEST_F(AppDelegateTest, ToggleLoginSendsTheOppositeAndPolls) {
  launchUp();
  for (bool on : {true, false}) {
    answerPoll(json{{"state", "ready"}}, json{{"login_item", on}, {"can_manage_login", true}});
    delegate->toggleLogin();
    EXPECT_EQ(bodyOf("/api/system/login"), (json{{"enabled", !on}}));
    const std::size_t polls = testing::countFor(transport, "/api/status");
    testing::answer(transport, "/api/system/login", "{}");
    queue.runPending();
    EXPECT_EQ(testing::countFor(transport, "/api/status"), polls + 1);
    testing::answer(transport, "/api/status", std::nullopt);
    testing::answer(transport, "/api/system", std::nullopt);
    queue.runPending();
  }
}

TEST_F(AppDelegateTest, QuitAppSendsNothing) {
  launchUp();
  const std::size_t sent = transport.sent().size();
  delegate->quitApp();
  EXPECT_EQ(desktop.terminations, 1);
  EXPECT_EQ(transport.sent().size(), sent);
  auto again = AppDelegate::create(desktop, queue, transport, {"/b", "/b/Res"});
  again->perform(MenuAction::quit);
  EXPECT_EQ(desktop.terminations, 2);
  queue.advance(5);  // ending: no more polls
  EXPECT_EQ(transport.sent().size(), sent);
}

TEST_F(AppDelegateTest, StopAndQuitConfirmations) {
  struct Case {
    const char* state;
    const char* title;
    const char* detail;
    const char* button;
  };
  const Case cases[] = {
      {"recording", "A recording is in progress.",
       "Stopping the recorder ends and saves the current take.", "Stop Recording and Quit"},
      {"ready", "Stop the recorder and quit?",
       "The iPad and Keyward won't be able to reach it until you open Corvane Recorder again.",
       "Stop and Quit"},
  };
  launchUp();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.state);
    setState(c.state);
    desktop.alerts.clear();
    delegate->stopAndQuit();
    ASSERT_TRUE(desktop.answerAlert(1));  // "Cancel"
    ASSERT_EQ(desktop.alerts.size(), 1u);
    EXPECT_EQ(desktop.alerts[0].messageText, c.title);
    EXPECT_EQ(desktop.alerts[0].informativeText, c.detail);
    EXPECT_EQ(visibleTexts(desktop.alerts[0].buttons),
              (std::vector<std::string>{c.button, "Cancel"}));
    EXPECT_EQ(desktop.alerts[0].kind, AlertKind::question);
    EXPECT_EQ(desktop.alerts[0].destructiveButton, std::optional<std::size_t>(0));
    EXPECT_EQ(testing::countFor(transport, "/api/system/quit"), 0u);
    queue.advance(10);
    EXPECT_EQ(desktop.terminations, 0);
  }
}

TEST_F(AppDelegateTest, StopAndQuitEndsAtTheReply) {
  launchUp();
  setState("ready");
  desktop.perform(MenuAction::stopAndQuit);
  ASSERT_TRUE(desktop.answerAlert(0));
  EXPECT_EQ(bodyOf("/api/system/quit"), (json{{"force", true}}));
  queue.advance(3);
  EXPECT_EQ(desktop.terminations, 0);
  // The completion holds nothing of the delegate: it ends the application even without it.
  delegate.reset();
  testing::answer(transport, "/api/system/quit", std::nullopt);
  queue.runPending();
  EXPECT_EQ(desktop.terminations, 1);
  queue.advance(10);
  EXPECT_EQ(desktop.terminations, 1) << "the fallback does not terminate twice";
}

TEST_F(AppDelegateTest, StopAndQuitEndsAfterEightSecondsWithoutAReply) {
  launchUp();
  delegate->stopAndQuit();
  ASSERT_TRUE(desktop.answerAlert(0));
  queue.advance(7.9);
  EXPECT_EQ(desktop.terminations, 0);
  queue.advance(0.1);
  EXPECT_EQ(desktop.terminations, 1);
  testing::answer(transport, "/api/system/quit", "{}");
  queue.runPending();
  EXPECT_EQ(desktop.terminations, 1);
}

// ---- Application-modal alerts ----

// An alert is answered through its callback: while it is open the main loop runs on, polls go
// out and the status menu's commands act; its command carries on when it is answered.
TEST_F(AppDelegateTest, AlertsAreAnsweredLaterWhileEverythingElseRunsOn) {
  launchUp();
  setState("ready");
  delegate->toggleRecording();
  testing::answer(transport, "/api/record", json{{"ok", false}, {"error", "No input"}}.dump());
  queue.runPending();
  ASSERT_EQ(desktop.openAlerts.size(), 1u);
  const std::size_t polls = testing::countFor(transport, "/api/status");
  EXPECT_EQ(testing::countFor(transport, "/api/status"), polls) << "the poll waits for the alert";

  queue.advance(1.5);
  EXPECT_EQ(testing::countFor(transport, "/api/status"), polls + 1) << "the timer still polls";
  desktop.statusHandlers.command(StatusCommand::revealRecordings);
  EXPECT_EQ(testing::countFor(transport, "/api/system/reveal"), 1u);

  ASSERT_TRUE(desktop.answerAlert(0));
  EXPECT_EQ(testing::countFor(transport, "/api/status"), polls + 2) << "the start's poll follows";
}

// The launch script of a restart reports that the application should quit (status 2) while
// alerts are open: whatever they answer afterwards is not acted on.
TEST_F(AppDelegateTest, AnswersThatComeAfterTheEndDoNothing) {
  struct Case {
    const char* name;
    std::string state;
    int answer;
  };
  const Case cases[] = {
      {"stop confirmation answered with its first button", "recording", 0},
      {"stop-and-quit confirmation answered with its first button", "ready", 0},
      {"refusal alert of a start", "ready", -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeDesktop d;
    FakeMainQueue q;
    FakeHttpTransport t;
    auto app = AppDelegate::create(d, q, t, {"/b", "/b/Res"});
    app->applicationDidFinishLaunching();
    d.finishRuns();
    app->poll();
    testing::answer(t, "/api/status", json{{"state", c.state}}.dump());
    testing::answer(t, "/api/system", "{}");
    q.runPending();
    d.nextRun = ProcessResult{true, 2, ""};
    app->restartService();
    if (std::string(c.name).rfind("stop-and-quit", 0) == 0) {
      app->stopAndQuit();
    } else {
      app->toggleRecording();
    }
    if (c.state == "ready" && c.answer < 0) {
      testing::answer(t, "/api/record", json{{"ok", false}, {"error", "busy"}}.dump());
      q.runPending();
    }
    ASSERT_EQ(d.openAlerts.size(), 1u);
    d.finishRuns();
    EXPECT_EQ(d.terminations, 1);
    const std::size_t sent = t.sent().size();
    ASSERT_TRUE(d.answerAlert(c.answer));
    q.advance(10);  // poll ticks after the end ask for nothing, and no fallback ends it twice
    EXPECT_EQ(t.sent().size(), sent);
    EXPECT_EQ(d.terminations, 1);
    app->perform(StatusCommand::stopAndQuit);
    EXPECT_EQ(d.alerts.size(), 1u) << "nothing starts once the end was asked for";
  }
}

TEST_F(AppDelegateTest, ReplyHandlersDoNothingOnceTheDelegateIsGone) {
  launchUp();
  setState("ready");
  delegate->toggleRecording();
  delegate->toggleLogin();
  delegate->revealRecordings();
  delegate->poll();
  window->handlers.loadFailed();  // a retry is pending
  const std::size_t sent = transport.sent().size();
  delegate.reset();
  testing::answer(transport, "/api/record", json{{"ok", false}, {"error", "x"}}.dump());
  testing::answer(transport, "/api/system/login", "{}");
  testing::answer(transport, "/api/system/reveal", json{{"ok", false}, {"error", "x"}}.dump());
  testing::answer(transport, "/api/status", "{}");
  testing::answer(transport, "/api/system", "{}");
  queue.advance(10);  // poll ticks and the retry
  EXPECT_TRUE(desktop.alerts.empty());
  EXPECT_EQ(transport.sent().size(), sent);
}

TEST_F(AppDelegateTest, StatusMenuCommandsReachTheirActions) {
  launchUp();
  setState("ready");
  const int fronts = window->fronts;
  desktop.statusHandlers.command(StatusCommand::openWindow);
  EXPECT_EQ(window->fronts, fronts + 1);
  desktop.statusHandlers.command(StatusCommand::toggleRecording);
  EXPECT_EQ(testing::countFor(transport, "/api/record"), 1u);
  desktop.statusHandlers.command(StatusCommand::revealRecordings);
  EXPECT_EQ(testing::countFor(transport, "/api/system/reveal"), 1u);
  desktop.statusHandlers.command(StatusCommand::toggleLogin);
  EXPECT_EQ(testing::countFor(transport, "/api/system/login"), 1u);
  desktop.statusHandlers.command(StatusCommand::showSyncTab);
  EXPECT_EQ(window->scripts.at(window->scripts.size() - 2),
            "window.cvNative && window.cvNative.tab('sync')");
  EXPECT_EQ(window->scripts.back(), web::kFocusPageScript) << "the focus goes back into the page";
  desktop.statusHandlers.command(StatusCommand::restartService);
  EXPECT_EQ(desktop.runningProcesses.size(), 1u);
  desktop.statusHandlers.command(StatusCommand::stopAndQuit);
  EXPECT_EQ(desktop.alerts.size(), 1u);
  desktop.statusHandlers.command(StatusCommand::quitApp);
  EXPECT_EQ(desktop.terminations, 1);
}

TEST_F(AppDelegateTest, MainMenuActionsReachTheirTargets) {
  launchUp();
  using web::EditCommand;
  const std::pair<MenuAction, EditCommand> edits[] = {
      {MenuAction::undo, EditCommand::undo},   {MenuAction::redo, EditCommand::redo},
      {MenuAction::cut, EditCommand::cut},     {MenuAction::copy, EditCommand::copy},
      {MenuAction::paste, EditCommand::paste}, {MenuAction::selectAll, EditCommand::selectAll},
  };
  for (const auto& [action, command] : edits) {
    desktop.perform(action);
    EXPECT_EQ(window->edits.back(), command);
  }
  desktop.perform(MenuAction::about);
  EXPECT_EQ(desktop.aboutPanels, 1);
  desktop.perform(MenuAction::minimize);
  EXPECT_EQ(window->miniaturizes, 1);

  desktop.events.clear();
  desktop.perform(MenuAction::showRecorderTab);
  EXPECT_EQ(desktop.events,
            (std::vector<std::string>{"window.makeKeyAndOrderFront", "activate",
                                      "window.evaluateScript", "window.evaluateScript"}));
  EXPECT_EQ(window->scripts.at(window->scripts.size() - 2),
            "window.cvNative && window.cvNative.tab('rec')");
  EXPECT_EQ(window->scripts.back(), web::kFocusPageScript) << "the focus goes back into the page";
  desktop.perform(MenuAction::showSyncTab);
  EXPECT_EQ(window->scripts.at(window->scripts.size() - 2),
            "window.cvNative && window.cvNative.tab('sync')");
  EXPECT_EQ(window->scripts.back(), web::kFocusPageScript) << "the focus goes back into the page";
  desktop.events.clear();
  desktop.perform(MenuAction::openWindow);
  EXPECT_EQ(desktop.events, (std::vector<std::string>{"window.makeKeyAndOrderFront", "activate",
                                                      "window.evaluateScript"}));
  EXPECT_EQ(window->scripts.back(), web::kFocusPageScript);
  desktop.perform(MenuAction::reloadPage);
  EXPECT_EQ(desktop.runningProcesses.size(), 1u);  // offline: the service is started again
}

// ---- Window and page ----

TEST_F(AppDelegateTest, ReloadPage) {
  launchUp();
  // Offline and not starting: starts the service.
  delegate->reloadPage();
  EXPECT_EQ(desktop.runningProcesses.size(), 1u);
  // Offline and starting: nothing.
  delegate->reloadPage();
  EXPECT_EQ(desktop.runningProcesses.size(), 1u);
  desktop.finishRuns();
  queue.runPending();
  // Online: loads the page.
  setState("ready");
  const std::size_t loads = window->urls.size();
  delegate->reloadPage();
  EXPECT_EQ(window->urls.size(), loads + 1);
  EXPECT_EQ(window->urls.back().first, kServicePage);
  EXPECT_TRUE(desktop.runningProcesses.empty());
}

TEST_F(AppDelegateTest, FailedLoadsAreRetriedEveryTwoSecondsWhileOnline) {
  launchUp();
  setState("ready");
  const std::size_t loads = window->urls.size();
  window->handlers.loadFailed();
  queue.advance(1.9);
  EXPECT_EQ(window->urls.size(), loads);
  queue.advance(0.1);
  ASSERT_EQ(window->urls.size(), loads + 1);
  EXPECT_EQ(window->urls.back().first, kServicePage);
  window->handlers.loadFailed();
  window->handlers.loadFailed();  // retries are not merged
  queue.advance(2.0);
  EXPECT_EQ(window->urls.size(), loads + 3);
}

TEST_F(AppDelegateTest, RetryDoesNothingOfflineOrOnAMessagePage) {
  launchUp();
  // Offline: the retry runs and does nothing.
  window->handlers.loadFailed();
  EXPECT_EQ(queue.delayedSeconds().size(), 1u);
  queue.advance(2.0);
  EXPECT_EQ(window->urls.size(), 1u);
  // A message page: no retry is scheduled at all.
  delegate->showMessage("Down", "");
  window->handlers.loadFailed();
  EXPECT_EQ(queue.delayedSeconds().size(), 0u);
}

TEST_F(AppDelegateTest, LoadPageGivesUpOnAPortThatFormsNoUrl) {
  launch();
  desktop.nextRun = {true, 0, "PORT=-1\n"};
  desktop.finishRuns();
  queue.runPending();
  EXPECT_EQ(delegate->appState().page(), PageShown::serviceRequested);
  EXPECT_TRUE(window->urls.empty());
}

// "Try Again" on the failure page starts the recorder as "Start Recorder" does, with the starting
// page; the same address from the service's page, or not pressed, does nothing.
TEST_F(AppDelegateTest, TryAgainOnTheFailurePageStartsTheRecorder) {
  using web::NavigationDecision;
  using web::NavigationKind;
  const std::string tryAgain(web::kTryAgainUrl);
  launch();
  desktop.nextRun = {true, 1, "boom\n"};
  desktop.finishRuns();
  queue.runPending();
  ASSERT_TRUE(desktop.runningProcesses.empty());
  const std::size_t pages = window->html.size();
  // A script on the failure page does not start it.
  EXPECT_EQ(window->handlers.decideNavigation(tryAgain, NavigationKind::other, false),
            NavigationDecision::cancel);
  queue.runPending();
  EXPECT_TRUE(desktop.runningProcesses.empty());

  EXPECT_EQ(window->handlers.decideNavigation(tryAgain, NavigationKind::formSubmitted, true),
            NavigationDecision::cancel);
  EXPECT_TRUE(desktop.runningProcesses.empty()) << "not from inside the web view's decision";
  queue.runPending();
  ASSERT_EQ(desktop.runningProcesses.size(), 1u);
  EXPECT_EQ(desktop.runs.back(), desktop.runs.front()) << "the same start as at launch";
  EXPECT_TRUE(delegate->starting());
  EXPECT_EQ(desktop.statusItem->last().stateTitle, "Starting\u2026");
  ASSERT_EQ(window->html.size(), pages + 1);
  EXPECT_EQ(window->html.back(), web::messagePageHtml("Starting Corvane Recorder\u2026", ""));

  // Up again: the service's page can no longer send the window there.
  desktop.nextRun = {true, 0, "PORT=8080\n"};
  desktop.finishRuns();
  queue.runPending();
  EXPECT_EQ(window->handlers.decideNavigation(tryAgain, NavigationKind::formSubmitted, true),
            NavigationDecision::cancel);
  queue.runPending();
  EXPECT_TRUE(desktop.runningProcesses.empty());
}

TEST_F(AppDelegateTest, OnlyTheServiceLoadsAndClickedLinksOpenInTheBrowser) {
  launchUp();
  using web::NavigationDecision;
  using web::NavigationKind;
  auto decide = [&](const char* url, NavigationKind kind, bool gesture) {
    return window->handlers.decideNavigation(url, kind, gesture);
  };
  EXPECT_EQ(decide("https://example.com/help", NavigationKind::linkClicked, true),
            NavigationDecision::cancel);
  EXPECT_EQ(desktop.opened, (std::vector<std::string>{"https://example.com/help"}));
  EXPECT_EQ(decide("http://127.0.0.1:8080/", NavigationKind::linkClicked, true),
            NavigationDecision::allow);
  EXPECT_EQ(decide("http://127.0.0.1:9/", NavigationKind::other, false),
            NavigationDecision::cancel);
  EXPECT_EQ(decide("https://example.com/", NavigationKind::other, false),
            NavigationDecision::cancel);
  EXPECT_EQ(decide("smb://server/share", NavigationKind::linkClicked, true),
            NavigationDecision::cancel);
  EXPECT_EQ(desktop.opened.size(), 1u);
  // The page's origins follow the port the service reported.
  EXPECT_EQ(window->pageOrigins,
            (std::vector<std::string>{"http://localhost:8080", "http://127.0.0.1:8080"}));
}

// ---- Page bridge ----

TEST_F(AppDelegateTest, PickOpensASheetAndAnswersThePage) {
  launchUp();
  window->handlers.scriptMessage(
      json{{"cmd", "pick"}, {"id", 7}, {"kind", "folder"}, {"dir", "/Volumes/Card"}});
  ASSERT_EQ(window->choosers.size(), 1u);
  const FakeWebWindow::Chooser& folder = window->choosers[0];
  EXPECT_TRUE(folder.asSheet);
  EXPECT_TRUE(folder.request.canChooseDirectories);
  EXPECT_FALSE(folder.request.allowsMultipleSelection);
  EXPECT_EQ(folder.request.startDirectory, std::optional<std::string>("/Volumes/Card"));
  folder.done(std::vector<std::string>{"/Volumes/Card/Take 3"});
  EXPECT_EQ(window->scripts.back(),
            "window.cvNative && window.cvNative.picked(7, [\"/Volumes/Card/Take 3\"])");

  window->handlers.scriptMessage(json{{"cmd", "pick"}, {"id", "9"}});
  ASSERT_EQ(window->choosers.size(), 2u);
  EXPECT_TRUE(window->choosers[1].request.moviesOnly);
  window->choosers[1].done(std::nullopt);  // cancelled: always answered
  EXPECT_EQ(window->scripts.back(), "window.cvNative && window.cvNative.picked(0, [])");
}

TEST_F(AppDelegateTest, BridgeAnswersOnlyTheServicePage) {
  launchUp();
  const std::size_t scripts = window->scripts.size();
  const char* strangers[] = {"https://example.com/", "http://localhost@evil.com/", "about:blank",
                             "http://localhost:8081/", "http://127.0.0.1:3000/"};
  for (const char* url : strangers) {
    SCOPED_TRACE(url);
    window->shownUrl = url;
    window->handlers.scriptMessage(json{{"cmd", "pick"}, {"id", 1}});
    window->onDrop({"/a"});
  }
  window->shownUrl = std::nullopt;
  window->handlers.scriptMessage(json{{"cmd", "pick"}, {"id", 1}});
  EXPECT_TRUE(window->choosers.empty());
  EXPECT_EQ(window->scripts.size(), scripts);

  // The page changed while the chooser was open: the answer is dropped.
  window->shownUrl = "http://127.0.0.1:8080/";
  window->handlers.scriptMessage(json{{"cmd", "pick"}, {"id", 2}});
  ASSERT_EQ(window->choosers.size(), 1u);
  window->shownUrl = "https://example.com/";
  window->choosers[0].done(std::vector<std::string>{"/secret"});
  EXPECT_EQ(window->scripts.size(), scripts);

  // Malformed messages are ignored on the service page too.
  window->shownUrl = kServicePage;
  for (const json& body : {json("pick"), json::array(), json{{"cmd", "open"}}, json{{"id", 1}}}) {
    window->handlers.scriptMessage(body);
  }
  EXPECT_EQ(window->choosers.size(), 1u);
}

// The service's page is the one on the port the launch script reported, not any local server.
TEST_F(AppDelegateTest, TheServicePageIsOnTheLaunchScriptsPort) {
  launch();
  desktop.nextRun = {true, 0, "PORT=9123\n"};
  desktop.finishRuns();
  queue.runPending();
  window->shownUrl = "http://localhost:8080/";
  window->handlers.scriptMessage(json{{"cmd", "pick"}, {"id", 1}});
  EXPECT_TRUE(window->choosers.empty());
  window->shownUrl = "http://localhost:9123/";
  window->handlers.scriptMessage(json{{"cmd", "pick"}, {"id", 2}});
  EXPECT_EQ(window->choosers.size(), 1u);
}

TEST_F(AppDelegateTest, DropsGoToThePage) {
  launchUp();
  window->onDrop({"/Users/me/a.mov", "/Users/me/Take \"2\""});
  EXPECT_EQ(window->scripts.back(),
            "window.cvNative && window.cvNative.dropped(0, [\"/Users/me/a.mov\",\"/Users/me/Take "
            "\\\"2\\\"\"])");
  // Paths that are not UTF-8 send nothing.
  const std::size_t scripts = window->scripts.size();
  window->onDrop({std::string("/bad\xff")});
  EXPECT_EQ(window->scripts.size(), scripts);
}

TEST_F(AppDelegateTest, PageAlertConfirmAndFileInput) {
  launchUp();
  int alerted = 0;
  window->handlers.scriptAlert("Saved.", [&] { ++alerted; });
  ASSERT_EQ(window->sheetAlerts.size(), 1u);
  EXPECT_EQ(window->sheetAlerts[0].message, "Saved.");
  EXPECT_EQ(visibleTexts(window->sheetAlerts[0].buttons), (std::vector<std::string>{"OK"}));
  window->sheetAlerts[0].done(-1);
  EXPECT_EQ(alerted, 1);

  std::vector<bool> answers;
  for (int index : {0, 1, -1}) {
    window->handlers.scriptConfirm("Delete?", [&](bool ok) { answers.push_back(ok); });
    EXPECT_EQ(visibleTexts(window->sheetAlerts.back().buttons),
              (std::vector<std::string>{"OK", "Cancel"}));
    window->sheetAlerts.back().done(index);
  }
  EXPECT_EQ(answers, (std::vector<bool>{true, false, false}));

  std::optional<std::vector<std::string>> chosen{std::vector<std::string>{"unset"}};
  window->handlers.fileInput(
      true, [&](std::optional<std::vector<std::string>> paths) { chosen = std::move(paths); });
  ASSERT_EQ(window->choosers.size(), 1u);
  EXPECT_FALSE(window->choosers[0].asSheet);
  EXPECT_TRUE(window->choosers[0].request.canChooseFiles);
  EXPECT_FALSE(window->choosers[0].request.canChooseDirectories);
  EXPECT_TRUE(window->choosers[0].request.allowsMultipleSelection);
  EXPECT_FALSE(window->choosers[0].request.moviesOnly);
  window->choosers[0].done(std::nullopt);
  EXPECT_EQ(chosen, std::nullopt);
}

TEST_F(AppDelegateTest, WebCallbacksAfterTheDelegateIsGone) {
  launchUp();
  FakeWebWindow::Chooser pending;
  window->handlers.scriptMessage(json{{"cmd", "pick"}, {"id", 4}});
  ASSERT_EQ(window->choosers.size(), 1u);
  pending = window->choosers[0];
  // The handlers outlive the delegate in the adapter; keep a copy as the adapter would.
  web::WebWindowHandlers handlers = window->handlers;
  auto onDrop = window->onDrop;
  std::vector<std::string> scriptsBefore = window->scripts;
  delegate.reset();  // the window goes with it
  pending.done(std::vector<std::string>{"/a"});
  onDrop({"/b"});
  int alerted = 0;
  handlers.scriptAlert("x", [&] { ++alerted; });
  bool confirmed = true;
  handlers.scriptConfirm("x", [&](bool ok) { confirmed = ok; });
  bool inputAnswered = false;
  handlers.fileInput(false, [&](std::optional<std::vector<std::string>> paths) {
    inputAnswered = !paths.has_value();
  });
  EXPECT_EQ(alerted, 1) << "WebKit's completion is still called once";
  EXPECT_FALSE(confirmed);
  EXPECT_TRUE(inputAnswered);
  EXPECT_FALSE(handlers.shouldClose());
  handlers.loadFailed();
  EXPECT_EQ(queue.delayedSeconds().size(), 0u);
}

// ---- Recording watch ----

TEST_F(AppDelegateTest, RecordingKeepsTheSessionAwake) {
  launchUp();
  setState("ready");
  EXPECT_TRUE(desktop.inhibitions.empty());
  setState("recording");
  setState("recording");
  EXPECT_EQ(desktop.inhibitions, (std::vector<bool>{true}));
  // Stopped from the menu: released, no notification.
  delegate->toggleRecording();
  ASSERT_TRUE(desktop.answerAlert(0));
  setState("ready");
  EXPECT_EQ(desktop.inhibitions, (std::vector<bool>{true, false}));
  EXPECT_TRUE(desktop.notifications.empty());
}

TEST_F(AppDelegateTest, ATakeThatEndsByItselfIsReported) {
  launchUp();
  setState("recording");
  setState("error");
  ASSERT_EQ(desktop.notifications.size(), 1u);
  EXPECT_EQ(desktop.notifications[0].first, "Recording stopped");
  EXPECT_EQ(desktop.notifications[0].second,
            "The take ended without being stopped from Corvane Recorder.");
  EXPECT_EQ(desktop.inhibitions, (std::vector<bool>{true, false}));

  // The service goes away during a take.
  setState("recording");
  answerPoll(std::nullopt, std::nullopt);
  ASSERT_EQ(desktop.notifications.size(), 2u);
  EXPECT_EQ(desktop.notifications[1].second,
            "The recorder stopped answering while a take was recording.");
  EXPECT_EQ(desktop.inhibitions, (std::vector<bool>{true, false, true, false}));

  // A stop requested through stop-and-quit is not reported.
  setState("recording");
  delegate->stopAndQuit();
  ASSERT_TRUE(desktop.answerAlert(0));
  setState("ready");
  EXPECT_EQ(desktop.notifications.size(), 2u);
}

// A stop that failed or that the service refused leaves the take running: when it ends later by
// itself, that is reported. A stop the service took is not.
TEST_F(AppDelegateTest, OnlyAStopTheServiceTookKeepsTheEndUnreported) {
  launchUp();
  struct Case {
    std::optional<std::string> stopReply;
    bool reported;
  };
  const Case cases[] = {
      {std::nullopt, true},  // no connection, or the time-out
      {R"({"ok":false,"error":"busy"})", true},
      {"[]", true},  // not a JSON object: no reply
      {R"({"ok":true})", false},
      {"{}", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stopReply.value_or("(no reply)"));
    setState("recording");
    const std::size_t before = desktop.notifications.size();
    delegate->toggleRecording();
    ASSERT_TRUE(desktop.answerAlert(0));
    ASSERT_TRUE(testing::answer(transport, "/api/stop", c.stopReply));
    queue.runPending();
    setState("ready");
    EXPECT_EQ(desktop.notifications.size(), before + (c.reported ? 1 : 0));
  }
}

}  // namespace
}  // namespace corvane::shell
