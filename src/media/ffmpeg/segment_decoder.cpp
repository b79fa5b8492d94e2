/*
 * Turns one segment of packets into mono samples and the spans of its frames, by one of two paths:
 * mixing PCM bytes directly, or running an FFmpeg decoder and a downmixer. Setup comes first and
 * on its own, since the mixer, parameters and timing it leaves behind are then read by the workers
 * without a lock. Decoding loads the packets' data, waits for the segment's turn in its lane,
 * tries the direct path if there is a mixer, and falls back to the lane's decoder. Failures travel
 * in the result's fields, next to whatever frames came before them.
 */
#include "media/ffmpeg/segment_decoder.hpp"

#include <algorithm>
#include <cerrno>
#include <cmath>

#include "media/ffmpeg/segment_reader.hpp"

namespace corvane::media::ffmpeg {
namespace {

// The channel configuration of an AAC track's AudioSpecificConfig; nothing when it names none
// of the standard ones.
std::optional<int> aacChannelConfiguration(const AVCodecParameters& parameters) {
  if (parameters.extradata == nullptr || parameters.extradata_size < 2) return std::nullopt;
  const std::uint8_t* d = parameters.extradata;
  // Reads bits from the most significant one on, and gives nothing when they run past the end.
  // Bytes 0x12 0x10 give object type 2 (00010), frequency index 4 (0100) and channel configuration
  // 2 (0010).
  const auto bitsAt = [&](int from, int count) {
    std::uint32_t value = 0;
    for (int i = from; i < from + count; ++i) {
      if (i / 8 >= parameters.extradata_size) return std::optional<std::uint32_t>();
      value = (value << 1) | ((d[i / 8] >> (7 - i % 8)) & 1U);
    }
    return std::optional<std::uint32_t>(value);
  };
  const std::optional<std::uint32_t> objectType = bitsAt(0, 5);
  const std::optional<std::uint32_t> frequencyIndex = bitsAt(5, 4);
  if (objectType != 2U || !frequencyIndex) return std::nullopt;  // low complexity only
  // Index 15 means that the frequency itself follows in 24 bits, so the configuration starts at
  // bit 33 instead of bit 9.
  const int at = *frequencyIndex == 15 ? 9 + 24 : 9;
  const std::optional<std::uint32_t> configuration = bitsAt(at, 4);
  if (!configuration || *configuration < 1 || *configuration > 7) return std::nullopt;
  return static_cast<int>(*configuration);
}

// Sends packet `i` of `list` to the decoder through `scratch`: what avcodec_send_packet returns.
int sendPacket(AVCodecContext& codec, const PacketList& list, std::size_t i, AVPacket& scratch) {
  if (!list.borrow(i, scratch)) return AVERROR(ENOMEM);
  const int sent = avcodec_send_packet(&codec, &scratch);
  // Given back whether or not the send succeeded, since the caller uses the same scratch packet
  // for the next one.
  PacketList::returnBorrowed(scratch);
  return sent;
}

// Sends the preroll, dropping its frames.
bool prime(AVCodecContext& codec, const PacketList& preroll) {
  FramePtr frame(av_frame_alloc());
  PacketPtr packet(av_packet_alloc());
  if (!frame || !packet) return false;
  for (std::size_t i = 0; i < preroll.size(); ++i) {
    // The result is dropped on purpose: these packets are also the last ones of the segments
    // before, and an error in them is counted there.
    sendPacket(codec, preroll, i, *packet);
    while (avcodec_receive_frame(&codec, frame.get()) == 0) av_frame_unref(frame.get());
  }
  return true;
}

// The stated sample count comes from packet durations, so it is held between 0 and 98304 (2 *
// 49152): an absurd duration cannot reserve a huge buffer, and a larger segment still grows as
// needed.
std::size_t reserveFor(const Segment& segment) {
  return static_cast<std::size_t>(
      std::clamp<std::int64_t>(segment.samples, 0, 2 * kPcmSegmentSamples));
}

}  // namespace

bool decodesInSegments(const AVStream& stream) {
  const AVCodecParameters& parameters = *stream.codecpar;
  const bool known = isPcm(parameters.codec_id) || (parameters.codec_id == AV_CODEC_ID_AAC &&
                                                    parameters.profile == FF_PROFILE_AAC_LOW &&
                                                    aacChannelConfiguration(parameters));
  if (!known || parameters.sample_rate <= 0) return false;
  const AVCodec* decoder = avcodec_find_decoder(parameters.codec_id);
  // A decoder with this capability holds frames back until later packets or a drain, so a
  // segment's last frames would come out in the next segment.
  return decoder != nullptr && (decoder->capabilities & AV_CODEC_CAP_DELAY) == 0;
}

SegmentDecoder::SegmentDecoder(const AudioDecoder& timing, int fileFd, bool independent)
    : timing_(timing),
      fileFd_(fileFd),
      independent_(independent),
      lanes_(static_cast<std::size_t>(independent ? kDecoderLanes : 1)) {}

std::unique_ptr<SegmentDecoder> SegmentDecoder::create(const AVStream& stream,
                                                       const AudioDecoder& timing, int fileFd) {
  // The constructor is private, out of reach of std::make_unique.
  std::unique_ptr<SegmentDecoder> decoder(
      new SegmentDecoder(timing, fileFd, decodesInSegments(stream)));
  decoder->timeBase_ = stream.time_base;
  // The workers read their own copy: the demuxer may update the stream's parameters.
  decoder->parameters_.reset(avcodec_parameters_alloc());
  if (!decoder->parameters_ ||
      avcodec_parameters_copy(decoder->parameters_.get(), stream.codecpar) < 0) {
    return nullptr;
  }
  if (isPcm(stream.codecpar->codec_id)) {
    decoder->pcmMixer_ = PcmMixer::forTrack(*stream.codecpar);
    decoder->bytesPool_ = std::make_unique<PacketBytesPool>();
  }
  return decoder;
}

void SegmentDecoder::load(Segment& segment) { loadSegment(segment, fileFd_, bytesPool_.get()); }

// Costs one extra decode of the first segment. Later segments are not compared again, but
// mixDirectly() still checks each of their packets.
void SegmentDecoder::checkDirectMix(const Segment& first) {
  if (pcmMixer_ && !mixesAsDecoder(first)) pcmMixer_.reset();
}

// True only when every packet was sent and, if asked, the decoder drained. False also covers a
// stop and too much leading damage, neither of which sets `failed`; the frames gathered so far
// stay in `out`.
bool SegmentDecoder::decodePackets(AVCodecContext& codec, Downmixer& downmixer,
                                   const PacketList& packets, bool flush, DecodedSegment& out,
                                   const std::atomic<bool>& stop) const {
  FramePtr frame(av_frame_alloc());
  PacketPtr packet(av_packet_alloc());
  if (!frame || !packet) {
    out.failed = true;
    out.error = AVERROR(ENOMEM);
    return false;
  }
  std::vector<float> mono;
  // False when decoding stops here.
  const auto damaged = [&](int code) {
    if (code == AVERROR(ENOMEM)) {
      out.failed = true;
      out.error = code;
      return false;
    }
    // Before the first frame, the run of errors may have begun in an earlier segment, so it cannot
    // be judged here: the codes are kept for the joining, and decoding gives up one past the
    // limit.
    if (!out.anyFrame) {
      out.leadingDamage.push_back(code);
      return out.leadingDamage.size() <= static_cast<std::size_t>(kMaxDamagedInARow);
    }
    if (++out.trailingDamage > kMaxDamagedInARow) {
      out.failed = true;
      out.error = code;
      return false;
    }
    return true;
  };
  const auto receive = [&] {
    for (;;) {
      const int received = avcodec_receive_frame(&codec, frame.get());
      // Neither is an error: the decoder wants another packet, or it is fully drained.
      if (received == AVERROR(EAGAIN) || received == AVERROR_EOF) return true;
      if (received < 0) {
        if (!damaged(received)) return false;
        continue;
      }
      out.anyFrame = true;
      out.trailingDamage = 0;
      FrameSpan span;
      span.rateHz = frame->sample_rate;
      span.startSeconds = timing_.startSeconds(*frame);
      // Taken before the samples are appended: three frames of 1024 samples lie at offsets 0, 1024
      // and 2048.
      span.offset = out.samples.size();
      const bool mixed = downmixer.mix(*frame, mono);
      av_frame_unref(frame.get());
      if (!mixed) {
        out.mixFailed = true;
        return false;
      }
      out.samples.insert(out.samples.end(), mono.begin(), mono.end());
      span.size = mono.size();
      out.frames.push_back(span);
    }
  };
  for (std::size_t i = 0; i < packets.size(); ++i) {
    if (stop) return false;
    const int sent = sendPacket(codec, packets, i, *packet);
    if (sent < 0 && sent != AVERROR(EAGAIN) && !damaged(sent)) return false;
    if (!receive()) return false;
  }
  if (flush) {
    // A null packet starts draining, after which the decoder takes no more packets until it is
    // flushed; hence only after the last segment.
    avcodec_send_packet(&codec, nullptr);
    if (!receive()) return false;
  }
  return true;
}

// On false, `out` may already hold the frames of earlier packets, so the caller must discard it.
bool SegmentDecoder::mixDirectly(const Segment& segment, DecodedSegment& out) const {
  PacketPtr packet(av_packet_alloc());
  if (!packet || !segment.preroll.empty()) return false;
  out.samples.reserve(reserveFor(segment));
  std::int64_t last = AV_NOPTS_VALUE;
  for (std::size_t i = 0; i < segment.packets.size(); ++i) {
    if (!segment.packets.borrow(i, *packet)) return false;
    // The decoder's best guess of a frame's time is the packet's while the times rise.
    const bool taken = pcmMixer_->takes(*packet) && (last == AV_NOPTS_VALUE || packet->pts > last);
    if (taken) {
      last = packet->pts;
      FrameSpan span;
      span.rateHz = parameters_->sample_rate;
      span.startSeconds = timing_.startSecondsAt(packet->pts);
      span.offset = out.samples.size();
      pcmMixer_->mix(*packet, out.samples);
      span.size = out.samples.size() - span.offset;
      out.frames.push_back(span);
    }
    PacketList::returnBorrowed(*packet);
    if (!taken) return false;
  }
  out.anyFrame = !out.frames.empty();
  return true;
}

// Opens a decoder of its own, so the lanes' decoders and turns are untouched. Any failure or
// damage on either path counts as a mismatch.
bool SegmentDecoder::mixesAsDecoder(const Segment& segment) const {
  constexpr float kRounding = 1e-6f;
  const std::atomic<bool> never{false};
  DecodedSegment direct;
  DecodedSegment decoded;
  CodecPtr codec = openAudioCodec(*parameters_, timeBase_);
  Downmixer downmixer;
  if (!mixDirectly(segment, direct) || !codec ||
      !decodePackets(*codec, downmixer, segment.packets, segment.flush, decoded, never) ||
      decoded.failed || decoded.mixFailed || !decoded.leadingDamage.empty() ||
      direct.frames.size() != decoded.frames.size() ||
      direct.samples.size() != decoded.samples.size()) {
    return false;
  }
  for (std::size_t i = 0; i < direct.frames.size(); ++i) {
    const FrameSpan& a = direct.frames[i];
    const FrameSpan& b = decoded.frames[i];
    if (a.rateHz != b.rateHz || a.startSeconds != b.startSeconds || a.offset != b.offset ||
        a.size != b.size) {
      return false;
    }
  }
  for (std::size_t i = 0; i < direct.samples.size(); ++i) {
    // Written as a negated <= so that a NaN on either side, which compares false, is a mismatch
    // too.
    if (!(std::fabs(direct.samples[i] - decoded.samples[i]) <= kRounding)) return false;
  }
  return true;
}

void SegmentDecoder::decodeInLane(LaneDecoder& lane, const Segment& segment, DecodedSegment& out,
                                  const std::atomic<bool>& stop) const {
  // A lane that is not independent skips both branches once open: its decoder must carry its state
  // over from the segment before.
  if (!lane.codec) {
    lane.codec = openAudioCodec(*parameters_, timeBase_);
  } else if (independent_) {
    // Flushed, then given the preroll, a decoder holds what a fresh one would but for its
    // random state, which stays the lane's own.
    avcodec_flush_buffers(lane.codec.get());
  }
  if (!lane.codec || !prime(*lane.codec, segment.preroll)) {
    lane.codec.reset();
    out.failed = true;
    out.error = AVERROR(ENOMEM);
    return;
  }
  // The packets tell the size, so the samples need not grow to twice it.
  out.samples.reserve(reserveFor(segment));
  const bool complete =
      decodePackets(*lane.codec, lane.downmixer, segment.packets, segment.flush, out, stop);
  // One that met damage is not trusted with the lane's next segment; the next one opens anew.
  const bool reusable = complete && !out.failed && !out.mixFailed && out.leadingDamage.empty() &&
                        out.trailingDamage == 0;
  // The single lane of other codecs keeps its decoder even after damage, as one pass over the
  // stream would.
  if (independent_ && !reusable) lane.codec.reset();
}

DecodedSegment SegmentDecoder::decode(std::uint64_t sequence, Segment segment,
                                      const std::atomic<bool>& stop) {
  DecodedSegment out;
  if (stop) return out;
  // Done before waiting for the lane, so one worker can read while another decodes in the same
  // lane.
  load(segment);
  out.readError = segment.readError;
  const std::uint64_t lanes = lanes_.size();
  // Every segment takes its turn in its lane, mixed directly or not, so that no turn is missed.
  lanes_[sequence % lanes].run(
      sequence / lanes,
      [&](LaneDecoder& decoder) {
        if (pcmMixer_) {
          if (mixDirectly(segment, out)) return;
          // Clears what the refused direct mix left behind, or those frames would appear twice;
          // the read error has to be set again.
          out = DecodedSegment();
          out.readError = segment.readError;
        }
        decodeInLane(decoder, segment, out, stop);
      },
      [&] { return stop.load(); });
  return out;
}

}  // namespace corvane::media::ffmpeg
