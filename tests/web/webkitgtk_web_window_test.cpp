// The WebKitGTK main window in a real GtkApplication under a private Xvfb and session bus, against
// a small HTTP server on 127.0.0.1: the flag script, messages, evaluation, dialogs, navigation
// policy, failed loads, file inputs, closing, message panels and the saved frame.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/spin_until.hpp"
#include "support/temp_dir.hpp"
#include "support/xvfb_session.hpp"
#include "web/navigation.hpp"
#include "web/webkitgtk/web_window_gtk.hpp"
#include "web/webkitgtk/window_frame_store.hpp"

namespace corvane::web::webkitgtk {
namespace {

using nlohmann::json;

// ---- The desktop and the application, once per test process ----

class DesktopEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    session_ = std::make_unique<testing::XvfbSession>();
    ASSERT_EQ(session_->error(), "");
    application_ = gtk_application_new("org.corvane.WebKitGtkWindowTest", G_APPLICATION_NON_UNIQUE);
    GError* error = nullptr;
    ASSERT_TRUE(g_application_register(G_APPLICATION(application_), nullptr, &error))
        << (error != nullptr ? error->message : "");
    // A menu bar as the application has one: the windows draw it above the page.
    GMenu* bar = g_menu_new();
    GMenu* submenu = g_menu_new();
    g_menu_append(submenu, "Reload", "app.reload");
    g_menu_append_submenu(bar, "View", G_MENU_MODEL(submenu));
    gtk_application_set_menubar(application_, G_MENU_MODEL(bar));
    g_object_unref(submenu);
    g_object_unref(bar);
  }
  void TearDown() override {
    if (application_ != nullptr) g_object_unref(application_);
    application_ = nullptr;
    session_.reset();
  }
  static GtkApplication* application() { return application_; }
  static const testing::XvfbSession& session() { return *session_; }

 private:
  static inline std::unique_ptr<testing::XvfbSession> session_;
  static inline GtkApplication* application_ = nullptr;
};

const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new DesktopEnvironment);

using testing::spinFor;
using testing::spinUntil;

// ---- A tiny HTTP server with fixed pages ----

class PageServer {
 public:
  explicit PageServer(std::map<std::string, std::string> pages) : pages_(std::move(pages)) {
    listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    listen(listener_, 16);
    socklen_t length = sizeof address;
    getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~PageServer() {
    stopping_ = true;
    shutdown(listener_, SHUT_RDWR);
    close(listener_);
    thread_.join();
    for (const int client : clients_) shutdown(client, SHUT_RDWR);  // wakes waiting readers
    for (std::thread& connection : connections_) connection.join();
    for (const int client : clients_) close(client);
  }
  std::string url(const std::string& path) const { return origin() + path; }
  std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }
  int port() const { return port_; }
  // The paths asked for so far, in order.
  std::vector<std::string> requests() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
  }

 private:
  // Each connection gets a thread of its own: WebKit opens connections ahead of need, and one
  // that never sends a request must not hold up the others.
  void serve() {
    while (!stopping_) {
      const int client = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) return;
      std::lock_guard<std::mutex> lock(mutex_);
      clients_.push_back(client);
      connections_.emplace_back([this, client] { answer(client); });
    }
  }

  void answer(int client) const {
    std::string request;
    char buffer[4096];
    while (request.find("\r\n\r\n") == std::string::npos) {
      const ssize_t n = read(client, buffer, sizeof buffer);
      if (n <= 0) return;
      request.append(buffer, static_cast<std::size_t>(n));
    }
    const auto start = request.find(' ');
    const auto end = request.find(' ', start + 1);
    const std::string path =
        start == std::string::npos ? "" : request.substr(start + 1, end - start - 1);
    {
      std::lock_guard<std::mutex> lock(mutex_);
      requests_.push_back(path);
    }
    const auto page = pages_.find(path);
    const std::string body = page != pages_.end() ? page->second : "not found";
    const std::string head = std::string("HTTP/1.1 ") +
                             (page != pages_.end() ? "200 OK" : "404 Not Found") +
                             "\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " +
                             std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n";
    const std::string reply = head + body;
    std::size_t sent = 0;
    while (sent < reply.size()) {
      const ssize_t n = write(client, reply.data() + sent, reply.size() - sent);
      if (n <= 0) return;
      sent += static_cast<std::size_t>(n);
    }
    shutdown(client, SHUT_WR);
  }

  std::map<std::string, std::string> pages_;
  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
  mutable std::mutex mutex_;
  mutable std::vector<std::string> requests_;
  std::vector<int> clients_;
  std::vector<std::thread> connections_;
};

// A loopback port with nothing listening on it.
int refusedPort() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t length = sizeof address;
  getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  close(fd);
  return ntohs(address.sin_port);
}

constexpr const char* kMainPage = R"html(<!doctype html><html><head><script>
function post(v) { window.webkit.messageHandlers.cv.postMessage(v); }
post({flag: window.CV_MAC_APP === undefined ? 'missing' : window.CV_MAC_APP});
</script></head><body>
<p id="text">hello page</p>
<a id="link" href="/second">a link</a>
<a id="blank" href="/popup" target="_blank">a new window</a>
<input type="file" id="files" multiple
       onchange="post({files: Array.from(this.files).map(function (f) { return f.name; })})">
<iframe src="/frame"></iframe>
</body></html>)html";

// A frame of the page's own origin: it has neither the flag nor the handler, and reaches the
// application only through its parent.
constexpr const char* kFramePage = R"html(<!doctype html><script>
parent.post({frameFlag: typeof window.CV_MAC_APP, frameHandler: typeof window.webkit});
</script>)html";

// A page of another site that would show its alert as the application's own panel.
constexpr const char* kForeignLanding = "<!doctype html><script>alert('foreign');</script>";

// What a page or frame of another origin tries, reported to its own server as /tried?...
constexpr const char* kForeignAttempt = R"html(<!doctype html><script>
var tried = [];
function attempt(name, action) {
  try { action(); tried.push(name + '-reached'); } catch (e) { tried.push(name + '-refused'); }
}
attempt('handler', function () {
  window.webkit.messageHandlers.cv.postMessage({cmd: 'pick', id: 66, kind: 'folder', dir: '~/.ssh'});
});
attempt('relay', function () {
  top.document.dispatchEvent(new CustomEvent('corvane-bridge-message',
                                             {detail: '{"cmd":"pick","id":67}'}));
});
attempt('parentHandler', function () {
  top.webkit.messageHandlers.cv.postMessage({cmd: 'pick', id: 68});
});
tried.push('flag-' + typeof window.CV_MAC_APP);
fetch('/tried?' + tried.join(','));
</script>)html";

constexpr const char* kDropPage = R"html(<!doctype html><html><head><script>
function post(v) { window.webkit.messageHandlers.cv.postMessage(v); }
document.addEventListener('dragenter', function (e) { e.preventDefault(); post({pageDragEnter: true}); });
document.addEventListener('dragover', function (e) { e.preventDefault(); });
document.addEventListener('drop', function (e) {
  e.preventDefault();
  post({pageDrop: {text: e.dataTransfer.getData('text/plain'),
                   uris: e.dataTransfer.getData('text/uri-list'),
                   files: e.dataTransfer.files.length}});
});
post({flag: true, frameFlag: true});
</script></head><body style="margin:0;height:100vh">drop here</body></html>)html";

