#pragma once

// The probe's reader of QuickTime/MP4 files (fragmented ones too): every fact of the report,
// from the boxes alone, as libavformat's QuickTime demuxer arrives at it. A file whose boxes
// leave any doubt of that (damage, a codec configuration it does not parse, a layout whose
// reading by the demuxer it does not follow) is not described.

#include <cstdint>

#include "media/native_probe.hpp"

namespace corvane::media {

ReaderAnswer readQuickTime(const ByteReader& read, std::uint64_t fileSize);

// num / den reduced to a fraction whose terms are at most `max`, the nearest such fraction when
// they do not fit: the rate libavformat keeps (av_reduce). Nothing for terms that are not
// positive.
struct Fraction {
  std::int64_t num = 0;
  std::int64_t den = 0;
};
std::optional<Fraction> reducedFraction(std::int64_t num, std::int64_t den, std::int64_t max);

}  // namespace corvane::media
