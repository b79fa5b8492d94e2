// Placeholder commands until the FFmpeg readers land.
#include "media/ffmpeg/commands.hpp"

#include "media/ffmpeg/extract_command.hpp"

namespace corvane::media::ffmpeg {

MediaCommands mediaCommands() {
  return {[](const std::string&) { cliFail("not available yet"); },
          runExtractAudio};
}

}  // namespace corvane::media::ffmpeg
