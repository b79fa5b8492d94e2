#include "media/ffmpeg/parallel_resample.hpp"

#include <algorithm>
#include <deque>
#include <future>
#include <mutex>
#include <numeric>
#include <utility>
#include <vector>

#include "media/ffmpeg/worker_pool.hpp"

namespace corvane::media::ffmpeg {
namespace {

// Input samples per chunk before rounding up to whole periods: long enough that the context
// around it costs little, short enough that the chunks in flight hold little memory.
constexpr std::int64_t kChunkSamples = 65536;
// Input before and after a chunk: the converter's filter reaches about 100 output samples each
// way when it takes the rate down (measured with libsoxr from 48 kHz to 8 kHz, where the
// difference from one pass is below 1e-6 after 600 input samples); this is twice that, and
// scales with the ratio.
constexpr std::int64_t kMinContextSamples = 2048;
constexpr std::int64_t kContextOutputSamples = 256;
// Periods up to this many input samples are chunked; longer ones (rates that are awkward
// fractions of the input's) would need chunks too large to hold several in flight.
constexpr std::int64_t kMaxPeriodSamples = 16384;
// The converter takes input in blocks of at most this many samples, so its own buffers stay small.
constexpr std::int64_t kMaxConvertBlock = 32768;
// Zeros fed after a chunk's context when the converter still holds some of the chunk's output.
constexpr std::int64_t kFlushZeros = 4096;

std::int64_t roundUp(std::int64_t value, std::int64_t multiple) {
  return (value + multiple - 1) / multiple * multiple;
}

struct Conversion {
  ScaledRates rates;
  std::int64_t period = 1;     // input samples after which input and output line up again
  std::int64_t outPeriod = 1;  // output samples in a period
};

Conversion conversionFor(const ScaledRates& rates) {
  const std::int64_t common = std::gcd<std::int64_t, std::int64_t>(rates.input, rates.output);
  return Conversion{rates, rates.input / common, rates.output / common};
}

struct ChunkJob {
  Conversion conversion;
  std::vector<float> input;  // the context before, the chunk, the context after
  std::int64_t before = 0;   // context before the chunk, whole periods
  std::int64_t chunk = 0;    // the chunk's own samples
  bool runStart = false;     // nothing comes before it: a fresh converter, as one pass has
  bool runEnd = false;       // nothing comes after it: drained, as one pass does
};

struct ChunkOutput {
  bool ok = true;
  std::vector<float> samples;
};

// A converter with its place in the stream it has taken so far.
class Converter {
 public:
  // Converts the job's chunk into `output`.
  bool convert(const ChunkJob& job, ChunkOutput& output) {
    const Conversion& c = job.conversion;
    if (job.runStart || !swr_ || rates_.input != c.rates.input || rates_.output != c.rates.output) {
      swr_ = makeMonoConverter(c.rates);
      rates_ = c.rates;
      consumed_ = 0;
      produced_ = 0;
      if (!swr_) return false;
    } else if (const std::int64_t offset = consumed_ % c.period; offset != 0) {
      // Line the chunk's context up on a period of this converter's stream.
      if (!feedZeros(c.period - offset, 0, 0, output)) return false;
    }
    const std::int64_t keepFrom = consumed_ / c.period * c.outPeriod + job.before / c.period * c.outPeriod;
    const std::int64_t keepTo =
        job.runEnd ? INT64_MAX : keepFrom + job.chunk / c.period * c.outPeriod;
    output.samples.reserve(static_cast<std::size_t>(
        (job.chunk + c.period - 1) / c.period * c.outPeriod + (job.runEnd ? 256 : 0)));
    if (!feed(job.input.data(), static_cast<std::int64_t>(job.input.size()), keepFrom, keepTo,
              output)) {
      return false;
    }
    if (job.runEnd) {
      const bool drained = drain(keepFrom, output);
      swr_.reset();
      return drained;
    }
    while (produced_ < keepTo) {
      if (!feedZeros(roundUp(kFlushZeros, c.period), keepFrom, keepTo, output)) return false;
    }
    return true;
  }

