#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <variant>

#include "app/bundle.hpp"
#include "app/globals.hpp"
#include "app/mode.hpp"
#include "app/module_entry.hpp"
#include "app/posix/posix.hpp"
#include "common/platform_texts.hpp"
#include "media/cli.hpp"
#include "media/native_probe.hpp"

namespace {

// "--probe-video" FILE answered by the probe's own readers, here in the executable, so that a
// file they describe loads no FFmpeg library. Returns when the file is left to the media
// module (or the variable asks for FFmpeg's reading), which then probes it as before.
void answerProbeWithReaders(const std::vector<std::string>& arguments) {
  using namespace corvane;
  const std::optional<std::string> forced =
      common::processEnvironment(media::kProbeWithFfmpegVariable);
  if (forced == "1") return;
  const media::CliCommand command = media::parseCommand(arguments);
  const auto* probe = std::get_if<media::ProbeCommand>(&command);
  if (probe == nullptr) return;
  const std::optional<media::ProbeOutcome> outcome = media::probeWithReaders(probe->file);
  if (!outcome) return;
  if (!outcome->report) media::cliFail(outcome->failure);
  media::printJSON(*outcome->report);  // a report that cannot be written still ends with 0
  std::exit(0);
}

}  // namespace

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
      answerProbeWithReaders(arguments);
      posix::runModule(kMediaModuleFile, kMediaModuleEntry, arguments);
    case Mode::application:
      posix::runModule(kDesktopModuleFile, kDesktopModuleEntry, arguments);
  }
  return 0;
}
