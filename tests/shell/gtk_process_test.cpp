// ProcessRuns against real bash scripts: the launch script's contract is its output read to the
// end and its termination status, answered on the main context.

#include <gtest/gtest.h>
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "shell/gtk/process.hpp"
#include "support/run_to_end.hpp"
#include "support/temp_dir.hpp"

namespace corvane::shell::gtk {
namespace {

constexpr const char* kBash = "/bin/bash";
using testing::runToEnd;

class RunToEndTest : public ::testing::Test {
 protected:
  std::string script(const std::string& body) {
    const auto path = dir_ / ("script" + std::to_string(++count_) + ".sh");
    testing::writeFile(path, body);
    return path.string();
  }

  testing::TempDir dir_;
  int count_ = 0;
};

TEST_F(RunToEndTest, ReportsOutputAndExitStatus) {
  struct Case {
    const char* body;
    int status;
    const char* output;
  };
  const Case cases[] = {
      {"echo PORT=5123\nexit 0\n", 0, "PORT=5123\n"},
      {"echo 'PORT=5124'\nexit 1\n", 1, "PORT=5124\n"},
      {"printf 'a\\nPORT=9\\r\\n'\nexit 2\n", 2, "a\nPORT=9\r\n"},
      {"exit 0\n", 0, ""},
      {"echo to-stderr >&2\nexit 3\n", 3, ""},
  };
  for (const Case& each : cases) {
    SCOPED_TRACE(each.body);
    const ProcessResult result = runToEnd(kBash, {script(each.body)});
    EXPECT_TRUE(result.launched);
    EXPECT_EQ(result.terminationStatus, each.status);
    EXPECT_EQ(result.standardOutput, each.output);
  }
}

TEST_F(RunToEndTest, PassesArgumentsVerbatimAndInheritsTheEnvironment) {
  ASSERT_EQ(setenv("CORVANE_RUN_TO_END_MARK", "marked value", 1), 0);
  const ProcessResult result =
      runToEnd(kBash, {script("printf '<%s>\\n' \"$@\"\necho \"$CORVANE_RUN_TO_END_MARK\"\n"),
                       "/a bundle/with spaces", "--no-open", ""});
  unsetenv("CORVANE_RUN_TO_END_MARK");
  EXPECT_EQ(result.terminationStatus, 0);
  EXPECT_EQ(result.standardOutput, "</a bundle/with spaces>\n<--no-open>\n<>\nmarked value\n");
}

TEST_F(RunToEndTest, AMissingExecutableIsNotLaunched) {
  const ProcessResult result = runToEnd((dir_ / "no-such-program").string(), {});
  EXPECT_FALSE(result.launched);
  EXPECT_EQ(result.terminationStatus, -1);
  EXPECT_EQ(result.standardOutput, "");
}

TEST_F(RunToEndTest, ReadsLargeOutputToTheEnd) {
  // Far beyond a pipe's buffer: a reader that waits for the child first would dead-lock here.
  const ProcessResult result =
      runToEnd(kBash, {script("head -c 8000000 /dev/zero | tr '\\0' x\necho\necho PORT=7001\n")});
  EXPECT_EQ(result.terminationStatus, 0);
  ASSERT_EQ(result.standardOutput.size(), 8000000u + 1 + 10);
  EXPECT_EQ(result.standardOutput.substr(8000001), "PORT=7001\n");
}

TEST_F(RunToEndTest, ASignalThatEndsTheScriptIsItsStatus) {
  const ProcessResult result =
      runToEnd(kBash, {script("echo before\nkill -TERM $$\necho after\n")});
  EXPECT_TRUE(result.launched);
  EXPECT_EQ(result.terminationStatus, SIGTERM);
  EXPECT_EQ(result.standardOutput, "before\n");
}

TEST_F(RunToEndTest, TheChildStartsWithDefaultSignalsAndAnEmptyMask) {
  // What the application has ignored or blocked must not reach the launch script.
  struct sigaction ignore {};
  struct sigaction previous {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  ASSERT_EQ(sigaction(SIGINT, &ignore, &previous), 0);
  sigset_t blocked;
  sigset_t previousMask;
  sigemptyset(&blocked);
  sigaddset(&blocked, SIGUSR1);
  sigaddset(&blocked, SIGTERM);
  ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &blocked, &previousMask), 0);

  const ProcessResult result =
      runToEnd(kBash, {script("exec grep -E '^Sig(Blk|Ign):' /proc/self/status\n")});

  pthread_sigmask(SIG_SETMASK, &previousMask, nullptr);
  sigaction(SIGINT, &previous, nullptr);
  EXPECT_EQ(result.terminationStatus, 0);
  unsigned long long blockedBits = ~0ull;
  unsigned long long ignoredBits = ~0ull;
  ASSERT_EQ(std::sscanf(result.standardOutput.c_str(), "SigBlk:\t%llx\nSigIgn:\t%llx", &blockedBits,
                        &ignoredBits),
            2)
      << result.standardOutput;
  EXPECT_EQ(blockedBits, 0u);
  // glibc keeps its two internal signals (32 and 33, below SIGRTMIN) out of reach of signal();
  // no program can install handlers for them through the C library anyway.
  constexpr unsigned long long kGlibcInternalSignals = (1ull << 31) | (1ull << 32);
  EXPECT_EQ(ignoredBits & ~kGlibcInternalSignals, 0u);
}

// The runs' owner goes (the application ends) while a script still runs: its answer is dropped,
// and the cancelled read frees the run when GLib reports it.
TEST_F(RunToEndTest, ARunStillGoingWhenItsOwnerGoesNeverAnswers) {
  bool answered = false;
  {
    ProcessRuns runs;
    runs.run(kBash, {script("sleep 0.3\necho PORT=1\n")}, [&](ProcessResult) { answered = true; });
    for (int i = 0; i < 5; ++i) g_main_context_iteration(nullptr, FALSE);
  }
  const gint64 until = g_get_monotonic_time() + 2 * G_USEC_PER_SEC;
  while (g_get_monotonic_time() < until) g_main_context_iteration(nullptr, FALSE);
  EXPECT_FALSE(answered);
}

}  // namespace
}  // namespace corvane::shell::gtk
