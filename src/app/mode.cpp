/*
 * Turns the command line into a mode, the arguments that mode receives, and the texts for help and
 * version. decideMode has to run first, because modeArguments relies on its answer and slices the
 * same vector without checking its length. The text functions only build strings; printing is left
 * to the caller.
 */
#include "app/mode.hpp"

namespace corvane::app {
namespace {

constexpr std::string_view kDefaultProgramName = "corvane-recorder";

// Lines of the usage that follow "Usage:", each with the program name in front.
constexpr std::string_view kUsageLines[] = {
    "",
    " --service [ARGUMENT...]",
    " --probe-video FILE",
    " --extract-audio FILE OUT [--rate HZ] [--track N]",
    " --help",
    " --version",
};

constexpr std::string_view kUsageBody = R"(
The first argument chooses the mode. With none, or with one that is not listed here, the
desktop application starts: it starts the recorder service through the launch script in the
bundle, shows the service's page in a window and keeps a tray status item. Other arguments
are then ignored.

Modes:
  --service [ARGUMENT...]
      Run the recorder service script with the bundle's Python interpreter as a child process,
      passing it ARGUMENT..., and exit with its status. The service's launch script uses this.
  --probe-video FILE
      Print the duration, frame rate, video start, audio tracks and start timecode of a camera
      video file as one JSON line.
  --extract-audio FILE OUT [--rate HZ] [--track N]
      Decode one audio track of FILE, mixed down to one channel, into OUT as headerless
      little-endian 32-bit float samples, and print {"rate":HZ,"samples":COUNT} as one JSON line.
  --help
      Print this text and exit.
  --version
      Print the version and exit.

Options of --extract-audio, after FILE OUT in any order:
  --rate HZ
      Output sample rate in hertz, from 1 to 1000000; fractions are allowed. Default 8000.
  --track N
      The audio track, counted from 0 (the probe's labels count from 1). Default 0.
A value that does not read falls back to the default.

Exit status: 0 after the one JSON line on standard output; 1 after one message line on
standard error. The service host exits with the recorder service's status (1 when it was
ended by a signal or could not be started).

See corvane-recorder(1).
)";

}  // namespace

Mode decideMode(const std::vector<std::string>& arguments) {
  // Index 0 is the program's name, so a size below 2 means that no mode was given.
  if (arguments.size() < 2) return Mode::application;
  const std::string& first = arguments[1];
  if (first == kServiceFlag) return Mode::serviceHost;
  // Both flags share one mode; the flag that modeArguments leaves in front still tells the two
  // commands apart.
  if (first == kProbeVideoFlag || first == kExtractAudioFlag) return Mode::mediaCommand;
  if (first == kHelpFlag) return Mode::help;
  if (first == kVersionFlag) return Mode::version;
  return Mode::application;
}

std::vector<std::string> modeArguments(Mode mode, const std::vector<std::string>& arguments) {
  switch (mode) {
    case Mode::serviceHost:
      // Needs at least two arguments, which decideMode ensures for this mode: {"prog",
      // "--service", "-v"} gives {"-v"}, and nothing after the flag gives an empty vector.
      return {arguments.begin() + 2, arguments.end()};
    case Mode::mediaCommand:
      return {arguments.begin() + 1, arguments.end()};
    case Mode::help:
    case Mode::version:
      return {};
    case Mode::application:
      break;
  }
  return arguments;
}

std::string programName(std::string_view argv0) {
  const std::size_t slash = argv0.rfind('/');
  if (slash != std::string_view::npos) argv0.remove_prefix(slash + 1);
  // An empty argv[0], or one that ends in a slash, leaves no name to show, so the default stands
  // in.
  return std::string(argv0.empty() ? kDefaultProgramName : argv0);
}

std::string usageText(std::string_view program) {
  std::string text = "Usage:\n";
  // The empty first entry of kUsageLines gives a line with the program name alone, the call
  // without arguments.
  for (std::string_view line : kUsageLines) {
    text += "  ";
    text += program;
    text += line;
    text += '\n';
  }
  // The raw string opens with a line break, which puts a blank line after the last usage line.
  text += kUsageBody;
  return text;
}

std::string versionText(std::string_view version) {
  return "Corvane Recorder " + std::string(version) + "\n";
}

}  // namespace corvane::app
