#include "media/ffmpeg/pipeline.hpp"

#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <thread>
#include <vector>

#include "media/ffmpeg/channel.hpp"
#include "media/ffmpeg/chunk_convert.hpp"
#include "media/ffmpeg/placement.hpp"
#include "media/ffmpeg/segment_decoder.hpp"
#include "media/ffmpeg/segment_reader.hpp"

namespace corvane::media::ffmpeg {
namespace {

// Each decoding thread holds a decoder and its segments; more would wait for their lane.
constexpr int kMaxThreads = kDecoderLanes;
constexpr const char* kThreadsVariable = "CORVANE_EXTRACT_THREADS";
// PCM mixes in no time, so its conversion is most of the work: a converter for every two cores
// and one more, five at most (two on two cores were an eighth faster than one), and a mixing
// thread for every four cores, two at most, which keep five converters busy (four of each were
// slower; a sixth converter gained a twentieth and took a 2-hour file's peak 0.8 MiB higher, a
// third mixing thread gained nothing and took it to 48 MiB). AAC's decoding takes longer, and
// two converters keep up with it. Each more converter adds its filter and its buffers to the
// peak.
constexpr int kMaxPcmDecoders = 2;
constexpr int kMaxPcmConverters = 5;
constexpr int kMaxConverters = 2;
constexpr std::size_t kWaiting = 2;

std::optional<int> threadsFromEnvironment() {
  const char* text = std::getenv(kThreadsVariable);
  if (text == nullptr || *text == '\0') return std::nullopt;
  char* end = nullptr;
  const long value = std::strtol(text, &end, 10);
  if (*end != '\0' || value < 1 || value > 64) return std::nullopt;
  return static_cast<int>(value);
}

// How the stream ended, handed on in order behind its last data.
struct StreamEnd {
  AudioDecoder::Step step = AudioDecoder::Step::kEnd;
  int error = 0;
  bool mixFailed = false;
  bool convertFailed = false;
};

struct ChunkItem {
  ChunkJob job;
  std::optional<StreamEnd> end;  // the last item: nothing more comes
};

struct ConvertedChunk {
  std::vector<float> samples;
  bool beginsRun = false;
  std::optional<double> runStartSeconds;
  bool inheritsStart = false;
  std::optional<StreamEnd> end;
};

}  // namespace

int extractionThreads() {
  if (const std::optional<int> forced = threadsFromEnvironment()) return *forced;
  int cores = 0;
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) cores = CPU_COUNT(&set);
  if (cores <= 0) cores = static_cast<int>(std::thread::hardware_concurrency());
  return std::clamp(cores, 1, 64);
}

class ExtractionPipeline::Impl {
 public:
  Impl(AVFormatContext& format, const AudioDecoder& timing, int streamIndex, int fileFd,
       double rateHz, int threads)
      : rateHz_(rateHz),
        decoder_(SegmentDecoder::create(*format.streams[streamIndex], timing, fileFd)),
        reader_(format, streamIndex, fileFd,
                prerollPackets(format.streams[streamIndex]->codecpar->codec_id,
                               decoder_ && decoder_->independent())),
        decoders_(workersFor(format.streams[streamIndex]->codecpar->codec_id, threads).first),
        converters_(workersFor(format.streams[streamIndex]->codecpar->codec_id, threads).second),
        // Two segments or two chunks wait for the next free worker (with one, the stage before
        // waited for a sleeping worker to wake up and take it: a tenth of a PCM file's time),
        // and the workers run at most their number ahead of the one whose output is taken next:
        // few are in flight at once, so memory stays flat however long the file is.
        segments_(kWaiting),
        decoded_(static_cast<std::size_t>(decoders_)),
        chunks_(kWaiting),
        converted_(static_cast<std::size_t>(converters_)) {
    if (!decoder_) {
      end_.step = AudioDecoder::Step::kFailed;
      end_.error = AVERROR(ENOMEM);
      converted_.close();
      return;
    }
    decoders_ = std::min(decoders_, decoder_->lanes());  // more would wait for their lane
    activeDecoders_ = decoders_;
    activeConverters_ = converters_;
    start("cv-read", [this] { read(); });
    for (int i = 0; i < decoders_; ++i) start("cv-decode", [this] { decode(); });
    start("cv-place", [this] { place(); });
    for (int i = 0; i < converters_; ++i) start("cv-convert", [this] { convert(); });
  }

