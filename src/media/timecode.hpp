#pragma once

// A camera file's start timecode: read from the first sample of its first timecode track and
// given as seconds on the file's timeline and as drop-frame aware text.

#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "media/media_asset.hpp"
#include "media/quicktime_boxes.hpp"

namespace corvane::media {

inline constexpr std::string_view kTimecodeSecondsKey = "seconds";
inline constexpr std::string_view kTimecodeTextKey = "text";
inline constexpr std::string_view kTimecodeFpsKey = "fps";
inline constexpr std::string_view kTimecodeDropFrameKey = "drop_frame";

inline constexpr std::uint32_t kDropFrameFlag = 1;

struct Timecode {
  double seconds = 0;         // the timecode's time, shifted to time zero of the file's timeline
  std::string text;           // the sample's own timecode, not shifted
  std::optional<double> fps;  // nothing when the file states no frame rate
  bool dropFrame = false;
};

// hh:mm:ss:ff (";" before the frames for drop frame) of a frame number that counts every
// frame. Hours wrap at 24; negative frame numbers are formatted as they come.
std::string timecodeText(std::int64_t frameNumber, std::int64_t quanta, bool dropFrame);

// The frames that a label counts in a second: the stored quanta when it equals the frame rate
// (1 / frameSeconds) rounded to the nearest whole number, else that rounded rate. Cameras write
// 29 for 29.97 fps and 59 for 59.94 fps beside a right frame duration, and label such frames
// 30 (60) to a second. The stored quanta is kept when the rate is below 0.5 or not finite.
std::int64_t countedQuanta(std::uint32_t storedQuanta, double frameSeconds);

// The timecode of a track's first sample, its text counting countedQuanta frames a second;
// nothing when its subtype is unknown, its data is short, its frame duration is invalid or not
// positive, its stored quanta is 0, or its seconds or fps would not be finite numbers.
std::optional<Timecode> timecodeFromSample(const TimecodeSample& sample);

// "HH:MM:SS.mmm", the time of day of `count` units at `rateNum` / `rateDen` a second since
// midnight, the milliseconds rounded down; hours wrap at 24. Empty for a rate that is not
// positive or a negative count.
std::string timeOfDayText(std::int64_t count, std::int64_t rateNum, std::int64_t rateDen);

// The timecode object of a timecode that the headers state: with quanta, timecodeText of the
// count and fps the rate; without, the time of day, no fps and no drop frame. Nothing when the
// rate is not positive or the seconds are not a finite number.
std::optional<Timecode> timecodeFromStated(const StatedTimecode& stated);

// The timecode at which the asset starts: its first timecode sample's, else the one its headers
// state; or nothing.
std::optional<Timecode> timecodeInfo(MediaAsset& asset);

// The timecode object of the probe report.
nlohmann::json timecodeJson(const Timecode& timecode);

// The timecode fields of a QuickTime timecode sample description, from the bytes that follow
// its 16-byte entry header (reserved 4, flags 4, timescale 4, frame duration 4, quanta 1).
// Nothing when fewer than 17 bytes are given. A timescale of 0 gives an invalid duration.
std::optional<TimecodeFormat> timecodeFormatFromDescription(std::uint32_t subtype,
                                                            const std::uint8_t* bytes,
                                                            std::size_t size);

}  // namespace corvane::media
