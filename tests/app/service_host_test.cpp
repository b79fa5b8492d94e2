// The service host against real children: a copy of the executable in a temporary bundle whose
// "interpreter" is a bash script that reports what it was given and behaves as the test asks.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "support/temp_dir.hpp"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using corvane::testing::readFile;
using corvane::testing::TempDir;
using corvane::testing::writeFile;

// Files that a test reads for their content are written under another name and moved into place,
// so a waiting test does not see half of one. In trap mode "ready" comes last, once the traps are
// set and "pid" is complete. The sleeps there are short because bash runs a trap after its current
// command ends. In signals mode /proc/self is grep itself, which inherits the mask and ignored
// signals bash was started with.
constexpr const char* kFakeInterpreter = R"(#!/bin/bash
out="$HOST_TEST_OUT"
printf '%s\n' "$@" > "$out/args.tmp" && mv "$out/args.tmp" "$out/args"
env > "$out/env"
case "$HOST_TEST_MODE" in
  exit) exit "$HOST_TEST_STATUS" ;;
  selfkill) kill -KILL $$ ;;
  trap)
    trap 'echo TERM >> "$out/got"; exit 41' TERM
    trap 'echo INT >> "$out/got"; exit 42' INT
    trap 'echo HUP >> "$out/got"; exit 43' HUP
    echo $$ > "$out/pid.tmp" && mv "$out/pid.tmp" "$out/pid"
    echo ready > "$out/ready"
    while :; do sleep 0.02; done ;;
  default) echo ready > "$out/ready"; exec sleep 30 ;;
  signals) grep -E '^Sig(Blk|Ign):' /proc/self/status > "$out/signals"; exit 0 ;;
esac
)";

struct HostRun {
  int exitStatus = -1;  // -1 when the host itself did not exit normally
  std::string standardError;
};

class ServiceHost : public ::testing::Test {
 protected:
  void SetUp() override {
    bundle_ = dir_ / "Host.app";
    executable_ = bundle_ / "Contents/MacOS/CorvaneRecorder";
    interpreter_ = bundle_ / "Contents/Resources/python/bin/python3";
    fs::create_directories(executable_.parent_path());
    fs::copy_file(CORVANE_EXECUTABLE, executable_);
    writeFile(interpreter_, kFakeInterpreter);
    // The script is started as a program through its first line, so it needs the execute
    // permission.
    fs::permissions(interpreter_, fs::perms::owner_all);
    out_ = dir_ / "out";
    fs::create_directories(out_);
  }

  // Starts the host with the given extra environment; optionally with the three signals
  // ignored and blocked, as a careless parent might leave them.
  pid_t start(const std::vector<std::string>& arguments, std::vector<std::string> environment,
              bool hostileSignals = false) {
    environment.push_back("HOST_TEST_OUT=" + out_.string());
    // execve below passes this list as the entire environment, so the script would otherwise have
    // no set path for env, mv, grep and sleep.
    environment.push_back("PATH=/usr/bin:/bin");
    const std::string errorPath = (dir_ / "stderr").string();
    std::vector<std::string> argv = {executable_.string(), "--service"};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    const pid_t pid = fork();
    if (pid == 0) {
      // Ignored signals and the signal mask both survive execve, so the host begins with them as
      // set here.
      if (hostileSignals) {
        sigset_t set;
        sigemptyset(&set);
        for (int s : {SIGTERM, SIGINT, SIGHUP}) {
          signal(s, SIG_IGN);
          sigaddset(&set, s);
        }
        sigprocmask(SIG_BLOCK, &set, nullptr);
      }
      // Opened for writing, which empties the file: a later run in the same test does not see
      // earlier messages.
      freopen(errorPath.c_str(), "w", stderr);
      // execve wants arrays ending in a null pointer. These point into the strings of `argv` and
      // `environment`, which must stay unchanged until the call.
      std::vector<char*> cArgv, cEnv;
      for (auto& a : argv) cArgv.push_back(a.data());
      cArgv.push_back(nullptr);
      for (auto& e : environment) cEnv.push_back(e.data());
      cEnv.push_back(nullptr);
      execve(cArgv[0], cArgv.data(), cEnv.data());
      // Reached when execve fails. _exit leaves the forked copy of the test without running its
      // exit handlers or flushing its buffers; wait then reports 127.
      _exit(127);
    }
    return pid;
  }

