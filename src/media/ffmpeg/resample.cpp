#include "media/ffmpeg/resample.hpp"

extern "C" {
#include <libavutil/opt.h>
}

#include <algorithm>
#include <climits>
#include <cmath>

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

bool Downmixer::configure(const AVFrame& frame) {
  AVChannelLayout layout{};
  if (frame.ch_layout.order == AV_CHANNEL_ORDER_UNSPEC) {
    // A track that names no layout: take the usual one for its channel count.
    if (frame.ch_layout.nb_channels <= 0) return false;
    av_channel_layout_default(&layout, frame.ch_layout.nb_channels);
  } else if (av_channel_layout_copy(&layout, const_cast<AVChannelLayout*>(&frame.ch_layout)) < 0) {
    return false;
  }
  AVChannelLayout mono = AV_CHANNEL_LAYOUT_MONO;
  SwrContext* raw = nullptr;
  const int allocated =
      swr_alloc_set_opts2(&raw, &mono, AV_SAMPLE_FMT_FLT, frame.sample_rate, &layout,
                          static_cast<AVSampleFormat>(frame.format), frame.sample_rate, 0, nullptr);
  SwrPtr swr(raw);
  if (allocated < 0 || swr_init(raw) < 0) {
    av_channel_layout_uninit(&layout);
    return false;
  }
  swr_ = std::move(swr);
  av_channel_layout_uninit(&layout_);
  layout_ = layout;
  rate_ = frame.sample_rate;
  format_ = frame.format;
  return true;
}

bool Downmixer::mix(const AVFrame& frame, std::vector<float>& out) {
  out.clear();
  if (frame.nb_samples <= 0) return true;
  if (frame.sample_rate <= 0) return false;
  const bool changed = !swr_ || frame.sample_rate != rate_ || frame.format != format_ ||
                       frame.ch_layout.nb_channels != layout_.nb_channels ||
                       (frame.ch_layout.order != AV_CHANNEL_ORDER_UNSPEC &&
                        av_channel_layout_compare(&frame.ch_layout, &layout_) != 0);
  if (changed && !configure(frame)) return false;
  out.resize(static_cast<std::size_t>(frame.nb_samples));
  auto* outData = reinterpret_cast<std::uint8_t*>(out.data());
  const int got =
      swr_convert(swr_.get(), &outData, frame.nb_samples,
                  const_cast<const std::uint8_t**>(frame.extended_data), frame.nb_samples);
  if (got < 0) return false;
  out.resize(static_cast<std::size_t>(got));
  return true;
}

SwrPtr makeMonoConverter(const ScaledRates& rates) {
  AVChannelLayout mono = AV_CHANNEL_LAYOUT_MONO;
  // The best engine available: libsoxr when this build has it, FFmpeg's own otherwise.
  for (const bool soxr : {true, false}) {
    SwrContext* raw = nullptr;
    if (swr_alloc_set_opts2(&raw, &mono, AV_SAMPLE_FMT_FLT, rates.output, &mono, AV_SAMPLE_FMT_FLT,
                            rates.input, 0, nullptr) < 0) {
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
