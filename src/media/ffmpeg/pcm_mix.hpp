#pragma once

// Mixing PCM packets down to mono float straight from their bytes.
//
// For PCM the decoder only widens the samples and the downmixer then converts and mixes them:
// two passes over every byte and a frame per packet. This does both in one pass, with the
// downmixer's own coefficients (measured through it once), so the samples come out as the two
// give them up to the rounding of the sum. Only the plain cases are taken; the caller checks a
// first stretch of packets against the decoder before trusting it with the rest.

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <cstdint>
#include <optional>
#include <vector>

#include "media/ffmpeg/sample_buffer.hpp"

namespace corvane::media::ffmpeg {

class PcmMixer {
 public:
  // Mixes `samples` samples of every channel at `data` with one coefficient per channel.
  using MixFunction = void (*)(const std::uint8_t* data, int samples,
                               const std::vector<float>& coefficients, float* out);

  // For the track: 16-, 24- and 32-bit integer and 32-bit float samples, either byte order.
  // Nothing for other formats or when the downmixer cannot be measured.
  static std::optional<PcmMixer> forTrack(const AVCodecParameters& parameters);

  // Whether this mixes `packet` as the decoder and downmixer would: whole samples, no side data
  // (which could ask to skip some), not one to discard, and a time that the decoder keeps.
  bool takes(const AVPacket& packet) const;
  // The packet's samples, mixed down, appended to `out`.
  void mix(const AVPacket& packet, SampleBuffer& out) const;
  // Samples per channel in the packet.
  int samplesIn(const AVPacket& packet) const { return packet.size / blockAlign_; }

 private:
  MixFunction mix_ = nullptr;
  int blockAlign_ = 0;  // bytes per sample of every channel
  std::vector<float> coefficients_;
};

}  // namespace corvane::media::ffmpeg
