#pragma once

// The application's central object: all state of the running application, on the main thread.
// It talks to the desktop only through the Desktop seam, so it runs under tests with fakes.

#include <memory>
#include <string>

#include "service/http_transport.hpp"
#include "service/main_queue.hpp"
#include "shell/desktop.hpp"

namespace corvane::shell {

struct BundlePaths {
  std::string bundlePath;
  std::string resourcePath;
};

class AppDelegate : public std::enable_shared_from_this<AppDelegate> {
 public:
  // Deferred callbacks hold the delegate weakly, so it is always owned by a shared_ptr.
  static std::shared_ptr<AppDelegate> create(Desktop& desktop, service::MainQueue& mainQueue,
                                             service::HttpTransport& transport, BundlePaths paths);

  // Application callbacks.
  void applicationDidFinishLaunching();
  bool applicationShouldHandleReopen();
  bool applicationShouldTerminateAfterLastWindowClosed() const { return false; }
};

}  // namespace corvane::shell
