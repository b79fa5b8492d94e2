#pragma once

// A private headless desktop for one test process: an Xvfb server, a session bus that starts
// nothing on demand, and fresh XDG folders and HOME, all exported into this process's
// environment. Construct it before anything touches GLib's user folders or GTK; it stops what it
// started when it goes.

#include <sys/types.h>

#include <filesystem>
#include <string>

#include "support/temp_dir.hpp"

namespace corvane::testing {

class XvfbSession {
 public:
  XvfbSession();
  ~XvfbSession();
  XvfbSession(const XvfbSession&) = delete;
  XvfbSession& operator=(const XvfbSession&) = delete;

  // Empty when the session is up; otherwise why it is not.
  const std::string& error() const { return error_; }
  const std::filesystem::path& root() const { return dir_.path(); }
  const std::string& display() const { return display_; }

 private:
  bool startXvfb();
  bool startBus();
  bool fail(const std::string& why);

  TempDir dir_;
  pid_t xvfb_ = -1;
  pid_t bus_ = -1;
  std::string display_;
  std::string error_;
};

}  // namespace corvane::testing
