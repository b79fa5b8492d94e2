#pragma once

// The probe report of "--probe-video" FILE: duration, video presence, frame rate, video start,
// the audio tracks with their channel counts and labels, and the start timecode.

#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "media/media_asset.hpp"

namespace corvane::media {

inline constexpr std::string_view kFileNotFound = "file not found: ";

inline constexpr std::string_view kDurationKey = "duration";
inline constexpr std::string_view kHasVideoKey = "has_video";
inline constexpr std::string_view kFpsKey = "fps";
inline constexpr std::string_view kVideoStartKey = "video_start";
inline constexpr std::string_view kAudioTracksKey = "audio_tracks";
inline constexpr std::string_view kTimecodeKey = "timecode";
inline constexpr std::string_view kChannelsKey = "channels";
inline constexpr std::string_view kLabelKey = "label";

// "Audio track N" with " (C ch)" when the channel count is not 0; `position` counts from 1.
std::string audioTrackLabel(std::size_t position, std::uint32_t channels);

// Either the report or the one-line failure message.
struct ProbeOutcome {
  std::optional<nlohmann::json> report;
  std::string failure;
};

// The report of an opened asset; an asset without audio and video tracks fails with the
// can't-read message.
ProbeOutcome probeReport(MediaAsset& asset);

// The whole probe of `path`: the not-found message when nothing is there (`exists`), the
// can't-read message when `open` gives no asset (not a media file it reads), else the report.
ProbeOutcome probeFile(const std::string& path,
                       const std::function<bool(const std::string&)>& exists,
                       const std::function<std::unique_ptr<MediaAsset>(const std::string&)>& open);

}  // namespace corvane::media