  HostRun wait(pid_t pid) {
    HostRun run;
    int status = 0;
    waitpid(pid, &status, 0);
    // An end by signal leaves the -1, which no exit status (0 to 255) can be mistaken for.
    if (WIFEXITED(status)) run.exitStatus = WEXITSTATUS(status);
    run.standardError = readFile(dir_ / "stderr");
    return run;
  }

  HostRun run(const std::vector<std::string>& arguments, std::vector<std::string> environment) {
    return wait(start(arguments, std::move(environment)));
  }

  void waitForFile(const std::string& name) {
    // Up to 500 sleeps of 10 ms, so about five seconds before the test fails.
    for (int i = 0; i < 500 && !fs::exists(out_ / name); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(fs::exists(out_ / name)) << name;
  }

  TempDir dir_;
  fs::path bundle_, executable_, interpreter_, out_;
};

TEST_F(ServiceHost, ExitsWithTheChildsStatus) {
  // Both ends of the range an exit status can carry, and a value between them.
  for (int status : {0, 3, 255}) {
    // `this->` is needed because the new variable `run` already hides the method of that name in
    // its own initialiser.
    const HostRun run = this->run({}, {"HOST_TEST_MODE=exit", "HOST_TEST_STATUS=" + std::to_string(status)});
    EXPECT_EQ(run.exitStatus, status);
    EXPECT_EQ(run.standardError, "");
  }
}

TEST_F(ServiceHost, ChildEndedBySignalGivesOne) {
  // The script kills itself with SIGKILL; the host reports a plain 1 and not the shell's 128 + 9 =
  // 137.
  EXPECT_EQ(run({}, {"HOST_TEST_MODE=selfkill"}).exitStatus, 1);
}

TEST_F(ServiceHost, ForwardsEachSignalAndExitsWithTheChildsStatus) {
  const std::pair<int, std::string> signals[] = {{SIGTERM, "TERM"}, {SIGINT, "INT"}, {SIGHUP, "HUP"}};
  // The traps exit with 41 for TERM, 42 for INT and 43 for HUP, the order of the table, so the
  // value goes up by one each round.
  int expectedStatus = 41;
  for (const auto& [signalNumber, name] : signals) {
    // A "ready" left from the round before would let the signal go out before the new traps are
    // set, and "got" is appended to, so it would still hold the earlier name.
    fs::remove(out_ / "ready");
    fs::remove(out_ / "got");
    const pid_t host = start({}, {"HOST_TEST_MODE=trap"});
    waitForFile("ready");
    kill(host, signalNumber);
    const HostRun run = wait(host);
    EXPECT_EQ(run.exitStatus, expectedStatus++) << name;
    EXPECT_EQ(readFile(out_ / "got"), name + "\n");
  }
}

// A host killed outright (SIGKILL, the out-of-memory killer) forwards nothing: the kernel ends
// the child with SIGTERM instead, so no service is left running without its host.
TEST_F(ServiceHost, ChildIsEndedWhenTheHostIsKilled) {
  const pid_t host = start({}, {"HOST_TEST_MODE=trap"});
  waitForFile("ready");
  const pid_t child = std::stoi(readFile(out_ / "pid"));
  // kill with 0 for a process id would signal the test's whole process group.
  ASSERT_GT(child, 0);
  kill(host, SIGKILL);
  EXPECT_EQ(wait(host).exitStatus, -1);
  bool ended = false;
  for (int i = 0; i < 500 && !ended; ++i) {
    // Signal 0 sends nothing and just asks whether the process exists. The child is the host's and
    // not the test's, so waitpid cannot be used on it.
    ended = kill(child, 0) != 0;  // reparented to init (or a subreaper), which reaps it
    if (!ended) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(ended);
  // The trap's own record shows that the child was ended by SIGTERM and not in some other way.
  EXPECT_EQ(readFile(out_ / "got"), "TERM\n");
  if (!ended) kill(child, SIGKILL);
}

TEST_F(ServiceHost, ChildWithDefaultHandlersIsEndedByForwardedTerm) {
  // Even when the host's own parent left the signals ignored and blocked.
  const pid_t host = start({}, {"HOST_TEST_MODE=default"}, /*hostileSignals=*/true);
  waitForFile("ready");
  std::this_thread::sleep_for(std::chrono::milliseconds(50));  // let bash exec sleep
  kill(host, SIGTERM);
  // sleep has no handler and dies of the signal, which the host reports as 1, as for a child that
  // kills itself.
  EXPECT_EQ(wait(host).exitStatus, 1);
}

TEST_F(ServiceHost, ChildStartsWithDefaultDispositionsAndEmptyMask) {
  const HostRun run = wait(start({}, {"HOST_TEST_MODE=signals"}, /*hostileSignals=*/true));
  EXPECT_EQ(run.exitStatus, 0);
  // All zeros means that no signal is blocked or ignored, although the host itself was started
  // with three of them in both states.
  EXPECT_EQ(readFile(out_ / "signals"), "SigBlk:\t0000000000000000\nSigIgn:\t0000000000000000\n");
}

TEST_F(ServiceHost, PreparesTheEnvironment) {
  const HostRun run = this->run({}, {"HOST_TEST_MODE=exit", "HOST_TEST_STATUS=0", "PYTHONPATH=/x",
                                     "PYTHONHOME=/y", "CV_APP_BUNDLE=/old", "KEEP_ME=yes"});
  ASSERT_EQ(run.exitStatus, 0);
  // The added line break lets the first variable be found like the rest. Searching with a break in
  // front matches whole names: "\nPYTHONPATH=" is not found inside a longer name that ends the
  // same way.
  const std::string environment = "\n" + readFile(out_ / "env");
  // The expected paths are the resolved ones, which differ from `bundle_` when the temporary
  // folder is reached through a link.
  const std::string bundle = fs::canonical(bundle_).string();
  EXPECT_NE(environment.find("\nCV_APP_BUNDLE=" + bundle + "\n"), std::string::npos);
  EXPECT_NE(environment.find("\nCV_EXTRACTOR=" + bundle + "/Contents/MacOS/CorvaneRecorder\n"),
            std::string::npos);
  EXPECT_NE(environment.find("\nPYTHONDONTWRITEBYTECODE=1\n"), std::string::npos);
  EXPECT_NE(environment.find("\nPYTHONNOUSERSITE=1\n"), std::string::npos);
  EXPECT_NE(environment.find("\nKEEP_ME=yes\n"), std::string::npos);
  EXPECT_EQ(environment.find("\nPYTHONPATH="), std::string::npos);
  EXPECT_EQ(environment.find("\nPYTHONHOME="), std::string::npos);
}

TEST_F(ServiceHost, PassesArgumentsUnchangedAfterTheScript) {
  const std::string script = fs::canonical(bundle_).string() + "/Contents/Resources/app/recorder.py";
  ASSERT_EQ(run({"--port", "0", "two words", "--service"}, {"HOST_TEST_MODE=exit", "HOST_TEST_STATUS=0"}).exitStatus, 0);
  // One argument a line: "two words" stays whole, and the second "--service" goes to the script as
  // an ordinary argument.
  EXPECT_EQ(readFile(out_ / "args"), script + "\n--port\n0\ntwo words\n--service\n");
  // Without arguments the script's path stands alone; this run's "args" replaces the earlier file.
  ASSERT_EQ(run({}, {"HOST_TEST_MODE=exit", "HOST_TEST_STATUS=0"}).exitStatus, 0);
  EXPECT_EQ(readFile(out_ / "args"), script + "\n");
}

TEST_F(ServiceHost, MissingInterpreterGivesTheFailureLine) {
  fs::remove(interpreter_);
  const HostRun run = this->run({}, {});
  EXPECT_EQ(run.exitStatus, 1);
  const std::string interpreter = fs::canonical(bundle_).string() + "/Contents/Resources/python/bin/python3";
  EXPECT_EQ(run.standardError,
            "Corvane Recorder: cannot start " + interpreter + ": No such file or directory\n");
  // The fake interpreter writes "args" in every mode, so its absence shows that no child ran.
  EXPECT_FALSE(fs::exists(out_ / "args"));
}

}  // namespace
}  // namespace corvane
