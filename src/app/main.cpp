#include <cstdio>
#include <string>

#include "app/bundle.hpp"
#include "app/globals.hpp"
#include "app/mode.hpp"
#include "app/module_entry.hpp"
#include "app/posix/posix.hpp"

int main(int argc, char** argv) {
  using namespace corvane::app;
  ProcessGlobals& process = globals();
  const BundleLocation location = locateBundle(posix::executablePath());
  process.bundlePath = location.bundlePath;
  process.resourcePath = resourcePathOf(location);
  process.executablePath = location.executablePath;
  process.arguments.assign(argv, argv + argc);

  const Mode mode = decideMode(process.arguments);
  const std::vector<std::string> arguments = modeArguments(mode, process.arguments);
  switch (mode) {
    case Mode::help:
    case Mode::version: {
      // Answered here, before any module is loaded, so no display or session is needed.
      const std::string text = mode == Mode::help ? usageText(programName(argc > 0 ? argv[0] : ""))
                                                  : versionText(CORVANE_VERSION);
      std::fputs(text.c_str(), stdout);
      return 0;
    }
    case Mode::serviceHost:
      posix::runService(arguments);
    case Mode::mediaCommand:
      posix::runModule(kMediaModuleFile, kMediaModuleEntry, arguments);
    case Mode::application:
      posix::runModule(kDesktopModuleFile, kDesktopModuleEntry, arguments);
  }
  return 0;
}
