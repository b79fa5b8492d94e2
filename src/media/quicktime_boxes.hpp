#pragma once

// The few facts that the media tools read from a QuickTime/MP4 file's own boxes rather than
// through the demuxer: a track's sample description and the durations that the headers state.
// The walk is bounded, so a damaged file cannot make it long.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace corvane::media {

inline std::uint32_t readBigEndian32(const std::uint8_t* bytes) {
  return (std::uint32_t{bytes[0]} << 24) | (std::uint32_t{bytes[1]} << 16) |
         (std::uint32_t{bytes[2]} << 8) | std::uint32_t{bytes[3]};
}

inline std::uint64_t readBigEndian64(const std::uint8_t* bytes) {
  return (std::uint64_t{readBigEndian32(bytes)} << 32) | readBigEndian32(bytes + 4);
}

constexpr std::uint32_t fourCC(const char (&code)[5]) {
  return (std::uint32_t{static_cast<unsigned char>(code[0])} << 24) |
         (std::uint32_t{static_cast<unsigned char>(code[1])} << 16) |
         (std::uint32_t{static_cast<unsigned char>(code[2])} << 8) |
         std::uint32_t{static_cast<unsigned char>(code[3])};
}

// Reads `size` bytes at `offset` of a file into `out`; false when they are not all there.
using ByteReader = std::function<bool(std::uint64_t offset, std::size_t size, std::uint8_t* out)>;

// A regular file opened for reading through a ByteReader (POSIX, which every platform of the
// product has); nothing when it cannot be opened or is not a regular file. Move-only.
class FileBytes {
 public:
  static std::optional<FileBytes> open(const std::string& path);
  ~FileBytes();
  FileBytes(FileBytes&& other) noexcept;
  FileBytes& operator=(FileBytes&& other) noexcept;
  FileBytes(const FileBytes&) = delete;
  FileBytes& operator=(const FileBytes&) = delete;

  std::uint64_t size() const { return size_; }
  // Reads from this object's file, small reads through a window read ahead; valid while this
  // object lives, and for one thread at a time.
  ByteReader reader() const;

 private:
  FileBytes(int fd, std::uint64_t size) : fd_(fd), size_(size) {}
  int fd_ = -1;
  std::uint64_t size_ = 0;
};

// The first sample description entry of QuickTime track `trackId` (moov/trak/mdia/minf/stbl/
// stsd): its subtype and its bytes after the 16-byte entry header (at most 64 of them), and
// how many entries the box says it holds.
// Nothing when the file does not hold such a track or its boxes are damaged.
struct SampleDescriptionEntry {
  std::uint32_t entryCount = 0;  // of the stsd box
  std::uint32_t subtype = 0;
  std::vector<std::uint8_t> bytes;
};
std::optional<SampleDescriptionEntry> findSampleDescription(const ByteReader& read,
                                                            std::uint64_t fileSize,
                                                            std::uint32_t trackId);

// The durations, in seconds, that a file's headers state. Each is there only when its box is
// there and sane: a timescale of 0 or one past 2^31 - 1 (which the demuxer rejects), a duration
// of 0 or of all ones ("unknown"), and sums that overflow state nothing.
struct StatedDurations {
  std::optional<double> movieHeader;   // mvhd
  std::optional<double> movieExtends;  // mehd (fragmented files)
  // Fragmented files: per track, its mdhd duration (the samples that the moov itself holds;
  // 0 when the moov is empty) plus the sample durations of its fragments (trun, with the tfhd
  // and trex defaults), in its mdhd timescale; the longest track's. The sample tables (stts)
  // are not read. Nothing when no fragment is read.
  std::optional<double> fragments;
  bool fragmented = false;  // the moov holds an mvex box

  // The largest of the stated durations; nothing when none is stated. In a fragmented file
  // the movie header covers only the samples that the moov holds, so it counts only when
  // neither the movie extends header nor the fragments state a length.
  std::optional<double> largest() const;
};
// The walk looks at no more than `boxBudget` boxes (a few per fragment: hours of fragments of
// a frame each fit); when it runs out, the fragments state nothing.
inline constexpr int kStatedDurationsBoxBudget = 4'000'000;
StatedDurations statedDurations(const ByteReader& read, std::uint64_t fileSize,
                                int boxBudget = kStatedDurationsBoxBudget);

// Where track `trackId`'s edit list ends on the movie timeline, in seconds: the sum of all its
// elst segment durations (empty edits included) at the mvhd time scale. Nothing when the track
// (by its tkhd id) has no edts/elst, the list is empty or lists more entries than it holds, the
// mvhd time scale is insane, the sum overflows, or the last segment lasts 0 (fragmented files
// write that: the edit runs on through the fragments).
std::optional<double> editListEnd(const ByteReader& read, std::uint64_t fileSize,
                                  std::uint32_t trackId);

}  // namespace corvane::media
