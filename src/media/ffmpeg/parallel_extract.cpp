#include "media/ffmpeg/parallel_extract.hpp"

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>
#include <vector>

#include "media/ffmpeg/packet_list.hpp"
#include "media/ffmpeg/pcm_mix.hpp"
#include "media/ffmpeg/sample_buffer.hpp"
#include "media/ffmpeg/worker_pool.hpp"

namespace corvane::media::ffmpeg {
namespace {

constexpr int kMaxThreads = 5;
constexpr const char* kThreadsVariable = "CORVANE_EXTRACT_THREADS";
// A segment ends after about this many decoded samples or this many packet bytes: small enough
// that the segments in flight hold little memory, large enough that handing them between the
// threads and the decoder's preroll cost little. AAC's decoder is larger, so its segments are
// shorter.
constexpr std::int64_t kSegmentSamples = 65536;
constexpr std::int64_t kAacSegmentSamples = 32768;
constexpr std::int64_t kSegmentBytes = 512 * 1024;
// An AAC frame overlaps the one before it by half a window: after one packet a fresh decoder
// holds the same state as one that decoded everything before; two for good measure.
constexpr int kAacPrerollPackets = 2;
// The demuxer's first packets that must match what its index lists before the rest are listed
// from the index. Their side data (the priming to skip) stays theirs.
constexpr int kMatchedPackets = 64;

std::optional<int> threadsFromEnvironment() {
  const char* text = std::getenv(kThreadsVariable);
  if (text == nullptr || *text == '\0') return std::nullopt;
  char* end = nullptr;
  const long value = std::strtol(text, &end, 10);
  if (*end != '\0' || value < 1 || value > 64) return std::nullopt;
  return static_cast<int>(value);
}

int prerollPackets(AVCodecID id) { return id == AV_CODEC_ID_AAC ? kAacPrerollPackets : 0; }

// Results handed from the reading thread to the collecting one in order, at most `capacity` at
// once.
template <typename T>
class OrderedQueue {
 public:
  explicit OrderedQueue(std::size_t capacity) : capacity_(capacity) {}

  // Blocks while full. False once the consumer has gone.
  bool push(T item) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return items_.size() < capacity_ || cancelled_; });
    if (cancelled_) return false;
    items_.push_back(std::move(item));
    changed_.notify_all();
    return true;
  }
  // Nothing once the producer has finished and everything was taken, or once cancelled.
  std::optional<T> pop() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return !items_.empty() || finished_ || cancelled_; });
    if (items_.empty() || cancelled_) return std::nullopt;
    T item = std::move(items_.front());
    items_.pop_front();
    changed_.notify_all();
    return item;
  }
  void finish() {
    std::lock_guard lock(mutex_);
    finished_ = true;
    changed_.notify_all();
  }
  void cancel() {
    std::lock_guard lock(mutex_);
    cancelled_ = true;
    items_.clear();
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<T> items_;
  std::size_t capacity_;
  bool finished_ = false;
  bool cancelled_ = false;
};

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
  // the limit, and the count after the last frame: the calling thread joins them with the
  // neighbouring segments' to count the errors in a row as one decoder would.
  std::vector<int> leadingDamage;
  int trailingDamage = 0;
  bool failed = false;  // decoding stopped after `frames`, for `error`
  int error = 0;
  bool mixFailed = false;
  int readError = 0;
  // The segment draws noise (perceptual noise substitution) from the decoder's running random
  // state, which a worker's decoder does not share: the one decoder of such segments decodes it
  // again, in order.
  bool drawsNoise = false;
  // The packets, kept where the segment draws noise, to be decoded again in order.
  std::shared_ptr<const Segment> packets;
};

// Writes bits, most significant first.
class BitWriter {
 public:
  void put(std::uint32_t value, int bits) {
    for (int i = bits - 1; i >= 0; --i) {
      if (used_ % 8 == 0) bytes_.push_back(0);
      if ((value >> i) & 1U) bytes_.back() |= static_cast<std::uint8_t>(0x80U >> (used_ % 8));
      ++used_;
    }
  }
  const std::vector<std::uint8_t>& bytes() const { return bytes_; }

