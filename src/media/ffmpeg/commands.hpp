#pragma once

#include "media/cli.hpp"

namespace corvane::media::ffmpeg {

// The probe and the extraction, read with FFmpeg.
MediaCommands mediaCommands();

}  // namespace corvane::media::ffmpeg