  ~Impl() { join(); }

  std::optional<DecodedBuffer> nextBuffer() {
    for (;;) {
      std::optional<std::pair<std::uint64_t, ConvertedChunk>> item = converted_.pop();
      if (!item) return std::nullopt;
      ConvertedChunk& chunk = item->second;
      if (chunk.end) {
        end_ = *chunk.end;
        cancel();
        return std::nullopt;
      }
      if (chunk.beginsRun) {
        // An untimed run after a timed one goes on from where that one's output ended.
        std::optional<double> start = chunk.runStartSeconds;
        if (chunk.inheritsStart && emitStart_) {
          start = *emitStart_ + static_cast<double>(emitProduced_) / rateHz_;
        }
        emitStart_ = start;
        emitProduced_ = 0;
      }
      std::optional<double> start;
      if (emitStart_) start = *emitStart_ + static_cast<double>(emitProduced_) / rateHz_;
      emitProduced_ += static_cast<std::int64_t>(chunk.samples.size());
      if (chunk.samples.empty()) continue;
      current_ = std::move(chunk.samples);
      return DecodedBuffer{start, current_};
    }
  }

  ExtractionEnd join() {
    cancel();
    for (std::thread& thread : threads_) {
      if (thread.joinable()) thread.join();
    }
    ExtractionEnd end;
    end.lastStep = end_.step;
    end.error = end_.error;
    end.mixFailed = end_.mixFailed;
    end.convertFailed = end_.convertFailed;
    end.readAny = reader_.readAny();
    end.framesDecoded = framesDecoded_;
    return end;
  }

 private:
  // Decoder and converter workers for the codec.
  static std::pair<int, int> workersFor(AVCodecID codec, int threads) {
    if (isPcm(codec)) {
      return {std::clamp(threads / 4, 1, kMaxPcmDecoders),
              std::clamp(threads / 2 + 1, 1, kMaxPcmConverters)};
    }
    return {std::min(threads, kMaxThreads), std::min(threads, kMaxConverters)};
  }

  template <typename Body>
  void start(const char* name, Body body) {
    threads_.emplace_back([name, body] {
      pthread_setname_np(pthread_self(), name);
      body();
    });
  }

  // Stops every stage; what they hold is dropped.
  void cancel() {
    upstreamStop_ = true;
    stop_ = true;
    segments_.cancel();
    decoded_.cancel();
    chunks_.cancel();
    converted_.cancel();
  }

  // ---- stages ----

  void read() {
    std::uint64_t next = 0;
    reader_.run(
        [&](Segment segment) {
          // Before any worker has a segment: the first one shows whether PCM mixes straight
          // from its bytes as the decoder and the downmixer give it.
          if (next == 0) {
            decoder_->load(segment);
            decoder_->checkDirectMix(segment);
          }
          return segments_.push(next++, std::move(segment));
        },
        upstreamStop_);
    segments_.close();
  }

  void decode() {
    while (std::optional<std::pair<std::uint64_t, Segment>> item = segments_.pop()) {
      DecodedSegment decoded =
          decoder_->decode(item->first, std::move(item->second), upstreamStop_);
      if (!decoded_.push(item->first, std::move(decoded))) break;
    }
    if (--activeDecoders_ == 0) decoded_.close();
  }

