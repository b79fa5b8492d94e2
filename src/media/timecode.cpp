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

std::uint32_t readBigEndian32(const std::uint8_t* bytes) {
  return (std::uint32_t{bytes[0]} << 24) | (std::uint32_t{bytes[1]} << 16) |
         (std::uint32_t{bytes[2]} << 8) | std::uint32_t{bytes[3]};
}

std::uint64_t readBigEndian64(const std::uint8_t* bytes) {
  return (std::uint64_t{readBigEndian32(bytes)} << 32) | readBigEndian32(bytes + 4);
}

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

// Boxes of a QuickTime file. A box is its 32-bit size (1: a 64-bit size follows the type; 0:
// up to the end of its parent), its type, and its payload.
struct Box {
  std::uint32_t type = 0;
  std::uint64_t payload = 0;  // offset of the payload
  std::uint64_t end = 0;      // offset just past the box
};

constexpr std::uint32_t fourCC(const char (&code)[5]) {
  return (std::uint32_t{static_cast<unsigned char>(code[0])} << 24) |
         (std::uint32_t{static_cast<unsigned char>(code[1])} << 16) |
         (std::uint32_t{static_cast<unsigned char>(code[2])} << 8) |
         std::uint32_t{static_cast<unsigned char>(code[3])};
}

// Walks the boxes of one level, [begin, end). Stops at the first damaged header. The budget
// bounds the boxes looked at in all, so a damaged file cannot make the walk long.
class BoxWalker {
 public:
  BoxWalker(const ByteReader& read, int& budget) : read_(read), budget_(budget) {}

  std::optional<Box> next(std::uint64_t& position, std::uint64_t end) {
    if (budget_ <= 0 || position >= end || end - position < 8) return std::nullopt;
    --budget_;
    std::uint8_t header[16];
    if (!read_(position, 8, header)) return std::nullopt;
    std::uint64_t size = readBigEndian32(header);
    std::uint64_t headerSize = 8;
    if (size == 1) {
      if (end - position < 16 || !read_(position + 8, 8, header + 8)) return std::nullopt;
      size = readBigEndian64(header + 8);
      headerSize = 16;
    } else if (size == 0) {
      size = end - position;
    }
    if (size < headerSize || size > end - position) return std::nullopt;
    Box box{readBigEndian32(header + 4), position + headerSize, position + size};
    position = box.end;
    return box;
  }

  std::optional<Box> find(std::uint64_t begin, std::uint64_t end, std::uint32_t type) {
    std::uint64_t position = begin;
    while (const std::optional<Box> box = next(position, end)) {
      if (box->type == type) return box;
    }
    return std::nullopt;
  }

  bool read(std::uint64_t offset, std::size_t size, std::uint8_t* out) const {
    return read_(offset, size, out);
  }

 private:
  const ByteReader& read_;
  int& budget_;
};

std::optional<std::uint32_t> trackIdOf(const BoxWalker& walker, const Box& tkhd) {
  std::uint8_t version = 0;
  if (tkhd.end - tkhd.payload < 4 || !walker.read(tkhd.payload, 1, &version)) return std::nullopt;
  const std::uint64_t offset = tkhd.payload + (version == 1 ? 20 : 12);
  std::uint8_t id[4];
  if (offset + 4 > tkhd.end || !walker.read(offset, 4, id)) return std::nullopt;
  return readBigEndian32(id);
}

std::optional<SampleDescriptionEntry> firstEntryOf(const BoxWalker& walker, const Box& stsd) {
  constexpr std::uint64_t kEntryHeader = 16;  // size, format, reserved 6, data reference 2
  constexpr std::uint64_t kMaxBytes = 64;
  const std::uint64_t entry = stsd.payload + 8;  // after version, flags and the entry count
  std::uint8_t header[8];
  if (entry + kEntryHeader > stsd.end || !walker.read(entry, 8, header)) return std::nullopt;
  const std::uint64_t entrySize = readBigEndian32(header);
  if (entrySize < kEntryHeader || entrySize > stsd.end - entry) return std::nullopt;
  SampleDescriptionEntry result;
  result.subtype = readBigEndian32(header + 4);
  const std::uint64_t available = entrySize - kEntryHeader;
  result.bytes.resize(static_cast<std::size_t>(available < kMaxBytes ? available : kMaxBytes));
  if (!result.bytes.empty() &&
      !walker.read(entry + kEntryHeader, result.bytes.size(), result.bytes.data())) {
    return std::nullopt;
  }
  return result;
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
  if (!std::isfinite(timecode.seconds) || !std::isfinite(timecode.fps)) return std::nullopt;
  timecode.dropFrame = (format.flags & kDropFrameFlag) != 0;
  timecode.text = timecodeText(*frameNumber, format.frameQuanta, timecode.dropFrame);
  return timecode;
}

std::optional<Timecode> timecodeInfo(MediaAsset& asset) {
  const std::optional<TimecodeSample> sample = asset.firstTimecodeSample();
  if (!sample) return std::nullopt;
  return timecodeFromSample(*sample);
}

nlohmann::json timecodeJson(const Timecode& timecode) {
  nlohmann::json object = nlohmann::json::object();
  object[std::string(kTimecodeSecondsKey)] = timecode.seconds;
  object[std::string(kTimecodeTextKey)] = timecode.text;
  object[std::string(kTimecodeFpsKey)] = timecode.fps;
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

std::optional<SampleDescriptionEntry> findSampleDescription(const ByteReader& read,
                                                            std::uint64_t fileSize,
                                                            std::uint32_t trackId) {
  int budget = 100000;
  BoxWalker walker(read, budget);
  const std::optional<Box> moov = walker.find(0, fileSize, fourCC("moov"));
  if (!moov) return std::nullopt;
  std::uint64_t position = moov->payload;
  while (const std::optional<Box> trak = walker.next(position, moov->end)) {
    if (trak->type != fourCC("trak")) continue;
    const std::optional<Box> tkhd = walker.find(trak->payload, trak->end, fourCC("tkhd"));
    if (!tkhd || trackIdOf(walker, *tkhd) != trackId) continue;
    std::optional<Box> box = trak;
    for (const std::uint32_t type :
         {fourCC("mdia"), fourCC("minf"), fourCC("stbl"), fourCC("stsd")}) {
      box = walker.find(box->payload, box->end, type);
      if (!box) return std::nullopt;
    }
    return firstEntryOf(walker, *box);
  }
  return std::nullopt;
}

}  // namespace corvane::media