constexpr const char* kOtherPage = "<!doctype html><p>other</p>";

struct GFreeForTest {
  void operator()(gchar* text) const { g_free(text); }
};
using GCharPtrForTest = std::unique_ptr<gchar, GFreeForTest>;

// ---- The window under test, with handlers that record what reaches them ----

struct Recorded {
  std::vector<json> messages;
  std::vector<std::pair<std::optional<std::string>, NavigationKind>> navigations;
  int loadFailures = 0;
  int loadsFinished = 0;
  std::vector<std::string> alerts;
  std::vector<std::function<void()>> alertAnswers;
  std::vector<std::string> confirms;
  std::vector<bool> fileInputsMultiple;
  int closeRequests = 0;
  std::vector<std::string> openedExternally;
};

class WebKitGtkWindowTest : public ::testing::Test {
 protected:
  WebKitGtkWindowTest()
      : foreign_(std::map<std::string, std::string>{{"/attempt", kForeignAttempt},
                                                    {"/landed", kForeignLanding}}),
        server_({{"/", kMainPage},
                 {"/leaves-by-script", "<!doctype html><script>location.href = '" +
                                           foreign_.url("/landed") + "';</script>"},
                 {"/leaves-by-form", "<!doctype html><form action=\"" + foreign_.url("/landed") +
                                         "\"><input name=q value=1></form>"
                                         "<script>document.forms[0].submit();</script>"},
                 {"/with-foreign-frame", std::string(kMainPage) + "<iframe src=\"" +
                                             foreign_.url("/attempt") + "\"></iframe>"},
                 {"/frame", kFramePage},
                 {"/second", kOtherPage},
                 {"/third", kOtherPage},
                 {"/popup", kOtherPage},
                 {"/drop", kDropPage}}) {}

  static WebWindowSpec specNamed(const std::string& autosaveName) {
    WebWindowSpec windowSpec;
    windowSpec.title = "Corvane Recorder";
    windowSpec.width = 900;
    windowSpec.height = 640;
    windowSpec.minimumWidth = 640;
    windowSpec.minimumHeight = 480;
    windowSpec.frameAutosaveName = autosaveName;
    windowSpec.background = Rgba{0.055, 0.059, 0.071, 1.0};
    windowSpec.documentStartScript = "window.CV_MAC_APP = true;";
    windowSpec.messageHandlerName = "cv";
    return windowSpec;
  }

  WebWindowHandlers recordingHandlers() {
    WebWindowHandlers handlers;
    handlers.scriptMessage = [this](const json& body) { recorded_.messages.push_back(body); };
    handlers.decideNavigation = [this](const std::optional<std::string>& url, NavigationKind kind,
                                       bool userGesture) {
      recorded_.navigations.emplace_back(url, kind);
      if (policyPort_) {
        // The application's own policy, with the test server as the service.
        const NavigationOutcome outcome =
            decideNavigation(url, kind, userGesture, *policyPort_, false);
        if (outcome == NavigationOutcome::openExternally)
          recorded_.openedExternally.push_back(*url);
        return outcome == NavigationOutcome::allow ? NavigationDecision::allow
                                                   : NavigationDecision::cancel;
      }
      return url && cancelled_(*url) ? NavigationDecision::cancel : NavigationDecision::allow;
    };
    handlers.loadFailed = [this] { ++recorded_.loadFailures; };
    handlers.loadFinished = [this] { ++recorded_.loadsFinished; };
    handlers.scriptAlert = [this](const std::string& message, std::function<void()> done) {
      recorded_.alerts.push_back(message);
      recorded_.alertAnswers.push_back(std::move(done));
    };
    handlers.scriptConfirm = [this](const std::string& message, std::function<void(bool)> done) {
      recorded_.confirms.push_back(message);
      done(recorded_.confirms.size() == 1);  // the first is confirmed, later ones are not
    };
    handlers.fileInput = [this](bool multiple,
                                std::function<void(std::optional<std::vector<std::string>>)> done) {
      recorded_.fileInputsMultiple.push_back(multiple);
      done(fileInputAnswer_);
    };
    handlers.shouldClose = [this] {
      ++recorded_.closeRequests;
      return closeAllowed_;
    };
    return handlers;
  }

  WebWindowGtk& open(const std::string& autosaveName = "TestWindow",
                     bool allowsMagnification = true) {
    WebWindowSpec windowSpec = specNamed(autosaveName);
    windowSpec.allowsMagnification = allowsMagnification;
    window_ = std::make_unique<WebWindowGtk>(DesktopEnvironment::application(), windowSpec,
                                             recordingHandlers());
    window_->setPageOrigins({server_.origin()});
    window_->makeKeyAndOrderFront();
    return *window_;
  }

  void loadMainPage(const std::string& path = "/") {
    window_->loadUrl(server_.url(path), 60);
    // The frame's own message comes with the page, so later checks see only what they cause.
    ASSERT_TRUE(spinUntil([&] { return hasMessage("flag") && hasMessage("frameFlag"); }));
  }

  bool hasMessage(const std::string& key) const {
    for (const json& message : recorded_.messages) {
      if (message.is_object() && message.contains(key)) return true;
    }
    return false;
  }
  bool hasMessageEqualTo(const json& value) const {
    for (const json& message : recorded_.messages) {
      if (message == value) return true;
    }
    return false;
  }
  json messageWith(const std::string& key) const {
    for (const json& message : recorded_.messages) {
      if (message.is_object() && message.contains(key)) return message[key];
    }
    return nullptr;
  }
  // Evaluates `script` in the page and waits for the page to post an object with `key`.
  json evaluateAndWait(const std::string& script, const std::string& key) {
    window_->evaluateScript(script);
    EXPECT_TRUE(spinUntil([&] { return hasMessage(key); })) << "no message with " << key;
    return messageWith(key);
  }

  // Declared first: the main server's pages name it.
  PageServer foreign_;
  PageServer server_;
  Recorded recorded_;
  std::function<bool(const std::string&)> cancelled_ = [](const std::string&) { return false; };
  std::optional<std::int64_t> policyPort_;  // set: navigations follow decideNavigation
  std::optional<std::vector<std::string>> fileInputAnswer_;
  bool closeAllowed_ = false;
  std::unique_ptr<WebWindowGtk> window_;
};

TEST_F(WebKitGtkWindowTest, FlagScriptRunsAtDocumentStartInTheTopFrameOnly) {
  open();
  loadMainPage();
  EXPECT_EQ(messageWith("flag"), json(true));
  ASSERT_TRUE(spinUntil([&] { return hasMessage("frameFlag"); }));
  EXPECT_EQ(messageWith("frameFlag"), json("undefined"));
  EXPECT_EQ(messageWith("frameHandler"), json("undefined"));
  EXPECT_EQ(window_->currentUrl(), server_.url("/"));
}

// The path a foreign page or frame reported with what it tried, once it has.
std::optional<std::string> triedReport(const PageServer& server) {
  for (const std::string& path : server.requests()) {
    if (path.rfind("/tried?", 0) == 0) return path.substr(7);
  }
  return std::nullopt;
}

