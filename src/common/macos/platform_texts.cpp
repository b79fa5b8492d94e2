#include "common/platform_texts.hpp"

// The texts of the original platform, kept for a macOS build; the Linux build compiles
// common/linux/platform_texts.cpp instead.

namespace corvane::common {

const PlatformTexts& platformTexts() {
  static constexpr PlatformTexts kMacTexts{
      .unreadableMediaFile = "macOS can't read this file. Use an MP4 or MOV from the camera.",
      .videoFilterName = "Movies",
      .menuRevealRecordings = "Show Recordings in Finder",
      .startFailedDetailLead = "Details are in ",
      .startFailedDetailTail = ". Use the menu bar icon to try again.",
  };
  return kMacTexts;
}

std::string serviceLogPathForDisplay(const EnvironmentLookup&) {
  return "~/Library/Logs/CorvaneRecorder.log";
}

std::string serviceLogPath(const EnvironmentLookup& environment) {
  return environment("HOME").value_or("") + "/Library/Logs/CorvaneRecorder.log";
}

}  // namespace corvane::common
