// The header readers over arbitrary bytes: an MXF file's header metadata, a WAV file's chunks
// (RIFF, RF64, BW64) and a QuickTime file's XMP packet with its start timecode. The same bytes
// go through each reader, behind each file type's magic so that the walks get past it (the
// first byte picks one). Checks that every fact stated is sane (finite, non-negative durations,
// positive frame rates, channel counts above 0) and that every stated timecode gives either
// nothing or a timecode object of finite numbers whose text has the shape of its kind.

#include <fuzzer/FuzzedDataProvider.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "fuzz_check.hpp"
#include "media/mxf_reader.hpp"
#include "media/riff_reader.hpp"
#include "media/timecode.hpp"
#include "media/xmp_timecode.hpp"

namespace {

using namespace corvane::media;

ByteReader memoryReader(const std::string& file) {
  return [&file](std::uint64_t offset, std::size_t size, std::uint8_t* out) {
    if (offset > file.size() || size > file.size() - offset) return false;
    std::memcpy(out, file.data() + offset, size);
    return true;
  };
}

void checkTimecode(const StatedTimecode& stated) {
  const std::optional<Timecode> timecode = timecodeFromStated(stated);
  if (!timecode) return;
  FUZZ_CHECK(std::isfinite(timecode->seconds));
  if (timecode->fps) {
    FUZZ_CHECK(std::isfinite(*timecode->fps) && *timecode->fps > 0);
    FUZZ_CHECK(timecode->text.size() >= 11);
    const char separator = timecode->text[timecode->text.size() - 3];
    FUZZ_CHECK(separator == ':' || separator == ';' || timecode->text.size() > 11);
  } else {
    FUZZ_CHECK(!timecode->dropFrame);
    FUZZ_CHECK(timecode->text.size() == 12 && timecode->text[8] == '.');
  }
}

void checkFacts(const std::optional<HeaderFacts>& facts) {
  if (!facts) return;
  if (facts->durationSeconds) {
    FUZZ_CHECK(std::isfinite(*facts->durationSeconds) && *facts->durationSeconds >= 0);
  }
  if (facts->hasVideo && facts->frameRateDen != 0) {
    FUZZ_CHECK(facts->frameRateNum > 0 && facts->frameRateDen > 0);
  }
  for (const std::optional<std::uint32_t>& channels : facts->audioChannels) {
    FUZZ_CHECK(!channels || *channels > 0);
  }
  if (facts->timecode) checkTimecode(*facts->timecode);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 4) {
    case 0: {
      const std::string file =
          std::string("\x06\x0E\x2B\x34\x02\x05\x01\x01\x0D\x01\x02\x01\x01\x02\x04\x00", 16) +
          rest;
      checkFacts(readMxf(memoryReader(file), file.size()));
      break;
    }
    case 1: {
      static const char* const kForms[] = {"RIFF", "RF64", "BW64"};
      const std::string file =
          std::string(kForms[size % 3]) + std::string("\xFF\xFF\xFF\xFF", 4) + "WAVE" + rest;
      checkFacts(readWav(memoryReader(file), file.size()));
      break;
    }
    case 2: {
      if (const std::optional<std::string> packet =
              findQuickTimeXmp(memoryReader(rest), rest.size())) {
        if (const std::optional<StatedTimecode> stated = xmpStartTimecode(*packet)) {
          checkTimecode(*stated);
        }
      }
      break;
    }
    default: {
      if (const std::optional<StatedTimecode> stated = xmpStartTimecode(rest))
        checkTimecode(*stated);
      if (const std::optional<IxmlRate> rate = ixmlTimecodeRate(rest)) {
        FUZZ_CHECK(rate->num > 0 && rate->den > 0);
        if (const std::optional<StatedTimecode> stated =
                broadcastTimecode(size * 48000ULL, 48000, rate)) {
          checkTimecode(*stated);
        }
      }
      break;
    }
  }
  return 0;
}