// A frame of another origin inside the page cannot reach the handler (it has none), nor the
// page's own (cross-origin), nor the relay's event on the top document.
TEST_F(WebKitGtkWindowTest, FrameOfAnotherOriginCannotReachTheHandler) {
  open();
  loadMainPage("/with-foreign-frame");
  ASSERT_TRUE(spinUntil([&] { return triedReport(foreign_).has_value(); }));
  EXPECT_EQ(triedReport(foreign_),
            "handler-refused,relay-refused,parentHandler-refused,flag-undefined");
  spinFor(0.3);
  for (const json& message : recorded_.messages) {
    EXPECT_FALSE(message.is_object() && message.contains("cmd")) << message;
  }
}

// A page of another origin in the main frame gets neither the flag nor the handler; the page
// origins' page still does when it comes back.
TEST_F(WebKitGtkWindowTest, TopPageOfAnotherOriginHasNoFlagAndNoHandler) {
  open();
  window_->loadUrl(foreign_.url("/attempt"), 60);
  ASSERT_TRUE(spinUntil([&] { return triedReport(foreign_).has_value(); }));
  // Its own document takes the event, but no relay listens in a page of another origin.
  EXPECT_EQ(triedReport(foreign_),
            "handler-refused,relay-reached,parentHandler-refused,flag-undefined");
  spinFor(0.3);
  EXPECT_TRUE(recorded_.messages.empty()) << recorded_.messages.size();
  loadMainPage();
  EXPECT_EQ(messageWith("flag"), json(true));
}

TEST_F(WebKitGtkWindowTest, MessagesArriveAsTypedJson) {
  open();
  loadMainPage();
  recorded_.messages.clear();
  window_->evaluateScript(
      "post(7); post(7.0); post(7.5); post('7'); post({cmd: 'pick', id: 3, list: [1, 'x', null]});"
      "post([true, 2]); post(undefined); post(function () {}); post('end');");
  ASSERT_TRUE(spinUntil([&] { return hasMessageEqualTo("end"); }));
  // A function cannot be sent at all: WebKit posts nothing for it.
  const std::vector<json> expected = {7,
                                      7,
                                      7.5,
                                      "7",
                                      json::parse(R"({"cmd":"pick","id":3,"list":[1,"x",null]})"),
                                      json::parse("[true,2]"),
                                      nullptr,
                                      "end"};
  const auto& m = recorded_.messages;
  ASSERT_EQ(m, expected);
  EXPECT_TRUE(m[0].is_number_integer()) << m[0];
  EXPECT_TRUE(m[1].is_number_integer()) << "JavaScript's 7.0 is 7: " << m[1];
  EXPECT_TRUE(m[2].is_number_float());
  EXPECT_TRUE(m[3].is_string());
}

TEST_F(WebKitGtkWindowTest, AlertWaitsForItsAnswerAndConfirmAnswersReachThePage) {
  open();
  loadMainPage();
  window_->evaluateScript(
      "alert('Recording saved'); post({afterAlert: true});"
      "post({first: confirm('Stop the recording?')}); post({second: confirm('Really?')});");
  ASSERT_TRUE(spinUntil([&] { return recorded_.alerts.size() == 1; }));
  EXPECT_EQ(recorded_.alerts[0], "Recording saved");
  spinFor(0.3);
  EXPECT_FALSE(hasMessage("afterAlert")) << "the page went on before the alert was answered";

  // Answered later, from the main loop, as a panel would.
  auto answer = std::move(recorded_.alertAnswers[0]);
  recorded_.alertAnswers.clear();
  g_idle_add(
      [](gpointer data) -> gboolean {
        auto* done = static_cast<std::function<void()>*>(data);
        (*done)();
        delete done;
        return G_SOURCE_REMOVE;
      },
      new std::function<void()>(std::move(answer)));

  ASSERT_TRUE(spinUntil([&] { return hasMessage("second"); }));
  EXPECT_TRUE(hasMessage("afterAlert"));
  EXPECT_EQ(messageWith("first"), json(true));
  EXPECT_EQ(messageWith("second"), json(false));
  EXPECT_EQ(recorded_.confirms, (std::vector<std::string>{"Stop the recording?", "Really?"}));
}

// Any toplevel window of ours that is showing, other than the main window.
bool anyOtherWindowShowing(GtkWindow* main) {
  bool found = false;
  GList* toplevels = gtk_window_list_toplevels();
  for (GList* item = toplevels; item != nullptr; item = item->next) {
    if (item->data != main && gtk_widget_get_visible(GTK_WIDGET(item->data)) &&
        gtk_window_get_window_type(GTK_WINDOW(item->data)) == GTK_WINDOW_TOPLEVEL) {
      found = true;
    }
  }
  g_list_free(toplevels);
  return found;
}

TEST_F(WebKitGtkWindowTest, PromptAnswersNullAndTheLeavePageQuestionLetsThePageGo) {
  open();
  loadMainPage();
  window_->evaluateScript("post({prompted: prompt('Your name?', 'default')});");
  ASSERT_TRUE(spinUntil([&] { return hasMessage("prompted"); }, 5));
  EXPECT_EQ(messageWith("prompted"), json(nullptr));
  EXPECT_FALSE(anyOtherWindowShowing(window_->nativeWindow()));

  // The page asks before it is left (and has had a user gesture, so WebKit does ask us).
  window_->evaluateScript(
      "window.addEventListener('beforeunload', function (e) {"
      "  e.preventDefault(); e.returnValue = 'Unsaved changes'; return 'Unsaved changes'; });"
      "document.body.click(); post({armed: true});");
  ASSERT_TRUE(spinUntil([&] { return hasMessage("armed"); }));
  window_->loadUrl(server_.url("/second"), 60);
  EXPECT_TRUE(spinUntil(
      [&] {
        const auto url = window_->currentUrl();
        return url && url->ends_with("/second") &&
               !webkit_web_view_is_loading(WEBKIT_WEB_VIEW(window_->webView()));
      },
      10))
      << "the page was not left";
  EXPECT_FALSE(anyOtherWindowShowing(window_->nativeWindow()));
}

TEST_F(WebKitGtkWindowTest, AlertWhoseAnswerIsDroppedDoesNotHangThePage) {
  open();
  loadMainPage();
  window_->evaluateScript("alert('x'); post({afterAlert: true});");
  ASSERT_TRUE(spinUntil([&] { return recorded_.alerts.size() == 1; }));
  recorded_.alertAnswers.clear();  // the last copy of `done` goes uncalled
  EXPECT_TRUE(spinUntil([&] { return hasMessage("afterAlert"); }));
}

TEST_F(WebKitGtkWindowTest, AlertAnsweredAfterTheWindowIsGoneIsHarmless) {
  open();
  loadMainPage();
  window_->evaluateScript("alert('x')");
  ASSERT_TRUE(spinUntil([&] { return recorded_.alerts.size() == 1; }));
  window_.reset();
  spinFor(0.2);
  recorded_.alertAnswers[0]();
  spinFor(0.2);
}

