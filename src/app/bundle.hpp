#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace corvane::app {

inline constexpr std::string_view kBundleExecutableRelative = "/Contents/MacOS/CorvaneRecorder";
inline constexpr std::string_view kBundleResourcesRelative = "/Contents/Resources";
inline constexpr std::string_view kBundleFrameworksRelative = "/Contents/Frameworks";

struct BundleLocation {
  std::string bundlePath;
  std::optional<std::string> resourcePath;  // none when the executable is not inside a bundle
  std::string executablePath;
};

// An executable at X.app/Contents/MacOS/NAME belongs to the bundle X.app; any other executable
// is its own "bundle" folder, which reports no resource folder.
BundleLocation locateBundle(std::string_view executablePath);

// The resource folder, or bundlePath + "/Contents/Resources" when the bundle reports none.
std::string resourcePathOf(const BundleLocation& location);

}  // namespace corvane::app
