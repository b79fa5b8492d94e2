#include "media/timecode.hpp"

#include <cmath>
#include <cstdio>

namespace corvane::media {
namespace {

// timecodeText computes in 128-bit integers. Every intermediate value of the drop-frame
// adjustment and the field split, for any 64-bit frame number and quanta, stays far below 2^127
// (products of two 64-bit values with small factors), so the text is the exact result of the
// arithmetic on unbounded integers: no overflow, no saturation, no undefined behaviour. Each
// printed field fits 64 bits again: hours, minutes and seconds are remainders below 60 and the
// frames a remainder below fps.
__extension__ typedef __int128 Wide;

std::optional<std::int64_t> frameNumberOf(std::uint32_t subtype,
                                          const std::vector<std::uint8_t>& data) {
  if (subtype == kTimecode64Subtype) {
    if (data.size() < 8) return std::nullopt;
    return static_cast<std::int64_t>(readBigEndian64(data.data()));
  }
  if (subtype == kTimecode32Subtype) {
    if (data.size() < 4) return std::nullopt;
    return std::int64_t{static_cast<std::int32_t>(readBigEndian32(data.data()))};
  }
  return std::nullopt;
}

}  // namespace

std::string timecodeText(std::int64_t frameNumber, std::int64_t quanta, bool dropFrame) {
  const Wide fps = quanta > 1 ? quanta : 1;
  const Wide framesPerMinute = 60 * fps;
  Wide frame = frameNumber;
  if (dropFrame) {
    const Wide d = Wide{quanta} / 30;
    const Wide droppedPerMinute = 2 * d;
    const Wide framesPerTenMinutes = 600 * fps - 18 * d;
    const Wide blocks = frame / framesPerTenMinutes;
    const Wide rest = frame - blocks * framesPerTenMinutes;
    Wide adjustment = 18 * d * blocks;
    if (rest > droppedPerMinute) {
      adjustment +=
          droppedPerMinute * ((rest - droppedPerMinute) / (framesPerMinute - droppedPerMinute));
    }
    frame += adjustment;
  }
  const auto hours = static_cast<long long>((frame / (3600 * fps)) % 24);
  const auto minutes = static_cast<long long>((frame / framesPerMinute) % 60);
  const auto seconds = static_cast<long long>((frame / fps) % 60);
  const auto frames = static_cast<long long>(frame % fps);
  char text[96];
  std::snprintf(text, sizeof text, "%02lld:%02lld:%02lld%c%02lld", hours, minutes, seconds,
                dropFrame ? ';' : ':', frames);
  return text;
}

std::int64_t countedQuanta(std::uint32_t storedQuanta, double frameSeconds) {
  const double rate = 1 / frameSeconds;
  // A rate below half a frame a second rounds to no count at all, and one past 2^62 is none
  // that a camera writes: the stored number is all there is to go by.
  if (!(rate >= 0.5 && rate < 0x1p62)) return storedQuanta;
  return std::llround(rate);
}

std::optional<Timecode> timecodeFromSample(const TimecodeSample& sample) {
  if (!sample.format || !sample.data) return std::nullopt;
  const TimecodeFormat& format = *sample.format;
  const std::optional<std::int64_t> frameNumber = frameNumberOf(format.subtype, *sample.data);
  if (!frameNumber) return std::nullopt;
  const double frameSeconds = format.frameDuration.seconds;
  if (!format.frameDuration.valid || !(frameSeconds > 0) || format.frameQuanta == 0) {
    return std::nullopt;
  }
  const double presentationSeconds =
      sample.presentationTime.valid ? sample.presentationTime.seconds : 0;

  Timecode timecode;
  timecode.seconds = frameSeconds * static_cast<double>(*frameNumber) - presentationSeconds;
  timecode.fps = 1 / frameSeconds;
  // An infinite frame duration or presentation time leaves no place on the timeline: such a
  // timecode counts as none rather than as numbers that JSON cannot hold.
  if (!std::isfinite(timecode.seconds) || !std::isfinite(*timecode.fps)) return std::nullopt;
  timecode.dropFrame = (format.flags & kDropFrameFlag) != 0;
  timecode.text = timecodeText(*frameNumber, countedQuanta(format.frameQuanta, frameSeconds),
                               timecode.dropFrame);
  return timecode;
}

std::string timeOfDayText(std::int64_t count, std::int64_t rateNum, std::int64_t rateDen) {
  if (count < 0 || rateNum <= 0 || rateDen <= 0) return {};
  const Wide milliseconds = Wide{count} * 1000 * rateDen / rateNum;
  const auto hours = static_cast<long long>((milliseconds / 3'600'000) % 24);
  const auto minutes = static_cast<long long>((milliseconds / 60'000) % 60);
  const auto seconds = static_cast<long long>((milliseconds / 1000) % 60);
  const auto rest = static_cast<long long>(milliseconds % 1000);
  char text[64];
  std::snprintf(text, sizeof text, "%02lld:%02lld:%02lld.%03lld", hours, minutes, seconds, rest);
  return text;
}

std::optional<Timecode> timecodeFromStated(const StatedTimecode& stated) {
  if (stated.rateNum <= 0 || stated.rateDen <= 0 || !std::isfinite(stated.seconds)) {
    return std::nullopt;
  }
  Timecode timecode;
  timecode.seconds = stated.seconds;
  if (stated.quanta <= 0) {
    timecode.text = timeOfDayText(stated.count, stated.rateNum, stated.rateDen);
    if (timecode.text.empty()) return std::nullopt;
    return timecode;
  }
  timecode.fps = static_cast<double>(stated.rateNum) / static_cast<double>(stated.rateDen);
  timecode.dropFrame = stated.dropFrame;
  timecode.text = timecodeText(stated.count, stated.quanta, stated.dropFrame);
  return timecode;
}

std::optional<Timecode> timecodeInfo(MediaAsset& asset) {
  if (const std::optional<TimecodeSample> sample = asset.firstTimecodeSample()) {
    if (std::optional<Timecode> timecode = timecodeFromSample(*sample)) return timecode;
  }
  const std::optional<StatedTimecode> stated = asset.statedTimecode();
  if (!stated) return std::nullopt;
  return timecodeFromStated(*stated);
}

nlohmann::json timecodeJson(const Timecode& timecode) {
  nlohmann::json object = nlohmann::json::object();
  object[std::string(kTimecodeSecondsKey)] = timecode.seconds;
  object[std::string(kTimecodeTextKey)] = timecode.text;
  object[std::string(kTimecodeFpsKey)] =
      timecode.fps ? nlohmann::json(*timecode.fps) : nlohmann::json();
  object[std::string(kTimecodeDropFrameKey)] = timecode.dropFrame;
  return object;
}

std::optional<TimecodeFormat> timecodeFormatFromDescription(std::uint32_t subtype,
                                                            const std::uint8_t* bytes,
                                                            std::size_t size) {
  if (bytes == nullptr || size < 17) return std::nullopt;
  TimecodeFormat format;
  format.subtype = subtype;
  format.flags = readBigEndian32(bytes + 4);
  const std::uint32_t timescale = readBigEndian32(bytes + 8);
  const std::uint32_t frameDuration = readBigEndian32(bytes + 12);
  format.frameDuration =
      timescale == 0 ? MediaTime::invalid() : MediaTime::rational(frameDuration, 1, timescale);
  format.frameQuanta = bytes[16];
  return format;
}

}  // namespace corvane::media