TEST_F(WebKitGtkWindowTest, NavigationsAskTheHandlerAndItsAnswerIsKept) {
  cancelled_ = [](const std::string& url) {
    return url.find("/second") != std::string::npos || url.find("/popup") != std::string::npos;
  };
  open();
  loadMainPage();
  ASSERT_FALSE(recorded_.navigations.empty());
  EXPECT_EQ(recorded_.navigations.front().first, server_.url("/"));

  recorded_.navigations.clear();
  window_->evaluateScript("document.getElementById('link').click()");
  ASSERT_TRUE(spinUntil([&] { return !recorded_.navigations.empty(); }));
  EXPECT_EQ(recorded_.navigations[0].first, server_.url("/second"));
  EXPECT_EQ(recorded_.navigations[0].second, NavigationKind::linkClicked);

  recorded_.navigations.clear();
  const guint toplevels =
      g_list_length(gtk_application_get_windows(DesktopEnvironment::application()));
  window_->evaluateScript("document.getElementById('blank').click()");
  ASSERT_TRUE(spinUntil([&] { return !recorded_.navigations.empty(); }));
  EXPECT_EQ(recorded_.navigations[0].first, server_.url("/popup"));
  EXPECT_EQ(recorded_.navigations[0].second, NavigationKind::linkClicked);

  recorded_.navigations.clear();
  window_->evaluateScript("location.href = '/third'");
  ASSERT_TRUE(spinUntil([&] { return window_->currentUrl() == server_.url("/third"); }));
  ASSERT_FALSE(recorded_.navigations.empty());
  EXPECT_EQ(recorded_.navigations[0].first, server_.url("/third"));
  EXPECT_EQ(recorded_.navigations[0].second, NavigationKind::other);
  EXPECT_EQ(g_list_length(gtk_application_get_windows(DesktopEnvironment::application())),
            toplevels)
      << "a new window was opened";
  EXPECT_EQ(recorded_.loadFailures, 0);
}

// With the application's policy: a page that sends itself to another site by script or by a form
// stays where it is, and nothing goes to the desktop; clicked links to another site or a mail
// address go to the desktop, links of other schemes nowhere. No foreign page ever loads.
TEST_F(WebKitGtkWindowTest, NoPageOfAnotherOriginLoadsInTheWindow) {
  policyPort_ = server_.port();
  open();
  loadMainPage();
  const auto askedForForeign = [&] {
    for (const auto& [url, kind] : recorded_.navigations) {
      if (url && url->rfind(foreign_.origin(), 0) == 0) return true;
    }
    return false;
  };
  for (const char* path : {"/leaves-by-script", "/leaves-by-form"}) {
    SCOPED_TRACE(path);
    recorded_.navigations.clear();
    window_->loadUrl(server_.url(path), 60);
    ASSERT_TRUE(spinUntil(askedForForeign));
    spinFor(0.3);
    EXPECT_EQ(window_->currentUrl(), server_.url(path));
  }
  EXPECT_TRUE(recorded_.openedExternally.empty());

  loadMainPage();
  // Evaluated script counts as the user's gesture, as a real click does.
  const std::string mail = "mailto:someone@example.com";
  for (const std::string& address :
       {foreign_.url("/landed"), std::string("smb://server/share"), std::string("ssh://server"),
        std::string("file:///etc/passwd"), mail}) {
    window_->evaluateScript("var a = document.createElement('a'); a.href = '" + address +
                            "'; document.body.appendChild(a); a.click();");
  }
  ASSERT_TRUE(spinUntil([&] { return recorded_.openedExternally.size() >= 2; }));
  spinFor(0.3);
  EXPECT_EQ(recorded_.openedExternally, (std::vector<std::string>{foreign_.url("/landed"), mail}));
  EXPECT_EQ(window_->currentUrl(), server_.url("/"));
  for (const std::string& path : foreign_.requests()) EXPECT_NE(path, "/landed") << path;
  EXPECT_TRUE(recorded_.alerts.empty());
}

TEST_F(WebKitGtkWindowTest, RefusedConnectionReportsAFailedLoad) {
  open();
  EXPECT_EQ(window_->currentUrl(), std::nullopt);
  window_->loadUrl("http://127.0.0.1:" + std::to_string(refusedPort()) + "/", 60);
  EXPECT_TRUE(spinUntil([&] { return recorded_.loadFailures > 0; }));
  // WebKit ends a failed load too (with its error page): that is no finished page.
  spinFor(0.5);
  EXPECT_EQ(recorded_.loadsFinished, 0);
}

// The page counts as loaded once WebKit says it finished, not when the load was asked for.
TEST_F(WebKitGtkWindowTest, AFinishedLoadIsReportedOnceItHasFinished) {
  open();
  window_->loadUrl(server_.url("/"), 60);
  EXPECT_EQ(recorded_.loadsFinished, 0);
  ASSERT_TRUE(spinUntil([&] { return recorded_.loadsFinished == 1; }));
  EXPECT_TRUE(hasMessage("flag")) << "the page's script ran before the load finished";
  EXPECT_EQ(recorded_.loadFailures, 0);
}

// A message page has no origin of its own: no flag and no handler either.
TEST_F(WebKitGtkWindowTest, HtmlLoadsWithoutABaseAddress) {
  open();
  window_->loadHtml(
      "<html><body><script>document.title = [location.href, typeof window.webkit,"
      "typeof window.CV_MAC_APP].join(' ');</script></body></html>");
  auto* view = WEBKIT_WEB_VIEW(window_->webView());
  ASSERT_TRUE(spinUntil([&] {
    const gchar* title = webkit_web_view_get_title(view);
    return title != nullptr && *title != '\0';
  }));
  EXPECT_STREQ(webkit_web_view_get_title(view), "about:blank undefined undefined");
}

TEST_F(WebKitGtkWindowTest, FileInputGetsTheChosenFiles) {
  testing::TempDir files;
  testing::writeFile(files / "a.mov", "a");
  testing::writeFile(files / "b.mov", "b");
  fileInputAnswer_ =
      std::vector<std::string>{(files / "a.mov").string(), (files / "b.mov").string()};
  open();
  loadMainPage();
  const json names = evaluateAndWait("document.getElementById('files').click()", "files");
  EXPECT_EQ(names, json::parse(R"(["a.mov","b.mov"])"));
  EXPECT_EQ(recorded_.fileInputsMultiple, std::vector<bool>{true});
}

TEST_F(WebKitGtkWindowTest, SelectAllReachesThePage) {
  open();
  loadMainPage();
  window_->editCommand(EditCommand::selectAll);
  const json selection = evaluateAndWait("post({selection: String(getSelection())})", "selection");
  EXPECT_NE(selection.get<std::string>().find("hello page"), std::string::npos) << selection;
}

TEST_F(WebKitGtkWindowTest, WindowIsAnApplicationWindowWithItsMenuBarAndTitle) {
  WebWindowGtk& window = open();
  GtkWindow* native = window.nativeWindow();
  ASSERT_TRUE(GTK_IS_APPLICATION_WINDOW(native));
  EXPECT_TRUE(gtk_application_window_get_show_menubar(GTK_APPLICATION_WINDOW(native)));
  EXPECT_STREQ(gtk_window_get_title(native), "Corvane Recorder");
  EXPECT_EQ(gtk_window_get_application(native), DesktopEnvironment::application());
  EXPECT_EQ(nativeWindowOf(window), native);
  GdkRGBA colour;
  webkit_web_view_get_background_color(WEBKIT_WEB_VIEW(window.webView()), &colour);
  EXPECT_NEAR(colour.red, 0.055, 0.001);
  EXPECT_NEAR(colour.blue, 0.071, 0.001);
}

