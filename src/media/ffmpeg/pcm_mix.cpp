#include "media/ffmpeg/pcm_mix.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <optional>
#include <vector>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "media/ffmpeg/resample.hpp"

namespace corvane::media::ffmpeg {
namespace {

// The raw sample at `p`: an integer in the top bits of 32 (as the decoder widens 16- and 24-bit
// samples), or a float's bits. Packets are padded, so reading past the last sample's own bytes
// stays inside the buffer.
template <int kBytes, bool kBigEndian>
std::uint32_t bitsAt(const std::uint8_t* p) {
  std::uint32_t word = 0;
  std::memcpy(&word, p, sizeof word);
  if constexpr (std::endian::native == std::endian::big) word = __builtin_bswap32(word);
  if constexpr (kBigEndian) word = __builtin_bswap32(word);  // now the first byte is on top
  if constexpr (kBigEndian) return word & (~std::uint32_t{0} << (32 - 8 * kBytes));
  return word << (32 - 8 * kBytes);
}

// The sample at `p` as the downmixer takes it from the decoder's output, but for the scale of
// integers to [-1, 1), which is a power of two and so is taken into the coefficients exactly.
template <int kBytes, bool kBigEndian, bool kFloat>
float sampleAt(const std::uint8_t* p) {
  const std::uint32_t bits = bitsAt<kBytes, kBigEndian>(p);
  if constexpr (kFloat) {
    return std::bit_cast<float>(bits);
  } else {
    return static_cast<float>(static_cast<std::int32_t>(bits));
  }
}

// kChannels of 0: any number, as `coefficients` has them.
template <int kBytes, bool kBigEndian, bool kFloat, std::size_t kChannels>
void mixChannels(const std::uint8_t* __restrict data, int samples,
                 const std::vector<float>& coefficients, float* __restrict out) {
  if constexpr (kChannels == 0) {
    const std::size_t channels = coefficients.size();
    const float* c = coefficients.data();
    for (int i = 0; i < samples; ++i) {
      float sum = 0.0f;
      for (std::size_t k = 0; k < channels; ++k) {
        sum += c[k] * sampleAt<kBytes, kBigEndian, kFloat>(data);
        data += kBytes;
      }
      out[i] = sum;
    }
  } else {
    // Held apart from the output, which the compiler could not otherwise tell from them.
    std::array<float, kChannels> c{};
    std::copy_n(coefficients.begin(), kChannels, c.begin());
    for (int i = 0; i < samples; ++i) {
      float sum = 0.0f;
      for (std::size_t k = 0; k < kChannels; ++k) {
        sum += c[k] * sampleAt<kBytes, kBigEndian, kFloat>(data + k * kBytes);
      }
      data += kChannels * kBytes;
      out[i] = sum;
    }
  }
}

#if defined(__x86_64__)
// Little-endian 16- and 24-bit stereo, what cameras record, four samples at a time: each
// channel's sample is moved to the top of a 32-bit lane as bitsAt() moves it, and the products
// are summed in mixChannels()' order, from zero, so the sums are the same bits. Both return how
// many samples they mixed; mixChannels() does the rest.

// Of two vectors that each hold two left samples and then two right ones: the four of a side.
__m128i leftLanes(__m128i first, __m128i second) { return _mm_unpacklo_epi64(first, second); }
__m128i rightLanes(__m128i first, __m128i second) { return _mm_unpackhi_epi64(first, second); }

__m128 sumOfProducts(__m128i left, __m128i right, __m128 c0, __m128 c1) {
  const __m128 first = _mm_add_ps(_mm_setzero_ps(), _mm_mul_ps(c0, _mm_cvtepi32_ps(left)));
  return _mm_add_ps(first, _mm_mul_ps(c1, _mm_cvtepi32_ps(right)));
}

// A stereo sample is 32 bits, the left one in the low half.
int mixS16leStereo(const std::uint8_t* data, int samples, const std::vector<float>& coefficients,
                   float* out) {
  const __m128 c0 = _mm_set1_ps(coefficients[0]);
  const __m128 c1 = _mm_set1_ps(coefficients[1]);
  const __m128i top = _mm_set1_epi32(static_cast<int>(0xffff0000u));
  int i = 0;
  for (; i + 4 <= samples; i += 4, data += 16) {
    const __m128i frames = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data));
    _mm_storeu_ps(out + i,
                  sumOfProducts(_mm_slli_epi32(frames, 16), _mm_and_si128(frames, top), c0, c1));
  }
  return i;
}