  // In order: counts the errors in a row across segments as one decoder would, places the
  // frames, cuts the runs into chunks, and hands on how the stream ended behind them.
  void place() {
    Placement placement;
    std::uint64_t next = 0;
    bool refused = false;  // the channel after was cancelled
    Chunker chunker(rateHz_, [&](ChunkJob job) {
      if (chunks_.push(next, ChunkItem{std::move(job), std::nullopt})) {
        ++next;
        return true;
      }
      refused = true;
      return false;
    });
    StreamEnd end;
    int damagedInARow = 0;
    const auto ended = [&]() -> bool {
      while (std::optional<std::pair<std::uint64_t, DecodedSegment>> item = decoded_.pop()) {
        DecodedSegment& segment = item->second;
        for (const int code : segment.leadingDamage) {
          if (++damagedInARow > kMaxDamagedInARow) {
            end.step = AudioDecoder::Step::kFailed;
            end.error = code;
            return true;
          }
        }
        if (segment.anyFrame) damagedInARow = segment.trailingDamage;
        framesDecoded_ += static_cast<std::int64_t>(segment.frames.size());
        const auto samples = std::make_shared<const SampleBuffer>(std::move(segment.samples));
        for (const FrameSpan& frame : segment.frames) {
          const Placement::Decision decision = placement.add(frame.rateHz, frame.startSeconds,
                                                             static_cast<std::int64_t>(frame.size));
          if (decision.newRun &&
              !chunker.beginRun(frame.rateHz, decision.runStartSeconds, decision.inheritsStart)) {
            end.convertFailed = !refused;
            return !refused;
          }
          if (!chunker.add(samples, frame.offset, frame.size)) return false;
        }
        if (segment.mixFailed) {
          end.mixFailed = true;
          return true;
        }
        if (segment.failed || segment.readError != 0) {
          end.step = AudioDecoder::Step::kFailed;
          end.error = segment.failed ? segment.error : segment.readError;
          return true;
        }
      }
      return !stop_;  // the end of the stream, unless cancelled
    };
    const bool handOn = ended();
    // Nothing after the end is needed.
    upstreamStop_ = true;
    segments_.cancel();
    decoded_.cancel();
    if (handOn && chunker.endRun()) chunks_.push(next, ChunkItem{ChunkJob(), end});
    chunks_.close();
  }

  void convert() {
    while (std::optional<std::pair<std::uint64_t, ChunkItem>> item = chunks_.pop()) {
      ChunkItem& chunk = item->second;
      ConvertedChunk out;
      out.end = chunk.end;
      if (!chunk.end) {
        out.beginsRun = chunk.job.beginsRun;
        out.runStartSeconds = chunk.job.runStartSeconds;
        out.inheritsStart = chunk.job.inheritsStart;
        if (!convertChunk(chunk.job, out.samples, stop_)) {
          if (stop_) break;
          out.samples.clear();
          out.end = StreamEnd{AudioDecoder::Step::kEnd, 0, false, true};
        }
      }
      chunk = ChunkItem();  // the decoded samples it holds go now
      if (!converted_.push(item->first, std::move(out))) break;
    }
    if (--activeConverters_ == 0) converted_.close();
  }

  const double rateHz_;
  std::unique_ptr<SegmentDecoder> decoder_;
  SegmentReader reader_;
  int decoders_;
  int converters_;
  std::atomic<bool> upstreamStop_{false};  // the reader and the decoders
  std::atomic<bool> stop_{false};          // every stage
  std::atomic<int> activeDecoders_{0};
  std::atomic<int> activeConverters_{0};
  Channel<Segment> segments_;
  Channel<DecodedSegment> decoded_;
  Channel<ChunkItem> chunks_;
  Channel<ConvertedChunk> converted_;
  // The placing thread's, read after join().
  std::int64_t framesDecoded_ = 0;
  // The caller's thread.
  StreamEnd end_;
  std::optional<double> emitStart_;
  std::int64_t emitProduced_ = 0;
  std::vector<float> current_;
  std::vector<std::thread> threads_;  // last: they end before the members they use go
};

ExtractionPipeline::ExtractionPipeline(AVFormatContext& format, const AudioDecoder& timing,
                                       int streamIndex, int fileFd, double rateHz, int threads)
    : impl_(std::make_unique<Impl>(format, timing, streamIndex, fileFd, rateHz, threads)) {}
ExtractionPipeline::~ExtractionPipeline() = default;
std::optional<DecodedBuffer> ExtractionPipeline::nextBuffer() { return impl_->nextBuffer(); }
ExtractionEnd ExtractionPipeline::join() { return impl_->join(); }

}  // namespace corvane::media::ffmpeg