TEST_F(WebKitGtkWindowTest, ClosingAsksTheHandlerAndOnlyHides) {
  WebWindowGtk& window = open();
  GtkWidget* native = GTK_WIDGET(window.nativeWindow());
  ASSERT_TRUE(spinUntil([&] { return gtk_widget_get_mapped(native) == TRUE; }));

  closeAllowed_ = false;
  gtk_window_close(GTK_WINDOW(native));  // as the window manager's close button does
  ASSERT_TRUE(spinUntil([&] { return recorded_.closeRequests == 1; }));
  EXPECT_TRUE(gtk_widget_get_visible(native));

  closeAllowed_ = true;
  window.performClose();
  EXPECT_EQ(recorded_.closeRequests, 2);
  EXPECT_FALSE(gtk_widget_get_visible(native));
  EXPECT_EQ(window.nativeWindow(), GTK_WINDOW(native)) << "a closed window keeps its widget";

  window.makeKeyAndOrderFront();
  EXPECT_TRUE(gtk_widget_get_visible(native));
  window.orderOut();
  EXPECT_FALSE(gtk_widget_get_visible(native));
  EXPECT_EQ(recorded_.closeRequests, 2) << "hiding is not closing";
}

// The message panel open on the window, if any.
GtkMessageDialog* openPanelOf(GtkWindow* parent) {
  GtkMessageDialog* found = nullptr;
  GList* toplevels = gtk_window_list_toplevels();
  for (GList* item = toplevels; item != nullptr; item = item->next) {
    if (GTK_IS_MESSAGE_DIALOG(item->data) &&
        gtk_window_get_transient_for(GTK_WINDOW(item->data)) == parent &&
        gtk_widget_get_visible(GTK_WIDGET(item->data))) {
      found = GTK_MESSAGE_DIALOG(item->data);
    }
  }
  g_list_free(toplevels);
  return found;
}

TEST_F(WebKitGtkWindowTest, SheetAlertShowsItsButtonsAndAnswersOnce) {
  WebWindowGtk& window = open();
  struct Case {
    const char* name;
    std::function<void(GtkDialog*)> act;
    int expected;
  };
  const Case cases[] = {
      {"Return chooses the first button",
       [](GtkDialog* d) { gtk_window_activate_default(GTK_WINDOW(d)); }, 0},
      {"the second button", [](GtkDialog* d) { gtk_dialog_response(d, 1); }, 1},
      {"Escape dismisses", [](GtkDialog* d) { gtk_dialog_response(d, GTK_RESPONSE_DELETE_EVENT); },
       -1},
      {"destroyed without an answer", [](GtkDialog* d) { gtk_widget_destroy(GTK_WIDGET(d)); }, -1},
  };
  for (const Case& c : cases) {
    std::vector<int> answers;
    window.runSheetAlert("Stop the recording?", {"Stop", "Keep Recording_"},
                         [&answers](int index) { answers.push_back(index); });
    GtkMessageDialog* panel = openPanelOf(window.nativeWindow());
    ASSERT_NE(panel, nullptr) << c.name;
    EXPECT_TRUE(gtk_window_get_modal(GTK_WINDOW(panel)));
    EXPECT_TRUE(gtk_window_get_destroy_with_parent(GTK_WINDOW(panel)));
    gchar* text = nullptr;
    g_object_get(panel, "text", &text, nullptr);
    EXPECT_STREQ(text, "Stop the recording?");
    g_free(text);
    auto* dialog = GTK_DIALOG(panel);
    EXPECT_STREQ(gtk_button_get_label(GTK_BUTTON(gtk_dialog_get_widget_for_response(dialog, 0))),
                 "Stop");
    EXPECT_STREQ(gtk_button_get_label(GTK_BUTTON(gtk_dialog_get_widget_for_response(dialog, 1))),
                 "Keep Recording_");
    // The application's alerts' layout: the default at the right end of the row.
    GtkWidget* first = gtk_dialog_get_widget_for_response(dialog, 0);
    GtkWidget* second = gtk_dialog_get_widget_for_response(dialog, 1);
    ASSERT_TRUE(spinUntil(
        [&] { return gtk_widget_get_mapped(first) && gtk_widget_get_mapped(second); }, 5));
    GtkAllocation firstBox, secondBox;
    gtk_widget_get_allocation(first, &firstBox);
    gtk_widget_get_allocation(second, &secondBox);
    EXPECT_GT(firstBox.x, secondBox.x) << c.name;
    EXPECT_TRUE(gtk_widget_has_default(first));
    c.act(dialog);
    spinUntil([&] { return !answers.empty(); }, 5);
    spinFor(0.1);
    EXPECT_EQ(answers, std::vector<int>{c.expected}) << c.name;
    EXPECT_EQ(openPanelOf(window.nativeWindow()), nullptr) << c.name;
  }
}

TEST_F(WebKitGtkWindowTest, SheetAlertStillOpenWhenTheWindowGoesIsDroppedSafely) {
  WebWindowGtk& window = open();
  int answers = 0;
  window.runSheetAlert("Quit?", {"OK"}, [&answers](int) { ++answers; });
  ASSERT_NE(openPanelOf(window.nativeWindow()), nullptr);
  window_.reset();
  spinFor(0.1);
  EXPECT_EQ(answers, 0);
}

// The chooser dialog that GTK shows for a native chooser when no portal is in use.
GtkFileChooserDialog* openChooser() {
  GtkFileChooserDialog* found = nullptr;
  GList* toplevels = gtk_window_list_toplevels();
  for (GList* item = toplevels; item != nullptr; item = item->next) {
    if (GTK_IS_FILE_CHOOSER_DIALOG(item->data) && gtk_widget_get_visible(GTK_WIDGET(item->data))) {
      found = GTK_FILE_CHOOSER_DIALOG(item->data);
    }
  }
  g_list_free(toplevels);
  return found;
}

