#pragma once

// Files built in memory for the header readers' tests: QuickTime boxes, and a reader over the
// bytes.

#include <cstdint>
#include <cstring>
#include <string>

#include "media/quicktime_boxes.hpp"

namespace corvane::media::test_files {

inline std::string be32(std::uint32_t v) {
  return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
          static_cast<char>(v)};
}

inline std::string box(const std::string& type, const std::string& payload) {
  return be32(static_cast<std::uint32_t>(8 + payload.size())) + type + payload;
}

// Reads `file`, which must outlive the reader.
inline ByteReader memoryReader(const std::string& file) {
  return [&file](std::uint64_t offset, std::size_t size, std::uint8_t* out) {
    if (offset > file.size() || size > file.size() - offset) return false;
    std::memcpy(out, file.data() + offset, size);
    return true;
  };
}

}  // namespace corvane::media::test_files
