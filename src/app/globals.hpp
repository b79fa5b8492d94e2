#pragma once

#include <optional>
#include <string>
#include <vector>

namespace corvane::app {

// The process-wide state that the entry point fills once, before any mode runs. The application
// object and its delegate belong to the desktop module and live there.
struct ProcessGlobals {
  std::string bundlePath;
  std::string resourcePath;
  std::string executablePath;
  std::optional<int> serviceChild;  // process id of the recorder service child (service host)
  std::vector<int> signalSources;   // descriptors that deliver the forwarded signals (service host)
  std::vector<std::string> arguments;
};

ProcessGlobals& globals();

}  // namespace corvane::app
