/*
 * Gives tests a private X server and D-Bus session bus and points the process's environment at
 * them. The constructor first redirects the user folders into a scratch directory, then starts
 * Xvfb, and starts the bus only once a display is known. Each server reports its display number or
 * address as one line over a pipe, which also tells that it is up. A failed start is kept as text
 * in error_ instead of being thrown.
 */
#include "support/xvfb_session.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>
#include <vector>

namespace corvane::testing {
namespace {

// Also passed to both servers as text on their command lines, so the descriptor and the arguments
// stay in step.
constexpr int kChildReportFd = 3;
// Applies to each server on its own, so two silent ones could take about 30 seconds together.
constexpr int kStartTimeoutMs = 15000;
constexpr const char* kFlatpakMarker = "/.flatpak-info";

// A session bus without service activation: nothing (portals, accessibility) starts on demand.
constexpr const char* kBusConfig =
    R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:tmpdir=/tmp</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)";

// Starts `arguments` with its standard output and error discarded and the write end of a fresh
// pipe as descriptor 3; returns the child and reads its first line from that pipe. The child is
// told to stop when this process dies, so a crashed test leaves no server behind.
pid_t spawnReporting(const std::vector<std::string>& arguments, std::string& firstLine) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return -1;
  // Built before the fork, because allocating memory in the child isn't async-signal-safe.
  std::vector<char*> argv;
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  const pid_t parent = getpid();
  const pid_t pid = fork();
  if (pid == 0) {
    // Only async-signal-safe calls between fork and exec.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    // If the parent died before prctl took effect, no signal would come; the changed parent id
    // reveals that.
    if (getppid() != parent) _exit(127);
    const int null = open("/dev/null", O_RDWR);
    dup2(null, 0);
    dup2(null, 1);
    dup2(null, 2);
    if (fds[1] == kChildReportFd) {
      fcntl(fds[1], F_SETFD, 0);  // dup2 onto itself would keep close-on-exec
    } else {
      // The copy doesn't inherit close-on-exec, so descriptor 3 survives execvp while the original
      // end closes.
      dup2(fds[1], kChildReportFd);
    }
    execvp(argv[0], argv.data());
    _exit(127);
  }
  // With the parent's write end closed, a child that exits early, say after a failed execvp, gives
  // end of file, and the loop below stops at once instead of waiting for the deadline.
  close(fds[1]);
  if (pid < 0) {
    close(fds[0]);
    return -1;
  }
  firstLine.clear();
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(kStartTimeoutMs);
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd ready{fds[0], POLLIN, 0};
    // Waits at most 100 ms at a time, so the deadline is checked even when the child stays silent.
    if (poll(&ready, 1, 100) <= 0) continue;
    char c = 0;
    if (read(fds[0], &c, 1) != 1) break;
    if (c == '\n') break;
    firstLine.push_back(c);
  }
  close(fds[0]);
  return pid;
}

// Allows about one second (50 waits of 20 ms) after SIGTERM, then kills. The child is reaped
// either way, and pid becomes -1 so that a second call does nothing.
void stop(pid_t& pid) {
  if (pid <= 0) return;
  kill(pid, SIGTERM);
  for (int i = 0; i < 50; ++i) {
    if (waitpid(pid, nullptr, WNOHANG) == pid) {
      pid = -1;
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  pid = -1;
}

}  // namespace

XvfbSession::XvfbSession() {
  if (std::filesystem::exists(kFlatpakMarker)) {
    fail(std::string(kFlatpakMarker) + " exists: GLib would act as if sandboxed");
    return;
  }
  const std::filesystem::path runtime = dir_ / "runtime";
  std::filesystem::create_directories(runtime);
  // The runtime folder must be open to its owner alone, whatever the umask left.
  chmod(runtime.c_str(), 0700);
  const std::pair<const char*, const char*> folders[] = {{"XDG_CACHE_HOME", "cache"},
                                                         {"XDG_DATA_HOME", "data"},
                                                         {"XDG_CONFIG_HOME", "config"},
                                                         {"XDG_STATE_HOME", "state"},
                                                         {"HOME", "home"}};
  for (const auto& [variable, name] : folders) {
    std::filesystem::create_directories(dir_ / name);
    setenv(variable, (dir_ / name).c_str(), 1);
  }
  setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
  setenv("NO_AT_BRIDGE", "1", 1);
  setenv("GDK_BACKEND", "x11", 1);
  // Settings stay in memory: the dconf service cannot start on a bus without activation.
  setenv("GSETTINGS_BACKEND", "memory", 1);
  unsetenv("WAYLAND_DISPLAY");
  if (!startXvfb()) return;
  startBus();
}

XvfbSession::~XvfbSession() {
  stop(bus_);
  stop(xvfb_);
}

// Returns false so that a start step can record its reason and give up in one statement.
bool XvfbSession::fail(const std::string& why) {
  error_ = why;
  return false;
}

bool XvfbSession::startXvfb() {
  std::string number;
  xvfb_ = spawnReporting({"Xvfb", "-displayfd", std::to_string(kChildReportFd), "-screen", "0",
                          "1920x1080x24", "-nolisten", "tcp"},
                         number);
  if (xvfb_ <= 0 || number.empty()) return fail("Xvfb did not report a display");
  // Xvfb reports a bare number, so 99 becomes the display name :99.
  display_ = ":" + number;
  setenv("DISPLAY", display_.c_str(), 1);
  return true;
}

bool XvfbSession::startBus() {
  const std::filesystem::path config = dir_ / "session-bus.conf";
  writeFile(config, kBusConfig);
  std::string address;
  bus_ = spawnReporting({"dbus-daemon", "--config-file=" + config.string(), "--nofork",
                         "--print-address=" + std::to_string(kChildReportFd)},
                        address);
  if (bus_ <= 0 || address.empty()) return fail("dbus-daemon did not report an address");
  setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
  return true;
}

}  // namespace corvane::testing
