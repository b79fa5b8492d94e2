#pragma once

// The bounded walk over a QuickTime file's boxes that the box readers share.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "media/quicktime_boxes.hpp"

namespace corvane::media {

// Boxes of a QuickTime file. A box is its 32-bit size (1: a 64-bit size follows the type; 0:
// up to the end of its parent), its type, and its payload.
struct Box {
  std::uint32_t type = 0;
  std::uint64_t payload = 0;  // offset of the payload
  std::uint64_t end = 0;      // offset just past the box
  std::uint64_t start = 0;    // offset of the box's header

  std::uint64_t payloadSize() const { return end - payload; }
};

// Walks the boxes of one level, [begin, end). Stops at the first damaged header. The budget
// bounds the boxes looked at in all, so a damaged file cannot make the walk long.
class BoxWalker {
 public:
  BoxWalker(const ByteReader& read, int& budget) : read_(read), budget_(budget) {}

  std::optional<Box> next(std::uint64_t& position, std::uint64_t end) {
    if (position >= end || end - position < 8) return std::nullopt;
    if (budget_ <= 0) {
      ranOut_ = true;
      return std::nullopt;
    }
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
    Box box{readBigEndian32(header + 4), position + headerSize, position + size, position};
    position = box.end;
    return box;
  }

  // Whether a box was left unread because the budget was spent.
  bool ranOut() const { return ranOut_; }

  std::optional<Box> find(std::uint64_t begin, std::uint64_t end, std::uint32_t type) {
    std::uint64_t position = begin;
    while (const std::optional<Box> box = next(position, end)) {
      if (box->type == type) return box;
    }
    return std::nullopt;
  }

  // Reads `size` bytes at `offset` of a box's payload; false past the box's end.
  bool read(const Box& box, std::uint64_t offset, std::size_t size, std::uint8_t* out) const {
    if (offset > box.payloadSize() || size > box.payloadSize() - offset) return false;
    return read_(box.payload + offset, size, out);
  }

  std::optional<std::uint32_t> read32(const Box& box, std::uint64_t offset) const {
    std::uint8_t bytes[4];
    if (!read(box, offset, 4, bytes)) return std::nullopt;
    return readBigEndian32(bytes);
  }

  std::optional<std::uint64_t> read64(const Box& box, std::uint64_t offset) const {
    std::uint8_t bytes[8];
    if (!read(box, offset, 8, bytes)) return std::nullopt;
    return readBigEndian64(bytes);
  }

 private:
  const ByteReader& read_;
  int& budget_;
  bool ranOut_ = false;
};

// The boxes of [begin, end) when they fill it; fewer than 8 bytes may be left over, as the
// demuxer skips them. Nothing when the walk stops before: a damaged header, a box past its
// parent's end (which the demuxer would clamp and read on), or the budget spent.
inline std::optional<std::vector<Box>> childrenOf(BoxWalker& walker, std::uint64_t begin,
                                                  std::uint64_t end) {
  std::vector<Box> boxes;
  std::uint64_t position = begin;
  while (position < end && end - position >= 8) {
    const std::optional<Box> box = walker.next(position, end);
    if (!box) return std::nullopt;
    boxes.push_back(*box);
  }
  return boxes;
}

}  // namespace corvane::media
