/*
 * Turns the answers of a MediaAsset into the JSON probe report, or into a one-line failure
 * message. probeFile checks that the path exists, opens the asset and hands it to probeReport,
 * which callers with an asset of their own can also call directly. An outcome carries a report
 * with an empty message, or a message without a report.
 */
#include "media/probe.hpp"

#include "common/platform_texts.hpp"
#include "media/cli.hpp"
#include "media/timecode.hpp"

namespace corvane::media {
namespace {

constexpr std::string_view kLabelPrefix = "Audio track ";

ProbeOutcome failure(std::string message) { return {std::nullopt, std::move(message)}; }

}  // namespace

// For position 2, 6 channels give "Audio track 2 (6 ch)" and 0 channels give "Audio track 2".
std::string audioTrackLabel(std::size_t position, std::uint32_t channels) {
  std::string label = std::string(kLabelPrefix) + std::to_string(position);
  if (channels != 0) label += " (" + std::to_string(channels) + " ch)";
  return label;
}

ProbeOutcome probeReport(MediaAsset& asset) {
  const std::vector<AudioTrack> audio = asset.audioTracks();
  const std::vector<VideoTrack> video = asset.videoTracks();
  // One kind of track is enough: an asset with only audio or only video still gets a report.
  if (audio.empty() && video.empty()) {
    return failure(std::string(common::platformTexts().unreadableMediaFile));
  }

  nlohmann::json tracks = nlohmann::json::array();
  for (const AudioTrack& track : audio) {
    const std::uint32_t channels = track.channelsPerFrame.value_or(0);
    nlohmann::json entry = nlohmann::json::object();
    entry[std::string(kChannelsKey)] = channels;
    // The size is taken before the push, so the first entry is numbered 1.
    entry[std::string(kLabelKey)] = audioTrackLabel(tracks.size() + 1, channels);
    tracks.push_back(std::move(entry));
  }

  nlohmann::json report = nlohmann::json::object();
  report[std::string(kAudioTracksKey)] = std::move(tracks);
  report[std::string(kHasVideoKey)] = !video.empty();
  if (!video.empty()) {
    // The nominal rate is a float; widening keeps its exact value.
    report[std::string(kFpsKey)] = num(static_cast<double>(video.front().nominalFrameRate));
    report[std::string(kVideoStartKey)] = num(video.front().start.secondsOrNaN());
  } else {
    // Without video the keys stay in the report, with a null rate and a start of 0.
    report[std::string(kFpsKey)] = nullptr;
    report[std::string(kVideoStartKey)] = num(0);
  }
  const std::optional<Timecode> timecode = timecodeInfo(asset);
  // A default-constructed json is null, so the key is present even without a timecode.
  report[std::string(kTimecodeKey)] = timecode ? timecodeJson(*timecode) : nlohmann::json();
  report[std::string(kDurationKey)] = num(asset.duration().secondsOrNaN());
  return {std::move(report), {}};
}

ProbeOutcome probeFile(const std::string& path,
                       const std::function<bool(const std::string&)>& exists,
                       const std::function<std::unique_ptr<MediaAsset>(const std::string&)>& open) {
  if (!exists(path)) return failure(std::string(kFileNotFound) + path);
  const std::unique_ptr<MediaAsset> asset = open(path);
  if (!asset) return failure(std::string(common::platformTexts().unreadableMediaFile));
  return probeReport(*asset);
}

}  // namespace corvane::media
