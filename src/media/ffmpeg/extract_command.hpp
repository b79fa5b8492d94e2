#pragma once

// "--extract-audio" FILE OUT --rate HZ --track N, read with FFmpeg.

#include <cstdint>
#include <string>

namespace corvane::media::ffmpeg {

// Decodes audio track `trackIndex` of `in` to `out` as mono 32-bit float little-endian samples
// at `rateHz`, laid on the file's timeline, prints the report and ends the process.
[[noreturn]] void runExtractAudio(const std::string& in, const std::string& out, double rateHz,
                                  std::int64_t trackIndex);

}  // namespace corvane::media::ffmpeg
