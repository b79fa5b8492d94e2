// The probe's own readers on files built in memory, and the arithmetic they share with FFmpeg.

#include "media/native_probe.hpp"

#include <gtest/gtest.h>

#include <string>

#include "media/header_facts.hpp"
#include "media/quicktime_entries.hpp"
#include "media/quicktime_probe.hpp"
#include "memory_file.hpp"

namespace corvane::media {
namespace {

using test_files::be32;
using test_files::box;
using test_files::memoryReader;

ReaderAnswer read(const std::string& file) { return readNative(memoryReader(file), file.size()); }

TEST(NativeProbe, TellsContainersByTheirFirstBytes) {
  struct Case {
    std::string head;
    Container container;
  };
  const Case cases[] = {
      {be32(24) + "ftypisom", Container::quickTime},
      {be32(8) + "wide", Container::quickTime},
      {std::string("\x06\x0E\x2B\x34\x02\x05\x01\x01\x0D\x01\x02\x01", 12), Container::mxf},
      {"RIFF" + be32(36) + "WAVE", Container::riff},
      {"RF64" + be32(0xFFFFFFFF) + "WAVE", Container::riff},
      {"RIFF" + be32(36) + "AVI ", Container::unknown},
      {"ID3\x04", Container::unknown},
      {"", Container::unknown},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.head);
    EXPECT_EQ(containerOf(reinterpret_cast<const std::uint8_t*>(c.head.data()), c.head.size()),
              c.container);
  }
}

TEST(NativeProbe, LeavesWhatItDoesNotDescribeToFfmpeg) {
  const std::string mvhd =
      box("mvhd", std::string(12, '\0') + be32(1000) + be32(1000) + std::string(80, '\0'));
  // A track box inside the movie header's swallowed room, as a damaged size makes it.
  const std::string swallowed =
      be32(8 + 96 + 16) + "mvhd" + std::string(96, '\0') + box("tkhd", std::string(8, '\0'));
  const std::string cases[] = {
      "RIFF" + be32(4) + "WAVE",                           // no format chunk
      box("ftyp", "isom") + box("moov", swallowed),        // a box out of its place
      box("ftyp", "isom") + box("moov", box("cmov", "")),  // compressed movie header
      box("ftyp", "isom") + box("moov", mvhd) + box("sidx", std::string(24, '\0')),
      be32(7) + "ftyp",  // a damaged top-level box
  };
  for (const std::string& file : cases) {
    EXPECT_TRUE(std::holds_alternative<NotDescribed>(read(file)));
  }
}

std::string le(std::uint64_t v, int bytes) {
  std::string out;
  for (int i = 0; i < bytes; ++i) out += static_cast<char>(v >> (8 * i));
  return out;
}
std::string chunk(const std::string& id, const std::string& body) {
  return id + le(body.size(), 4) + body + std::string(body.size() & 1, '\0');
}
// A format chunk of `tag` (an extensible one carries `subformat`), 8 kHz.
std::string formatChunk(std::uint16_t tag, std::uint16_t channels, std::uint16_t bits,
                        std::uint16_t subformat = 0) {
  const std::uint16_t align = static_cast<std::uint16_t>(channels * ((bits + 7) / 8));
  std::string body = le(tag, 2) + le(channels, 2) + le(8000, 4) + le(8000u * align, 4) +
                     le(align, 2) + le(bits, 2);
  if (tag == 0xFFFE) {
    body += le(22, 2) + le(bits, 2) + le(0, 4) + le(subformat, 2) +
            std::string("\x00\x00\x00\x00\x10\x00\x80\x00\x00\xAA\x00\x38\x9B\x71", 14);
  }
  return chunk("fmt ", body);
}
std::string riff(const std::string& form, const std::string& chunks) {
  return form + le(4 + chunks.size(), 4) + "WAVE" + chunks;
}
std::string ds64(std::uint64_t dataSize, std::uint64_t sampleCount) {
  return chunk("ds64", le(0, 8) + le(dataSize, 8) + le(sampleCount, 8) + le(0, 4));
}

TEST(NativeProbe, AnswersWavFilesWhoseSamplesAreStoredAsTheyDecode) {
  const std::string data = chunk("data", std::string(800, '\0'));
  struct Case {
    const char* what;
    std::string file;
    bool described;
  };
  const Case cases[] = {
      {"16-bit PCM", riff("RIFF", formatChunk(1, 2, 16) + data), true},
      {"8-bit PCM", riff("RIFF", formatChunk(1, 1, 8) + data), true},
      {"64-bit floats", riff("RIFF", formatChunk(3, 1, 64) + data), true},
      {"extensible 24-bit PCM", riff("RIFF", formatChunk(0xFFFE, 6, 24, 1) + data), true},
      {"extensible floats", riff("RIFF", formatChunk(0xFFFE, 2, 32, 3) + data), true},
      {"BW64 with its ds64 chunk first",
       riff("BW64", ds64(800, 200) + formatChunk(1, 2, 16) + data), true},
      {"A-law", riff("RIFF", formatChunk(6, 1, 8) + data), false},
      {"extensible of another codec", riff("RIFF", formatChunk(0xFFFE, 2, 16, 0x55) + data), false},
      {"12-bit PCM", riff("RIFF", formatChunk(1, 1, 12) + data), false},
      {"no data chunk", riff("RIFF", formatChunk(1, 1, 16)), false},
      {"two format chunks", riff("RIFF", formatChunk(1, 1, 16) + formatChunk(1, 2, 16) + data),
       false},
      {"RF64 without ds64", riff("RF64", formatChunk(1, 2, 16) + data), false},
      {"BW64 with ds64 after the format",
       riff("BW64", formatChunk(1, 2, 16) + ds64(800, 200) + data), false},
      {"BW64 whose sample count is negative",
       riff("BW64", ds64(800, std::uint64_t{1} << 63) + formatChunk(1, 2, 16) + data), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const ReaderAnswer answer = read(c.file);
    EXPECT_EQ(std::holds_alternative<ProbeFacts>(answer), c.described);
    if (const ProbeFacts* facts = std::get_if<ProbeFacts>(&answer)) {
      ASSERT_EQ(facts->audioTracks.size(), 1u);
      EXPECT_TRUE(facts->videoTracks.empty());
      EXPECT_TRUE(facts->duration.valid);
    }
  }
}

TEST(NativeProbe, SaysCantReadForAQuickTimeFileWithoutAMovie) {
  EXPECT_TRUE(std::holds_alternative<Unreadable>(
      read(box("ftyp", "isom") + box("mdat", std::string(100, 'x')))));
  // Cut off in its media data, as a file whose header comes last is when it is cut.
  EXPECT_TRUE(std::holds_alternative<Unreadable>(
      read(box("ftyp", "isom") + be32(1000) + "mdat" + std::string(100, 'x'))));
  // A free box that holds a movie header is where the demuxer finds the movie.
  EXPECT_TRUE(std::holds_alternative<NotDescribed>(
      read(box("ftyp", "isom") + box("free", box("mvhd", std::string(100, '\0'))))));
}

TEST(NativeProbe, ReducesRatesAsLibavutilDoes) {
  struct Case {
    std::int64_t num;
    std::int64_t den;
    std::int64_t max;
    Fraction expected;
  };
  const Case cases[] = {
      {30000 * 30, 1001 * 30, 0x7FFFFFFF, {30000, 1001}},
      {12800 * 25, 14439, 0x7FFFFFFF, {320000, 14439}},
      {3, 1, 0x7FFFFFFF, {3, 1}},
      // Past the bound: the nearest fraction of terms within it (libavutil's own results).
      {1000000007, 3, 100, {100, 1}},
      {314159265358979, 100000000000000, 1000, {355, 113}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.num);
    const std::optional<Fraction> reduced = reducedFraction(c.num, c.den, c.max);
    ASSERT_TRUE(reduced.has_value());
    EXPECT_EQ(reduced->num, c.expected.num);
    EXPECT_EQ(reduced->den, c.expected.den);
  }
  EXPECT_FALSE(reducedFraction(0, 1, 100).has_value());
}

TEST(NativeProbe, ReadsTheChannelsOfAnAudioSpecificConfig) {
  struct Case {
    std::vector<std::uint8_t> config;
    std::optional<std::uint32_t> channels;
  };
  const Case cases[] = {
      {{0x12, 0x10}, 2},                   // AAC LC, 44.1 kHz, stereo
      {{0x11, 0x88}, 1},                   // AAC LC, 48 kHz, mono
      {{0x12, 0x00, 0x05, 0x04}, 0},       // channel configuration 0: a program config element
      {{0x11, 0xB8}, 8},                   // configuration 7 holds 8 channels
      {{0x11, 0xC0}, std::nullopt},        // configuration 8 and up: left to FFmpeg
      {{0x2B, 0x92, 0x08, 0x00}, 2},       // SBR signalled explicitly, AAC LC inside
      {{0xF8, 0x80, 0x00}, std::nullopt},  // ALS, another codec
      {{}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.config));
    EXPECT_EQ(aacConfigChannels(c.config.data(), c.config.size()), c.channels);
  }
}

}  // namespace
}  // namespace corvane::media
