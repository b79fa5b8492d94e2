#include "common/platform_texts.hpp"

namespace corvane::common {

namespace {

// The launch script of the recorder service writes its output here (XDG base directories):
// $XDG_STATE_HOME/corvane-recorder/recorder.log, ~/.local/state when XDG_STATE_HOME is unset,
// empty or not absolute, as the base directory rules say.
constexpr std::string_view kDefaultStateHome = "/.local/state";
constexpr std::string_view kServiceLogRelative = "/corvane-recorder/recorder.log";

std::string withoutTrailingSlashes(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

}  // namespace

const PlatformTexts& platformTexts() {
  static constexpr PlatformTexts kLinuxTexts{
      .unreadableMediaFile =
          "This file can't be read. Use an MP4, MOV or MXF file from the camera.",
      .videoFilterName = "Videos",
      .menuRevealRecordings = "Open Recordings Folder",
      .startFailedDetailLead = "Details are in ",
      .startFailedDetailTail = ". Use the status icon to try again.",
  };
  return kLinuxTexts;
}

std::string serviceLogPath(const EnvironmentLookup& environment) {
  const std::string home = withoutTrailingSlashes(environment("HOME").value_or(""));
  const std::optional<std::string> stateHome = environment("XDG_STATE_HOME");
  if (stateHome && !stateHome->empty() && stateHome->front() == '/') {
    return withoutTrailingSlashes(*stateHome) + std::string(kServiceLogRelative);
  }
  // The script's own "$HOME" may be empty or the root: the state folder is then under "/".
  return (home == "/" ? std::string() : home) + std::string(kDefaultStateHome) +
         std::string(kServiceLogRelative);
}

std::string serviceLogPathForDisplay(const EnvironmentLookup& environment) {
  const std::string home = withoutTrailingSlashes(environment("HOME").value_or(""));
  const std::optional<std::string> stateHome = environment("XDG_STATE_HOME");
  const bool ownStateHome = stateHome && !stateHome->empty() && stateHome->front() == '/';
  if (!ownStateHome && (home.empty() || home == "/")) {
    // The script's own "$HOME" is then empty or the root; "~" still says where to look.
    return "~" + std::string(kDefaultStateHome) + std::string(kServiceLogRelative);
  }
  const std::string path = serviceLogPath(environment);
  // A home folder of "/" would turn every path into "~/…", which reads worse than the path.
  if (home.size() > 1 && home.front() == '/' && path.compare(0, home.size(), home) == 0 &&
      path.size() > home.size() && path[home.size()] == '/') {
    return "~" + path.substr(home.size());
  }
  return path;
}

}  // namespace corvane::common
