// The demo recorder service in the built bundle, started by its launch script through the real
// service host, with HOME and the XDG folders in a temporary folder.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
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
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  const std::size_t close = text.rfind(')');
  return close == std::string::npos || close + 2 >= text.size() || text[close + 2] != 'Z';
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
    std::ifstream state(home_ / "run/corvane-recorder/demo-service");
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
