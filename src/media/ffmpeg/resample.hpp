#pragma once

// Mixing decoded frames down to one channel of 32-bit float, and the converter that takes that to
// any rate (fractional ones included) without drifting from the file's timeline. The two steps
// run in different stages of an extraction.

extern "C" {
#include <libavutil/frame.h>
#include <libswresample/swresample.h>
}

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace corvane::media::ffmpeg {

// A rate as libswresample can take it: integers only. The resampler is run from
// inputRate * denominator to numerator, where numerator / denominator is the requested rate:
// the same ratio as from inputRate to the requested rate, so sample positions never drift from
// time * rate.
struct ScaledRates {
  int input = 0;
  int output = 0;
};
// No audio track runs this slow; a damaged description that says so would have each decoded
// packet converted into millions of samples at once.
inline constexpr int kMinInputRateHz = 1000;

// The closest fraction whose scaled rates fit an int; nothing when the rate cannot be reached
// or the input rate is below the floor.
std::optional<ScaledRates> scaledRates(double rateHz, int inputRateHz);

struct SwrFreer {
  void operator()(SwrContext* context) const noexcept { swr_free(&context); }
};
using SwrPtr = std::unique_ptr<SwrContext, SwrFreer>;

// A mono float converter between the scaled rates: libsoxr where the build has it, FFmpeg's own
// engine otherwise. Nothing when neither can be set up.
SwrPtr makeMonoConverter(const ScaledRates& rates);

// Converts `count` samples through `swr` into `buffer` (resized to hold what may come out): the
// number of samples out, or -1 when the converter fails.
int convertThrough(SwrContext& swr, const float* samples, int count, std::vector<float>& buffer);

// Drains `swr` through `buffer`, handing each piece of its output to `take(samples, count)`.
// False when the converter fails.
template <typename Take>
bool drainConverter(SwrContext& swr, std::vector<float>& buffer, Take&& take) {
  for (;;) {
    const int room = std::max(swr_get_out_samples(&swr, 0), 0) + 256;
    buffer.resize(static_cast<std::size_t>(room));
    auto* outData = reinterpret_cast<std::uint8_t*>(buffer.data());
    const int got = swr_convert(&swr, &outData, room, nullptr, 0);
    if (got < 0) return false;
    if (got == 0) return true;
    take(buffer.data(), got);
  }
}

// What the downmixer makes of a one in each channel of planar float samples in `layout` (the
// usual layout for its channel count when it names none): the coefficient of each channel in
// the mix. Nothing when the converter cannot be set up or for more than 64 channels.
std::optional<std::vector<float>> downmixCoefficients(const AVChannelLayout& layout, int rateHz);

// Mixes frames of any layout and sample format down to mono float, sample for sample (no delay,
// so a block keeps its frame's time). Planar float frames (what AAC decodes to) are mixed
// straight from their planes with libswresample's own coefficients, once a first frame has come
// out of both bit for bit: a converter context per decoder held more memory than the decoder's
// frames, and converting each frame cost more than the sums.
class Downmixer {
 public:
  Downmixer() = default;
  ~Downmixer() { av_channel_layout_uninit(&layout_); }
  Downmixer(const Downmixer&) = delete;
  Downmixer& operator=(const Downmixer&) = delete;

  // False when the frame's format cannot be mixed down.
  bool mix(const AVFrame& frame, std::vector<float>& out);

  // Whether frames are now mixed without libswresample (after the first one of a format).
  bool mixesDirectly() const { return direct_; }

 private:
  bool configure(const AVFrame& frame);
  void mixPlanes(const AVFrame& frame, float* out) const;

  SwrPtr swr_;
  int rate_ = 0;
  int format_ = -1;
  AVChannelLayout layout_{};
  // The channels that count in the mix, with their coefficients; direct_ once trusted.
  std::vector<int> inputs_;
  std::vector<float> coefficients_;
  bool direct_ = false;
};

}  // namespace corvane::media::ffmpeg
