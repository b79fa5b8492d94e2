#include "media/ffmpeg/probe_command.hpp"

#include <sys/stat.h>

#include <cstdlib>

extern "C" {
#include <libavutil/log.h>
}

#include "media/cli.hpp"
#include "media/ffmpeg/asset.hpp"
#include "media/probe.hpp"

namespace corvane::media::ffmpeg {

void runProbeVideo(const std::string& path) {
  av_log_set_level(AV_LOG_QUIET);  // the one line on standard error is ours
  const auto exists = [](const std::string& candidate) {
    struct stat info {};
    return stat(candidate.c_str(), &info) == 0;
  };
  const ProbeOutcome outcome = probeFile(path, exists, openAsset);
  if (!outcome.report) cliFail(outcome.failure);
  printJSON(*outcome.report);  // a report that cannot be written still ends with status 0
#if defined(__SANITIZE_ADDRESS__)
  std::exit(0);  // the leak check runs from the exit handlers
#else
  // The report went out with write(2), so nothing is left in a buffer: ending here skips the
  // exit handlers of the hundred-odd libraries that FFmpeg brings in, about a tenth of the
  // probe's time.
  std::_Exit(0);
#endif
}

}  // namespace corvane::media::ffmpeg
