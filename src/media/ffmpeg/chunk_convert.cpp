#include "media/ffmpeg/chunk_convert.hpp"

#include <algorithm>
#include <numeric>
#include <utility>

namespace corvane::media::ffmpeg {
namespace {

// Input samples per chunk before rounding up to whole periods: long enough that the context
// around it and setting up its converter cost little, short enough that the chunks in flight
// hold little memory (each holds the decoded segments it spans until it is converted: 65536
// took 2-hour files' peaks 0.5 to 1.7 MB higher than this at no gain in time; 32768 made PCM a
// sixth slower).
constexpr std::int64_t kChunkSamples = 49152;
// Input before and after a chunk: the converter's filter reaches about 100 output samples each
// way when it takes the rate down (measured with libsoxr from 48 kHz to 8 kHz, where the
// difference from one pass is below 1e-6 after 600 input samples); this is twice that, and
// scales with the ratio.
constexpr std::int64_t kMinContextSamples = 2048;
constexpr std::int64_t kContextOutputSamples = 256;
// Periods up to this many input samples are chunked; longer ones (rates that are awkward
// fractions of the input's) would need chunks too large to hold several in flight.
constexpr std::int64_t kMaxPeriodSamples = 16384;
// The converter takes input in blocks of at most this many samples: its own buffers grow to the
// largest block (about 600 KB a converter at 32768, which took a 2-hour file's peak 4-5 MB
// higher with four converters); the output is the same bytes whatever the block.
constexpr std::int64_t kMaxConvertBlock = 4096;
// Zeros fed after a chunk's context when the converter still holds some of the chunk's output.
constexpr std::int64_t kFlushZeros = 4096;

std::int64_t roundUp(std::int64_t value, std::int64_t multiple) {
  return (value + multiple - 1) / multiple * multiple;
}

Conversion conversionFor(const ScaledRates& rates) {
  const std::int64_t common = std::gcd<std::int64_t, std::int64_t>(rates.input, rates.output);
  return Conversion{rates, rates.input / common, rates.output / common};
}

// Feeds a converter, keeping the output samples numbered [keepFrom, keepTo) of what it gives.
class Feeder {
 public:
  Feeder(SwrContext& swr, std::int64_t keepFrom, std::int64_t keepTo, std::vector<float>& out)
      : swr_(swr), keepFrom_(keepFrom), keepTo_(keepTo), out_(out) {}

  bool feed(const float* samples, std::int64_t count) {
    while (count > 0) {
      const auto n = static_cast<int>(std::min(count, kMaxConvertBlock));
      const int got = convertThrough(swr_, samples, n, buffer_);
      if (got < 0) return false;
      keep(got);
      samples += n;
      count -= n;
    }
    return true;
  }

  bool feedZeros(std::int64_t count) {
    zeros_.resize(static_cast<std::size_t>(std::min(count, kMaxConvertBlock)), 0.0f);
    while (count > 0) {
      const std::int64_t n = std::min(count, static_cast<std::int64_t>(zeros_.size()));
      if (!feed(zeros_.data(), n)) return false;
      count -= n;
    }
    return true;
  }

  bool drain() {
    return drainConverter(swr_, buffer_, [&](const float* /*samples*/, int count) { keep(count); });
  }

  std::int64_t produced() const { return produced_; }

 private:
  // Keeps what of the last `got` samples in buffer_ lies in the range.
  void keep(int got) {
    const std::int64_t from = std::max(produced_, keepFrom_);
    const std::int64_t to = std::min(produced_ + got, keepTo_);
    if (from < to) {
      out_.insert(out_.end(), buffer_.begin() + (from - produced_),
                  buffer_.begin() + (to - produced_));
    }
    produced_ += got;
  }