 private:
  std::vector<std::uint8_t> bytes_;
  std::size_t used_ = 0;
};

// One long-window channel stream: empty, or with its lowest band filled by noise substitution
// (which draws from the decoder's random state).
void writeChannelStream(BitWriter& bits, bool noise) {
  constexpr std::uint32_t kNoiseBandType = 13;
  constexpr std::uint32_t kNoiseEnergyBias = 256;
  bits.put(100, 8);            // global_gain
  bits.put(0, 1);              // ics_reserved_bit
  bits.put(0, 2);              // window_sequence: ONLY_LONG_SEQUENCE
  bits.put(0, 1);              // window_shape
  bits.put(noise ? 1 : 0, 6);  // max_sfb
  bits.put(0, 1);              // predictor_data_present
  if (noise) {
    bits.put(kNoiseBandType, 4);    // sect_cb
    bits.put(1, 5);                 // sect_len
    bits.put(kNoiseEnergyBias, 9);  // the first noise energy, unchanged
  }
  bits.put(0, 1);  // pulse_data_present
  bits.put(0, 1);  // tns_data_present
  bits.put(0, 1);  // gain_control_data_present
}

// The channel configuration of an AAC track's AudioSpecificConfig; nothing when it names none
// of the standard ones.
std::optional<int> aacChannelConfiguration(const AVCodecParameters& parameters) {
  if (parameters.extradata == nullptr || parameters.extradata_size < 2) return std::nullopt;
  const std::uint8_t* d = parameters.extradata;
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
  const int at = *frequencyIndex == 15 ? 9 + 24 : 9;
  const std::optional<std::uint32_t> configuration = bitsAt(at, 4);
  if (!configuration || *configuration < 1 || *configuration > 7) return std::nullopt;
  return static_cast<int>(*configuration);
}

// A raw AAC frame with the elements of `configuration`, silent, or with one band of substituted
// noise in its first channel: decoding that moves the decoder's random state on.
PacketPtr framePacket(int configuration, bool noise) {
  enum : std::uint32_t { kSce = 0, kCpe = 1, kLfe = 3, kEnd = 7 };
  static constexpr std::uint32_t kElements[8][6] = {
      {},
      {kSce, kEnd},
      {kCpe, kEnd},
      {kSce, kCpe, kEnd},
      {kSce, kCpe, kSce, kEnd},
      {kSce, kCpe, kCpe, kEnd},
      {kSce, kCpe, kCpe, kLfe, kEnd},
      {kSce, kCpe, kCpe, kCpe, kLfe, kEnd},
  };
  BitWriter bits;
  std::uint32_t tags[4] = {};
  for (const std::uint32_t element : kElements[configuration]) {
    bits.put(element, 3);
    if (element == kEnd) break;
    bits.put(tags[element]++, 4);
    if (element == kCpe) {
      bits.put(0, 1);  // common_window
      writeChannelStream(bits, noise);
      writeChannelStream(bits, false);
    } else {
      writeChannelStream(bits, noise);
    }
    noise = false;
  }
  PacketPtr packet(av_packet_alloc());
  if (!packet || av_new_packet(packet.get(), static_cast<int>(bits.bytes().size())) < 0) {
    return nullptr;
  }
  std::copy(bits.bytes().begin(), bits.bytes().end(), packet->data);
  return packet;
}

// Calls `use(data, size)` for each plane of the frame's samples.
template <typename Use>
void forEachPlane(const AVFrame& frame, Use&& use) {
  const auto format = static_cast<AVSampleFormat>(frame.format);
  const bool planar = av_sample_fmt_is_planar(format) != 0;
  const int planes = planar ? frame.ch_layout.nb_channels : 1;
  const int bytes = av_get_bytes_per_sample(format) * frame.nb_samples *
                    (planar ? 1 : frame.ch_layout.nb_channels);
  for (int plane = 0; plane < planes && bytes > 0; ++plane) {
    use(static_cast<const std::uint8_t*>(frame.extended_data[plane]),
        static_cast<std::size_t>(bytes));
  }
}