TEST_F(WebKitGtkWindowTest, FolderChooserAsSheetReturnsTheChosenFolder) {
  testing::TempDir folder;
  std::filesystem::create_directories(folder / "Take 01");
  WebWindowGtk& window = open();
  ChooserRequest request;
  request.canChooseDirectories = true;
  request.canChooseFiles = false;
  request.message = "Choose a take folder (the folder with the WAV files)";
  request.prompt = "Choose";
  request.startDirectory = folder.path().string();
  std::vector<std::optional<std::vector<std::string>>> answers;
  window.runChooser(request, true, [&answers](auto paths) { answers.push_back(std::move(paths)); });

  GtkFileChooserDialog* dialog = nullptr;
  ASSERT_TRUE(spinUntil([&] { return (dialog = openChooser()) != nullptr; }));
  auto* chooser = GTK_FILE_CHOOSER(dialog);
  EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(dialog)), request.message.c_str());
  EXPECT_EQ(gtk_window_get_transient_for(GTK_WINDOW(dialog)), window.nativeWindow());
  EXPECT_TRUE(gtk_window_get_modal(GTK_WINDOW(dialog)));
  EXPECT_EQ(gtk_file_chooser_get_action(chooser), GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER);
  EXPECT_FALSE(gtk_file_chooser_get_select_multiple(chooser));
  EXPECT_FALSE(gtk_file_chooser_get_create_folders(chooser));
  GtkWidget* accept = gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
  ASSERT_NE(accept, nullptr);
  EXPECT_STREQ(gtk_button_get_label(GTK_BUTTON(accept)), "Choose");
  std::string current;
  EXPECT_TRUE(spinUntil(
      [&] {
        gchar* shown = gtk_file_chooser_get_current_folder(chooser);
        current = shown != nullptr ? shown : "";
        g_free(shown);
        return current == folder.path().string();
      },
      5))
      << current;

  const std::string take = (folder / "Take 01").string();
  ASSERT_TRUE(spinUntil([&] {
    gtk_file_chooser_select_filename(chooser, take.c_str());
    gchar* chosen = gtk_file_chooser_get_filename(chooser);
    const bool selected = chosen != nullptr && take == chosen;
    g_free(chosen);
    return selected;
  }));
  gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
  ASSERT_TRUE(spinUntil([&] { return !answers.empty(); }));
  spinFor(0.1);
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0], std::optional<std::vector<std::string>>(std::vector<std::string>{take}));
}

TEST_F(WebKitGtkWindowTest, FreeStandingMovieChooserIsFilteredAndCancelGivesNothing) {
  WebWindowGtk& window = open();
  ChooserRequest request;
  request.allowsMultipleSelection = true;
  request.moviesOnly = true;
  request.message = "Choose the camera video file(s)";
  std::vector<std::optional<std::vector<std::string>>> answers;
  window.runChooser(request, false,
                    [&answers](auto paths) { answers.push_back(std::move(paths)); });

  GtkFileChooserDialog* dialog = nullptr;
  ASSERT_TRUE(spinUntil([&] { return (dialog = openChooser()) != nullptr; }));
  auto* chooser = GTK_FILE_CHOOSER(dialog);
  EXPECT_EQ(gtk_window_get_transient_for(GTK_WINDOW(dialog)), nullptr);
  EXPECT_EQ(gtk_file_chooser_get_action(chooser), GTK_FILE_CHOOSER_ACTION_OPEN);
  EXPECT_TRUE(gtk_file_chooser_get_select_multiple(chooser));
  GSList* filters = gtk_file_chooser_list_filters(chooser);
  ASSERT_EQ(g_slist_length(filters), 1u);
  GtkFileFilterInfo video{GTK_FILE_FILTER_MIME_TYPE, nullptr, nullptr, nullptr, "video/quicktime"};
  GtkFileFilterInfo audio{GTK_FILE_FILTER_MIME_TYPE, nullptr, nullptr, nullptr, "audio/x-wav"};
  GtkFileFilterInfo mxf{GTK_FILE_FILTER_MIME_TYPE, nullptr, nullptr, nullptr, "application/mxf"};
  GtkFileFilterInfo mxfName{GTK_FILE_FILTER_DISPLAY_NAME, nullptr, nullptr, "A001C003.MXF",
                            nullptr};
  GtkFileFilterInfo textName{GTK_FILE_FILTER_DISPLAY_NAME, nullptr, nullptr, "notes.txt", nullptr};
  EXPECT_TRUE(gtk_file_filter_filter(GTK_FILE_FILTER(filters->data), &video));
  EXPECT_TRUE(gtk_file_filter_filter(GTK_FILE_FILTER(filters->data), &mxf));
  EXPECT_TRUE(gtk_file_filter_filter(GTK_FILE_FILTER(filters->data), &mxfName));
  EXPECT_FALSE(gtk_file_filter_filter(GTK_FILE_FILTER(filters->data), &audio));
  EXPECT_FALSE(gtk_file_filter_filter(GTK_FILE_FILTER(filters->data), &textName));
  g_slist_free(filters);

  gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL);
  ASSERT_TRUE(spinUntil([&] { return !answers.empty(); }));
  EXPECT_EQ(answers[0], std::nullopt);
}

// ---- Real drags: a GTK drag source in a window of its own, driven by xdotool through XDND ----

class DragSource {
 public:
  DragSource(std::vector<std::string> targets, std::string uriList, GdkDragAction actions)
      : uriList_(std::move(uriList)) {
    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window_), 100, 100);
    gtk_window_move(GTK_WINDOW(window_), 0, 0);
    GtkWidget* box = gtk_event_box_new();
    gtk_container_add(GTK_CONTAINER(window_), box);
    std::vector<GtkTargetEntry> entries;
    for (std::size_t i = 0; i < targets.size(); ++i) {
      entries.push_back({const_cast<gchar*>(targets[i].c_str()), 0, static_cast<guint>(i)});
    }
    targets_ = std::move(targets);
    gtk_drag_source_set(box, GDK_BUTTON1_MASK, entries.data(), static_cast<gint>(entries.size()),
                        actions);
    g_signal_connect(box, "drag-data-get", G_CALLBACK(onDataGet), this);
    gtk_widget_show_all(window_);
  }
  ~DragSource() { gtk_widget_destroy(window_); }

  GtkWidget* window() const { return window_; }

 private:
  static void onDataGet(GtkWidget*, GdkDragContext*, GtkSelectionData* data, guint info, guint,
                        gpointer self) noexcept {
    auto* source = static_cast<DragSource*>(self);
    if (source->targets_[info] == "text/uri-list") {
      gtk_selection_data_set(data, gtk_selection_data_get_target(data), 8,
                             reinterpret_cast<const guchar*>(source->uriList_.data()),
                             static_cast<gint>(source->uriList_.size()));
    } else {
      gtk_selection_data_set_text(data, "dragged words", -1);
    }
  }

  GtkWidget* window_ = nullptr;
  std::vector<std::string> targets_;
  std::string uriList_;
};

// Presses the mouse on the source, moves onto (x, y) with a few motions and lets go there.
bool dragWithXdotool(int x, int y) {
  const std::string to = std::to_string(x) + " " + std::to_string(y);
  const std::string near = std::to_string(x + 12) + " " + std::to_string(y + 9);
  const std::string script =
      "xdotool mousemove 50 50 sleep 0.2 mousedown 1 sleep 0.1 mousemove 60 60 "
      "sleep 0.1 mousemove 80 80 sleep 0.2 mousemove " +
      to + " sleep 0.3 mousemove " + near + " sleep 0.3 mousemove " + to +
      " sleep 0.4 mouseup 1 sleep 0.2";
  gchar* argv[] = {const_cast<gchar*>("/bin/sh"), const_cast<gchar*>("-c"),
                   const_cast<gchar*>(script.c_str()), nullptr};
  GPid pid = 0;
  if (!g_spawn_async(nullptr, argv, nullptr, G_SPAWN_DO_NOT_REAP_CHILD, nullptr, nullptr, &pid,
                     nullptr)) {
    return false;
  }
  bool finished = false;
  g_child_watch_add(
      pid,
      [](GPid child, gint, gpointer done) noexcept {
        g_spawn_close_pid(child);
        *static_cast<bool*>(done) = true;
      },
      &finished);
  return spinUntil([&] { return finished; }, 30);
}

