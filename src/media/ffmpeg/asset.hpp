#pragma once

// A media file opened with libavformat, seen through the media seam.
//
// Track order: the audio tracks are the streams whose codec type is audio, in ascending stream
// index order, as audioStreamIndices (audio_decode.hpp) lists them; the extraction's --track
// index counts in that same list. Video tracks are the video streams that are not attached
// pictures (cover art), in stream order. The timecode track is the first data stream whose
// codec tag is a QuickTime timecode subtype ('tmcd' or 'tc64').

#include <memory>
#include <optional>
#include <string>

#include "media/media_asset.hpp"
#include "media/quicktime_boxes.hpp"

struct AVFormatContext;

namespace corvane::media::ffmpeg {

// Opens `path` (a plain file path, never a URL); null when it is no media file of the readable
// formats (kReadableFormats in audio_decode.hpp), or it cannot be opened.
std::unique_ptr<MediaAsset> openAsset(const std::string& path);

// How long a QuickTime file says it is: a fragmented file what its fragments hold, any other the
// largest duration its headers state.
std::optional<double> statedLength(const StatedDurations& stated);

// How long the file opened from `path` says it is: the probe reports it as "duration" and the
// extraction writes no more than it and a second, so that the two agree on damaged files too.
// A QuickTime file's statedLength; an MXF file's and a PCM WAV file's header facts (their
// samples as the headers lay them out); any other file's duration that the demuxer took from
// its stream headers. Never a duration worked out from timestamps (a damaged time scale makes
// those as long as it likes) or guessed from the bit rate. Nothing when none is stated.
std::optional<double> statedDuration(const std::string& path, const AVFormatContext& format);

}  // namespace corvane::media::ffmpeg
