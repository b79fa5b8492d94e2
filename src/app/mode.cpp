#include "app/mode.hpp"

namespace corvane::app {

Mode decideMode(const std::vector<std::string>& arguments) {
  if (arguments.size() < 2) return Mode::application;
  const std::string& first = arguments[1];
  if (first == kServiceFlag) return Mode::serviceHost;
  if (first == kProbeVideoFlag || first == kExtractAudioFlag) return Mode::mediaCommand;
  return Mode::application;
}

std::vector<std::string> modeArguments(Mode mode, const std::vector<std::string>& arguments) {
  switch (mode) {
    case Mode::serviceHost:
      return {arguments.begin() + 2, arguments.end()};
    case Mode::mediaCommand:
      return {arguments.begin() + 1, arguments.end()};
    case Mode::application:
      break;
  }
  return arguments;
}

}  // namespace corvane::app
