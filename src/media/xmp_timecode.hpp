#pragma once

// The start timecode that an XMP packet states (xmpDM:startTimecode with its xmpDM:timeFormat
// and xmpDM:timeValue), as editors write it into QuickTime files: in moov/udta/XMP_ or in a
// top-level 'uuid' box of the XMP UUID.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "media/media_asset.hpp"
#include "media/quicktime_boxes.hpp"

namespace corvane::media {

inline constexpr std::uint32_t kXmpMaxBytes = 4 << 20;  // an XMP packet read at most

// The start timecode of an XMP packet. The time format names the rate and the drop-frame
// rule ("24Timecode", "23976Timecode", "25Timecode", "2997DropTimecode",
// "2997NonDropTimecode", "30Timecode", "50Timecode", "5994DropTimecode",
// "5994NonDropTimecode", "60Timecode"); the time value is the label "HH:MM:SS:FF" (";" or ":"
// before the frames), turned into the frame number that timecodeText labels so. Both may be
// attributes or elements of xmpDM:startTimecode. Nothing without both, for an unknown time
// format or for a label out of range.
std::optional<StatedTimecode> xmpStartTimecode(std::string_view packet);

// The XMP packet of a QuickTime file, from moov/udta/XMP_ or a top-level XMP 'uuid' box;
// nothing when it has none (or one larger than kXmpMaxBytes).
std::optional<std::string> findQuickTimeXmp(const ByteReader& read, std::uint64_t fileSize);

}  // namespace corvane::media
