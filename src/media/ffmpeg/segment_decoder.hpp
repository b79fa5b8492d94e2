#pragma once

// The second stage of an extraction: a segment of packets decoded and mixed down to mono, on any
// of the workers.
//
// Where the codec gives, from a fresh start a couple of packets early, the frames that one
// decoder over the whole stream gives (PCM, and AAC low complexity), segment i is decoded by
// decoder lane i mod kDecoderLanes from its preroll, whatever the number of workers: each lane
// keeps its decoder from one of its segments to the next (opening an AAC decoder takes longer
// than decoding its preroll), so the decoder's state, and with it the random state from which
// AAC's perceptual noise substitution draws, is the same from run to run. That noise is random
// by the codec's definition: it need not repeat a single decoder's sequence. Every other codec
// is decoded by one lane, one decoder continuing from each segment to the next, as a single
// decoding pass would. PCM is mixed straight from the packets' bytes where the first segment
// shows that this gives what the decoder and the downmixer give.

extern "C" {
#include <libavformat/avformat.h>
}

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "media/ffmpeg/audio_decode.hpp"
#include "media/ffmpeg/channel.hpp"
#include "media/ffmpeg/pcm_mix.hpp"
#include "media/ffmpeg/resample.hpp"
#include "media/ffmpeg/segment.hpp"

namespace corvane::media::ffmpeg {

// Lanes of decoders for codecs whose segments decode on their own; at most this many segments
// decode at once. An AAC decoder holds about 550 KB of its own: a fifth lane took a 2-hour
// file's peak 1.3 MB higher for at most a twentieth in time, once the decoders no longer
// waited on the allocator's locks.
inline constexpr int kDecoderLanes = 4;

// Whether the stream's decoder gives, from a fresh start two packets early, the same frames as
// one decoder over the whole stream (but for the noise that perceptual noise substitution
// draws): PCM, and AAC low complexity.
bool decodesInSegments(const AVStream& stream);

class SegmentDecoder {
 public:
  // `timing` places the frames on the timeline; it is only read. Nothing when out of memory.
  static std::unique_ptr<SegmentDecoder> create(const AVStream& stream, const AudioDecoder& timing,
                                                int fileFd);

  // Whether segments decode on their own (and carry a preroll).
  bool independent() const { return independent_; }
  // How many segments can decode at once.
  int lanes() const { return static_cast<int>(lanes_.size()); }

  // Reads the data of the segment's packets that are listed from the index.
  void load(Segment& segment);

  // Before any segment is decoded: whether PCM mixes straight from the packets of the first
  // segment (loaded) as the decoder and the downmixer give it; if not, PCM is decoded.
  void checkDirectMix(const Segment& first);

  // Decodes segment `sequence` (counted from 0) on the calling thread, after the segments of its
  // lane before it. Stops early when `stop` turns true.
  DecodedSegment decode(std::uint64_t sequence, Segment segment, const std::atomic<bool>& stop);

 private:
  // A lane's decoder, kept from one of its segments to the next.
  struct LaneDecoder {
    CodecPtr codec;
    Downmixer downmixer;
  };

  SegmentDecoder(const AudioDecoder& timing, int fileFd, bool independent);

  bool decodePackets(AVCodecContext& codec, Downmixer& downmixer, const PacketList& packets,
                     bool flush, DecodedSegment& out, const std::atomic<bool>& stop) const;
  bool mixDirectly(const Segment& segment, DecodedSegment& out) const;
  bool mixesAsDecoder(const Segment& segment) const;
  void decodeInLane(LaneDecoder& lane, const Segment& segment, DecodedSegment& out,
                    const std::atomic<bool>& stop) const;

  const AudioDecoder& timing_;  // frame times on the timeline, read-only from every thread
  const int fileFd_;
  const bool independent_;
  AVRational timeBase_{0, 1};
  std::unique_ptr<AVCodecParameters, void (*)(AVCodecParameters*)> parameters_{
      nullptr, [](AVCodecParameters* p) { avcodec_parameters_free(&p); }};
  std::optional<PcmMixer> pcmMixer_;            // set before any segment is decoded
  std::unique_ptr<PacketBytesPool> bytesPool_;  // PCM's, whose segments are of one size
  std::vector<Lane<LaneDecoder>> lanes_;
};

}  // namespace corvane::media::ffmpeg
