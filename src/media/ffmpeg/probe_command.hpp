#pragma once

#include <string>

namespace corvane::media::ffmpeg {

// "--probe-video" FILE, read with FFmpeg: prints the probe report and exits 0, or one message
// line on standard error and exits 1.
[[noreturn]] void runProbeVideo(const std::string& path);

}  // namespace corvane::media::ffmpeg