TEST_F(WebKitGtkWindowTest, RealDragsOfFilesGoToOnDropAndEverythingElseToThePage) {
  testing::TempDir folder;
  testing::writeFile(folder / "one.mov", "1");
  testing::writeFile(folder / "two words.mov", "2");
  std::filesystem::create_directories(folder / "Take 01");
  const std::string root = folder.path().string();
  GCharPtrForTest one(g_filename_to_uri((root + "/one.mov").c_str(), nullptr, nullptr));
  GCharPtrForTest two(g_filename_to_uri((root + "/two words.mov").c_str(), nullptr, nullptr));
  GCharPtrForTest take(g_filename_to_uri((root + "/Take 01").c_str(), nullptr, nullptr));
  const std::string files =
      std::string(one.get()) + "\r\n" + two.get() + "\r\n" + take.get() + "\r\n";
  const std::vector<std::string> paths = {root + "/one.mov", root + "/two words.mov",
                                          root + "/Take 01"};

  struct Case {
    const char* name;
    bool withOnDrop;
    std::vector<std::string> targets;
    std::string uriList;
    GdkDragAction actions;
    std::optional<std::vector<std::string>> dropped;  // none: the page gets the drop
  };
  const Case cases[] = {
      {"files and a folder, in order", true, {"text/uri-list"}, files, GDK_ACTION_COPY, paths},
      {"a source that offers only move still gets copy",
       true,
       {"text/uri-list"},
       files,
       GDK_ACTION_MOVE,
       paths},
      {"files and a web link give only the files",
       true,
       {"text/uri-list", "text/plain"},
       "https://example.com/page\r\n" + std::string(one.get()) + "\r\n",
       GDK_ACTION_COPY,
       std::vector<std::string>{root + "/one.mov"}},
      {"a web link only goes to the page",
       true,
       {"text/uri-list"},
       "https://example.com/page\r\n",
       GDK_ACTION_COPY,
       std::nullopt},
      {"text goes to the page", true, {"text/plain"}, "", GDK_ACTION_COPY, std::nullopt},
      {"without onDrop the page gets files too",
       false,
       {"text/uri-list"},
       files,
       GDK_ACTION_COPY,
       std::nullopt},
  };

  WebWindowGtk& window = open();
  loadMainPage("/drop");
  GtkWidget* view = window.webView();
  ASSERT_TRUE(spinUntil([&] { return gtk_widget_get_mapped(view) == TRUE; }));
  int originX = 0, originY = 0;
  gdk_window_get_origin(gtk_widget_get_window(view), &originX, &originY);
  GtkAllocation area;
  gtk_widget_get_allocation(view, &area);
  const int targetX = originX + area.x + area.width / 2;
  const int targetY = originY + area.y + area.height / 2;

  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::vector<std::string>> drops;
    if (c.withOnDrop) {
      window.setOnDrop(
          [&drops](std::vector<std::string> dropped) { drops.push_back(std::move(dropped)); });
    } else {
      window.setOnDrop(nullptr);
    }
    recorded_.messages.clear();
    DragSource source(c.targets, c.uriList, c.actions);
    ASSERT_TRUE(spinUntil([&] { return gtk_widget_get_mapped(source.window()) == TRUE; }));
    spinFor(0.2);
    ASSERT_TRUE(dragWithXdotool(targetX, targetY));
    if (c.dropped) {
      ASSERT_TRUE(spinUntil([&] { return !drops.empty(); }, 10));
      spinFor(0.3);
      EXPECT_EQ(drops, std::vector<std::vector<std::string>>{*c.dropped});
      EXPECT_FALSE(hasMessage("pageDrop"));
      EXPECT_FALSE(hasMessage("pageDragEnter")) << "the page saw a drag that was taken";
    } else {
      ASSERT_TRUE(spinUntil([&] { return hasMessage("pageDrop"); }, 10));
      EXPECT_TRUE(drops.empty());
      const json drop = messageWith("pageDrop");
      if (c.targets == std::vector<std::string>{"text/plain"}) {
        EXPECT_EQ(drop["text"], "dragged words") << drop;
      } else if (!c.withOnDrop) {
        // What WebKit tells the page of dropped files is its own business; it got the drop.
      } else {
        EXPECT_NE(drop["uris"].get<std::string>().find("https://example.com/page"),
                  std::string::npos)
            << drop;
      }
    }
  }
}

// The middle of the web view on the screen, once it is shown.
std::pair<int, int> screenCentreOf(GtkWidget* view) {
  EXPECT_TRUE(spinUntil([&] { return gtk_widget_get_mapped(view) == TRUE; }));
  int x = 0, y = 0;
  gdk_window_get_origin(gtk_widget_get_window(view), &x, &y);
  GtkAllocation area;
  gtk_widget_get_allocation(view, &area);
  return {x + area.x + area.width / 2, y + area.y + area.height / 2};
}

TEST_F(WebKitGtkWindowTest, CtrlWheelZoomsThePageOnlyWithMagnification) {
  for (const bool allowed : {true, false}) {
    SCOPED_TRACE(allowed ? "magnification allowed" : "magnification off");
    WebWindowGtk& window = open("TestWindow", allowed);
    loadMainPage();
    auto* view = WEBKIT_WEB_VIEW(window.webView());
    const auto [x, y] = screenCentreOf(window.webView());
    const std::string command = "xdotool mousemove " + std::to_string(x) + " " + std::to_string(y) +
                                " keydown ctrl click 4 click 4 keyup ctrl";
    ASSERT_TRUE(g_spawn_command_line_sync(command.c_str(), nullptr, nullptr, nullptr, nullptr));
    if (allowed) {
      EXPECT_TRUE(spinUntil([&] { return webkit_web_view_get_zoom_level(view) > 1.2; }, 5))
          << webkit_web_view_get_zoom_level(view);
    } else {
      spinFor(0.5);
      EXPECT_DOUBLE_EQ(webkit_web_view_get_zoom_level(view), 1.0);
    }
    window_.reset();
    recorded_.messages.clear();
  }
}

// The size of the page (the web view) in the window.
std::pair<int, int> contentSize(WebWindowGtk& window) {
  GtkAllocation box;
  gtk_widget_get_allocation(window.webView(), &box);
  return {box.width, box.height};
}

