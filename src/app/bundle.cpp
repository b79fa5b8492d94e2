/*
 * Works out from the executable's path alone, without touching the file system, whether it sits in
 * an application bundle and where the resources are. locateBundle climbs three parents and checks
 * their names. resourcePathOf then builds a path from bundlePath when locateBundle has left
 * resourcePath unset.
 */
#include "app/bundle.hpp"

namespace corvane::app {
namespace {

std::string_view parentOf(std::string_view path) {
  const auto slash = path.rfind('/');
  if (slash == std::string_view::npos) return {};
  // Keeps the root as a parent, so "/tool" gives "/" rather than an empty path.
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string_view nameOf(std::string_view path) {
  const auto slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

bool endsWith(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

}  // namespace

BundleLocation locateBundle(std::string_view executablePath) {
  BundleLocation location;
  location.executablePath = std::string(executablePath);
  const std::string_view executableDir = parentOf(executablePath);
  const std::string_view contentsDir = parentOf(executableDir);
  const std::string_view bundleDir = parentOf(contentsDir);
  // The size check turns away a folder named just ".app", which has the suffix but no name before
  // it.
  const bool inBundle = nameOf(executableDir) == "MacOS" && nameOf(contentsDir) == "Contents" &&
                        endsWith(nameOf(bundleDir), ".app") && nameOf(bundleDir).size() > 4;
  if (inBundle) {
    location.bundlePath = std::string(bundleDir);
    location.resourcePath = location.bundlePath + std::string(kBundleResourcesRelative);
  } else {
    location.bundlePath = std::string(executableDir);
  }
  return location;
}

std::string resourcePathOf(const BundleLocation& location) {
  if (location.resourcePath) return *location.resourcePath;
  return location.bundlePath + std::string(kBundleResourcesRelative);
}

}  // namespace corvane::app
