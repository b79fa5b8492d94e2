#include "media/native_probe.hpp"

#include <sys/stat.h>

#include <cstring>

#include "common/platform_texts.hpp"
#include "media/header_facts.hpp"
#include "media/mxf_reader.hpp"
#include "media/quicktime_probe.hpp"
#include "media/riff_reader.hpp"
#include "media/timecode.hpp"
#include "media/xmp_timecode.hpp"

namespace corvane::media {
namespace {

constexpr std::size_t kHeadBytes = 16;

bool typeAt(const std::uint8_t* head, std::size_t size, std::size_t at, const char* type) {
  return size >= at + 4 && std::memcmp(head + at, type, 4) == 0;
}

// The answer of an MXF or WAV header reader.
ReaderAnswer fromHeaders(const std::optional<HeaderFacts>& facts) {
  if (!facts) return NotDescribed{"no header the reader knows"};
  if (!facts->doubt.empty()) return NotDescribed{facts->doubt};
  HeaderFactsAsset asset(*facts);
  return ProbeFacts{asset.audioTracks(), asset.videoTracks(), asset.duration(), std::nullopt,
                    asset.statedTimecode()};
}

// A QuickTime file states its start timecode in its XMP packet too, read (as the FFmpeg-backed
// probe reads it) only when the timecode sample gives no timecode.
ReaderAnswer withXmpTimecode(ReaderAnswer answer, const ByteReader& read, std::uint64_t fileSize) {
  ProbeFacts* facts = std::get_if<ProbeFacts>(&answer);
  if (facts == nullptr) return answer;
  if (facts->firstTimecodeSample && timecodeFromSample(*facts->firstTimecodeSample)) return answer;
  const std::optional<std::string> packet = findQuickTimeXmp(read, fileSize);
  if (packet) facts->statedTimecode = xmpStartTimecode(*packet);
  return answer;
}

}  // namespace

Container containerOf(const std::uint8_t* head, std::size_t size) {
  // MXF: the SMPTE universal label of a partition pack.
  static constexpr std::uint8_t kMxfKey[] = {0x06, 0x0E, 0x2B, 0x34, 0x02, 0x05, 0x01, 0x01};
  if (size >= sizeof kMxfKey && std::memcmp(head, kMxfKey, sizeof kMxfKey) == 0) {
    return Container::mxf;
  }
  if ((typeAt(head, size, 0, "RIFF") || typeAt(head, size, 0, "RF64") ||
       typeAt(head, size, 0, "BW64")) &&
      typeAt(head, size, 8, "WAVE")) {
    return Container::riff;
  }
  for (const char* type : {"ftyp", "moov", "mdat", "free", "wide"}) {
    if (typeAt(head, size, 4, type)) return Container::quickTime;
  }
  return Container::unknown;
}

ReaderAnswer readNative(const ByteReader& read, std::uint64_t fileSize) {
  std::uint8_t head[kHeadBytes] = {};
  const std::size_t size = static_cast<std::size_t>(std::min<std::uint64_t>(fileSize, kHeadBytes));
  if (!read(0, size, head)) return NotDescribed{"the file cannot be read"};
  switch (containerOf(head, size)) {
    case Container::quickTime:
      return withXmpTimecode(readQuickTime(read, fileSize), read, fileSize);
    case Container::mxf:
      return fromHeaders(readMxf(read, fileSize));
    case Container::riff:
      return fromHeaders(readWav(read, fileSize));
    case Container::unknown:
      break;
  }
  return NotDescribed{"a container the readers do not know"};
}

std::optional<ProbeOutcome> probeWithReaders(const std::string& path) {
  const auto failure = [](std::string message) {
    return ProbeOutcome{std::nullopt, std::move(message)};
  };
  // As the FFmpeg-backed probe decides: nothing there, then anything but a regular file, which
  // FFmpeg is never asked to open.
  struct stat info {};
  if (stat(path.c_str(), &info) != 0) return failure(std::string(kFileNotFound) + path);
  const std::string unreadable(common::platformTexts().unreadableMediaFile);
  if (!S_ISREG(info.st_mode)) return failure(unreadable);
  const std::optional<FileBytes> file = FileBytes::open(path);
  if (!file) return std::nullopt;  // FFmpeg says what it makes of a file it cannot open
  // No demuxer reads anything from an empty file.
  if (file->size() == 0) return failure(unreadable);
  ReaderAnswer answer = readNative(file->reader(), file->size());
  if (std::holds_alternative<Unreadable>(answer)) return failure(unreadable);
  ProbeFacts* facts = std::get_if<ProbeFacts>(&answer);
  if (facts == nullptr) return std::nullopt;
  DescribedAsset asset(std::move(*facts));
  return probeReport(asset);
}

}  // namespace corvane::media
