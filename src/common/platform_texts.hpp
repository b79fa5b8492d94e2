#pragma once

// User-visible texts that name things of the platform the product runs on (its file manager, its
// folders, its tray). The portable logic reads them from here; each platform defines them once,
// beside its adapters (common/linux/, common/macos/), so a port keeps its own words without touching
// the logic that shows them.

#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace corvane::common {

struct PlatformTexts {
  // The probe's message for a file with neither audio nor video.
  std::string_view unreadableMediaFile;
  // The video chooser's file-type filter.
  std::string_view videoFilterName;
  // Status menu item that opens the recordings folder.
  std::string_view menuRevealRecordings;
  // The start-failure page's detail line, before and after the path of the service's log.
  std::string_view startFailedDetailLead;
  std::string_view startFailedDetailTail;
};

const PlatformTexts& platformTexts();

// Reads one environment variable; none when it is not set. Tests hand in a table.
using EnvironmentLookup = std::function<std::optional<std::string>(std::string_view name)>;

inline std::optional<std::string> processEnvironment(std::string_view name) {
  const char* value = std::getenv(std::string(name).c_str());
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

// Where the recorder service writes its log, as the user should read it: the platform's folder
// for it, with "~" for the home folder when the log lies under it. The service's launch script
// writes there; the application adds an entry only when the script fails.
std::string serviceLogPathForDisplay(const EnvironmentLookup& environment);

// The same log's absolute path, to write to.
std::string serviceLogPath(const EnvironmentLookup& environment);

// The start-failure page's detail line, naming the service's log.
std::string startFailedDetail(const EnvironmentLookup& environment);

}  // namespace corvane::common
