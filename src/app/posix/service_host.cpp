#include <signal.h>
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/signalfd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "app/globals.hpp"
#include "app/posix/posix.hpp"
#include "app/service_plan.hpp"

namespace corvane::app::posix {
namespace {

constexpr int kForwardedSignals[] = {SIGTERM, SIGINT, SIGHUP};

std::vector<char*> cStrings(std::vector<std::string>& strings) {
  std::vector<char*> pointers;
  pointers.reserve(strings.size() + 1);
  for (std::string& text : strings) pointers.push_back(text.data());
  pointers.push_back(nullptr);
  return pointers;
}

void writeAll(int fd, const std::string& text) {
  std::size_t written = 0;
  while (written < text.size()) {
    const ssize_t n = write(fd, text.data() + written, text.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    written += static_cast<std::size_t>(n);
  }
}

// The signals arrive through a signalfd: they are blocked in the host, so none of them can end it,
// and unlike an ignored signal a blocked one can still be read. SIGCHLD comes the same way and
// tells when to reap the child.
int openSignalSource(sigset_t& blocked) {
  sigemptyset(&blocked);
  for (int signalNumber : kForwardedSignals) sigaddset(&blocked, signalNumber);
  sigaddset(&blocked, SIGCHLD);
  sigprocmask(SIG_BLOCK, &blocked, nullptr);
  // A disposition of "ignore" inherited from our caller would let the kernel discard the signal
  // once it is unblocked; make sure it is the default.
  for (int signalNumber : kForwardedSignals) signal(signalNumber, SIG_DFL);
  signal(SIGCHLD, SIG_DFL);
  return signalfd(-1, &blocked, SFD_CLOEXEC);
}

// The child starts with every signal at its default disposition and an empty mask, whatever the
// host inherited or blocked itself, and asks the kernel for SIGTERM when the host dies.
// (posix_spawn can do neither: it would leave the C library's internal signals ignored in the
// child and cannot run prctl there, so fork, and only async-signal-safe calls until exec.) The host is single-threaded, so fork is safe;
// an exec failure comes back through a close-on-exec pipe. Returns 0 or the errno of the failure.
int spawnChild(ServiceLaunchPlan& plan, pid_t& child) {
  std::vector<char*> argv = cStrings(plan.argv);
  std::vector<char*> envp = cStrings(plan.environment);
  int report[2];
  if (pipe2(report, O_CLOEXEC) != 0) return errno;
  const pid_t host = getpid();
  child = fork();
  if (child < 0) {
    const int error = errno;
    close(report[0]);
    close(report[1]);
    return error;
  }
  if (child == 0) {
    struct sigaction defaults {};
    defaults.sa_handler = SIG_DFL;
    for (int signalNumber = 1; signalNumber < NSIG; ++signalNumber) {
      sigaction(signalNumber, &defaults, nullptr);
    }
    sigset_t empty;
    sigemptyset(&empty);
    sigprocmask(SIG_SETMASK, &empty, nullptr);
    // The service ends with its host, however the host ends (SIGKILL forwards nothing). A host
    // that died before the request took effect shows as a changed parent: the child, already
    // orphaned, goes at once.
    int error = 0;
    if (prctl(PR_SET_PDEATHSIG, SIGTERM) != 0) {
      error = errno;
    } else {
      if (getppid() != host) _exit(127);
      execve(plan.interpreterPath.c_str(), argv.data(), envp.data());
      error = errno;
    }
    (void)!write(report[1], &error, sizeof error);
    _exit(127);
  }
  close(report[1]);
  int error = 0;
  ssize_t n;
  while ((n = read(report[0], &error, sizeof error)) < 0 && errno == EINTR) {
  }
  close(report[0]);
  if (n == static_cast<ssize_t>(sizeof error)) {
    while (waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
    }
    return error;
  }
  return 0;
}

}  // namespace

void runService(const std::vector<std::string>& serviceArguments) {
  ProcessGlobals& process = globals();
  ServiceLaunchPlan plan = planServiceLaunch(process.bundlePath, process.resourcePath,
                                             process.executablePath, serviceArguments,
                                             currentEnvironment());
  sigset_t blocked;
  const int signalSource = openSignalSource(blocked);
  if (signalSource >= 0) process.signalSources.push_back(signalSource);

  pid_t child = 0;
  if (const int error = spawnChild(plan, child); error != 0) {
    writeAll(STDERR_FILENO, launchFailureLine(plan.interpreterPath, std::strerror(error)));
    std::exit(1);
  }
  process.serviceChild = child;

  for (;;) {
    signalfd_siginfo info{};
    const ssize_t n = signalSource >= 0 ? read(signalSource, &info, sizeof info) : -1;
    if (n < 0 && errno == EINTR) continue;
    if (n != static_cast<ssize_t>(sizeof info)) {
      // Without a signal source there is nothing to forward; still wait for the child.
      int status = 0;
      while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
      }
      std::exit(hostExitStatus(WIFEXITED(status), WEXITSTATUS(status)));
    }
    const int signalNumber = static_cast<int>(info.ssi_signo);
    if (signalNumber == SIGCHLD) {
      int status = 0;
      if (waitpid(child, &status, WNOHANG) == child) {
        std::exit(hostExitStatus(WIFEXITED(status), WEXITSTATUS(status)));
      }
      continue;
    }
    // Forward only while the child runs; a child that has ended (even if not yet reaped) gets
    // nothing, and its end is reported through SIGCHLD.
    siginfo_t state{};
    if (waitid(P_PID, static_cast<id_t>(child), &state, WEXITED | WNOHANG | WNOWAIT) == 0 &&
        state.si_pid == 0) {
      kill(child, signalNumber);
    }
  }
}

}  // namespace corvane::app::posix
