#pragma once

// A media file opened with libavformat, seen through the media seam.
//
// Track order: the audio tracks are the streams whose codec type is audio, in ascending stream
// index order, as audioStreamIndices (audio_decode.hpp) lists them; the extraction's --track
// index counts in that same list. Video tracks are the video streams that are not attached
// pictures (cover art), in stream order. The timecode track is the first data stream whose
// codec tag is a QuickTime timecode subtype ('tmcd' or 'tc64').

#include <memory>
#include <string>

#include "media/media_asset.hpp"

namespace corvane::media::ffmpeg {

// Opens `path` (a plain file path, never a URL); null when it is no media file of the readable
// formats (kReadableFormats in audio_decode.hpp), or it cannot be opened.
std::unique_ptr<MediaAsset> openAsset(const std::string& path);

}  // namespace corvane::media::ffmpeg