 private:
  // Converts `count` samples, keeping the output samples numbered [keepFrom, keepTo).
  bool feed(const float* samples, std::int64_t count, std::int64_t keepFrom, std::int64_t keepTo,
            ChunkOutput& output) {
    while (count > 0) {
      const auto n = static_cast<int>(std::min(count, kMaxConvertBlock));
      const int room = swr_get_out_samples(swr_.get(), n);
      if (room < 0) return false;
      out_.resize(static_cast<std::size_t>(room) + 1);
      auto* outData = reinterpret_cast<std::uint8_t*>(out_.data());
      const auto* inData = reinterpret_cast<const std::uint8_t*>(samples);
      const int got = swr_convert(swr_.get(), &outData, room + 1, &inData, n);
      if (got < 0) return false;
      keep(got, keepFrom, keepTo, output);
      samples += n;
      count -= n;
      consumed_ += n;
    }
    return true;
  }

  bool feedZeros(std::int64_t count, std::int64_t keepFrom, std::int64_t keepTo,
                 ChunkOutput& output) {
    zeros_.resize(static_cast<std::size_t>(std::min(count, kMaxConvertBlock)), 0.0f);
    while (count > 0) {
      const std::int64_t n = std::min(count, static_cast<std::int64_t>(zeros_.size()));
      if (!feed(zeros_.data(), n, keepFrom, keepTo, output)) return false;
      count -= n;
    }
    return true;
  }

  bool drain(std::int64_t keepFrom, ChunkOutput& output) {
    for (;;) {
      const int room = std::max(swr_get_out_samples(swr_.get(), 0), 0) + 256;
      out_.resize(static_cast<std::size_t>(room));
      auto* outData = reinterpret_cast<std::uint8_t*>(out_.data());
      const int got = swr_convert(swr_.get(), &outData, room, nullptr, 0);
      if (got < 0) return false;
      if (got == 0) return true;
      keep(got, keepFrom, INT64_MAX, output);
    }
  }

  void keep(int got, std::int64_t keepFrom, std::int64_t keepTo, ChunkOutput& output) {
    const std::int64_t from = std::max(produced_, keepFrom);
    const std::int64_t to = std::min(produced_ + got, keepTo);
    if (from < to) {
      output.samples.insert(output.samples.end(), out_.begin() + (from - produced_),
                            out_.begin() + (to - produced_));
    }
    produced_ += got;
  }

  SwrPtr swr_;
  ScaledRates rates_;
  std::int64_t consumed_ = 0;
  std::int64_t produced_ = 0;
  std::vector<float> out_;
  std::vector<float> zeros_;
};

}  // namespace

class ParallelResampler::Impl {
 public:
  Impl(double rateHz, int threads)
      : rateHz_(rateHz),
        maxInFlight_(static_cast<std::size_t>(threads) + 1),
        converters_(static_cast<std::size_t>(threads)),
        pool_(threads) {
    for (Converter& converter : converters_) idle_.push_back(&converter);
  }

  bool push(const MonoBlock& block, PieceSink& sink) {
    if (block.samples.empty()) return true;
    if (!inRun_ || !continuesRun(block, inRate_, runStart_, consumed_)) {
      if (!endRun(sink)) return false;
      std::optional<double> start = block.startSeconds;
      if (!start && emittedAnyRun_) {
        // Untimed input continues the timing of the run before it, after that run's drained
        // tail: everything before has to be out to know where that is.
        if (!emitReady(sink, true)) return false;
        if (emitStart_) start = *emitStart_ + static_cast<double>(emitProduced_) / rateHz_;
      }
      if (!startRun(block.rateHz, start, sink)) return false;
    }
    consumed_ += static_cast<std::int64_t>(block.samples.size());
    if (!chunked_) return convertInOrder(block.samples.data(), block.samples.size(), sink);
    pending_.insert(pending_.end(), block.samples.begin(), block.samples.end());
    while (pendingEnd() - chunkStart_ >= chunkLength_ + context_) dispatch(false);
    return emitReady(sink, false);
  }

