/*
 * Checks how the path of an executable is turned into the bundle it belongs to and the folder of
 * its resources, with and without an application layout around it.
 */
#include <gtest/gtest.h>

#include "app/bundle.hpp"

namespace corvane::app {
namespace {

TEST(BundleLocation, InsideAndOutsideAnAppLayout) {
  struct Case {
    std::string executable;
    std::string bundlePath;
    std::optional<std::string> reportedResources;
    std::string resourcePath;
  };
  // A bundle needs the whole chain NAME.app/Contents/MacOS above the executable. A missing .app
  // folder, a bare ".app" or "Bin" for "MacOS" makes the executable's own folder the bundle path.
  // The executable's name does not matter, as "renamed" shows.
  const Case cases[] = {
      {"/opt/CorvaneRecorder.app/Contents/MacOS/CorvaneRecorder", "/opt/CorvaneRecorder.app",
       "/opt/CorvaneRecorder.app/Contents/Resources", "/opt/CorvaneRecorder.app/Contents/Resources"},
      {"/a b/Other.app/Contents/MacOS/renamed", "/a b/Other.app", "/a b/Other.app/Contents/Resources",
       "/a b/Other.app/Contents/Resources"},
      {"/usr/local/bin/CorvaneRecorder", "/usr/local/bin", std::nullopt,
       "/usr/local/bin/Contents/Resources"},
      {"/x/Contents/MacOS/CorvaneRecorder", "/x/Contents/MacOS", std::nullopt,
       "/x/Contents/MacOS/Contents/Resources"},
      {"/x/.app/Contents/MacOS/CorvaneRecorder", "/x/.app/Contents/MacOS", std::nullopt,
       "/x/.app/Contents/MacOS/Contents/Resources"},
      {"/x/A.app/Contents/Bin/CorvaneRecorder", "/x/A.app/Contents/Bin", std::nullopt,
       "/x/A.app/Contents/Bin/Contents/Resources"},
  };
  for (const Case& c : cases) {
    const BundleLocation location = locateBundle(c.executable);
    EXPECT_EQ(location.bundlePath, c.bundlePath) << c.executable;
    // Outside a bundle no resources are reported, yet resourcePathOf still builds a path:
    // /usr/local/bin gives /usr/local/bin/Contents/Resources.
    EXPECT_EQ(location.resourcePath, c.reportedResources) << c.executable;
    EXPECT_EQ(resourcePathOf(location), c.resourcePath) << c.executable;
    EXPECT_EQ(location.executablePath, c.executable);
  }
}

}  // namespace
}  // namespace corvane::app
