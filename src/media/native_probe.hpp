#pragma once

// The probe's own readers: a file whose container they describe in full is answered from its
// headers, without loading the FFmpeg libraries; any other file is left to the FFmpeg-backed
// probe, which gives the same answer for the files the readers do describe.
//
// Each container reader takes a ByteReader and the file's size and gives a ReaderAnswer. The
// dispatcher (readNative) picks the reader by the file's first bytes.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "media/media_asset.hpp"
#include "media/probe.hpp"
#include "media/quicktime_boxes.hpp"

namespace corvane::media {

// Set to "1", the probe reads every file with FFmpeg, as it did before it had readers.
inline constexpr const char* kProbeWithFfmpegVariable = "CORVANE_PROBE_WITH_FFMPEG";

// What the report is built from: the seam's answers, read once.
struct ProbeFacts {
  std::vector<AudioTrack> audioTracks;
  std::vector<VideoTrack> videoTracks;
  MediaTime duration;
  std::optional<TimecodeSample> firstTimecodeSample;
  // The start timecode that the headers state, taken when the timecode sample gives none.
  std::optional<StatedTimecode> statedTimecode;
};

// A reader's answer: the facts, or why the file is left to FFmpeg (a container the reader does
// not know, a codec whose configuration it does not parse, a header it is not sure FFmpeg reads
// as it does). The reason is for tests and for the person who debugs; it is never printed.
struct NotDescribed {
  std::string_view reason;
};
// A file the reader knows FFmpeg cannot read either: the probe's can't-read message.
struct Unreadable {};
using ReaderAnswer = std::variant<ProbeFacts, NotDescribed, Unreadable>;

// The containers told apart by their first bytes.
enum class Container { quickTime, mxf, riff, unknown };
Container containerOf(const std::uint8_t* head, std::size_t size);

// Dispatches to the reader of the file's container: the box reader for QuickTime (with the
// XMP packet's start timecode), the MXF and WAV header readers.
ReaderAnswer readNative(const ByteReader& read, std::uint64_t fileSize);

// The seam over facts already read.
class DescribedAsset final : public MediaAsset {
 public:
  explicit DescribedAsset(ProbeFacts facts) : facts_(std::move(facts)) {}
  std::vector<AudioTrack> audioTracks() override { return facts_.audioTracks; }
  std::vector<VideoTrack> videoTracks() override { return facts_.videoTracks; }
  MediaTime duration() override { return facts_.duration; }
  std::optional<TimecodeSample> firstTimecodeSample() override {
    return facts_.firstTimecodeSample;
  }
  std::optional<StatedTimecode> statedTimecode() override { return facts_.statedTimecode; }

 private:
  ProbeFacts facts_;
};

// The probe of `path` from the readers alone: the outcome when they answer it (nothing there,
// not a regular file, an empty file, or a file they describe), or nothing when the file is left
// to FFmpeg.
std::optional<ProbeOutcome> probeWithReaders(const std::string& path);

}  // namespace corvane::media