  bool finish(PieceSink& sink) { return endRun(sink) && emitReady(sink, true); }

 private:
  struct InFlight {
    bool beginsRun = false;
    std::optional<double> runStart;
    std::future<ChunkOutput> output;
  };

  std::int64_t pendingEnd() const {
    return pendingStart_ + static_cast<std::int64_t>(pending_.size());
  }

  bool startRun(int inputRateHz, std::optional<double> startSeconds, PieceSink& sink) {
    const std::optional<ScaledRates> rates = scaledRates(rateHz_, inputRateHz);
    if (!rates) return false;
    conversion_ = conversionFor(*rates);
    inRun_ = true;
    inRate_ = inputRateHz;
    runStart_ = startSeconds;
    consumed_ = 0;
    chunked_ = conversion_.period <= kMaxPeriodSamples;
    if (!chunked_) {
      if (!emitReady(sink, true)) return false;
      serial_ = makeMonoConverter(*rates);
      if (!serial_) return false;
      beginRun(startSeconds);
      return true;
    }
    const std::int64_t ratio = (rates->input + rates->output - 1) / rates->output;
    context_ = roundUp(std::max(kMinContextSamples, kContextOutputSamples * ratio),
                       conversion_.period);
    chunkLength_ = roundUp(std::max(kChunkSamples, 4 * context_), conversion_.period);
    pending_.clear();
    pendingStart_ = 0;
    chunkStart_ = 0;
    runBegins_ = true;
    return true;
  }

  bool endRun(PieceSink& sink) {
    if (!inRun_) return true;
    inRun_ = false;
    if (chunked_) {
      dispatch(true);
      return true;
    }
    const bool drained = drainInOrder(sink);
    serial_.reset();
    return drained;
  }

  // Hands the chunk at chunkStart_ to a worker: a full one, or at the run's end what is left.
  void dispatch(bool runEnd) {
    auto job = std::make_shared<ChunkJob>();
    job->conversion = conversion_;
    job->before = chunkStart_ == 0 ? 0 : context_;
    job->chunk = runEnd ? pendingEnd() - chunkStart_ : chunkLength_;
    job->runStart = chunkStart_ == 0;
    job->runEnd = runEnd;
    const std::int64_t from = chunkStart_ - job->before;
    const std::int64_t to = runEnd ? pendingEnd() : chunkStart_ + chunkLength_ + context_;
    job->input.assign(pending_.begin() + (from - pendingStart_),
                      pending_.begin() + (to - pendingStart_));
    auto promise = std::make_shared<std::promise<ChunkOutput>>();
    InFlight entry;
    entry.beginsRun = std::exchange(runBegins_, false);
    entry.runStart = runStart_;
    entry.output = promise->get_future();
    inFlight_.push_back(std::move(entry));
    pool_.submit([this, job, promise] {
      Converter* converter = takeConverter();
      ChunkOutput output;
      output.ok = converter->convert(*job, output);
      giveBack(converter);
      promise->set_value(std::move(output));
    });
    chunkStart_ += job->chunk;
    // Later chunks need only the context before them.
    const std::int64_t keepFrom = std::max(pendingStart_, chunkStart_ - context_);
    pending_.erase(pending_.begin(), pending_.begin() + (keepFrom - pendingStart_));
    pendingStart_ = keepFrom;
  }

  // Hands on the chunks that are done, in order; with `wait`, all of them, and otherwise also
  // waits while too many are in flight.
  bool emitReady(PieceSink& sink, bool wait) {
    while (!inFlight_.empty()) {
      InFlight& front = inFlight_.front();
      const bool mustWait = wait || inFlight_.size() > maxInFlight_;
      if (!mustWait &&
          front.output.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
        break;
      }
      ChunkOutput output = front.output.get();
      if (!output.ok) return false;
      if (front.beginsRun) beginRun(front.runStart);
      emit(output.samples.data(), output.samples.size(), sink);
      inFlight_.pop_front();
    }
    return true;
  }

