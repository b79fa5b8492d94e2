#pragma once

// A track cut into segments of packets, and what decoding one gives. Where the cuts fall comes
// from the stream alone (packet durations and sizes), never from timing or the number of
// threads, so every run decodes the same segments.

extern "C" {
#include <libavformat/avformat.h>
}

#include <cstdint>
#include <optional>
#include <vector>

#include "media/ffmpeg/packet_list.hpp"
#include "media/ffmpeg/sample_buffer.hpp"

namespace corvane::media::ffmpeg {

// A segment ends after about this many decoded samples or this many packet bytes: small enough
// that the segments in flight hold little memory, large enough that handing them between the
// threads and the decoder's preroll cost little. PCM mixes a segment in a fraction of the time
// that AAC decodes one, so its segments are longer: at 32768 samples its threads spent more time
// handing segments on than mixing them (a fifth slower than at 49152); at 65536 a 2-hour file's
// peak passed 48 MiB.
inline constexpr std::int64_t kSegmentSamples = 32768;
inline constexpr std::int64_t kPcmSegmentSamples = 49152;
inline constexpr std::int64_t kSegmentBytes = 512 * 1024;

struct Segment {
  PacketList preroll;  // decoded for the decoder's state only
  PacketList packets;
  std::int64_t samples = 0;  // what the packets say they hold, per channel
  bool flush = false;        // the last segment: drain the decoder after it
  int readError = 0;         // reading failed after these packets
};

// Where a decoded frame's samples lie in its segment's samples.
struct FrameSpan {
  int rateHz = 0;
  std::optional<double> startSeconds;
  std::size_t offset = 0;
  std::size_t size = 0;
};

struct DecodedSegment {
  SampleBuffer samples;  // every frame's, mixed down, one after the other
  std::vector<FrameSpan> frames;
  bool anyFrame = false;
  // Decoding errors (taken for damaged packets) before the first frame, at most one more than
  // the limit, and the count after the last frame: joined in order with the neighbouring
  // segments' to count the errors in a row as one decoder would.
  std::vector<int> leadingDamage;
  int trailingDamage = 0;
  bool failed = false;  // decoding stopped after `frames`, for `error`
  int error = 0;
  bool mixFailed = false;
  int readError = 0;
};

// Whether the codec is one of the PCM ones.
bool isPcm(AVCodecID id);

// Packets before a segment that a decoder of it is given first, for its state only.
int prerollPackets(AVCodecID id, bool independent);

}  // namespace corvane::media::ffmpeg
