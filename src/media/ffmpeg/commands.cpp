/*
 * Binds the media command table to the FFmpeg probe and extraction, running neither.
 */
#include "media/ffmpeg/commands.hpp"

#include "media/ffmpeg/extract_command.hpp"
#include "media/ffmpeg/probe_command.hpp"

namespace corvane::media::ffmpeg {

// Filled by position, so the probe must stay before the extraction.
MediaCommands mediaCommands() { return {runProbeVideo, runExtractAudio}; }

}  // namespace corvane::media::ffmpeg