  SwrContext& swr_;
  const std::int64_t keepFrom_;
  const std::int64_t keepTo_;
  std::vector<float>& out_;
  std::int64_t produced_ = 0;
  std::vector<float> buffer_;
  std::vector<float> zeros_;
};

bool feedSpans(Feeder& feeder, const std::vector<Span>& input) {
  for (const Span& span : input) {
    if (!feeder.feed(span.samples->data() + span.offset, static_cast<std::int64_t>(span.count))) {
      return false;
    }
  }
  return true;
}

}  // namespace

bool convertChunk(const ChunkJob& job, std::vector<float>& out, const std::atomic<bool>& stop) {
  const Conversion& c = job.conversion;
  if (job.serial) {
    // One converter takes the run's chunks in turn and keeps all it gives.
    bool ok = false;
    job.serial->run(
        job.turn,
        [&](SerialConverter& serial) {
          if (job.runStart) serial.swr = makeMonoConverter(c.rates);
          if (!serial.swr) return;
          Feeder feeder(*serial.swr, 0, INT64_MAX, out);
          ok = feedSpans(feeder, job.input) && (!job.runEnd || feeder.drain());
          if (job.runEnd || !ok) serial.swr.reset();
        },
        [&] { return stop.load(); });
    return ok;
  }
  SwrPtr swr = makeMonoConverter(c.rates);
  if (!swr) return false;
  const std::int64_t keepFrom = job.before / c.period * c.outPeriod;
  const std::int64_t keepTo =
      job.runEnd ? INT64_MAX : keepFrom + job.chunk / c.period * c.outPeriod;
  out.reserve(static_cast<std::size_t>((job.chunk + c.period - 1) / c.period * c.outPeriod +
                                       (job.runEnd ? 256 : 0)));
  Feeder feeder(*swr, keepFrom, keepTo, out);
  if (!feedSpans(feeder, job.input)) return false;
  if (job.runEnd) return feeder.drain();
  while (feeder.produced() < keepTo) {
    if (!feeder.feedZeros(roundUp(kFlushZeros, c.period))) return false;
  }
  return true;
}

bool Chunker::beginRun(int inputRateHz, std::optional<double> startSeconds, bool inheritsStart) {
  if (!endRun()) return false;
  const std::optional<ScaledRates> rates = scaledRates(rateHz_, inputRateHz);
  if (!rates) return false;
  conversion_ = conversionFor(*rates);
  inRun_ = true;
  runBegins_ = true;
  runStart_ = startSeconds;
  inheritsStart_ = inheritsStart;
  chunked_ = conversion_.period <= kMaxPeriodSamples;
  if (chunked_) {
    const std::int64_t ratio = (rates->input + rates->output - 1) / rates->output;
    context_ =
        roundUp(std::max(kMinContextSamples, kContextOutputSamples * ratio), conversion_.period);
    chunkLength_ = roundUp(std::max(kChunkSamples, 4 * context_), conversion_.period);
  } else {
    serial_ = std::make_shared<Lane<SerialConverter>>();
    turns_ = 0;
    context_ = 0;
    chunkLength_ = kChunkSamples;
  }
  pending_.clear();
  pendingStart_ = 0;
  pendingEnd_ = 0;
  chunkStart_ = 0;
  return true;
}

bool Chunker::add(const SharedSamples& samples, std::size_t offset, std::size_t count) {
  if (count == 0) return true;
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

bool Chunker::endRun() {
  if (!inRun_) return true;
  inRun_ = false;
  const bool dispatched = dispatch(true);
  serial_.reset();
  return dispatched;
}

// Hands on the chunk at chunkStart_: a full one, or at the run's end what is left.
bool Chunker::dispatch(bool runEnd) {
  ChunkJob job;
  job.conversion = conversion_;
  job.before = chunkStart_ == 0 ? 0 : context_;
  job.chunk = runEnd ? pendingEnd_ - chunkStart_ : chunkLength_;
  job.runStart = chunkStart_ == 0;
  job.runEnd = runEnd;
  if (!chunked_) {
    job.serial = serial_;
    job.turn = turns_++;
  }
  job.beginsRun = std::exchange(runBegins_, false);
  job.runStartSeconds = runStart_;
  job.inheritsStart = inheritsStart_;
  const std::int64_t from = chunkStart_ - job.before;
  const std::int64_t to = runEnd ? pendingEnd_ : chunkStart_ + chunkLength_ + context_;
  std::int64_t position = pendingStart_;
  for (const Span& span : pending_) {
    const std::int64_t spanEnd = position + static_cast<std::int64_t>(span.count);
    const std::int64_t first = std::max(position, from);
    const std::int64_t last = std::min(spanEnd, to);
    if (first < last) {
      job.input.push_back(Span{span.samples,
                               span.offset + static_cast<std::size_t>(first - position),
                               static_cast<std::size_t>(last - first)});
    }
    position = spanEnd;
    if (position >= to) break;
  }
  chunkStart_ += job.chunk;
  if (!take_(std::move(job))) return false;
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

}  // namespace corvane::media::ffmpeg
