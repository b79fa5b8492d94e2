#include "media/riff_reader.hpp"

#include <charconv>
#include <cmath>
#include <string>
#include <vector>

namespace corvane::media {
namespace {

__extension__ typedef __int128 Wide;

std::uint32_t littleEndian32(const std::uint8_t* bytes) {
  return std::uint32_t{bytes[0]} | (std::uint32_t{bytes[1]} << 8) |
         (std::uint32_t{bytes[2]} << 16) | (std::uint32_t{bytes[3]} << 24);
}

std::uint64_t littleEndian64(const std::uint8_t* bytes) {
  return std::uint64_t{littleEndian32(bytes)} | (std::uint64_t{littleEndian32(bytes + 4)} << 32);
}

std::uint16_t littleEndian16(const std::uint8_t* bytes) {
  return static_cast<std::uint16_t>(bytes[0] | (bytes[1] << 8));
}

bool is(const std::uint8_t* bytes, const char (&code)[5]) {
  return std::string_view(reinterpret_cast<const char*>(bytes), 4) == std::string_view(code, 4);
}

// The text of the first element `name` of an XML document, trimmed of blanks; nothing when
// there is none.
std::optional<std::string_view> elementText(std::string_view xml, std::string_view name) {
  const std::string open = "<" + std::string(name) + ">";
  const std::string close = "</" + std::string(name) + ">";
  const std::size_t begin = xml.find(open);
  if (begin == std::string_view::npos) return std::nullopt;
  const std::size_t from = begin + open.size();
  const std::size_t end = xml.find(close, from);
  if (end == std::string_view::npos) return std::nullopt;
  std::string_view text = xml.substr(from, end - from);
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t' || text.front() == '\n' ||
                           text.front() == '\r')) {
    text.remove_prefix(1);
  }
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\n' ||
                           text.back() == '\r')) {
    text.remove_suffix(1);
  }
  return text;
}

std::optional<std::int64_t> wholeNumber(std::string_view text) {
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || value <= 0) return std::nullopt;
  return value;
}

// PCM, IEEE float and extensible formats: the samples are stored as they decode.
constexpr std::uint16_t kPcm = 0x0001;
constexpr std::uint16_t kFloat = 0x0003;
constexpr std::uint16_t kExtensible = 0xFFFE;

struct Format {
  std::uint16_t tag = 0;
  std::uint16_t subformat = 0;  // an extensible format's, the first two bytes of its GUID
  std::uint16_t channels = 0;
  std::uint32_t sampleRate = 0;
  std::uint32_t byteRate = 0;
  std::uint16_t bitsPerSample = 0;
};

// Why the demuxer may state other facts than these: it reads integer PCM of 8, 16, 24 and 32 bits
// and IEEE floats of 32 and 64 as the header says, while other codecs' channels and lengths come
// from their own configuration and stream.
std::string_view doubtOf(const Format& format, bool hasData, bool wideSizesInDoubt) {
  const std::uint16_t codec = format.tag == kExtensible ? format.subformat : format.tag;
  const std::uint16_t bits = format.bitsPerSample;
  if (codec == kPcm) {
    if (bits != 8 && bits != 16 && bits != 24 && bits != 32)
      return "a PCM sample size it reads otherwise";
  } else if (codec == kFloat) {
    if (bits != 32 && bits != 64) return "a float sample size it reads otherwise";
  } else {
    return "a codec whose samples are not stored as they decode";
  }
  // The demuxer keeps the rate as a signed 32-bit number and refuses one that is not positive.
  if (format.sampleRate == 0 || format.sampleRate > 0x7FFFFFFF) return "no sample rate it keeps";
  if (!hasData) return "no data chunk";
  if (wideSizesInDoubt) return "an RF64 or BW64 file without a ds64 chunk first that is whole";
  return {};
}

}  // namespace

std::optional<IxmlRate> ixmlTimecodeRate(std::string_view xml) {
  const std::optional<std::string_view> rate = elementText(xml, "TIMECODE_RATE");
  if (!rate) return std::nullopt;
  IxmlRate result;
  const std::size_t slash = rate->find('/');
  const std::optional<std::int64_t> num = wholeNumber(rate->substr(0, slash));
  const std::optional<std::int64_t> den = slash == std::string_view::npos
                                              ? std::optional<std::int64_t>(1)
                                              : wholeNumber(rate->substr(slash + 1));
  // Rates past a million frames a second are no timecode rate; the bound keeps the frame
  // arithmetic far from overflowing.
  if (!num || !den || *num > 1'000'000'000 || *den > 1'000'000'000) return std::nullopt;
  result.num = *num;
  result.den = *den;
  result.dropFrame = elementText(xml, "TIMECODE_FLAG") == std::string_view("DF");
  return result;
}

