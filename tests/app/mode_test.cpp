#include <gtest/gtest.h>

#include "app/mode.hpp"

namespace corvane::app {
namespace {

struct ModeCase {
  std::vector<std::string> arguments;
  Mode mode;
  std::vector<std::string> modeArguments;  // what the mode receives
};

TEST(ModeDecision, LooksAtIndexOneOnlyAndMatchesExactly) {
  const ModeCase cases[] = {
      {{"/x/CorvaneRecorder"}, Mode::application, {"/x/CorvaneRecorder"}},
      {{"prog", "--service"}, Mode::serviceHost, {}},
      {{"prog", "--service", "--port", "9"}, Mode::serviceHost, {"--port", "9"}},
      {{"prog", "--probe-video"}, Mode::mediaCommand, {"--probe-video"}},
      {{"prog", "--probe-video", "a.mov"}, Mode::mediaCommand, {"--probe-video", "a.mov"}},
      {{"prog", "--extract-audio", "a", "b"}, Mode::mediaCommand, {"--extract-audio", "a", "b"}},
      {{"prog", "-psn_0_1", "--service"}, Mode::application, {"prog", "-psn_0_1", "--service"}},
      {{"prog", "--SERVICE"}, Mode::application, {"prog", "--SERVICE"}},
      {{"prog", "--service "}, Mode::application, {"prog", "--service "}},
      {{"prog", "--probe"}, Mode::application, {"prog", "--probe"}},
      {{"prog", ""}, Mode::application, {"prog", ""}},
  };
  for (const ModeCase& c : cases) {
    const std::string label = ::testing::PrintToString(c.arguments);
    EXPECT_EQ(decideMode(c.arguments), c.mode) << label;
    EXPECT_EQ(modeArguments(c.mode, c.arguments), c.modeArguments) << label;
  }
}

}  // namespace
}  // namespace corvane::app