TEST_F(WebKitGtkWindowTest, FrameIsSavedAndRestoredUnderItsAutosaveName) {
  const std::string name = "CorvaneRecorderMain";
  {
    WebWindowGtk& window = open(name);
    GtkWindow* native = window.nativeWindow();
    int width = 0, height = 0;
    ASSERT_TRUE(spinUntil([&] {
      return gtk_widget_get_mapped(GTK_WIDGET(native)) &&
             contentSize(window) == std::pair(900, 640);
    })) << "first opening gives the page the default size, got "
        << contentSize(window).first << "x" << contentSize(window).second;
    gtk_window_get_size(native, &width, &height);
    EXPECT_EQ(width, 900);
    EXPECT_GT(height, 640) << "the menu bar comes on top of the page";

    gtk_window_resize(native, 300, 200);  // below the minimum
    spinFor(0.3);
    EXPECT_EQ(contentSize(window), std::pair(640, 480)) << "the minimum is the page's";

    gtk_window_resize(native, 1000, 700);
    gtk_window_move(native, 120, 90);  // honoured here: there is no window manager
    int x = 0, y = 0;
    ASSERT_TRUE(spinUntil([&] {
      gtk_window_get_size(native, &width, &height);
      gtk_window_get_position(native, &x, &y);
      return width == 1000 && height == 700 && x == 120 && y == 90;
    }));

    // Hidden, the frame is saved; shown again, the window keeps the size the user gave it.
    window.orderOut();
    spinFor(0.2);
    const auto hidden = loadWindowFrame(defaultWindowStatePath(), name);
    ASSERT_TRUE(hidden.has_value()) << "saved when hidden";
    EXPECT_EQ(std::pair(hidden->width, hidden->height), std::pair(1000, 700));
    window.makeKeyAndOrderFront();
    ASSERT_TRUE(spinUntil([&] { return gtk_widget_get_mapped(GTK_WIDGET(native)) == TRUE; }));
    spinFor(0.3);
    gtk_window_get_size(native, &width, &height);
    EXPECT_EQ(std::pair(width, height), std::pair(1000, 700));

    // Resized while it shows: remembered, and saved when the application ends.
    gtk_window_resize(native, 1100, 750);
    ASSERT_TRUE(spinUntil([&] {
      gtk_window_get_size(native, &width, &height);
      return width == 1100 && height == 750;
    }));
    spinFor(0.3);
    window_.reset();  // saves on the way out
  }
  const auto saved = loadWindowFrame(defaultWindowStatePath(), name);
  ASSERT_TRUE(saved.has_value());
  // The user's alone, in a folder of the user's alone.
  const std::filesystem::path state = defaultWindowStatePath();
  EXPECT_EQ(std::filesystem::status(state).permissions(),
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  EXPECT_EQ(std::filesystem::status(state.parent_path()).permissions(),
            std::filesystem::perms::owner_all);
  EXPECT_EQ(saved->width, 1100);
  EXPECT_EQ(saved->height, 750);
  EXPECT_EQ(saved->position, (WindowPosition{120, 90}));

  WebWindowGtk& again = open(name);
  int width = 0, height = 0, x = 0, y = 0;
  EXPECT_TRUE(spinUntil([&] {
    gtk_window_get_size(again.nativeWindow(), &width, &height);
    gtk_window_get_position(again.nativeWindow(), &x, &y);
    return gtk_widget_get_mapped(GTK_WIDGET(again.nativeWindow())) && width == 1100 &&
           height == 750 && x == 120 && y == 90;
  })) << "restored as "
      << width << "x" << height << " at " << x << "," << y;

  // A frame saved where there are no positions (Wayland) keeps none; here it is then centred.
  window_.reset();
  saveWindowFrame(defaultWindowStatePath(), name, WindowFrame{800, 600, std::nullopt});
  EXPECT_EQ(loadWindowFrame(defaultWindowStatePath(), name)->position, std::nullopt);
  WebWindowGtk& centred = open(name);
  EXPECT_TRUE(spinUntil([&] {
    gtk_window_get_size(centred.nativeWindow(), &width, &height);
    gtk_window_get_position(centred.nativeWindow(), &x, &y);
    return gtk_widget_get_mapped(GTK_WIDGET(centred.nativeWindow())) && width == 800 &&
           height == 600 && x > 0 && y > 0;
  })) << "opened as "
      << width << "x" << height << " at " << x << "," << y;

  // Another autosave name has no frame yet and gets the default size.
  window_.reset();
  WebWindowGtk& other = open("SomeOtherWindow");
  EXPECT_TRUE(spinUntil([&] {
    return gtk_widget_get_mapped(GTK_WIDGET(other.nativeWindow())) &&
           contentSize(other) == std::pair(900, 640);
  }));
}

TEST_F(WebKitGtkWindowTest, DestroyingTheWindowFreesItsObjects) {
  WebWindowGtk& window = open();
  loadMainPage();
  auto* view = WEBKIT_WEB_VIEW(window.webView());
  std::vector<GObject*> objects = {G_OBJECT(window.nativeWindow()), G_OBJECT(view),
                                   G_OBJECT(webkit_web_view_get_context(view)),
                                   G_OBJECT(webkit_web_view_get_user_content_manager(view)),
                                   G_OBJECT(webkit_web_view_get_settings(view))};
  int finalized = 0;
  for (GObject* object : objects) {
    g_object_weak_ref(
        object, [](gpointer count, GObject*) { ++*static_cast<int*>(count); }, &finalized);
  }
  window_.reset();
  EXPECT_TRUE(spinUntil([&] { return finalized == static_cast<int>(objects.size()); }, 5))
      << finalized << " of " << objects.size() << " finalized";
}

TEST_F(WebKitGtkWindowTest, LocalStorageOutlivesTheWindow) {
  open();
  loadMainPage();
  evaluateAndWait("localStorage.setItem('take', 'Take 07'); post({stored: true})", "stored");
  window_.reset();
  spinFor(0.5);

  recorded_.messages.clear();
  open();
  loadMainPage();
  EXPECT_EQ(evaluateAndWait("post({value: localStorage.getItem('take')})", "value"), "Take 07");
  // And it is kept on disk, under the application's data folder, for the next run.
  const auto storage = DesktopEnvironment::session().root() / "data/corvane-recorder/localstorage";
  ASSERT_TRUE(std::filesystem::is_directory(storage));
  EXPECT_FALSE(std::filesystem::is_empty(storage));
}

TEST_F(WebKitGtkWindowTest, WebsiteDataLivesUnderTheApplicationsFolders) {
  WebWindowGtk& window = open();
  WebKitWebContext* context = webkit_web_view_get_context(WEBKIT_WEB_VIEW(window.webView()));
  WebKitWebsiteDataManager* data = webkit_web_context_get_website_data_manager(context);
  const std::string root = DesktopEnvironment::session().root().string();
  EXPECT_FALSE(webkit_website_data_manager_is_ephemeral(data));
  EXPECT_STREQ(webkit_website_data_manager_get_base_data_directory(data),
               (root + "/data/corvane-recorder").c_str());
  EXPECT_STREQ(webkit_website_data_manager_get_base_cache_directory(data),
               (root + "/cache/corvane-recorder").c_str());
  // Both folders are the user's alone.
  for (const char* folder : {"/data/corvane-recorder", "/cache/corvane-recorder"}) {
    EXPECT_EQ(std::filesystem::status(root + folder).permissions(),
              std::filesystem::perms::owner_all)
        << folder;
  }
  WebKitSettings* settings = webkit_web_view_get_settings(WEBKIT_WEB_VIEW(window.webView()));
  EXPECT_FALSE(webkit_settings_get_media_playback_requires_user_gesture(settings));
}

}  // namespace
}  // namespace corvane::web::webkitgtk
