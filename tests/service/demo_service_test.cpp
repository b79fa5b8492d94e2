// The demo recorder service in the built bundle, started by its launch script through the real
// service host, with HOME and the XDG folders in a temporary folder.

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/platform_texts.hpp"
#include "loopback_server.hpp"
#include "support/temp_dir.hpp"

namespace corvane::testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using Clock = std::chrono::steady_clock;

struct LaunchResult {
  int exitStatus = -1;
  std::string output;
  bool reachedEndOfFile = false;
};

// Whether `pid` is a process that has not ended (a zombie that nobody reaps has ended).
bool running(pid_t pid) {
  if (pid <= 0 || kill(pid, 0) != 0) return false;
  // Read with read(2): a process that ends meanwhile makes the read fail with ESRCH, which a
  // stream would throw for.
  const int fd = open(("/proc/" + std::to_string(pid) + "/stat").c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char buffer[512];
  const ssize_t n = read(fd, buffer, sizeof buffer);
  close(fd);
  if (n <= 0) return false;
  const std::string text(buffer, static_cast<std::size_t>(n));
  const std::size_t end = text.rfind(')');
  return end == std::string::npos || end + 2 >= text.size() || text[end + 2] != 'Z';
}

mode_t modeOf(const fs::path& path) {
  struct stat info {};
  if (lstat(path.c_str(), &info) != 0) return 0;
  return info.st_mode & 07777;
}

// A raw connection to 127.0.0.1:port; -1 when it fails.
int connectTo(int port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<uint16_t>(port));
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

void sendText(int fd, const std::string& text) {
  EXPECT_EQ(send(fd, text.data(), text.size(), MSG_NOSIGNAL), static_cast<ssize_t>(text.size()));
}

// What the peer sends until it closes the connection, or until `seconds` have passed; `closed`
// tells which.
std::string readUntilClosed(int fd, double seconds, bool& closed) {
  std::string text;
  const auto deadline = Clock::now() + std::chrono::duration<double>(seconds);
  closed = false;
  char buffer[4096];
  while (Clock::now() < deadline) {
    pollfd ready{fd, POLLIN, 0};
    if (poll(&ready, 1, 50) <= 0) continue;
    const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) {
      closed = true;
      break;
    }
    text.append(buffer, static_cast<std::size_t>(n));
  }
  return text;
}

std::size_t count(const std::string& text, const std::string& part) {
  std::size_t found = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
    ++found;
  }
  return found;
}