  void beginRun(std::optional<double> startSeconds) {
    emittedAnyRun_ = true;
    emitStart_ = startSeconds;
    emitProduced_ = 0;
  }

  void emit(const float* samples, std::size_t count, PieceSink& sink) {
    if (count == 0) return;
    std::optional<double> start;
    if (emitStart_) start = *emitStart_ + static_cast<double>(emitProduced_) / rateHz_;
    sink.piece(start, samples, count);
    emitProduced_ += static_cast<std::int64_t>(count);
  }

  bool convertInOrder(const float* samples, std::size_t count, PieceSink& sink) {
    const int room = swr_get_out_samples(serial_.get(), static_cast<int>(count));
    if (room < 0) return false;
    serialOut_.resize(static_cast<std::size_t>(room) + 1);
    auto* outData = reinterpret_cast<std::uint8_t*>(serialOut_.data());
    const auto* inData = reinterpret_cast<const std::uint8_t*>(samples);
    const int got =
        swr_convert(serial_.get(), &outData, room + 1, &inData, static_cast<int>(count));
    if (got < 0) return false;
    emit(serialOut_.data(), static_cast<std::size_t>(got), sink);
    return true;
  }

  bool drainInOrder(PieceSink& sink) {
    for (;;) {
      const int room = std::max(swr_get_out_samples(serial_.get(), 0), 0) + 256;
      serialOut_.resize(static_cast<std::size_t>(room));
      auto* outData = reinterpret_cast<std::uint8_t*>(serialOut_.data());
      const int got = swr_convert(serial_.get(), &outData, room, nullptr, 0);
      if (got < 0) return false;
      if (got == 0) return true;
      emit(serialOut_.data(), static_cast<std::size_t>(got), sink);
    }
  }

  Converter* takeConverter() {
    std::lock_guard lock(mutex_);
    Converter* converter = idle_.back();  // never empty: no more tasks run than converters
    idle_.pop_back();
    return converter;
  }

  void giveBack(Converter* converter) {
    std::lock_guard lock(mutex_);
    idle_.push_back(converter);
  }

  const double rateHz_;
  const std::size_t maxInFlight_;

  // The run being taken in.
  bool inRun_ = false;
  int inRate_ = 0;
  std::optional<double> runStart_;
  std::int64_t consumed_ = 0;
  Conversion conversion_;
  bool chunked_ = true;
  std::int64_t context_ = 0;
  std::int64_t chunkLength_ = 0;
  std::vector<float> pending_;     // the run's input from pendingStart_ on
  std::int64_t pendingStart_ = 0;  // counted from the run's start
  std::int64_t chunkStart_ = 0;    // the next chunk's first sample
  bool runBegins_ = false;         // the next chunk is the run's first
  SwrPtr serial_;                  // a run that is not chunked
  std::vector<float> serialOut_;

  // The run being handed on.
  bool emittedAnyRun_ = false;
  std::optional<double> emitStart_;
  std::int64_t emitProduced_ = 0;
  std::deque<InFlight> inFlight_;

  std::mutex mutex_;
  std::vector<Converter> converters_;
  std::vector<Converter*> idle_;
  // Last, so that its threads end first: their tasks use the converters.
  WorkerPool pool_;
};

ParallelResampler::ParallelResampler(double rateHz, int threads)
    : impl_(std::make_unique<Impl>(rateHz, threads)) {}
ParallelResampler::~ParallelResampler() = default;
bool ParallelResampler::push(const MonoBlock& block, PieceSink& sink) {
  return impl_->push(block, sink);
}
bool ParallelResampler::finish(PieceSink& sink) { return impl_->finish(sink); }

}  // namespace corvane::media::ffmpeg