bool anySound(const AVFrame& frame) {
  bool sound = false;
  forEachPlane(frame, [&](const std::uint8_t* data, std::size_t size) {
    sound = sound || std::any_of(data, data + size, [](std::uint8_t b) { return b != 0; });
  });
  return sound;
}

// A noisy frame, and a silent one that leaves the overlap with the next frame as a fresh decoder
// has it (zero).
struct NoisePackets {
  PacketPtr noise;
  PacketPtr silence;
};
std::optional<NoisePackets> noisePackets(const AVCodecParameters& parameters) {
  const std::optional<int> configuration = aacChannelConfiguration(parameters);
  if (!configuration) return std::nullopt;
  NoisePackets packets{framePacket(*configuration, true), framePacket(*configuration, false)};
  if (!packets.noise || !packets.silence) return std::nullopt;
  return packets;
}

// A packet as the QuickTime demuxer makes it from its index entry: its data where the entry
// says, its time the entry's (audio has no composition offsets), lasting until the next
// entry's time (the last one until the track's end), a key frame or one to discard as flagged;
// its time base is left as the demuxer leaves it in the packets it reads.
ListedPacket indexedPacket(const AVStream& stream, int i, int count) {
  const AVIndexEntry& entry = *avformat_index_get_entry(const_cast<AVStream*>(&stream), i);
  const std::int64_t next =
      i + 1 < count ? avformat_index_get_entry(const_cast<AVStream*>(&stream), i + 1)->timestamp
                    : stream.duration;
  ListedPacket packet;
  packet.position = entry.pos;
  packet.size = entry.size;
  packet.pts = entry.timestamp;
  packet.dts = entry.timestamp;
  packet.duration = next >= entry.timestamp ? next - entry.timestamp : 0;
  packet.flags = ((entry.flags & AVINDEX_KEYFRAME) != 0 ? AV_PKT_FLAG_KEY : 0) |
                 ((entry.flags & AVINDEX_DISCARD_FRAME) != 0 ? AV_PKT_FLAG_DISCARD : 0);
  return packet;
}

bool matches(const AVPacket& read, const ListedPacket& listed) {
  return read.pos == listed.position && read.size == listed.size && read.pts == listed.pts &&
         read.dts == listed.dts && read.duration == listed.duration && read.flags == listed.flags;
}

// What the decoder gives for a noise frame, as bytes, after a silent frame that leaves nothing of
// what came before to overlap it: a function of its random state alone. Nothing when the noise
// did not decode to sound.
std::optional<std::vector<std::uint8_t>> nextNoise(AVCodecContext& codec,
                                                   const NoisePackets& packets) {
  FramePtr frame(av_frame_alloc());
  if (!frame) return std::nullopt;
  std::vector<std::uint8_t> bytes;
  bool sounded = false;
  // The silence first clears the overlap; the noise frame and the silence after it (which holds
  // the noise frame's second half) are kept.
  const AVPacket* steps[] = {packets.silence.get(), packets.noise.get(), packets.silence.get()};
  for (int step = 0; step < 3; ++step) {
    if (avcodec_send_packet(&codec, steps[step]) != 0) return std::nullopt;
    while (avcodec_receive_frame(&codec, frame.get()) == 0) {
      if (step == 1) sounded = sounded || anySound(*frame);
      if (step > 0) {
        forEachPlane(*frame, [&](const std::uint8_t* data, std::size_t size) {
          bytes.insert(bytes.end(), data, data + size);
        });
      }
      av_frame_unref(frame.get());
    }
  }
  if (!sounded) return std::nullopt;
  return bytes;
}

// Sends packet `i` of `list` to the decoder through `scratch`: what avcodec_send_packet returns.
int sendPacket(AVCodecContext& codec, const PacketList& list, std::size_t i, AVPacket& scratch) {
  if (!list.fill(i, scratch)) return AVERROR(ENOMEM);
  const int sent = avcodec_send_packet(&codec, &scratch);
  av_packet_unref(&scratch);
  return sent;
}

}  // namespace

bool isPcm(AVCodecID id) { return id >= AV_CODEC_ID_PCM_S16LE && id < AV_CODEC_ID_ADPCM_IMA_QT; }