bool waitUntilEnded(pid_t pid, double seconds) {
  const auto deadline = Clock::now() + std::chrono::duration<double>(seconds);
  while (running(pid)) {
    if (Clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

class DemoServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(home_ / "run");
    fs::permissions(home_ / "run", fs::perms::owner_all);
    environment_ = {"HOME=" + home_.path().string(),
                    "XDG_RUNTIME_DIR=" + (home_ / "run").string(),
                    "XDG_CONFIG_HOME=" + (home_ / "config").string(),
                    "XDG_DATA_HOME=" + (home_ / "data").string(),
                    "XDG_STATE_HOME=" + (home_ / "state").string(),
                    "PATH=/usr/bin:/bin",
                    "LANG=C.UTF-8"};
  }

  // Every process the demo started is ended, whatever the test left running.
  void TearDown() override {
    for (pid_t pid : started_) {
      if (running(pid)) kill(pid, SIGTERM);
    }
    for (pid_t pid : started_) {
      if (!waitUntilEnded(pid, 5)) kill(pid, SIGKILL);
    }
  }

  // Runs "/bin/bash launch.sh BUNDLE --no-open" as the application does and reads its standard
  // output to its end.
  LaunchResult launch(const fs::path& bundle) {
    const std::string script = (bundle / "Contents/Resources/launch.sh").string();
    int output[2];
    EXPECT_EQ(pipe2(output, O_CLOEXEC), 0);
    const pid_t child = fork();
    if (child == 0) {
      dup2(output[1], STDOUT_FILENO);
      std::vector<std::string> args = {"/bin/bash", script, bundle.string(), "--no-open"};
      std::vector<char*> argv;
      for (std::string& arg : args) argv.push_back(arg.data());
      argv.push_back(nullptr);
      std::vector<char*> envp;
      for (std::string& entry : environment_) envp.push_back(entry.data());
      envp.push_back(nullptr);
      execve("/bin/bash", argv.data(), envp.data());
      _exit(127);
    }
    close(output[1]);
    LaunchResult result;
    const auto deadline = Clock::now() + std::chrono::seconds(30);
    char buffer[4096];
    while (Clock::now() < deadline) {
      pollfd ready{output[0], POLLIN, 0};
      if (poll(&ready, 1, 100) <= 0) continue;
      const ssize_t n = read(output[0], buffer, sizeof buffer);
      if (n <= 0) {
        result.reachedEndOfFile = n == 0;
        break;
      }
      result.output.append(buffer, static_cast<std::size_t>(n));
    }
    close(output[0]);
    if (!result.reachedEndOfFile) kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    result.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    rememberServiceProcesses();
    return result;
  }

  // The pids in the demo's state file ("PORT HOST_PID SERVICE_PID"), so that TearDown can end
  // them.
  void rememberServiceProcesses() {
    fs::path path = home_ / "run/corvane-recorder/demo-service";
    if (!fs::exists(path)) path = home_ / "state/corvane-recorder/demo-service";
    std::ifstream state(path);
    int port = 0;
    pid_t host = 0;
    pid_t service = 0;
    if (state >> port >> host >> service) {
      hostPid_ = host;
      servicePid_ = service;
      started_.push_back(service);
      started_.push_back(host);
    }
  }

  static std::optional<int> portLine(const std::string& output) {
    std::istringstream lines(output);
    std::optional<int> port;
    for (std::string line; std::getline(lines, line);) {
      if (line.rfind("PORT=", 0) == 0) port = std::atoi(line.c_str() + 5);
    }
    return port;
  }

  static json bodyOf(const std::optional<HttpAnswer>& answer) {
    if (!answer) return nullptr;
    return json::parse(answer->body, nullptr, false);
  }

  // The launch script's log, where the application's failure page says it is.
  fs::path logPath() const {
    const std::string shown = common::serviceLogPathForDisplay(
        [this](std::string_view name) -> std::optional<std::string> {
          const std::string prefix = std::string(name) + "=";
          for (const std::string& entry : environment_) {
            if (entry.rfind(prefix, 0) == 0) return entry.substr(prefix.size());
          }
          return std::nullopt;
        });
    return shown.rfind("~/", 0) == 0 ? home_.path() / shown.substr(2) : fs::path(shown);
  }
  std::string logText() const { return readFile(logPath()); }

  void setEnvironment(const std::string& name, const std::optional<std::string>& value) {
    std::erase_if(environment_,
                  [&](const std::string& entry) { return entry.rfind(name + "=", 0) == 0; });
    if (value) environment_.push_back(name + "=" + *value);
  }

  bool demoInBundle() const { return fs::exists(bundle_ / "Contents/Resources/.demo-service"); }

  TempDir home_;
  std::vector<std::string> environment_;
  std::vector<pid_t> started_;
  pid_t hostPid_ = 0;
  pid_t servicePid_ = 0;
  const fs::path bundle_ = CORVANE_BUNDLE_DIR;
};

TEST_F(DemoServiceTest, StartsAnswersIsFoundAgainAndQuits) {
  if (!demoInBundle()) GTEST_SKIP() << "another recorder service is installed in the bundle";
  const LaunchResult first = launch(bundle_);
  EXPECT_EQ(first.exitStatus, 0) << first.output << logText();
  EXPECT_TRUE(first.reachedEndOfFile) << "the service must not hold the script's output open";
  const std::optional<int> port = portLine(first.output);
  ASSERT_TRUE(port.has_value()) << first.output << logText();
  ASSERT_GT(*port, 0);
  ASSERT_TRUE(running(hostPid_));
  ASSERT_TRUE(running(servicePid_));

  // The service keeps running after the script has ended, and keeps the API.
  json status = bodyOf(loopbackRequest(*port, "GET", "/api/status"));
  EXPECT_EQ(status, (json{{"state", "ready"}}));
  const json system = bodyOf(loopbackRequest(*port, "GET", "/api/system"));
  ASSERT_TRUE(system.is_object());
  EXPECT_EQ(system["login_item"], false);
  EXPECT_EQ(system["can_manage_login"], true);
  // No music folder of the user's (xdg-user-dir answers the home folder): the XDG data folder.
  EXPECT_EQ(system["recordings"], (home_ / "data/corvane-recorder/recordings").string());

  EXPECT_EQ(bodyOf(loopbackRequest(*port, "POST", "/api/record", "{}"))["ok"], true);
  status = bodyOf(loopbackRequest(*port, "GET", "/api/status"));
  EXPECT_EQ(status["state"], "recording");
  EXPECT_TRUE(status["take"]["elapsed"].is_number());
  const json refused = bodyOf(loopbackRequest(*port, "POST", "/api/record", "{}"));
  EXPECT_EQ(refused["ok"], false);
  EXPECT_TRUE(refused["error"].is_string());
  EXPECT_EQ(
      bodyOf(loopbackRequest(*port, "POST", "/api/system/login", R"({"enabled":true})"))["ok"],
      true);
  EXPECT_EQ(bodyOf(loopbackRequest(*port, "GET", "/api/system"))["login_item"], true);

  // Driving the states the page offers.
  for (const char* state : {"waiting_device", "reconnecting", "not_configured", "error", "ready"}) {
    loopbackRequest(*port, "POST", "/api/demo/state", json{{"state", state}}.dump());
    EXPECT_EQ(bodyOf(loopbackRequest(*port, "GET", "/api/status"))["state"], state);
  }

  // Bad requests get a JSON error and the service goes on.
  const std::pair<const char*, const char*> bad[] = {
      {"/api/record", "not json"},
      {"/api/record", "[1]"},
      {"/api/system/login", "{}"},
      {"/api/demo/state", R"({"state":7})"},
      {"/api/demo/probe", R"({"path":"--help"})"},
      {"/api/nothing", "{}"},
  };
  for (const auto& [path, body] : bad) {
    const std::optional<HttpAnswer> answer = loopbackRequest(*port, "POST", path, body);
    ASSERT_TRUE(answer) << path;
    EXPECT_GE(answer->status, 400) << path;
    EXPECT_EQ(bodyOf(answer)["ok"], false) << path << " " << body;
  }
  const std::optional<HttpAnswer> page = loopbackRequest(*port, "GET", "/");
  ASSERT_TRUE(page);
  EXPECT_NE(page->body.find("window.cvNative"), std::string::npos);

  // A second run finds the running service.
  const LaunchResult second = launch(bundle_);
  EXPECT_EQ(second.exitStatus, 0) << logText();
  EXPECT_TRUE(second.reachedEndOfFile);
  EXPECT_EQ(portLine(second.output), port);

  // Quit ends the service and its service host.
  EXPECT_EQ(bodyOf(loopbackRequest(*port, "POST", "/api/system/quit", R"({"force":true})"))["ok"],
            true);
  EXPECT_TRUE(waitUntilEnded(servicePid_, 10));
  EXPECT_TRUE(waitUntilEnded(hostPid_, 10));
  EXPECT_FALSE(loopbackRequest(*port, "GET", "/api/status"));
  EXPECT_NE(logText().find("service up on port " + std::to_string(*port)), std::string::npos);
}

// The service dies with its host (SIGKILL, the out-of-memory killer), and a launch decides from
// the service's own process and port whether one is running: never a second one beside it.
TEST_F(DemoServiceTest, ServiceEndsWithItsHostAndIsNeverStartedTwice) {
  if (!demoInBundle()) GTEST_SKIP() << "another recorder service is installed in the bundle";
  const LaunchResult first = launch(bundle_);
  const std::optional<int> port = portLine(first.output);
  ASSERT_TRUE(port.has_value()) << first.output << logText();
  const pid_t service = servicePid_;
  const pid_t host = hostPid_;

  // A host that is gone while its service answers: the next launch reports that service.
  const pid_t gone = fork();
  if (gone == 0) _exit(0);
  waitpid(gone, nullptr, 0);
  const fs::path stateFile = home_ / "run/corvane-recorder/demo-service";
  writeFile(stateFile, std::to_string(*port) + " " + std::to_string(gone) + " " +
                           std::to_string(service) + "\n");
  const LaunchResult again = launch(bundle_);
  EXPECT_EQ(again.exitStatus, 0) << logText();
  EXPECT_EQ(portLine(again.output), port);
  EXPECT_EQ(servicePid_, service);
  const std::string log = logText();
  const std::size_t started = log.find("starting the service");
  EXPECT_EQ(log.find("starting the service", started + 1), std::string::npos) << log;

  // Killing the host outright ends the service too; the next launch starts one afresh.
  ASSERT_TRUE(running(host));
  ASSERT_EQ(kill(host, SIGKILL), 0);
  EXPECT_TRUE(waitUntilEnded(service, 10)) << "the service outlived its host";
  EXPECT_FALSE(loopbackRequest(*port, "GET", "/api/status"));
  const LaunchResult fresh = launch(bundle_);
  EXPECT_EQ(fresh.exitStatus, 0) << logText();
  ASSERT_TRUE(portLine(fresh.output).has_value());
  EXPECT_NE(servicePid_, service);
  EXPECT_TRUE(running(servicePid_));
}

// Links planted for the lock and the log do not make the launch write through them, and the
// folders and files come out the user's alone, an old folder open to everyone included.
TEST_F(DemoServiceTest, FoldersAndFilesAreTheUsersAloneAndPlantedLinksAreNotFollowed) {
  if (!demoInBundle()) GTEST_SKIP() << "another recorder service is installed in the bundle";
  const fs::path stateFolder = home_ / "state/corvane-recorder";
  const fs::path runFolder = home_ / "run/corvane-recorder";
  fs::create_directories(stateFolder);
  fs::create_directories(runFolder);
  fs::permissions(stateFolder, fs::perms::all);
  const fs::path victim = home_ / "victim";
  writeFile(victim, "precious\n");
  fs::create_symlink(victim, runFolder / "demo-service.lock");
  fs::create_symlink(victim, stateFolder / "recorder.log");

  const LaunchResult launched = launch(bundle_);
  EXPECT_EQ(launched.exitStatus, 0) << launched.output;
  ASSERT_TRUE(portLine(launched.output).has_value()) << launched.output;
  EXPECT_EQ(readFile(victim), "precious\n");
  for (const fs::path& file : {runFolder / "demo-service.lock", stateFolder / "recorder.log",
                               runFolder / "demo-service"}) {
    EXPECT_FALSE(fs::is_symlink(file)) << file;
    EXPECT_EQ(modeOf(file), 0600u) << file;
  }
  for (const fs::path& folder : {stateFolder, runFolder})
    EXPECT_EQ(modeOf(folder), 0700u) << folder;
  EXPECT_NE(logText().find("service up on port"), std::string::npos) << logText();
}

// A runtime folder that others may enter, or that is another user's, is not used: the service's
// files go beside the log.
TEST_F(DemoServiceTest, RuntimeFolderIsUsedOnlyWhenItIsTheUsersAlone) {
  if (!demoInBundle()) GTEST_SKIP() << "another recorder service is installed in the bundle";
  struct Case {
    const char* what;
    fs::perms perms;
    bool otherOwner;
  };
  const Case cases[] = {{"mode 0755",
                         fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                             fs::perms::others_read | fs::perms::others_exec,
                         false},
                        {"another user's", fs::perms::owner_all, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path run = home_ / (std::string("run-") + (c.otherOwner ? "other" : "open"));
    fs::create_directories(run);
    fs::permissions(run, c.perms);
    if (c.otherOwner) {
      if (geteuid() != 0) continue;  // only root can give a folder away
      ASSERT_EQ(chown(run.c_str(), 65534, 65534), 0);
    }
    setEnvironment("XDG_RUNTIME_DIR", run.string());
    const LaunchResult launched = launch(bundle_);
    const std::optional<int> port = portLine(launched.output);
    ASSERT_TRUE(port.has_value()) << launched.output << logText();
    EXPECT_FALSE(fs::exists(run / "corvane-recorder"));
    EXPECT_TRUE(fs::exists(home_ / "state/corvane-recorder/demo-service"));
    loopbackRequest(*port, "POST", "/api/system/quit", R"({"force":true})");
    EXPECT_TRUE(waitUntilEnded(servicePid_, 10));
  }
}

// A burst of connections that never finish their requests holds 64 connections at most, each for
// 10 s; the rest are refused at once with 503, and afterwards the service answers as before. A
// chunked body is refused with 501 and the connection closed, so nothing in it is read as a
// request of its own.
TEST_F(DemoServiceTest, HoldsUnderABurstAndRefusesChunkedBodies) {
  if (!demoInBundle()) GTEST_SKIP() << "another recorder service is installed in the bundle";
  const LaunchResult launched = launch(bundle_);
  const std::optional<int> port = portLine(launched.output);
  ASSERT_TRUE(port.has_value()) << launched.output << logText();
  const std::string host = "Host: 127.0.0.1:" + std::to_string(*port) + "\r\n";

  const std::string smuggled = "POST /api/demo/state HTTP/1.1\r\n" + host +
                               "Content-Type: application/json\r\nContent-Length: 17\r\n\r\n"
                               "{\"state\":\"error\"}";
  std::ostringstream chunk;
  chunk << std::hex << smuggled.size();
  const int chunked = connectTo(*port);
  ASSERT_GE(chunked, 0);
  sendText(chunked, "POST /api/record HTTP/1.1\r\n" + host +
                        "Content-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n" +
                        chunk.str() + "\r\n" + smuggled + "\r\n0\r\n\r\n");
  bool closed = false;
  const std::string reply = readUntilClosed(chunked, 5, closed);
  close(chunked);
  EXPECT_TRUE(closed);
  EXPECT_EQ(reply.rfind("HTTP/1.1 501 ", 0), 0u) << reply;
  EXPECT_EQ(count(reply, "HTTP/1.1 "), 1u) << reply;
  EXPECT_EQ(bodyOf(loopbackRequest(*port, "GET", "/api/status")), (json{{"state", "ready"}}));

  std::vector<int> stalled;
  const auto burstStart = Clock::now();
  for (int i = 0; i < 64; ++i) {
    const int fd = connectTo(*port);
    ASSERT_GE(fd, 0);
    sendText(fd, "GET /api/status HTTP/1.1\r\n" + host);  // never finished
    stalled.push_back(fd);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  const std::optional<HttpAnswer> refused = loopbackRequest(*port, "GET", "/api/status", "", 2);
  ASSERT_TRUE(refused) << "the connection beyond the limit was not answered at once";
  EXPECT_EQ(refused->status, 503);
  EXPECT_EQ(bodyOf(refused)["ok"], false);

  for (const int fd : stalled) {
    readUntilClosed(fd, 20, closed);
    EXPECT_TRUE(closed) << "a stalled connection was kept";
    close(fd);
  }
  const double held = std::chrono::duration<double>(Clock::now() - burstStart).count();
  EXPECT_GE(held, 9.5);
  EXPECT_LE(held, 16.0);
  EXPECT_EQ(bodyOf(loopbackRequest(*port, "GET", "/api/status")), (json{{"state", "ready"}}));
}

// The log holds changes of state and the requests that change something, not the polls; at
// 1 MiB it moves to recorder.log.1, replacing the one before.
TEST_F(DemoServiceTest, LogsChangesNotPollsAndRotatesAtOneMebibyte) {
  if (!demoInBundle()) GTEST_SKIP() << "another recorder service is installed in the bundle";
  const LaunchResult launched = launch(bundle_);
  const std::optional<int> port = portLine(launched.output);
  ASSERT_TRUE(port.has_value()) << launched.output << logText();
  for (int i = 0; i < 20; ++i) {
    loopbackRequest(*port, "GET", "/api/status");
    loopbackRequest(*port, "GET", "/api/system");
  }
  loopbackRequest(*port, "POST", "/api/record", "{}");
  loopbackRequest(*port, "POST", "/api/stop", "{}");
  loopbackRequest(*port, "GET", "/api/status");  // the line before is written by now
  std::string log = logText();
  EXPECT_EQ(count(log, "GET /api/status"), 0u) << log;
  EXPECT_EQ(count(log, "GET /api/system"), 0u) << log;
  EXPECT_EQ(count(log, "POST /api/record"), 1u) << log;
  EXPECT_EQ(count(log, "state ready -> recording"), 1u) << log;
  EXPECT_EQ(count(log, "state recording -> ready"), 1u) << log;

  const fs::path old = logPath().string() + ".1";
  constexpr std::size_t kLimit = 1 << 20;
  for (const char* filler : {"first filler\n", "second filler\n"}) {
    SCOPED_TRACE(filler);
    {
      std::ofstream append(logPath(), std::ios::app);
      for (std::size_t written = fs::file_size(logPath()); written < kLimit;
           written += std::strlen(filler)) {
        append << filler;
      }
    }
    loopbackRequest(*port, "POST", "/api/demo/state", R"({"state":"error"})");
    loopbackRequest(*port, "POST", "/api/demo/state", R"({"state":"ready"})");
    ASSERT_TRUE(fs::exists(old));
    EXPECT_LE(fs::file_size(old), kLimit + 200);
    EXPECT_NE(readFile(old).find(filler), std::string::npos);
    log = logText();
    EXPECT_LT(log.size(), 4096u);
    EXPECT_NE(log.find("state error -> ready"), std::string::npos) << log;
    EXPECT_EQ(modeOf(logPath()), 0600u);
  }
  EXPECT_EQ(readFile(old).find("first filler"), std::string::npos) << "more than one old file";
  EXPECT_FALSE(fs::exists(logPath().string() + ".2"));
}

// The service answers only requests addressed to its own name and port, and refuses POSTs from
// other sites' pages; the application's client sends no Origin and keeps working.
TEST_F(DemoServiceTest, AnswersOnlyItsOwnAddressAndPage) {
  if (!demoInBundle()) GTEST_SKIP() << "another recorder service is installed in the bundle";
  const LaunchResult launched = launch(bundle_);
  const std::optional<int> port = portLine(launched.output);
  ASSERT_TRUE(port.has_value()) << launched.output << logText();
  const std::string p = std::to_string(*port);
  const std::string other = std::to_string(*port == 65535 ? 1 : *port + 1);

  struct HostCase {
    std::string host;
    int status;
  };
  const HostCase hosts[] = {
      {"127.0.0.1:" + p, 200},
      {"localhost:" + p, 200},
      {"LocalHost:" + p, 200},
      {"rebound.example:" + p, 403},  // a site's name pointed at 127.0.0.1
      {"localhost", 403},
      {"127.0.0.1", 403},
      {"localhost:" + other, 403},
      {"localhost.:" + p, 403},
      {"", 403},
  };
  for (const HostCase& c : hosts) {
    const auto answer = loopbackRequest(*port, "GET", "/api/status", "", 5, {"Host: " + c.host});
    ASSERT_TRUE(answer) << c.host;
    EXPECT_EQ(answer->status, c.status) << c.host;
    EXPECT_EQ(bodyOf(answer).contains("state"), c.status == 200) << c.host;
  }

  struct OriginCase {
    std::optional<std::string> origin;
    bool answered;
  };
  const OriginCase origins[] = {
      {std::nullopt, true},  // the application's client
      {"http://localhost:" + p, true},
      {"http://127.0.0.1:" + p, true},
      {"https://www.example.com", false},
      {"http://localhost:" + other, false},
      {"https://localhost:" + p, false},
      {"null", false},  // a sandboxed frame or a local file
  };
  int number = 0;
  for (const OriginCase& c : origins) {
    const std::string label = c.origin.value_or("(no Origin)");
    const std::string state = "state_" + std::to_string(++number);
    std::vector<std::string> headers;
    if (c.origin) headers.push_back("Origin: " + *c.origin);
    const auto answer = loopbackRequest(*port, "POST", "/api/demo/state",
                                        json{{"state", state}}.dump(), 5, headers);
    ASSERT_TRUE(answer) << label;
    EXPECT_EQ(answer->status, c.answered ? 200 : 403) << label;
    EXPECT_EQ(bodyOf(answer)["ok"], c.answered) << label;
    const json status = bodyOf(loopbackRequest(*port, "GET", "/api/status"));
    EXPECT_EQ(status["state"] == state, c.answered) << label << " " << status.dump();
  }
  // Refused before anything is done: a foreign page cannot quit the service either.
  const auto quit = loopbackRequest(*port, "POST", "/api/system/quit", R"({"force":true})", 5,
                                    {"Origin: https://www.example.com"});
  ASSERT_TRUE(quit);
  EXPECT_EQ(quit->status, 403);
  EXPECT_TRUE(loopbackRequest(*port, "GET", "/api/status"));
}

// Opening the recordings folder: xdg-open when installed, else GIO's "gio open", else a message
// that says what to install and where the recordings are. The recordings lie in the user's music
// folder as xdg-user-dir names it.
// "Start Recorder at Login" is an XDG autostart entry that runs what the installed desktop entry
// runs (the application's executable when none is installed), and the service reports what is
// on disk, not what it was last told.
TEST_F(DemoServiceTest, StartAtLoginWritesAndRemovesTheAutostartEntry) {
  if (!demoInBundle()) GTEST_SKIP() << "another recorder service is installed in the bundle";
  const fs::path systemData = home_ / "system-data";
  fs::create_directories(systemData / "applications");
  setEnvironment("XDG_DATA_DIRS", systemData.string());
  const LaunchResult launched = launch(bundle_);
  const std::optional<int> port = portLine(launched.output);
  ASSERT_TRUE(port.has_value()) << launched.output << logText();
  const fs::path entry = home_ / "config/autostart/app.corvane.Recorder.desktop";
  auto system = [&] { return bodyOf(loopbackRequest(*port, "GET", "/api/system")); };
  auto login = [&](bool enabled) {
    return bodyOf(
        loopbackRequest(*port, "POST", "/api/system/login", json{{"enabled", enabled}}.dump()));
  };
  auto execLine = [&] {
    std::istringstream lines(readFile(entry));
    for (std::string line; std::getline(lines, line);) {
      if (line.rfind("Exec=", 0) == 0) return line.substr(5);
    }
    return std::string();
  };
  EXPECT_EQ(system()["login_item"], false);
  EXPECT_EQ(system()["can_manage_login"], true);

  // No desktop entry installed: the application's own executable.
  EXPECT_EQ(login(true), (json{{"ok", true}, {"login_item", true}}));
  ASSERT_TRUE(fs::is_regular_file(entry));
  EXPECT_EQ(execLine(), "\"" + (bundle_ / "Contents/MacOS/CorvaneRecorder").string() + "\"");
  EXPECT_NE(readFile(entry).find("[Desktop Entry]\nType=Application\n"), std::string::npos);
  EXPECT_EQ(system()["login_item"], true);

  // Removed behind the service's back: it says so.
  fs::remove(entry);
  EXPECT_EQ(system()["login_item"], false);

  // The installed desktop entry's command, the user's own first.
  writeFile(systemData / "applications/app.corvane.Recorder.desktop",
            "[Desktop Entry]\nName=Corvane Recorder\nExec=/usr/bin/corvane-recorder\n");
  EXPECT_EQ(login(true)["login_item"], true);
  EXPECT_EQ(execLine(), "/usr/bin/corvane-recorder");
  fs::create_directories(home_ / "data/applications");
  writeFile(home_ / "data/applications/app.corvane.Recorder.desktop",
            "[Desktop Action x]\nExec=no\n[Desktop Entry]\nExec=\"/opt/my build/corvane\"\n");
  login(true);
  EXPECT_EQ(execLine(), "\"/opt/my build/corvane\"");

  EXPECT_EQ(login(false), (json{{"ok", true}, {"login_item", false}}));
  EXPECT_FALSE(fs::exists(entry));
  EXPECT_EQ(login(false)["ok"], true) << "removing what is not there is no failure";
}

TEST_F(DemoServiceTest, RevealUsesXdgOpenOrGioAndSaysWhenThereIsNeither) {
  if (!demoInBundle()) GTEST_SKIP() << "another recorder service is installed in the bundle";
  // A PATH with only what the launch script needs, and the test's own openers.
  const fs::path bin = home_ / "bin";
  fs::create_directories(bin);
  for (const char* tool : {"mkdir", "date", "flock", "setsid", "sleep", "rm", "mv"}) {
    fs::create_symlink(fs::path("/usr/bin") / tool, bin / tool);
  }
  const fs::path opened = home_ / "opened";
  auto script = [&](const char* name, const std::string& body) {
    writeFile(bin / name, "#!/bin/sh\n" + body + "\n");
    fs::permissions(bin / name, fs::perms::owner_all);
  };
  script("xdg-user-dir", "[ \"$1\" = MUSIC ] && echo \"$HOME/Musik\" || echo \"$HOME\"");
  for (std::string& entry : environment_) {
    if (entry.rfind("PATH=", 0) == 0) entry = "PATH=" + bin.string();
  }
  const LaunchResult launched = launch(bundle_);
  const std::optional<int> port = portLine(launched.output);
  ASSERT_TRUE(port.has_value()) << launched.output << logText();
  const fs::path folder = home_ / "Musik/Corvane Recorder";
  EXPECT_EQ(bodyOf(loopbackRequest(*port, "GET", "/api/system"))["recordings"], folder.string());

  auto reveal = [&] {
    fs::remove(opened);
    return bodyOf(loopbackRequest(*port, "POST", "/api/system/reveal", R"({"which":"main"})"));
  };
  const json none = reveal();
  EXPECT_EQ(none["ok"], false);
  const std::string message = none["error"].is_string() ? none["error"].get<std::string>() : "";
  EXPECT_NE(message.find("install xdg-utils"), std::string::npos) << message;
  EXPECT_NE(message.find(folder.string()), std::string::npos) << message;

  script("gio", "echo \"gio $*\" >> \"$HOME/opened\"");
  EXPECT_EQ(reveal()["ok"], true);
  EXPECT_EQ(readFile(opened), "gio open " + folder.string() + "\n");
  EXPECT_TRUE(fs::is_directory(folder));

  script("xdg-open", "echo \"xdg-open $*\" >> \"$HOME/opened\"");
  EXPECT_EQ(reveal()["ok"], true);
  EXPECT_EQ(readFile(opened), "xdg-open " + folder.string() + "\n");

  script("xdg-open", "exit 4");  // no file manager for folders
  const json failed = reveal();
  EXPECT_EQ(failed["ok"], false);
  EXPECT_EQ(failed["error"], "xdg-open couldn't open " + folder.string() + " (status 4).");
}

// A service that ends before it answers: exit status 1, no port, the reason in the log, which lies
// where the application's failure page points (the XDG state folder; ~/.local/state when
// XDG_STATE_HOME is unset or not absolute).
TEST_F(DemoServiceTest, ServiceThatDoesNotComeUpFailsTheLaunch) {
  const fs::path bundle = home_ / "Broken.app";
  fs::create_directories(bundle / "Contents/MacOS");
  fs::copy_file(CORVANE_EXECUTABLE, bundle / "Contents/MacOS/CorvaneRecorder");
  const fs::path resources = bundle / "Contents/Resources";
  fs::create_directories(resources / "python/bin");
  fs::copy_file(bundle_ / "Contents/Resources/launch.sh", resources / "launch.sh");
  fs::create_symlink("/usr/bin/python3", resources / "python/bin/python3");
  writeFile(resources / "app/recorder.py",
            "import sys\nsys.stderr.write('no device\\n')\nsys.exit(3)\n");

  const std::optional<std::string> stateHomes[] = {(home_ / "state").string(), std::nullopt,
                                                   "relative/state"};
  for (const std::optional<std::string>& stateHome : stateHomes) {
    SCOPED_TRACE(stateHome.value_or("(XDG_STATE_HOME unset)"));
    setEnvironment("XDG_STATE_HOME", stateHome);
    fs::remove(logPath());
    const LaunchResult result = launch(bundle);
    EXPECT_EQ(result.exitStatus, 1);
    EXPECT_TRUE(result.reachedEndOfFile);
    EXPECT_FALSE(portLine(result.output));
    const std::string log = logText();
    EXPECT_NE(log.find("no device"), std::string::npos) << logPath() << ": " << log;
    EXPECT_NE(log.find("ended before it answered (exit status 3)"), std::string::npos) << log;
  }
  EXPECT_TRUE(fs::exists(home_ / ".local/state/corvane-recorder/recorder.log"));
}

}  // namespace
}  // namespace corvane::testing
