/*
 * Checks how the command line picks the program's mode, which arguments that mode is handed, and
 * the usage and version texts. The decision and the argument list come from separate functions, so
 * one table drives both.
 */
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
  // What is handed on depends on the mode. The application gets the whole list, a media command
  // loses the program name but keeps its switch, the service host loses both, and help and version
  // get nothing: "prog --service --port 9" leaves "--port", "9". A switch further along is plain
  // data, so "--service --help" still starts the host.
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
      {{"prog", "--help"}, Mode::help, {}},
      {{"prog", "--version", "--service"}, Mode::version, {}},
      {{"prog", "--service", "--help"}, Mode::serviceHost, {"--help"}},
      {{"prog", "--probe-video", "--version"}, Mode::mediaCommand, {"--probe-video", "--version"}},
      {{"prog", "a.mov", "--help"}, Mode::application, {"prog", "a.mov", "--help"}},
      {{"prog", "--HELP"}, Mode::application, {"prog", "--HELP"}},
      {{"prog", "-h"}, Mode::application, {"prog", "-h"}},
      {{"prog", "--help=all"}, Mode::application, {"prog", "--help=all"}},
      {{"prog", "-V"}, Mode::application, {"prog", "-V"}},
  };
  for (const ModeCase& c : cases) {
    // Printed with quotes, so the trailing space in "--service " shows in a failure message.
    const std::string label = ::testing::PrintToString(c.arguments);
    EXPECT_EQ(decideMode(c.arguments), c.mode) << label;
    EXPECT_EQ(modeArguments(c.mode, c.arguments), c.modeArguments) << label;
  }
}

TEST(ModeDecision, UsageNamesEveryModeWithTheProgramAsTyped) {
  EXPECT_EQ(programName("/opt/CorvaneRecorder.app/Contents/MacOS/CorvaneRecorder"),
            "CorvaneRecorder");
  EXPECT_EQ(programName("corvane-recorder"), "corvane-recorder");
  // With no name after the last slash, or no text at all, the fixed command name stands in.
  EXPECT_EQ(programName(""), "corvane-recorder");
  EXPECT_EQ(programName("/usr/bin/"), "corvane-recorder");

  const std::string usage = usageText("cr");
  // Searching backwards from position 0 can match at the start alone, so this checks that the
  // usage begins with these lines.
  EXPECT_EQ(usage.rfind("Usage:\n  cr\n  cr --service [ARGUMENT...]\n", 0), 0u) << usage;
  for (std::string_view line :
       {"  cr --probe-video FILE\n", "  cr --extract-audio FILE OUT [--rate HZ] [--track N]\n",
        "  cr --help\n", "  cr --version\n"}) {
    // These lines may stand anywhere in the text; their order is not checked.
    EXPECT_NE(usage.find(line), std::string::npos) << line;
  }
  EXPECT_EQ(usage.back(), '\n');
  EXPECT_EQ(versionText("1.2.3"), "Corvane Recorder 1.2.3\n");
}

}  // namespace
}  // namespace corvane::app