int extractionThreads() {
  if (const std::optional<int> forced = threadsFromEnvironment()) return *forced;
  int cores = 0;
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) cores = CPU_COUNT(&set);
  if (cores <= 0) cores = static_cast<int>(std::thread::hardware_concurrency());
  return std::clamp(cores, 1, kMaxThreads);
}

bool decodesInSegments(const AVStream& stream) {
  const AVCodecParameters& parameters = *stream.codecpar;
  const bool known = isPcm(parameters.codec_id) || (parameters.codec_id == AV_CODEC_ID_AAC &&
                                                    parameters.profile == FF_PROFILE_AAC_LOW &&
                                                    aacChannelConfiguration(parameters));
  if (!known || parameters.sample_rate <= 0) return false;
  const AVCodec* decoder = avcodec_find_decoder(parameters.codec_id);
  return decoder != nullptr && (decoder->capabilities & AV_CODEC_CAP_DELAY) == 0;
}

class ParallelDecoder::Impl {
 public:
  Impl(AVFormatContext& format, AudioDecoder& timing, int streamIndex, int threads, int fileFd,
       ParallelResampler& converter)
      : format_(format),
        fileFd_(fileFd),
        converter_(converter),
        timing_(timing),
        streamIndex_(streamIndex),
        timeBase_(format.streams[streamIndex]->time_base),
        preroll_(prerollPackets(format.streams[streamIndex]->codecpar->codec_id)),
        segments_(static_cast<std::size_t>(threads)),
        pool_(threads, "cv-decode") {
    // The workers read their own copy: the demuxer may update the stream's parameters.
    parameters_.reset(avcodec_parameters_alloc());
    if (!parameters_ ||
        avcodec_parameters_copy(parameters_.get(), format.streams[streamIndex]->codecpar) < 0) {
      lastStep_ = AudioDecoder::Step::kFailed;
      error_ = AVERROR(ENOMEM);
      converter_.finish();
      return;
    }
    CodecPtr fresh = timing.handOverCodec();
    if (parameters_->codec_id == AV_CODEC_ID_AAC) {
      noisePackets_ = noisePackets(*parameters_);
      checkNoise_ = true;
      probingCodec_ = std::move(fresh);
    }
    if (isPcm(parameters_->codec_id)) pcmMixer_ = PcmMixer::forTrack(*parameters_);
    reader_ = std::thread([this] {
      pthread_setname_np(pthread_self(), "cv-read");
      readPackets();
    });
    collector_ = std::thread([this] {
      pthread_setname_np(pthread_self(), "cv-collect");
      collect();
    });
  }

  ~Impl() { join(); }

  void join() {
    stopReading_ = true;
    converter_.stop();
    segments_.cancel();
    if (collector_.joinable()) collector_.join();
    if (reader_.joinable()) reader_.join();
  }

  AudioDecoder::Step lastStep() const { return lastStep_; }
  int error() const { return error_; }
  bool readAny() const { return readAny_; }
  bool mixFailed() const { return mixFailed_; }
  std::int64_t framesDecoded() const { return framesDecoded_; }

 private:
  // ---- reading thread ----

