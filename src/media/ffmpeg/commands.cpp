// Placeholder commands until the FFmpeg readers land.
#include "media/ffmpeg/commands.hpp"

namespace corvane::media::ffmpeg {

MediaCommands mediaCommands() {
  return {[](const std::string&) { cliFail("not available yet"); },
          [](const std::string&, const std::string&, double, std::int64_t) {
            cliFail("not available yet");
          }};
}

}  // namespace corvane::media::ffmpeg