std::optional<StatedTimecode> broadcastTimecode(std::uint64_t timeReference,
                                                std::uint32_t sampleRate,
                                                const std::optional<IxmlRate>& rate) {
  if (sampleRate == 0) return std::nullopt;
  StatedTimecode timecode;
  timecode.seconds = static_cast<double>(timeReference) / sampleRate;
  // A time reference counts samples since midnight: one past 2^62 is damage, not a time.
  if (timeReference > (std::uint64_t{1} << 62)) return std::nullopt;
  if (!rate || std::llround(static_cast<double>(rate->num) / static_cast<double>(rate->den)) < 1) {
    timecode.count = static_cast<std::int64_t>(timeReference);
    timecode.rateNum = sampleRate;
    return timecode;
  }
  timecode.count =
      static_cast<std::int64_t>(Wide{timeReference} * rate->num / (Wide{sampleRate} * rate->den));
  timecode.rateNum = rate->num;
  timecode.rateDen = rate->den;
  timecode.quanta = std::llround(static_cast<double>(rate->num) / static_cast<double>(rate->den));
  timecode.dropFrame = rate->dropFrame;
  return timecode;
}

std::optional<HeaderFacts> readWav(const ByteReader& read, std::uint64_t fileSize) {
  std::uint8_t header[12];
  if (fileSize < 12 || !read(0, 12, header) || !is(header + 8, "WAVE")) return std::nullopt;
  const bool wide = is(header, "RF64") || is(header, "BW64");
  if (!wide && !is(header, "RIFF")) return std::nullopt;

  std::optional<Format> format;
  std::optional<std::uint64_t> dataBytes;
  std::optional<std::uint64_t> wideDataSize;  // the ds64 chunk's size of the data chunk
  bool wideSizesAsRead = false;               // that chunk as the demuxer reads it
  int formatChunks = 0;
  std::optional<std::uint64_t> timeReference;
  std::optional<IxmlRate> rate;
  std::uint64_t position = 12;
  for (int chunks = 0; chunks < kWavMaxChunks && fileSize - position >= 8; ++chunks) {
    std::uint8_t chunk[8];
    if (!read(position, 8, chunk)) break;
    const std::uint64_t body = position + 8;
    const std::uint64_t available = fileSize - body;
    std::uint64_t size = littleEndian32(chunk + 4);
    if (is(chunk, "data")) {
      if (wide && size == 0xFFFFFFFF && wideDataSize) size = *wideDataSize;
      // A data chunk cut off, or of unknown size, holds what is there.
      dataBytes = std::min(size, available);
      if (size >= available) break;
    } else if (size > available) {
      break;
    } else if (is(chunk, "fmt ") && size >= 16) {
      ++formatChunks;
      std::uint8_t bytes[16];
      if (!read(body, 16, bytes)) break;
      format = Format{littleEndian16(bytes),     0,
                      littleEndian16(bytes + 2), littleEndian32(bytes + 4),
                      littleEndian32(bytes + 8), littleEndian16(bytes + 14)};
      std::uint8_t subformat[2];
      if (format->tag == kExtensible && size >= 40 && read(body + 24, 2, subformat)) {
        format->subformat = littleEndian16(subformat);
      }
    } else if (is(chunk, "ds64") && wide && size >= 16) {
      std::uint8_t bytes[24] = {};
      if (!read(body, size >= 24 ? 24 : 16, bytes)) break;
      wideDataSize = littleEndian64(bytes + 8);
      // The demuxer takes only a ds64 chunk first, of 24 bytes or more, whose sizes are below
      // 2^63.
      wideSizesAsRead = position == 12 && size >= 24 && (*wideDataSize >> 63) == 0 &&
                        (littleEndian64(bytes + 16) >> 63) == 0;
    } else if (is(chunk, "bext") && size >= 346) {
      std::uint8_t bytes[8];  // after the description, originator, reference, date and time
      if (!read(body + 338, 8, bytes)) break;
      timeReference = littleEndian64(bytes);
    } else if (is(chunk, "iXML") && size <= kIxmlMaxBytes) {
      std::string xml(static_cast<std::size_t>(size), '\0');
      if (!read(body, xml.size(), reinterpret_cast<std::uint8_t*>(xml.data()))) break;
      rate = ixmlTimecodeRate(xml);
    }
    position = body + size + (size & 1);  // chunks are padded to an even size
    if (position > fileSize) break;
  }

  HeaderFacts facts;
  if (!format || format->channels == 0) {
    facts.doubt = "no format chunk with channels";
    return facts;
  }
  facts.audioChannels.push_back(format->channels);
  const bool pcm = format->tag == kPcm || format->tag == kFloat || format->tag == kExtensible;
  const std::uint64_t frameBytes =
      std::uint64_t{format->channels} * ((std::uint64_t{format->bitsPerSample} + 7) / 8);
  if (dataBytes && pcm && frameBytes > 0 && format->sampleRate > 0) {
    facts.durationSeconds =
        static_cast<double>(*dataBytes / frameBytes) / static_cast<double>(format->sampleRate);
  } else if (dataBytes && !pcm && format->byteRate > 0) {
    facts.durationSeconds = static_cast<double>(*dataBytes) / static_cast<double>(format->byteRate);
  }
  if (timeReference) facts.timecode = broadcastTimecode(*timeReference, format->sampleRate, rate);
  facts.doubt = doubtOf(*format, dataBytes.has_value(), wide && !wideSizesAsRead);
  if (facts.doubt.empty() && formatChunks > 1) facts.doubt = "several format chunks";
  return facts;
}

}  // namespace corvane::media