// Reads four bytes past the last sample's own, which a packet's padding holds.
__attribute__((target("ssse3"))) int mixS24leStereo(const std::uint8_t* data, int samples,
                                                    const std::vector<float>& coefficients,
                                                    float* out) {
  const __m128 c0 = _mm_set1_ps(coefficients[0]);
  const __m128 c1 = _mm_set1_ps(coefficients[1]);
  // Two stereo samples of six bytes: left, left, right, right, each at the top of its lane.
  const __m128i spread = _mm_setr_epi8(-1, 0, 1, 2, -1, 6, 7, 8, -1, 3, 4, 5, -1, 9, 10, 11);
  int i = 0;
  for (; i + 4 <= samples; i += 4, data += 24) {
    const __m128i first =
        _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data)), spread);
    const __m128i second =
        _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data + 12)), spread);
    _mm_storeu_ps(out + i,
                  sumOfProducts(leftLanes(first, second), rightLanes(first, second), c0, c1));
  }
  return i;
}
#endif

// Stereo by the vector paths where there is one for the format, the rest one by one.
template <int kBytes, bool kBigEndian, bool kFloat>
void mixStereo(const std::uint8_t* data, int samples, const std::vector<float>& coefficients,
               float* out) {
  int done = 0;
#if defined(__x86_64__)
  if constexpr (kBytes == 2 && !kBigEndian && !kFloat) {
    done = mixS16leStereo(data, samples, coefficients, out);
  } else if constexpr (kBytes == 3 && !kBigEndian && !kFloat) {
    static const bool ssse3 = __builtin_cpu_supports("ssse3");
    if (ssse3) done = mixS24leStereo(data, samples, coefficients, out);
  }
#endif
  mixChannels<kBytes, kBigEndian, kFloat, 2>(data + static_cast<std::ptrdiff_t>(done) * 2 * kBytes,
                                             samples - done, coefficients, out + done);
}

template <int kBytes, bool kBigEndian, bool kFloat>
void mixAll(const std::uint8_t* data, int samples, const std::vector<float>& coefficients,
            float* out) {
  switch (coefficients.size()) {
    case 1:
      return mixChannels<kBytes, kBigEndian, kFloat, 1>(data, samples, coefficients, out);
    case 2:
      return mixStereo<kBytes, kBigEndian, kFloat>(data, samples, coefficients, out);
    case 6:
      return mixChannels<kBytes, kBigEndian, kFloat, 6>(data, samples, coefficients, out);
    default:
      return mixChannels<kBytes, kBigEndian, kFloat, 0>(data, samples, coefficients, out);
  }
}

// The mixing function for the codec's sample format, and the bytes of one sample.
struct Format {
  PcmMixer::MixFunction mix = nullptr;
  int bytes = 0;
  bool isFloat = false;
};

template <int kBytes, bool kBigEndian, bool kFloat>
constexpr Format format() {
  return Format{mixAll<kBytes, kBigEndian, kFloat>, kBytes, kFloat};
}

std::optional<Format> formatOf(AVCodecID codec) {
  switch (codec) {
    case AV_CODEC_ID_PCM_S16LE:
      return format<2, false, false>();
    case AV_CODEC_ID_PCM_S16BE:
      return format<2, true, false>();
    case AV_CODEC_ID_PCM_S24LE:
      return format<3, false, false>();
    case AV_CODEC_ID_PCM_S24BE:
      return format<3, true, false>();
    case AV_CODEC_ID_PCM_S32LE:
      return format<4, false, false>();
    case AV_CODEC_ID_PCM_S32BE:
      return format<4, true, false>();
    case AV_CODEC_ID_PCM_F32LE:
      return format<4, false, true>();
    case AV_CODEC_ID_PCM_F32BE:
      return format<4, true, true>();
    default:
      return std::nullopt;
  }
}

}  // namespace

std::optional<PcmMixer> PcmMixer::forTrack(const AVCodecParameters& parameters) {
  const std::optional<Format> format = formatOf(parameters.codec_id);
  const int channels = parameters.ch_layout.nb_channels;
  if (!format || channels <= 0 || channels > 64 || parameters.sample_rate <= 0) {
    return std::nullopt;
  }
  std::optional<std::vector<float>> coefficients =
      downmixCoefficients(parameters.ch_layout, parameters.sample_rate);
  if (!coefficients || coefficients->size() != static_cast<std::size_t>(channels)) {
    return std::nullopt;
  }
  PcmMixer mixer;
  mixer.mix_ = format->mix;
  mixer.blockAlign_ = format->bytes * channels;
  if (!format->isFloat) {
    for (float& coefficient : *coefficients) coefficient *= 1.0f / 2147483648.0f;
  }
  mixer.coefficients_ = std::move(*coefficients);
  return mixer;
}

bool PcmMixer::takes(const AVPacket& packet) const {
  return packet.side_data_elems == 0 && (packet.flags & AV_PKT_FLAG_DISCARD) == 0 &&
         packet.size > 0 && packet.size % blockAlign_ == 0 && packet.pts != AV_NOPTS_VALUE &&
         packet.pts == packet.dts;
}

void PcmMixer::mix(const AVPacket& packet, SampleBuffer& out) const {
  const int samples = samplesIn(packet);
  const std::size_t at = out.size();
  out.resize(at + static_cast<std::size_t>(samples));
  mix_(packet.data, samples, coefficients_, out.data() + at);
}

}  // namespace corvane::media::ffmpeg
