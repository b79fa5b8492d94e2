#pragma once

// The facts of a WAV file (RIFF, RF64 or BW64) that its chunks state: one audio track with the
// format chunk's channels, the length of the samples that the data chunk holds, and the start
// timecode of a Broadcast WAV (the bext chunk's TimeReference, with the iXML chunk's timecode
// rate and flag). The chunk walk is bounded.

#include <cstdint>
#include <optional>
#include <string_view>

#include "media/header_facts.hpp"
#include "media/quicktime_boxes.hpp"

namespace corvane::media {

inline constexpr int kWavMaxChunks = 10'000;
inline constexpr std::uint32_t kIxmlMaxBytes = 1 << 20;  // an iXML chunk read at most

// The timecode rate and flag of an iXML document: TIMECODE_RATE as "N/D" or a whole number,
// TIMECODE_FLAG "DF" for drop frame (anything else, or none, is non-drop). Nothing without a
// TIMECODE_RATE whose numbers are positive.
struct IxmlRate {
  std::int64_t num = 0;
  std::int64_t den = 1;
  bool dropFrame = false;
};
std::optional<IxmlRate> ixmlTimecodeRate(std::string_view xml);

// The start timecode of a Broadcast WAV: "seconds" is TimeReference ÷ the sample rate; with a
// rate, the frame is TimeReference × rate ÷ sample rate rounded down, labelled at the rate
// rounded to a whole number; without, the count is the TimeReference in samples and the label
// the time of day. Nothing when the sample rate is 0.
std::optional<StatedTimecode> broadcastTimecode(std::uint64_t timeReference,
                                                std::uint32_t sampleRate,
                                                const std::optional<IxmlRate>& rate);

// The facts, or nothing when the bytes are no WAV file (no RIFF, RF64 or BW64 header of form
// WAVE). A file without a format chunk has no audio track; the duration is that of the whole
// sample frames the data chunk holds within the file (PCM formats), else the data's bytes at
// the stated byte rate.
std::optional<HeaderFacts> readWav(const ByteReader& read, std::uint64_t fileSize);

}  // namespace corvane::media
