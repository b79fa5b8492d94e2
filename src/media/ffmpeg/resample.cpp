#include "media/ffmpeg/resample.hpp"

extern "C" {
#include <libavutil/opt.h>
}

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>

namespace corvane::media::ffmpeg {

std::optional<ScaledRates> scaledRates(double rateHz, int inputRateHz) {
  if (!(rateHz > 0) || !std::isfinite(rateHz) || inputRateHz < kMinInputRateHz) {
    return std::nullopt;
  }
  const std::int64_t maxDenominator = INT_MAX / inputRateHz;
  // Continued fraction of the rate; each convergent is the best fraction of its size.
  std::int64_t p0 = 0, q0 = 1, p1 = 1, q1 = 0;
  double rest = rateHz;
  std::optional<ScaledRates> best;
  for (int step = 0; step < 64; ++step) {
    const double whole = std::floor(rest);
    if (whole > static_cast<double>(INT_MAX)) break;
    const auto a = static_cast<std::int64_t>(whole);
    const std::int64_t p2 = a * p1 + p0;
    const std::int64_t q2 = a * q1 + q0;
    if (p2 > INT_MAX || q2 > maxDenominator) break;
    if (p2 > 0) {
      best = ScaledRates{static_cast<int>(q2 * inputRateHz), static_cast<int>(p2)};
    }
    if (std::fabs(static_cast<double>(p2) / static_cast<double>(q2) - rateHz) <= rateHz * 1e-15) {
      break;  // exact as far as a double tells
    }
    p0 = p1;
    q0 = q1;
    p1 = p2;
    q1 = q2;
    const double fraction = rest - whole;
    if (fraction <= 0) break;
    rest = 1.0 / fraction;
  }
  return best;
}

namespace {

constexpr int kMaxMeasuredChannels = 64;

// A converter from `named` (the usual layout for its channel count when it names none) in
// `format` to mono float at `rateHz`; `layout` is set to the layout taken.
SwrPtr makeDownmixer(const AVChannelLayout& named, int format, int rateHz,
                     AVChannelLayout& layout) {
  if (named.order == AV_CHANNEL_ORDER_UNSPEC) {
    // A track that names no layout: take the usual one for its channel count.
    if (named.nb_channels <= 0) return nullptr;
    av_channel_layout_default(&layout, named.nb_channels);
  } else if (av_channel_layout_copy(&layout, &named) < 0) {
    return nullptr;
  }
  AVChannelLayout mono = AV_CHANNEL_LAYOUT_MONO;
  SwrContext* raw = nullptr;
  const int allocated =
      swr_alloc_set_opts2(&raw, &mono, AV_SAMPLE_FMT_FLT, rateHz, &layout,
                          static_cast<AVSampleFormat>(format), rateHz, 0, nullptr);
  SwrPtr swr(raw);
  if (allocated < 0 || swr_init(raw) < 0) {
    av_channel_layout_uninit(&layout);
    return nullptr;
  }
  return swr;
}

}  // namespace

std::optional<std::vector<float>> downmixCoefficients(const AVChannelLayout& layout, int rateHz) {
  const int channels = layout.nb_channels;
  if (channels <= 0 || channels > kMaxMeasuredChannels || rateHz <= 0) return std::nullopt;
  AVChannelLayout taken{};
  const SwrPtr swr = makeDownmixer(layout, AV_SAMPLE_FMT_FLTP, rateHz, taken);
  av_channel_layout_uninit(&taken);
  if (!swr) return std::nullopt;
  // Each channel's coefficient is what the converter makes of a one in that channel alone.
  std::vector<std::vector<float>> planes(static_cast<std::size_t>(channels),
                                         std::vector<float>(static_cast<std::size_t>(channels)));
  std::vector<const std::uint8_t*> in;
  for (int c = 0; c < channels; ++c) {
    planes[static_cast<std::size_t>(c)][static_cast<std::size_t>(c)] = 1.0f;
    in.push_back(reinterpret_cast<const std::uint8_t*>(planes[static_cast<std::size_t>(c)].data()));
  }
  std::vector<float> coefficients(static_cast<std::size_t>(channels));
  auto* outData = reinterpret_cast<std::uint8_t*>(coefficients.data());
  if (swr_convert(swr.get(), &outData, channels, in.data(), channels) != channels) {
    return std::nullopt;
  }
  return coefficients;
}

bool Downmixer::configure(const AVFrame& frame) {
  AVChannelLayout layout{};
  SwrPtr swr = makeDownmixer(frame.ch_layout, frame.format, frame.sample_rate, layout);
  if (!swr) return false;
  swr_ = std::move(swr);
  av_channel_layout_uninit(&layout_);
  layout_ = layout;
  rate_ = frame.sample_rate;
  format_ = frame.format;
  direct_ = false;
  inputs_.clear();
  coefficients_.clear();
  if (frame.format != AV_SAMPLE_FMT_FLTP) return true;
  if (const std::optional<std::vector<float>> measured = downmixCoefficients(layout_, rate_)) {
    for (std::size_t c = 0; c < measured->size(); ++c) {
      if ((*measured)[c] == 0.0f) continue;
      inputs_.push_back(static_cast<int>(c));
      coefficients_.push_back((*measured)[c]);
    }
  }
  return true;
}

// The sums as libswresample forms them: one channel scaled (or copied when its coefficient is
// one), two as the sum of their products, more added one by one to a zero.
void Downmixer::mixPlanes(const AVFrame& frame, float* __restrict out) const {
  const int samples = frame.nb_samples;
  const auto plane = [&](std::size_t k) {
    return reinterpret_cast<const float*>(frame.extended_data[inputs_[k]]);
  };
  if (inputs_.size() == 1) {
    const float* __restrict x = plane(0);
    const float c = coefficients_[0];
    if (c == 1.0f) {
      std::copy_n(x, samples, out);
    } else {
      for (int i = 0; i < samples; ++i) out[i] = x[i] * c;
    }
  } else if (inputs_.size() == 2) {
    const float* __restrict x = plane(0);
    const float* __restrict y = plane(1);
    const float a = coefficients_[0];
    const float b = coefficients_[1];
    for (int i = 0; i < samples; ++i) out[i] = x[i] * a + y[i] * b;
  } else {
    std::fill_n(out, samples, 0.0f);
    for (std::size_t k = 0; k < inputs_.size(); ++k) {
      const float* __restrict x = plane(k);
      const float c = coefficients_[k];
      for (int i = 0; i < samples; ++i) out[i] += x[i] * c;
    }
  }
}

bool Downmixer::mix(const AVFrame& frame, std::vector<float>& out) {
  out.clear();
  if (frame.nb_samples <= 0) return true;
  if (frame.sample_rate <= 0) return false;
  const bool changed = (!swr_ && !direct_) || frame.sample_rate != rate_ ||
                       frame.format != format_ ||
                       frame.ch_layout.nb_channels != layout_.nb_channels ||
                       (frame.ch_layout.order != AV_CHANNEL_ORDER_UNSPEC &&
                        av_channel_layout_compare(&frame.ch_layout, &layout_) != 0);
  if (changed && !configure(frame)) return false;
  out.resize(static_cast<std::size_t>(frame.nb_samples));
  if (direct_) {
    mixPlanes(frame, out.data());
    return true;
  }
  auto* outData = reinterpret_cast<std::uint8_t*>(out.data());
  const int got =
      swr_convert(swr_.get(), &outData, frame.nb_samples,
                  const_cast<const std::uint8_t**>(frame.extended_data), frame.nb_samples);
  if (got < 0) return false;
  out.resize(static_cast<std::size_t>(got));
  if (!coefficients_.empty()) {
    // Trusted once the sums give this frame as the converter did, bit for bit; then the
    // converter goes.
    std::vector<float> sums(static_cast<std::size_t>(frame.nb_samples));
    mixPlanes(frame, sums.data());
    direct_ = got == frame.nb_samples &&
              std::memcmp(sums.data(), out.data(), sums.size() * sizeof(float)) == 0;
    if (direct_) {
      swr_.reset();
    } else {
      inputs_.clear();
      coefficients_.clear();
    }
  }
  return true;
}

SwrPtr makeMonoConverter(const ScaledRates& rates) {
  AVChannelLayout mono = AV_CHANNEL_LAYOUT_MONO;
  // The best engine available: libsoxr when this build has it, FFmpeg's own otherwise. Mono
  // samples are laid out alike in either format, and in the planar one that libswresample works
  // in it reads the input and writes the output where they are instead of copying both (a
  // ninth of a PCM file's conversion time).
  for (const bool soxr : {true, false}) {
    SwrContext* raw = nullptr;
    if (swr_alloc_set_opts2(&raw, &mono, AV_SAMPLE_FMT_FLTP, rates.output, &mono,
                            AV_SAMPLE_FMT_FLTP, rates.input, 0, nullptr) < 0) {
      return nullptr;
    }
    SwrPtr swr(raw);
    if (soxr) av_opt_set_int(raw, "resampler", SWR_ENGINE_SOXR, 0);
    if (swr_init(raw) == 0) return swr;
  }
  return nullptr;
}

int convertThrough(SwrContext& swr, const float* samples, int count, std::vector<float>& buffer) {
  const int room = swr_get_out_samples(&swr, count);
  if (room < 0) return -1;
  buffer.resize(static_cast<std::size_t>(room) + 1);
  auto* outData = reinterpret_cast<std::uint8_t*>(buffer.data());
  const auto* inData = reinterpret_cast<const std::uint8_t*>(samples);
  const int got = swr_convert(&swr, &outData, room + 1, &inData, count);
  return got < 0 ? -1 : got;
}

}  // namespace corvane::media::ffmpeg
