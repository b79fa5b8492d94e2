#pragma once

// User-visible texts that name things of the platform the product runs on (its file manager, its
// folders, its tray). The portable logic reads them from here; each platform defines them once,
// beside its adapters (common/linux/ on Linux), so a port keeps its own words without touching
// the logic that shows them.

#include <string_view>

namespace corvane::common {

struct PlatformTexts {
  // The probe's message for a file with neither audio nor video.
  std::string_view unreadableMediaFile;
  // Status menu item that opens the recordings folder.
  std::string_view menuRevealRecordings;
};

const PlatformTexts& platformTexts();

}  // namespace corvane::common