  void readPackets() {
    PacketList recent;  // the last packets, the next segment's preroll
    Segment segment;
    std::int64_t segmentBytes = 0;
    const int rateHz = std::max(parameters_->sample_rate, 1);
    const std::int64_t segmentTarget =
        parameters_->codec_id == AV_CODEC_ID_AAC ? kAacSegmentSamples : kSegmentSamples;
    // Counts a packet into the segment; true when the segment is full.
    const auto counted = [&](std::int64_t duration, int size) {
      segment.samples +=
          duration > 0 ? av_rescale_q(duration, timeBase_, AVRational{1, rateHz}) : 1024;
      segmentBytes += size;
      return segment.samples >= segmentTarget || segmentBytes >= kSegmentBytes;
    };
    const auto nextSegment = [&] {
      segment = Segment();
      segmentBytes = 0;
    };
    // The index, once the demuxer's first packets have matched it: the packets after them are
    // listed from it, and the workers read their data.
    const AVStream& stream = *format_.streams[streamIndex_];
    const int indexCount = fileFd_ >= 0 ? avformat_index_get_entries_count(&stream) : 0;
    bool indexMatches = indexCount > 0;
    bool fromIndex = false;
    int indexNext = 0;
    AVRational listedTimeBase{0, 1};  // as in the packets that matched
    // One packet, reused: the list copies what it needs.
    PacketPtr packet(av_packet_alloc());
    if (!packet) segment.readError = AVERROR(ENOMEM);
    while (packet) {
      if (stopReading_) return;
      if (fromIndex) {
        if (indexNext >= indexCount) {
          segment.flush = true;
          break;
        }
        const ListedPacket listed = indexedPacket(stream, indexNext++, indexCount);
        segment.packets.addUnread(listed, listedTimeBase);
        if (counted(listed.duration, listed.size)) {
          if (!dispatch(segment, recent)) return;
          nextSegment();
        }
        continue;
      }
      av_packet_unref(packet.get());
      const int read = av_read_frame(&format_, packet.get());
      if (read == AVERROR_EOF) {
        segment.flush = true;
        break;
      }
      if (read < 0) {
        segment.readError = read;
        break;
      }
      readAny_ = true;
      if (packet->stream_index != streamIndex_) continue;
      if (indexMatches) {
        indexMatches = indexNext < indexCount &&
                       matches(*packet, indexedPacket(stream, indexNext, indexCount));
        ++indexNext;
        listedTimeBase = packet->time_base;
        fromIndex = indexMatches && indexNext >= kMatchedPackets;
      }
      if (!segment.packets.add(*packet)) {
        segment.readError = AVERROR(ENOMEM);
        break;
      }
      if (counted(packet->duration, packet->size)) {
        if (!dispatch(segment, recent)) return;
        nextSegment();
      }
    }
    if (dispatch(segment, recent)) segments_.finish();
  }

  bool dispatch(Segment& segment, PacketList& recent) {
    segment.preroll = std::move(recent);
    // The next segment's preroll: the last packets before it, from this segment's preroll too
    // when this segment holds fewer.
    recent = PacketList();
    const auto wanted = static_cast<std::size_t>(preroll_);
    const std::size_t own = std::min(wanted, segment.packets.size());
    if (!segment.preroll.copyLast(wanted - own, recent) || !segment.packets.copyLast(own, recent) ||
        !segment.preroll.seal() || !segment.packets.seal()) {
      segment.readError = AVERROR(ENOMEM);  // the collecting thread ends the track here
    }
    if (pcmMixer_ && !pcmChecked_) {
      // Before any worker has a segment: the first one shows whether PCM mixes as the decoder
      // and the downmixer give it.
      pcmChecked_ = true;
      load(segment);
      if (!mixesAsDecoder(segment)) pcmMixer_.reset();
    }
    auto promise = std::make_shared<std::promise<DecodedSegment>>();
    std::future<DecodedSegment> result = promise->get_future();
    auto work = std::make_shared<Segment>(std::move(segment));
    pool_.submit([this, work, promise] {
      load(*work);
      promise->set_value(decodeSegment(work));
    });
    return segments_.push(std::move(result));
  }

  // Reads the data of the segment's packets that are listed from the index; a failure ends the
  // track after the segments before.
  void load(Segment& segment) const {
    if (segment.readError != 0) return;
    int error = segment.preroll.load(fileFd_);
    if (error == 0) error = segment.packets.load(fileFd_);
    if (error == 0 && !(segment.preroll.seal() && segment.packets.seal())) error = AVERROR(ENOMEM);
    if (error == 0) return;
    segment.readError = error;
    segment.packets = PacketList();
    segment.flush = false;
  }

  // ---- workers ----

