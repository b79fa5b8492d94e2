// The launch script's run (read its output to the end, then reap it) under faults of the
// script: a flood of output before the port line, and a script that hangs until it is ended.

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>

#include "service/contract.hpp"
#include "shell/gtk/process.hpp"
#include "support/run_to_end.hpp"
#include "support/temp_dir.hpp"

namespace corvane {
namespace {

using corvane::testing::readFile;
using corvane::testing::TempDir;
using corvane::testing::writeFile;

TEST(LaunchProcess, FloodOfOutputIsReadToTheEndAndGivesThePort) {
  TempDir dir;
  const std::string script = (dir / "launch.sh").string();
  writeFile(script,
            "yes 'launch: waiting for the audio device, still waiting ...' | head -c 52428800\n"
            "echo\n"
            "echo PORT=9123\n"
            "exit 0\n");
  const shell::ProcessResult result = testing::runToEnd("/bin/bash", {script});
  ASSERT_TRUE(result.launched);
  EXPECT_EQ(result.terminationStatus, 0);
  EXPECT_EQ(result.standardOutput.size(), 52428800u + 1 + 10);
  EXPECT_EQ(service::portFromLaunchOutput(result.standardOutput), 9123);
}

// A hung script holds back nothing but its own answer: the main context keeps running; once
// the script is ended (here by its process id, as a user would), the answer comes with the
// signal's number and what was printed.
TEST(LaunchProcess, HungScriptAnswersOnceEnded) {
  TempDir dir;
  const std::string script = (dir / "launch.sh").string();
  const std::string pidFile = (dir / "pid").string();
  writeFile(script, "echo PORT=7001\necho $$ > '" + pidFile + "'\nexec sleep 1000\n");
  shell::gtk::ProcessRuns runs;
  std::optional<shell::ProcessResult> result;
  runs.run("/bin/bash", {script}, [&](shell::ProcessResult answer) { result = answer; });
  std::string pid;
  for (int i = 0; i < 500 && pid.empty(); ++i) {
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    pid = readFile(pidFile);
  }
  ASSERT_FALSE(pid.empty());
  const gint64 until = g_get_monotonic_time() + 300 * 1000;
  while (g_get_monotonic_time() < until) g_main_context_iteration(nullptr, FALSE);
  EXPECT_FALSE(result.has_value());
  ASSERT_EQ(kill(std::stoi(pid), SIGKILL), 0);
  while (!result) g_main_context_iteration(nullptr, TRUE);
  EXPECT_TRUE(result->launched);
  EXPECT_EQ(result->terminationStatus, SIGKILL);
  EXPECT_EQ(service::portFromLaunchOutput(result->standardOutput), 7001);
}

}  // namespace
}  // namespace corvane
