// The camera timecode over all 64-bit inputs. The first byte picks what the rest is:
//   0: timecodeText of a frame number and a quanta (eight raw bytes each) and a drop-frame flag;
//   1: a made-up timecode sample and format (raw doubles, so NaN, infinities and huge values);
//   2: a file's bytes for the QuickTime box walks that find a track's sample description and
//      its edit list's end (the track id in the first four bytes), and the durations that the
//      headers state.
// Checks the text's shape "HH:MM:SS[:;]FF" (each field two or more characters, a minus sign
// only on negative frame numbers), the fields' ranges, the non-drop arithmetic against a model, the
// drop-frame rule that no minute but every tenth starts with a skipped label, and that the
// timecode object holds only finite numbers.

#include <fuzzer/FuzzedDataProvider.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_check.hpp"
#include "media/timecode.hpp"

namespace {

using namespace corvane::media;

struct Fields {
  long long hours, minutes, seconds, frames;
  char separator;
};

// A field as "%02lld" writes it: at least two characters, an optional "-" and digits (so -1 is
// "-1": negative frame numbers are formatted as they come); returns the value and moves past it.
bool readField(const std::string& text, std::size_t& at, long long& value) {
  const std::size_t begin = at;
  if (at < text.size() && text[at] == '-') ++at;
  const std::size_t digits = at;
  while (at < text.size() && text[at] >= '0' && text[at] <= '9') ++at;
  if (at == digits || at - begin < 2) return false;
  value = std::strtoll(text.c_str() + begin, nullptr, 10);
  return true;
}

bool parse(const std::string& text, Fields& f) {
  std::size_t at = 0;
  if (!readField(text, at, f.hours) || at >= text.size() || text[at++] != ':') return false;
  if (!readField(text, at, f.minutes) || at >= text.size() || text[at++] != ':') return false;
  if (!readField(text, at, f.seconds) || at >= text.size()) return false;
  f.separator = text[at++];
  if (f.separator != ':' && f.separator != ';') return false;
  return readField(text, at, f.frames) && at == text.size();
}

void checkText(std::int64_t frameNumber, std::int64_t quanta, bool dropFrame) {
  const std::string text = timecodeText(frameNumber, quanta, dropFrame);
  Fields f{};
  FUZZ_CHECK(parse(text, f));
  FUZZ_CHECK(f.separator == (dropFrame ? ';' : ':'));
  const __int128 fps = quanta > 1 ? quanta : 1;
  FUZZ_CHECK(f.hours > -24 && f.hours < 24);
  FUZZ_CHECK(f.minutes > -60 && f.minutes < 60 && f.seconds > -60 && f.seconds < 60);
  FUZZ_CHECK(f.frames > -fps && f.frames < fps);
  // A minus sign comes only with a negative frame number (or, in drop frame, a negative quanta,
  // which no file holds: the format gives it as an unsigned number).
  if (frameNumber >= 0 && (!dropFrame || quanta >= 0)) {
    FUZZ_CHECK(text.find('-') == std::string::npos);
  }
  if (!dropFrame) {
    // Non-drop: the fields are the frame number within 24 hours, in a truncating split.
    const __int128 day = 24 * 3600 * fps;
    const __int128 expected = frameNumber % day;
    const __int128 got = ((static_cast<__int128>(f.hours) * 60 + f.minutes) * 60 + f.seconds) * fps + f.frames;
    FUZZ_CHECK(got == expected);
  } else if (frameNumber >= 0 && quanta >= 30) {
    // Drop frame: the first 2 x (quanta / 30) labels of a minute are skipped, except in every
    // tenth minute.
    const long long dropped = 2 * (quanta / 30);
    if (f.seconds == 0 && f.minutes % 10 != 0) FUZZ_CHECK(f.frames >= dropped);
  }
}

void checkSample(FuzzedDataProvider& in) {
  TimecodeSample sample;
  TimecodeFormat format;
  const std::uint8_t choice = in.ConsumeIntegral<std::uint8_t>();
  format.subtype = (choice & 1) ? kTimecode64Subtype
                   : (choice & 2) ? kTimecode32Subtype
                                  : in.ConsumeIntegral<std::uint32_t>();
  double raw[2] = {0, 0};
  for (double& d : raw) {
    const std::vector<std::uint8_t> bytes = in.ConsumeBytes<std::uint8_t>(sizeof d);
    if (bytes.size() == sizeof d) std::memcpy(&d, bytes.data(), sizeof d);
  }
  format.frameDuration = (choice & 4) ? MediaTime::ofSeconds(raw[0]) : MediaTime::invalid();
  if (choice & 8) {
    format.frameDuration = MediaTime::rational(in.ConsumeIntegral<std::int64_t>(),
                                               1, in.ConsumeIntegralInRange<std::int64_t>(1, INT64_MAX));
  }
  format.frameQuanta = in.ConsumeIntegral<std::uint32_t>();
  format.flags = in.ConsumeIntegral<std::uint32_t>();
  sample.presentationTime = (choice & 16) ? MediaTime::ofSeconds(raw[1]) : MediaTime::invalid();
  if (!(choice & 32)) sample.format = format;
  if (!(choice & 64)) sample.data = in.ConsumeBytes<std::uint8_t>(in.ConsumeIntegralInRange(0, 12));

  const std::optional<Timecode> timecode = timecodeFromSample(sample);
  if (!timecode) return;
  FUZZ_CHECK(sample.format && sample.data && format.frameQuanta != 0);
  FUZZ_CHECK(std::isfinite(timecode->seconds) && timecode->fps && std::isfinite(*timecode->fps));
  FUZZ_CHECK(timecode->dropFrame == ((format.flags & 1) != 0));
  // The label counts the rounded frame rate, or the stored quanta where there is no such rate.
  const std::int64_t counted = countedQuanta(format.frameQuanta, format.frameDuration.seconds);
  const double rate = 1 / format.frameDuration.seconds;
  if (rate >= 0.5 && rate < 0x1p62) {
    FUZZ_CHECK(counted >= 1 && std::fabs(static_cast<double>(counted) - rate) <= 0.5);
  } else {
    FUZZ_CHECK(counted == format.frameQuanta);
  }
  const nlohmann::json object = timecodeJson(*timecode);
  FUZZ_CHECK(object.size() == 4);
  FUZZ_CHECK(!object.dump().empty());
  Fields f{};
  FUZZ_CHECK(parse(timecode->text, f));
}

void checkBoxes(const std::uint8_t* data, std::size_t size) {
  if (size < 4) return;
  std::uint32_t trackId = 0;
  std::memcpy(&trackId, data, 4);
  trackId %= 8;  // track ids in real files are small; this keeps the match likely
  const std::uint8_t* file = data + 4;
  const std::size_t fileSize = size - 4;
  std::size_t reads = 0;
  const ByteReader read = [&](std::uint64_t offset, std::size_t count, std::uint8_t* out) {
    ++reads;
    if (offset > fileSize || count > fileSize - offset) return false;
    std::memcpy(out, file + offset, count);
    return true;
  };
  const std::optional<SampleDescriptionEntry> entry =
      findSampleDescription(read, fileSize, trackId);
  FUZZ_CHECK(reads <= 400000);  // the walk is bounded whatever the boxes say
  if (entry) {
    FUZZ_CHECK(entry->bytes.size() <= 64);
    const std::optional<TimecodeFormat> format =
        timecodeFormatFromDescription(entry->subtype, entry->bytes.data(), entry->bytes.size());
    if (format) FUZZ_CHECK(format->frameQuanta <= 255);
  }
  // The stated durations: a bounded walk, and only finite, positive seconds.
  reads = 0;
  const StatedDurations stated = statedDurations(read, fileSize);
  FUZZ_CHECK(reads <= 4000000);
  for (const std::optional<double>& seconds :
       {stated.movieHeader, stated.movieExtends, stated.fragments}) {
    if (seconds) FUZZ_CHECK(std::isfinite(*seconds) && *seconds > 0);
  }
  if (stated.movieExtends || stated.fragments) FUZZ_CHECK(stated.fragmented);
  // Where a track's edit list ends: a bounded walk, and a finite, positive time.
  reads = 0;
  const std::optional<double> editEnd = editListEnd(read, fileSize, trackId);
  FUZZ_CHECK(reads <= 400000);
  if (editEnd) FUZZ_CHECK(std::isfinite(*editEnd) && *editEnd > 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::uint8_t mode = data[0] % 3;
  if (mode == 0) {
    if (size < 18) return 0;
    std::int64_t frameNumber = 0;
    std::int64_t quanta = 0;
    std::memcpy(&frameNumber, data + 1, 8);
    std::memcpy(&quanta, data + 9, 8);
    const bool dropFrame = data[17] & 1;
    checkText(frameNumber, quanta, dropFrame);
    // Small quantas are the ones in real files: try the same frame number with each of them.
    for (std::int64_t common : {24, 25, 30, 50, 60, 0, 1, -30}) checkText(frameNumber, common, dropFrame);
  } else if (mode == 1) {
    FuzzedDataProvider in(data + 1, size - 1);
    checkSample(in);
  } else {
    checkBoxes(data + 1, size - 1);
  }
  return 0;
}