  // Decodes `packets` with `codec` (flushing it after them when `flush`) into `out`. False when
  // decoding stopped early.
  bool decodePackets(AVCodecContext& codec, Downmixer& downmixer, const PacketList& packets,
                     bool flush, DecodedSegment& out) const {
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
      if (stopReading_) return false;
      const int sent = sendPacket(codec, packets, i, *packet);
      if (sent < 0 && sent != AVERROR(EAGAIN) && !damaged(sent)) return false;
      if (!receive()) return false;
    }
    if (flush) {
      avcodec_send_packet(&codec, nullptr);
      if (!receive()) return false;
    }
    return true;
  }

  // Sends the preroll, dropping its frames.
  static bool prime(AVCodecContext& codec, const Segment& segment) {
    FramePtr frame(av_frame_alloc());
    PacketPtr packet(av_packet_alloc());
    if (!frame || !packet) return false;
    for (std::size_t i = 0; i < segment.preroll.size(); ++i) {
      sendPacket(codec, segment.preroll, i, *packet);
      while (avcodec_receive_frame(&codec, frame.get()) == 0) av_frame_unref(frame.get());
    }
    return true;
  }

  // Mixes a PCM segment straight from its bytes into `out`; false (with `out` to be thrown
  // away) where a packet is not one that the mixer takes as the decoder would.
  bool mixDirectly(const Segment& segment, DecodedSegment& out) const {
    PacketPtr packet(av_packet_alloc());
    if (!packet || !segment.preroll.empty()) return false;
    out.samples.reserve(static_cast<std::size_t>(
        std::clamp<std::int64_t>(segment.samples, 0, 2 * kSegmentSamples)));
    std::int64_t last = AV_NOPTS_VALUE;
    for (std::size_t i = 0; i < segment.packets.size(); ++i) {
      if (!segment.packets.fill(i, *packet)) return false;
      // The decoder's best guess of a frame's time is the packet's while the times rise.
      const bool taken =
          pcmMixer_->takes(*packet) && (last == AV_NOPTS_VALUE || packet->pts > last);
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
      av_packet_unref(packet.get());
      if (!taken) return false;
    }
    out.anyFrame = !out.frames.empty();
    return true;
  }

  // Whether mixing the segment straight from its bytes gives the frames that decoding and
  // mixing it down give, and their samples to within rounding.
  bool mixesAsDecoder(const Segment& segment) const {
    constexpr float kRounding = 1e-6f;
    DecodedSegment direct;
    DecodedSegment decoded;
    CodecPtr codec = openAudioCodec(*parameters_, timeBase_);
    Downmixer downmixer;
    if (!mixDirectly(segment, direct) || !codec ||
        !decodePackets(*codec, downmixer, segment.packets, segment.flush, decoded) ||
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
      if (!(std::fabs(direct.samples[i] - decoded.samples[i]) <= kRounding)) return false;
    }
    return true;
  }

  DecodedSegment decodeSegment(const std::shared_ptr<const Segment>& segment) const {
    DecodedSegment out;
    out.readError = segment->readError;
    if (stopReading_) return out;
    if (pcmMixer_) {
      if (mixDirectly(*segment, out)) return out;
      out = DecodedSegment();
      out.readError = segment->readError;
    }
    std::unique_ptr<WorkerDecoder> decoder = takeDecoder();
    if (!decoder || !prime(*decoder->codec, *segment)) {
      out.failed = true;
      out.error = AVERROR(ENOMEM);
      return out;
    }
    // The packets tell the size, so the samples need not grow to twice it.
    out.samples.reserve(static_cast<std::size_t>(
        std::clamp<std::int64_t>(segment->samples, 0, 2 * kSegmentSamples)));
    const bool complete =
        decodePackets(*decoder->codec, decoder->downmixer, segment->packets, segment->flush, out);
    // The last segment's decoder has no more to do, and one that met damage is not trusted with
    // the next segment.
    bool reusable = complete && !segment->flush && !out.failed && !out.mixFailed &&
                    out.leadingDamage.empty() && out.trailingDamage == 0;
    if (checkNoise_) {
      // A decoder drained at the end takes packets again once flushed, which keeps its random
      // state.
      if (segment->flush) avcodec_flush_buffers(decoder->codec.get());
      out.drawsNoise = !complete || !noiseStateUnmoved(*decoder);
      if (out.drawsNoise) out.packets = segment;
      reusable = reusable && !out.drawsNoise;
    }
    if (reusable) giveBack(std::move(decoder));
    return out;
  }

  // A worker's decoder, kept from one segment to the next: opening an AAC decoder takes longer
  // than decoding its preroll. Flushed, then given the preroll, a decoder holds what a fresh one
  // would but for its random state.
  struct WorkerDecoder {
    CodecPtr codec;
    Downmixer downmixer;
    std::size_t probes = 0;  // noise probes after its segments so far
  };

  // An idle decoder, flushed, or a new one; nothing when none opens.
  std::unique_ptr<WorkerDecoder> takeDecoder() const {
    {
      std::lock_guard lock(decodersMutex_);
      if (!idleDecoders_.empty()) {
        std::unique_ptr<WorkerDecoder> decoder = std::move(idleDecoders_.back());
        idleDecoders_.pop_back();
        avcodec_flush_buffers(decoder->codec.get());
        return decoder;
      }
    }
    auto decoder = std::make_unique<WorkerDecoder>();
    decoder->codec = openAudioCodec(*parameters_, timeBase_);
    if (!decoder->codec) return nullptr;
    return decoder;
  }

  void giveBack(std::unique_ptr<WorkerDecoder> decoder) const {
    std::lock_guard lock(decodersMutex_);
    idleDecoders_.push_back(std::move(decoder));
  }

  // Whether decoding the segment and its preroll left the decoder's random state where it was,
  // that is, whether they drew no noise. A decoder that only ever drew noise for the probes
  // after its segments substitutes, in its n-th probe, the noise of the n-th probe of a decoder
  // that does nothing but probe: one such decoder serves every worker. Far cheaper than
  // decoding each segment twice. A preroll that draws noise is the end of the segment before,
  // which is then found to draw noise too.
  bool noiseStateUnmoved(WorkerDecoder& decoder) const {
    if (!noisePackets_) return false;
    const std::optional<std::vector<std::uint8_t>> after =
        nextNoise(*decoder.codec, *noisePackets_);
    const std::optional<std::size_t> expected = probeNoise(decoder.probes++);
    return after && expected && noiseDigest(*after) == *expected;
  }

  // The digest of the noise of the `n`-th probe (from 0) of a decoder that only probes.
  std::optional<std::size_t> probeNoise(std::size_t n) const {
    std::lock_guard lock(probingMutex_);
    while (probingCodec_ && probeDigests_.size() <= n) {
      const std::optional<std::vector<std::uint8_t>> noise =
          nextNoise(*probingCodec_, *noisePackets_);
      if (!noise) {
        probingCodec_.reset();
        break;
      }
      probeDigests_.push_back(noiseDigest(*noise));
    }
    if (n >= probeDigests_.size()) return std::nullopt;
    return probeDigests_[n];
  }

  static std::size_t noiseDigest(const std::vector<std::uint8_t>& bytes) {
    return std::hash<std::string_view>{}(
        std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  }

  // ---- collecting thread ----

  void collect() {
    while (std::optional<std::future<DecodedSegment>> next = segments_.pop()) {
      DecodedSegment segment = next->get();
      const bool drawsNoise = segment.drawsNoise;
      if (drawsNoise && !decodeInOrder(segment)) {
        finish(AudioDecoder::Step::kFailed, AVERROR(ENOMEM));
        return;
      }
      serialContinues_ = drawsNoise;
      // Errors in a row across the segment's start, counted as one decoder counts them.
      for (const int code : segment.leadingDamage) {
        if (++damagedInARow_ > kMaxDamagedInARow) {
          finish(AudioDecoder::Step::kFailed, code);
          return;
        }
      }
      if (segment.anyFrame) damagedInARow_ = segment.trailingDamage;
      framesDecoded_ += static_cast<std::int64_t>(segment.frames.size());
      const auto samples = std::make_shared<const SampleBuffer>(std::move(segment.samples));
      for (const FrameSpan& frame : segment.frames) {
        if (!converter_.push(frame.rateHz, frame.startSeconds, samples, frame.offset, frame.size)) {
          return;
        }
      }
      if (segment.mixFailed) {
        mixFailed_ = true;
        finish(AudioDecoder::Step::kEnd, 0);
        return;
      }
      if (segment.failed || segment.readError != 0) {
        finish(AudioDecoder::Step::kFailed, segment.failed ? segment.error : segment.readError);
        return;
      }
    }
    finish(AudioDecoder::Step::kEnd, 0);
  }

  // One decoder takes every segment that draws noise, in order. The segments that draw none
  // leave the random state of a decoder of the whole stream where it was, so this one's is that
  // state at the start of each of them: it skips the segments between, and starts again from
  // the next one's preroll as a flushed decoder. That preroll draws none either: its packets
  // come from the segment before, or (after a short one) from that one's preroll, which the
  // worker's probe found to draw none with it. False when no decoder opens.
  bool decodeInOrder(DecodedSegment& segment) {
    const std::shared_ptr<const Segment> packets = segment.packets;
    if (!serialCodec_) serialCodec_ = openAudioCodec(*parameters_, timeBase_);
    if (!serialCodec_) return false;
    if (!serialContinues_) {
      avcodec_flush_buffers(serialCodec_.get());  // keeps the random state
      if (!prime(*serialCodec_, *packets)) return false;
    }
    segment = DecodedSegment();
    segment.readError = packets->readError;
    decodePackets(*serialCodec_, serialDownmixer_, packets->packets, packets->flush, segment);
    return true;
  }

  // What was decoded before the end or a failure is still handed on.
  void finish(AudioDecoder::Step step, int error) {
    lastStep_ = step;
    error_ = error;
    stopReading_ = true;
    segments_.cancel();
    converter_.finish();
  }

  AVFormatContext& format_;
  const int fileFd_;  // the file, for the workers to read packets from; -1: the demuxer reads
  ParallelResampler& converter_;  // where the frames go
  const AudioDecoder& timing_;    // frame times on the timeline, read-only from every thread
  const int streamIndex_;
  const AVRational timeBase_;
  const int preroll_;
  std::unique_ptr<AVCodecParameters, void (*)(AVCodecParameters*)> parameters_{
      nullptr, [](AVCodecParameters* p) { avcodec_parameters_free(&p); }};
  std::atomic<bool> stopReading_{false};
  // Written by the reading or the collecting thread, read after join().
  bool readAny_ = false;
  AudioDecoder::Step lastStep_ = AudioDecoder::Step::kEnd;
  int error_ = 0;
  bool mixFailed_ = false;
  std::int64_t framesDecoded_ = 0;
  // Collecting thread.
  int damagedInARow_ = 0;
  CodecPtr serialCodec_;
  Downmixer serialDownmixer_;
  bool serialContinues_ = false;  // the segment before was decoded by serialCodec_
  bool checkNoise_ = false;  // set before the threads start
  // PCM mixed without the decoder: set before the threads start, dropped by the reading thread
  // before it hands out the first segment if that one does not mix as the decoder gives it.
  std::optional<PcmMixer> pcmMixer_;
  bool pcmChecked_ = false;  // reading thread
  std::optional<NoisePackets> noisePackets_;
  mutable std::mutex decodersMutex_;
  mutable std::vector<std::unique_ptr<WorkerDecoder>> idleDecoders_;
  mutable std::mutex probingMutex_;
  mutable CodecPtr probingCodec_;  // fresh when handed over, then only ever probed
  mutable std::vector<std::size_t> probeDigests_;

  OrderedQueue<std::future<DecodedSegment>> segments_;
  std::thread reader_;
  std::thread collector_;
  // Last, so that its threads end first: their tasks use the members above.
  WorkerPool pool_;
};

ParallelDecoder::ParallelDecoder(AVFormatContext& format, AudioDecoder& timing, int streamIndex,
                                 int threads, int fileFd, ParallelResampler& converter)
    : impl_(std::make_unique<Impl>(format, timing, streamIndex, threads, fileFd, converter)) {}
ParallelDecoder::~ParallelDecoder() = default;
void ParallelDecoder::join() { impl_->join(); }
AudioDecoder::Step ParallelDecoder::lastStep() const { return impl_->lastStep(); }
int ParallelDecoder::error() const { return impl_->error(); }
bool ParallelDecoder::readAny() const { return impl_->readAny(); }
bool ParallelDecoder::mixFailed() const { return impl_->mixFailed(); }
std::int64_t ParallelDecoder::framesDecoded() const { return impl_->framesDecoded(); }

}  // namespace corvane::media::ffmpeg
