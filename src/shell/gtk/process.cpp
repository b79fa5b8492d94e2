#include "shell/gtk/process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "common/posix/scoped_fd.hpp"

extern char** environ;

namespace corvane::shell::gtk {

namespace {

using posix::ScopedFd;

struct SpawnAttributes {
  posix_spawnattr_t value;
  bool ready = posix_spawnattr_init(&value) == 0;
  ~SpawnAttributes() {
    if (ready) posix_spawnattr_destroy(&value);
  }
};

struct SpawnFileActions {
  posix_spawn_file_actions_t value;
  bool ready = posix_spawn_file_actions_init(&value) == 0;
  ~SpawnFileActions() {
    if (ready) posix_spawn_file_actions_destroy(&value);
  }
};

std::string readToEnd(int fd) {
  std::string output;
  char buffer[16384];
  for (;;) {
    const ssize_t count = read(fd, buffer, sizeof buffer);
    if (count > 0) {
      output.append(buffer, static_cast<std::size_t>(count));
    } else if (count == 0 || errno != EINTR) {
      return output;
    }
  }
}

}  // namespace

ProcessResult runToEnd(const std::string& executable, const std::vector<std::string>& arguments) {
  ProcessResult result;
  // Both ends close on exec, so children started meanwhile by other threads inherit neither;
  // the child's dup2 onto standard output clears the flag on its copy only.
  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0) return result;
  ScopedFd readEnd(ends[0]);
  ScopedFd writeEnd(ends[1]);

  SpawnFileActions actions;
  SpawnAttributes attributes;
  if (!actions.ready || !attributes.ready) return result;
  if (posix_spawn_file_actions_adddup2(&actions.value, writeEnd.get(), STDOUT_FILENO) != 0) {
    return result;
  }
  sigset_t allSignals;
  sigset_t noSignals;
  sigfillset(&allSignals);
  sigemptyset(&noSignals);
  if (posix_spawnattr_setsigdefault(&attributes.value, &allSignals) != 0 ||
      posix_spawnattr_setsigmask(&attributes.value, &noSignals) != 0 ||
      posix_spawnattr_setflags(&attributes.value, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK) !=
          0) {
    return result;
  }

  std::vector<char*> argv;
  argv.reserve(arguments.size() + 2);
  argv.push_back(const_cast<char*>(executable.c_str()));
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);

  pid_t child = -1;
  if (posix_spawn(&child, executable.c_str(), &actions.value, &attributes.value, argv.data(),
                  environ) != 0) {
    return result;
  }
  result.launched = true;
  // Only the child may hold the write end now, so the read ends when the child (and whatever it
  // left running with our standard output) is done with it.
  writeEnd.reset();
  result.standardOutput = readToEnd(readEnd.get());

  int status = 0;
  pid_t reaped;
  do {
    reaped = waitpid(child, &status, 0);
  } while (reaped < 0 && errno == EINTR);
  if (reaped == child) {
    if (WIFEXITED(status)) {
      result.terminationStatus = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
      result.terminationStatus = WTERMSIG(status);
    }
  }
  return result;
}

}  // namespace corvane::shell::gtk
