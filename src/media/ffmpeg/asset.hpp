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

// The demuxers whose files the probe reads (QuickTime/MP4 and the common sound files); any
// other format counts as a file that cannot be read.
inline constexpr const char* kReadableFormats = "mov,mp4,m4a,wav,aiff,caf,mp3,aac,ac3,eac3,flac";

// Opens `path` (a plain file path, never a URL); null when it is no media file of the formats
// above, or it cannot be opened.
std::unique_ptr<MediaAsset> openAsset(const std::string& path);

}  // namespace corvane::media::ffmpeg
