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
    const std::optional<Header> header = readHeader(read_, position, end);
    if (!header || header->size < header->headerSize || header->size > end - position) {
      return std::nullopt;
    }
    Box box{header->type, position + header->headerSize, position + header->size, position};
    position = box.end;
    return box;
  }

  // The header of a box at `position`, whose parent ends at `end`: its type, its header's size
  // and the size it states (a size of 0 resolved to the parent's end), which may be anything.
  struct Header {
    std::uint32_t type = 0;
    std::uint64_t headerSize = 0;
    std::uint64_t size = 0;
  };
  static std::optional<Header> readHeader(const ByteReader& read, std::uint64_t position,
                                          std::uint64_t end) {
    std::uint8_t bytes[16];
    if (position >= end || end - position < 8 || !read(position, 8, bytes)) return std::nullopt;
    Header header{readBigEndian32(bytes + 4), 8, readBigEndian32(bytes)};
    if (header.size == 1) {
      if (end - position < 16 || !read(position + 8, 8, bytes + 8)) return std::nullopt;
      header.size = readBigEndian64(bytes + 8);
      header.headerSize = 16;
    } else if (header.size == 0) {
      header.size = end - position;
    }
    return header;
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
