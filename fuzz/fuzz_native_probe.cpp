// The probe's own readers on arbitrary bytes: the readers' walk stays bounded whatever the
// boxes say, and a file they describe gives a report that the probe can print.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "fuzz_check.hpp"
#include "media/cli.hpp"
#include "media/native_probe.hpp"
#include "media/probe.hpp"

using namespace corvane::media;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::size_t reads = 0;
  std::uint64_t bytes = 0;
  const ByteReader read = [&](std::uint64_t offset, std::size_t count, std::uint8_t* out) {
    ++reads;
    bytes += count;
    if (offset > size || count > size - offset) return false;
    std::memcpy(out, data + offset, count);
    return true;
  };
  ReaderAnswer answer = readNative(read, size);
  // The walks look at a bounded number of boxes and read each table entry a bounded number of
  // times: a few reads per input byte at most, plus the box budgets' worth.
  FUZZ_CHECK(reads <= 4 * size + 300000);
  FUZZ_CHECK(bytes <= 64 * size + (1u << 24));
  ProbeFacts* facts = std::get_if<ProbeFacts>(&answer);
  if (facts == nullptr) return 0;
  for (const VideoTrack& track : facts->videoTracks) {
    FUZZ_CHECK(std::isfinite(track.nominalFrameRate) && track.nominalFrameRate >= 0);
  }
  DescribedAsset asset(std::move(*facts));
  const ProbeOutcome outcome = probeReport(asset);
  if (!outcome.report) {
    FUZZ_CHECK(!outcome.failure.empty());
    return 0;
  }
  // The report holds no number that JSON cannot carry, so it is always printed.
  FUZZ_CHECK(jsonLine(*outcome.report).has_value());
  FUZZ_CHECK(outcome.report->at("audio_tracks").size() == asset.audioTracks().size());
  return 0;
}
