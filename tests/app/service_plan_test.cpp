/*
 * Each test hands planServiceLaunch fixed paths, arguments and a parent environment as plain
 * strings, then compares the returned interpreter path, argument vector and environment with
 * literal values. The last test checks the two helpers that turn the outcome into an exit status
 * and a one-line message.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "app/service_plan.hpp"

namespace corvane::app {
namespace {

// Interpreter and script are placed under the second argument, and the caller's arguments follow
// as separate elements: the empty one is not dropped and "a b" is not split.
TEST(ServicePlan, CommandLineKeepsArgumentsUnchanged) {
  const auto plan = planServiceLaunch("/B.app", "/B.app/Contents/Resources", "/B.app/exe",
                                      {"--port", "", "a b", "--service"}, {});
  EXPECT_EQ(plan.interpreterPath, "/B.app/Contents/Resources/python/bin/python3");
  EXPECT_EQ(plan.argv, (std::vector<std::string>{"/B.app/Contents/Resources/python/bin/python3",
                                                 "/B.app/Contents/Resources/app/recorder.py",
                                                 "--port", "", "a b", "--service"}));
  const auto bare = planServiceLaunch("/B.app", "/R", "/e", {}, {});
  EXPECT_EQ(bare.argv, (std::vector<std::string>{"/R/python/bin/python3", "/R/app/recorder.py"}));
}

TEST(ServicePlan, EnvironmentIsPreparedForThePythonService) {
  // Names are matched up to the equals sign, not as prefixes, so PYTHONPATHX survives while
  // PYTHONPATH goes.
  const std::vector<std::string> parent = {
      "HOME=/home/u",       "PYTHONPATH=/evil",  "PYTHONHOME=/evil",    "CV_APP_BUNDLE=/old",
      "CV_EXTRACTOR=/old",  "PYTHONNOUSERSITE=0", "PYTHONDONTWRITEBYTECODE=", "PYTHONPATHX=kept",
      "EMPTY=",
  };
  const auto plan = planServiceLaunch("/B.app", "/B.app/Contents/Resources",
                                      "/B.app/Contents/MacOS/CorvaneRecorder", {}, parent);
  // Sorting a copy leaves the plan free to choose its order. Comparing whole vectors also catches
  // a stale PYTHONNOUSERSITE=0 left beside the new entry.
  std::vector<std::string> environment = plan.environment;
  std::sort(environment.begin(), environment.end());
  EXPECT_EQ(environment, (std::vector<std::string>{
                             "CV_APP_BUNDLE=/B.app",
                             "CV_EXTRACTOR=/B.app/Contents/MacOS/CorvaneRecorder",
                             "EMPTY=",
                             "HOME=/home/u",
                             "PYTHONDONTWRITEBYTECODE=1",
                             "PYTHONNOUSERSITE=1",
                             "PYTHONPATHX=kept",
                         }));
}

TEST(ServicePlan, ExtractorFallsBackToTheBundleExecutable) {
  const auto plan = planServiceLaunch("/B.app", "/R", "", {}, {});
  EXPECT_NE(std::find(plan.environment.begin(), plan.environment.end(),
                      "CV_EXTRACTOR=/B.app/Contents/MacOS/CorvaneRecorder"),
            plan.environment.end());
}

TEST(ServicePlan, ExitStatusAndFailureLine) {
  EXPECT_EQ(hostExitStatus(true, 0), 0);
  EXPECT_EQ(hostExitStatus(true, 3), 3);
  EXPECT_EQ(hostExitStatus(true, 255), 255);
  // With false as the first argument, a status of 0 must not come through as success.
  EXPECT_EQ(hostExitStatus(false, 0), 1);
  EXPECT_EQ(launchFailureLine("/R/python/bin/python3", "No such file or directory"),
            "Corvane Recorder: cannot start /R/python/bin/python3: No such file or directory\n");
  // A bundle whose path holds a line feed still gives one line.
  EXPECT_EQ(launchFailureLine("/a\nb.app/python3", "No such file or directory"),
            "Corvane Recorder: cannot start /a\\nb.app/python3: No such file or directory\n");
}

}  // namespace
}  // namespace corvane::app
