/*
 * Turns the start timecode in an XMP packet into a frame count with its rate, and finds such a
 * packet in a QuickTime file. The two public functions do not call each other: the text that
 * findQuickTimeXmp returns is what xmpStartTimecode takes as its packet. The first searches the
 * packet as plain text, without an XML parser, and the second walks box headers through the
 * caller's reader, loading only a packet's bytes whole. Both give nothing instead of throwing on
 * malformed data.
 */
#include "media/xmp_timecode.hpp"

#include <array>
#include <charconv>
#include <cstring>

namespace corvane::media {
namespace {

// The true rate is rateNum / rateDen frames a second, while quanta is how many frame numbers a
// label counts in a second: 30000 / 1001 runs at about 29.97 but counts 30.
struct TimeFormat {
  std::string_view name;
  std::int64_t rateNum;
  std::int64_t rateDen;
  std::int64_t quanta;
  bool dropFrame;
};

constexpr std::array<TimeFormat, 10> kTimeFormats{{
    {"24Timecode", 24, 1, 24, false},
    {"23976Timecode", 24000, 1001, 24, false},
    {"25Timecode", 25, 1, 25, false},
    {"2997DropTimecode", 30000, 1001, 30, true},
    {"2997NonDropTimecode", 30000, 1001, 30, false},
    {"30Timecode", 30, 1, 30, false},
    {"50Timecode", 50, 1, 50, false},
    {"5994DropTimecode", 60000, 1001, 60, true},
    {"5994NonDropTimecode", 60000, 1001, 60, false},
    {"60Timecode", 60, 1, 60, false},
}};

// The value of property `name` (for example "xmpDM:timeFormat") inside `scope`: as an
// attribute name="value" or as an element <name>value</name>.
std::optional<std::string_view> property(std::string_view scope, std::string_view name) {
  // A hit that is neither an opening tag nor an attribute, such as the name inside a closing tag
  // or at the head of a longer name, is passed over and the search resumes one character on.
  for (std::size_t at = scope.find(name); at != std::string_view::npos;
       at = scope.find(name, at + 1)) {
    const std::size_t after = at + name.size();
    if (after >= scope.size()) break;
    if (at > 0 && scope[at - 1] == '<' && scope[after] == '>') {
      const std::size_t end = scope.find('<', after + 1);
      if (end == std::string_view::npos) return std::nullopt;
      return scope.substr(after + 1, end - after - 1);
    }
    if (scope[after] == '=' && after + 1 < scope.size() &&
        (scope[after + 1] == '"' || scope[after + 1] == '\'')) {
      const char quote = scope[after + 1];
      const std::size_t end = scope.find(quote, after + 2);
      if (end == std::string_view::npos) return std::nullopt;
      return scope.substr(after + 2, end - after - 2);
    }
  }
  return std::nullopt;
}

std::optional<std::int64_t> field(std::string_view text) {
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars accepts a minus sign and stops at the first non-digit, so the sign and any leftover
  // text are refused here.
  if (error != std::errc() || end != text.data() + text.size() || text.empty() || value < 0) {
    return std::nullopt;
  }
  return value;
}

}  // namespace

std::optional<StatedTimecode> xmpStartTimecode(std::string_view packet) {
  const std::size_t start = packet.find("xmpDM:startTimecode");
  if (start == std::string_view::npos) return std::nullopt;
  // The start timecode's attributes or elements end with its closing tag, or with the element
  // itself when it is empty.
  std::size_t end = packet.find("</xmpDM:startTimecode", start);
  if (end == std::string_view::npos) end = packet.find("/>", start);
  if (end == std::string_view::npos) return std::nullopt;
  const std::string_view scope = packet.substr(start, end - start);
  const std::optional<std::string_view> formatName = property(scope, "xmpDM:timeFormat");
  const std::optional<std::string_view> value = property(scope, "xmpDM:timeValue");
  if (!formatName || !value) return std::nullopt;
  const TimeFormat* format = nullptr;
  for (const TimeFormat& candidate : kTimeFormats) {
    if (candidate.name == *formatName) format = &candidate;
  }
  if (format == nullptr || value->size() < 11) return std::nullopt;

  std::int64_t parts[4] = {};
  std::size_t from = 0;
  // The first three parts end at a separator and the last takes all that remains, so a fifth part
  // fails in field. Either separator passes anywhere, since the format alone decides drop frame.
  for (int i = 0; i < 4; ++i) {
    const std::size_t next = i < 3 ? value->find_first_of(":;", from) : value->size();
    if (next == std::string_view::npos) return std::nullopt;
    const std::optional<std::int64_t> number = field(value->substr(from, next - from));
    if (!number) return std::nullopt;
    parts[i] = *number;
    from = next + 1;
  }
  const auto [hours, minutes, seconds, frames] = parts;
  if (hours > 23 || minutes > 59 || seconds > 59 || frames >= format->quanta) return std::nullopt;
  // The label counts frame numbers that drop-frame timecode skips: two (four at 60) at the
  // start of every minute but the tenth.
  const std::int64_t totalMinutes = 60 * hours + minutes;
  const std::int64_t dropped = format->dropFrame ? 2 * (format->quanta / 30) : 0;
  // At 29.97 drop frame 00:01:00;00 and 00:01:00;01 are refused, while 00:10:00;00 passes.
  if (dropped > 0 && seconds == 0 && frames < dropped && totalMinutes % 10 != 0) {
    return std::nullopt;  // a label that drop-frame timecode never shows
  }
  StatedTimecode timecode;
  // With 2997DropTimecode, 00:01:00;02 gives 60 * 30 + 2 - 2 * (1 - 0) = 1800, right after
  // 00:00:59;29, which is 1799.
  timecode.count = (totalMinutes * 60 + seconds) * format->quanta + frames -
                   dropped * (totalMinutes - totalMinutes / 10);
  timecode.rateNum = format->rateNum;
  timecode.rateDen = format->rateDen;
  timecode.quanta = format->quanta;
  timecode.dropFrame = format->dropFrame;
  // Uses the true rate, not quanta: 01:00:00;00 in 2997DropTimecode is count 107892, or 3599.9964
  // seconds.
  timecode.seconds = static_cast<double>(timecode.count) * static_cast<double>(format->rateDen) /
                     static_cast<double>(format->rateNum);
  return timecode;
}

std::optional<std::string> findQuickTimeXmp(const ByteReader& read, std::uint64_t fileSize) {
  static constexpr std::uint8_t kXmpUuid[16] = {0xBE, 0x7A, 0xCF, 0xCB, 0x97, 0xA9, 0x42, 0xE8,
                                                0x9C, 0x71, 0x99, 0x94, 0x91, 0xE3, 0xAF, 0xAC};
  // Both offsets count from the start of the file, and end is exclusive.
  struct Box {
    std::uint32_t type;
    std::uint64_t payload;
    std::uint64_t end;
  };
  // Shared by the walks of all levels, so it bounds the headers read in the whole file, however
  // the boxes nest.
  int budget = 10000;
  // The boxes of one level, [begin, end); stops at the first damaged header.
  const auto walk = [&](std::uint64_t begin, std::uint64_t end, auto&& visit) {
    std::uint64_t position = begin;
    while (position < end && end - position >= 8 && budget-- > 0) {
      std::uint8_t header[16];
      if (!read(position, 8, header)) return;
      std::uint64_t size = readBigEndian32(header);
      std::uint64_t headerSize = 8;
      // A size of 1 means that a 64-bit size follows the type, and 0 that the box runs to the end
      // of its enclosing range.
      if (size == 1) {
        if (end - position < 16 || !read(position + 8, 8, header + 8)) return;
        size = readBigEndian64(header + 8);
        headerSize = 16;
      } else if (size == 0) {
        size = end - position;
      }
      // Keeps each step moving forward and each box inside its parent; comparing with the
      // remaining length avoids an overflow of position + size.
      if (size < headerSize || size > end - position) return;
      if (visit(Box{readBigEndian32(header + 4), position + headerSize, position + size})) return;
      position += size;
    }
  };
  const auto packetOf = [&](std::uint64_t from, std::uint64_t end) -> std::optional<std::string> {
    // Checked before the string is allocated, as the length comes from the file.
    if (end - from > kXmpMaxBytes) return std::nullopt;
    std::string packet(static_cast<std::size_t>(end - from), '\0');
    if (!read(from, packet.size(), reinterpret_cast<std::uint8_t*>(packet.data()))) {
      return std::nullopt;
    }
    return packet;
  };
  std::optional<std::string> found;
  walk(0, fileSize, [&](const Box& top) {
    if (top.type == fourCC("uuid") && top.end - top.payload >= 16) {
      std::uint8_t uuid[16];
      if (read(top.payload, 16, uuid) && std::memcmp(uuid, kXmpUuid, 16) == 0) {
        // A packet that is too large or cannot be read leaves found empty, so the walk goes on to
        // later boxes.
        found = packetOf(top.payload + 16, top.end);
      }
    } else if (top.type == fourCC("moov")) {
      walk(top.payload, top.end, [&](const Box& box) {
        if (box.type != fourCC("udta")) return false;
        walk(box.payload, box.end, [&](const Box& item) {
          if (item.type == fourCC("XMP_")) found = packetOf(item.payload, item.end);
          return found.has_value();
        });
        return found.has_value();
      });
    }
    return found.has_value();
  });
  return found;
}

}  // namespace corvane::media
