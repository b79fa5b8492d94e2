#include "media/ffmpeg/parallel_resample.hpp"

#include <algorithm>
#include <condition_variable>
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

// Samples [offset, offset + count) of a shared buffer.
struct Span {
  SharedSamples samples;
  std::size_t offset = 0;
  std::size_t count = 0;
};

struct ChunkJob {
  Conversion conversion;
  std::vector<Span> input;  // the context before, the chunk, the context after
  std::int64_t before = 0;  // context before the chunk, whole periods
  std::int64_t chunk = 0;   // the chunk's own samples
  bool runStart = false;    // nothing comes before it: a fresh converter, as one pass has
  bool runEnd = false;      // nothing comes after it: drained, as one pass does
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
    const std::int64_t keepFrom =
        consumed_ / c.period * c.outPeriod + job.before / c.period * c.outPeriod;
    const std::int64_t keepTo =
        job.runEnd ? INT64_MAX : keepFrom + job.chunk / c.period * c.outPeriod;
    output.samples.reserve(static_cast<std::size_t>(
        (job.chunk + c.period - 1) / c.period * c.outPeriod + (job.runEnd ? 256 : 0)));
    for (const Span& span : job.input) {
      if (!feed(span.samples->data() + span.offset, static_cast<std::int64_t>(span.count), keepFrom,
                keepTo, output)) {
        return false;
      }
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
      const int got = convertThrough(*swr_, samples, n, out_);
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
    return drainConverter(*swr_, out_, [&](const float* /*samples*/, int count) {
      keep(count, keepFrom, INT64_MAX, output);  // keep() reads them from out_
    });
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
        pool_(threads, "cv-convert") {
    for (Converter& converter : converters_) idle_.push_back(&converter);
  }

  ~Impl() { stop(); }

  bool push(int rateHz, std::optional<double> startSeconds, const SharedSamples& samples,
            std::size_t offset, std::size_t count) {
    if (count == 0) return !stopped();
    if (!inRun_ || !continuesRun(rateHz, startSeconds, inRate_, runStart_, consumed_)) {
      if (!endRun()) return false;
      std::optional<double> start = startSeconds;
      if (!start && begunAnyRun_) {
        // Untimed input continues the timing of the run before it, after that run's drained
        // tail: everything before has to be out to know where that is.
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return emitted_ == enqueued_ || stopped_; });
        if (stopped_) return false;
        if (emitStart_) start = *emitStart_ + static_cast<double>(emitProduced_) / rateHz_;
      }
      if (!startRun(rateHz, start)) return fail();
    }
    consumed_ += static_cast<std::int64_t>(count);
    if (!chunked_) return convertInOrder(samples->data() + offset, count);
    if (!pending_.empty() && pending_.back().samples == samples &&
        pending_.back().offset + pending_.back().count == offset) {
      pending_.back().count += count;
    } else {
      pending_.push_back(Span{samples, offset, count});
    }
    pendingEnd_ += static_cast<std::int64_t>(count);
    while (pendingEnd_ - chunkStart_ >= chunkLength_ + context_) {
      if (!dispatch(false)) return false;
    }
    return true;
  }

  void finish() {
    if (!endRun()) return;
    std::lock_guard lock(mutex_);
    inputDone_ = true;
    changed_.notify_all();
  }

  std::optional<Piece> next() {
    for (;;) {
      InFlight entry;
      {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return !inFlight_.empty() || inputDone_ || stopped_; });
        if (stopped_ || inFlight_.empty()) return std::nullopt;
        entry = std::move(inFlight_.front());
        inFlight_.pop_front();
        changed_.notify_all();
      }
      ChunkOutput output = entry.output.get();
      std::lock_guard lock(mutex_);
      if (!output.ok) {
        failed_ = true;
        stopped_ = true;
        changed_.notify_all();
        return std::nullopt;
      }
      if (entry.beginsRun) {
        emitStart_ = entry.runStart;
        emitProduced_ = 0;
      }
      Piece piece;
      if (emitStart_)
        piece.startSeconds = *emitStart_ + static_cast<double>(emitProduced_) / rateHz_;
      emitProduced_ += static_cast<std::int64_t>(output.samples.size());
      ++emitted_;
      changed_.notify_all();
      if (output.samples.empty()) continue;
      piece.samples = std::move(output.samples);
      return piece;
    }
  }

  bool failed() const {
    std::lock_guard lock(mutex_);
    return failed_;
  }

  void stop() {
    std::lock_guard lock(mutex_);
    stopped_ = true;
    changed_.notify_all();
  }

 private:
  struct InFlight {
    bool beginsRun = false;
    std::optional<double> runStart;
    std::future<ChunkOutput> output;
  };

  bool stopped() const {
    std::lock_guard lock(mutex_);
    return stopped_;
  }

  bool fail() {
    std::lock_guard lock(mutex_);
    failed_ = true;
    stopped_ = true;
    changed_.notify_all();
    return false;
  }

  bool startRun(int inputRateHz, std::optional<double> startSeconds) {
    const std::optional<ScaledRates> rates = scaledRates(rateHz_, inputRateHz);
    if (!rates) return false;
    conversion_ = conversionFor(*rates);
    inRun_ = true;
    begunAnyRun_ = true;
    inRate_ = inputRateHz;
    runStart_ = startSeconds;
    consumed_ = 0;
    runBegins_ = true;
    chunked_ = conversion_.period <= kMaxPeriodSamples;
    if (!chunked_) {
      serial_ = makeMonoConverter(*rates);
      return serial_ != nullptr;
    }
    const std::int64_t ratio = (rates->input + rates->output - 1) / rates->output;
    context_ =
        roundUp(std::max(kMinContextSamples, kContextOutputSamples * ratio), conversion_.period);
    chunkLength_ = roundUp(std::max(kChunkSamples, 4 * context_), conversion_.period);
    pending_.clear();
    pendingStart_ = 0;
    pendingEnd_ = 0;
    chunkStart_ = 0;
    return true;
  }

  bool endRun() {
    if (!inRun_) return true;
    inRun_ = false;
    if (chunked_) return dispatch(true);
    std::vector<float> tail;
    const bool drained = drainInOrder(tail);
    serial_.reset();
    return drained ? enqueueReady(std::move(tail)) : fail();
  }

  // Hands the chunk at chunkStart_ to a worker: a full one, or at the run's end what is left.
  bool dispatch(bool runEnd) {
    auto job = std::make_shared<ChunkJob>();
    job->conversion = conversion_;
    job->before = chunkStart_ == 0 ? 0 : context_;
    job->chunk = runEnd ? pendingEnd_ - chunkStart_ : chunkLength_;
    job->runStart = chunkStart_ == 0;
    job->runEnd = runEnd;
    const std::int64_t from = chunkStart_ - job->before;
    const std::int64_t to = runEnd ? pendingEnd_ : chunkStart_ + chunkLength_ + context_;
    std::int64_t position = pendingStart_;
    for (const Span& span : pending_) {
      const std::int64_t spanEnd = position + static_cast<std::int64_t>(span.count);
      const std::int64_t first = std::max(position, from);
      const std::int64_t last = std::min(spanEnd, to);
      if (first < last) {
        job->input.push_back(Span{span.samples,
                                  span.offset + static_cast<std::size_t>(first - position),
                                  static_cast<std::size_t>(last - first)});
      }
      position = spanEnd;
      if (position >= to) break;
    }
    auto promise = std::make_shared<std::promise<ChunkOutput>>();
    InFlight entry;
    entry.beginsRun = std::exchange(runBegins_, false);
    entry.runStart = runStart_;
    entry.output = promise->get_future();
    if (!enqueue(std::move(entry))) return false;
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
    while (!pending_.empty()) {
      Span& front = pending_.front();
      const std::int64_t frontEnd = pendingStart_ + static_cast<std::int64_t>(front.count);
      if (frontEnd <= keepFrom) {
        pendingStart_ = frontEnd;
        pending_.pop_front();
        continue;
      }
      const auto cut = static_cast<std::size_t>(keepFrom - pendingStart_);
      front.offset += cut;
      front.count -= cut;
      pendingStart_ = keepFrom;
      break;
    }
    return true;
  }

  // Waits for room among the chunks in flight. False once stopped.
  bool enqueue(InFlight entry) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return inFlight_.size() < maxInFlight_ || stopped_; });
    if (stopped_) return false;
    inFlight_.push_back(std::move(entry));
    ++enqueued_;
    changed_.notify_all();
    return true;
  }

  // Output converted on this thread; the run's first output goes out even when it is empty, as
  // it carries the run's start.
  bool enqueueReady(std::vector<float> samples) {
    if (samples.empty() && !runBegins_) return true;
    std::promise<ChunkOutput> promise;
    InFlight entry;
    entry.beginsRun = std::exchange(runBegins_, false);
    entry.runStart = runStart_;
    entry.output = promise.get_future();
    promise.set_value(ChunkOutput{true, std::move(samples)});
    return enqueue(std::move(entry));
  }

  bool convertInOrder(const float* samples, std::size_t count) {
    std::vector<float> out;
    const int got = convertThrough(*serial_, samples, static_cast<int>(count), out);
    if (got < 0) return fail();
    out.resize(static_cast<std::size_t>(got));
    return enqueueReady(std::move(out));
  }

  bool drainInOrder(std::vector<float>& out) {
    std::vector<float> buffer;
    return drainConverter(*serial_, buffer, [&](const float* samples, int count) {
      out.insert(out.end(), samples, samples + count);
    });
  }

  Converter* takeConverter() {
    std::lock_guard lock(convertersMutex_);
    Converter* converter = idle_.back();  // never empty: no more tasks run than converters
    idle_.pop_back();
    return converter;
  }

  void giveBack(Converter* converter) {
    std::lock_guard lock(convertersMutex_);
    idle_.push_back(converter);
  }

  const double rateHz_;
  const std::size_t maxInFlight_;

  // The input's thread.
  bool inRun_ = false;
  bool begunAnyRun_ = false;
  int inRate_ = 0;
  std::optional<double> runStart_;
  std::int64_t consumed_ = 0;
  Conversion conversion_;
  bool chunked_ = true;
  std::int64_t context_ = 0;
  std::int64_t chunkLength_ = 0;
  std::deque<Span> pending_;       // the run's input from pendingStart_ to pendingEnd_
  std::int64_t pendingStart_ = 0;  // counted from the run's start
  std::int64_t pendingEnd_ = 0;
  std::int64_t chunkStart_ = 0;  // the next chunk's first sample
  bool runBegins_ = false;       // the next output is the run's first
  SwrPtr serial_;                // a run that is not chunked

  // Both threads.
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<InFlight> inFlight_;
  std::int64_t enqueued_ = 0;
  std::int64_t emitted_ = 0;
  bool inputDone_ = false;
  bool stopped_ = false;
  bool failed_ = false;
  // The output's thread, read by the input's when everything is out.
  std::optional<double> emitStart_;
  std::int64_t emitProduced_ = 0;

  std::mutex convertersMutex_;
  std::vector<Converter> converters_;
  std::vector<Converter*> idle_;
  // Last, so that its threads end first: their tasks use the converters.
  WorkerPool pool_;
};

ParallelResampler::ParallelResampler(double rateHz, int threads)
    : impl_(std::make_unique<Impl>(rateHz, threads)) {}
ParallelResampler::~ParallelResampler() = default;
bool ParallelResampler::push(int rateHz, std::optional<double> startSeconds,
                             const SharedSamples& samples, std::size_t offset, std::size_t count) {
  return impl_->push(rateHz, startSeconds, samples, offset, count);
}
void ParallelResampler::finish() { impl_->finish(); }
std::optional<ParallelResampler::Piece> ParallelResampler::next() { return impl_->next(); }
bool ParallelResampler::failed() const { return impl_->failed(); }
void ParallelResampler::stop() { impl_->stop(); }

}  // namespace corvane::media::ffmpeg
