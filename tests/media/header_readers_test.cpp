// The header readers on files built in memory: MXF header metadata (the material package's
// timecode, the source-clip chain down to a tape package, lengths, channels, damage), WAV
// chunks (bext, iXML, RF64/BW64) and XMP start timecodes; and the timecode object they give.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "media/mxf_reader.hpp"
#include "media/riff_reader.hpp"
#include "media/timecode.hpp"
#include "media/xmp_timecode.hpp"
#include "memory_file.hpp"

namespace corvane::media {
namespace {

using test_files::memoryReader;

// Writes the lowest `bytes` bytes of the value, high byte first, and drops what lies above them:
// 0x4801 in 2 bytes is 48 01. A length of -1 passed as unsigned comes out as FF in all 8 bytes,
// which is how the MXF tests write an unknown duration.
std::string bigEndian(std::uint64_t value, int bytes) {
  std::string out;
  for (int i = bytes - 1; i >= 0; --i) out += static_cast<char>(value >> (8 * i));
  return out;
}
std::string littleEndian(std::uint64_t value, int bytes) {
  std::string out;
  for (int i = 0; i < bytes; ++i) out += static_cast<char>(value >> (8 * i));
  return out;
}

// Unwraps a stated timecode for the tests. A missing one is recorded as a failure and a default
// Timecode comes back, because the fatal ASSERT macros cannot be used in a function that returns a
// value; the caller's own checks then go on.
Timecode timecodeOf(const std::optional<StatedTimecode>& stated) {
  EXPECT_TRUE(stated.has_value());
  if (!stated) return {};
  const std::optional<Timecode> timecode = timecodeFromStated(*stated);
  EXPECT_TRUE(timecode.has_value());
  return timecode.value_or(Timecode{});
}

// ---- The timecode object of a stated timecode ---------------------------------------------

TEST(StatedTimecode, LabelsFramesOrTheTimeOfDay) {
  // One hour of 29.97 drop frame: 30 * 3600 = 108000 labels, less 2 for each of the 54 minutes
  // that skip, is frame 107892. Its real time is 107892 * 1001 / 30000 = 3599.9964 s, so the label
  // and the seconds differ slightly.
  StatedTimecode frames{107892, 30000, 1001, 30, true, 3599.9964};
  const Timecode labelled = timecodeOf(frames);
  EXPECT_EQ(labelled.text, "01:00:00;00");
  EXPECT_DOUBLE_EQ(*labelled.fps, 30000.0 / 1001);
  EXPECT_TRUE(labelled.dropFrame);
  EXPECT_EQ(labelled.seconds, 3599.9964);
  EXPECT_EQ(timecodeJson(labelled)["fps"], 30000.0 / 1001);

  // No frame rate: the time of day of the samples, no fps, never drop frame.
  StatedTimecode samples{64475LL * 48000 + 47999, 48000, 1, 0, true, 64475.99};
  // 64475 s is 17:54:35, and 47999 of 48000 samples is 0.99998 s. The expected .999 shows that the
  // milliseconds are cut, not rounded up into the next second.
  const Timecode ofDay = timecodeOf(samples);
  EXPECT_EQ(ofDay.text, "17:54:35.999");
  EXPECT_FALSE(ofDay.fps);
  EXPECT_FALSE(ofDay.dropFrame);
  EXPECT_TRUE(timecodeJson(ofDay)["fps"].is_null());
  EXPECT_EQ(timecodeJson(ofDay)["drop_frame"], false);

  EXPECT_EQ(timeOfDayText(25LL * 3600 * 48000, 48000, 1), "01:00:00.000");  // hours wrap
  EXPECT_EQ(timeOfDayText(-1, 48000, 1), "");
  // A zero in either half of the rate, or a negative count, gives no timecode object at all.
  EXPECT_FALSE(timecodeFromStated({1, 0, 1, 25, false, 0}));
  EXPECT_FALSE(timecodeFromStated({1, 25, 0, 25, false, 0}));
  EXPECT_FALSE(timecodeFromStated({-1, 48000, 1, 0, false, 0}));
}

// ---- Broadcast WAV ---------------------------------------------------------------------------

std::string chunk(const std::string& id, const std::string& body) {
  // The size field counts the body alone. An odd body is followed by a zero byte that the size
  // leaves out, so that the next chunk starts on an even offset: a body of 5 bytes states 5 and
  // takes 14 with its header.
  return id + littleEndian(body.size(), 4) + body +
         (body.size() % 2 != 0 ? std::string(1, '\0') : "");
}

// What wav() builds. The tests fill it by position, so a new field belongs at the end, or every
// list of values has to change with it.
struct WavSpec {
  std::uint32_t sampleRate = 48000;
  std::uint16_t channels = 2;
  std::uint32_t frames = 48000;
  // The start of the recording, counted in samples; without a value no bext chunk is written.
  std::optional<std::uint64_t> timeReference;
  std::string ixml;  // the iXML chunk's text; none when empty
  std::string form = "RIFF";
  // Only the RIFF form heeds this; the 64-bit forms put the metadata before the samples.
  bool metadataAfterData = false;
};

// Builds a complete file of silent 16-bit samples, so one frame takes channels * 2 bytes.
std::string wav(const WavSpec& layout) {
  const std::string fmt =
      chunk("fmt ", littleEndian(1, 2) + littleEndian(layout.channels, 2) +
                        littleEndian(layout.sampleRate, 4) +
                        littleEndian(layout.sampleRate * layout.channels * 2, 4) +
                        littleEndian(layout.channels * 2, 2) + littleEndian(16, 2));
  std::string metadata;
  if (layout.timeReference) {
    // 602 bytes is the fixed part of a bext chunk, with no coding history behind it. The time
    // reference sits at offset 338 as 64 bits, low byte first; everything else stays zero.
    std::string bext(602, '\0');
    const std::string reference = littleEndian(*layout.timeReference, 8);
    bext.replace(338, 8, reference);
    metadata += chunk("bext", bext);
  }
  if (!layout.ixml.empty()) metadata += chunk("iXML", layout.ixml);
  const std::string samples(std::size_t{layout.frames} * layout.channels * 2, '\0');
  if (layout.form == "RIFF") {
    const std::string body = "WAVE" + fmt + (layout.metadataAfterData ? "" : metadata) +
                             chunk("data", samples) + (layout.metadataAfterData ? metadata : "");
    return "RIFF" + littleEndian(body.size(), 4) + body;
  }
  // In the 64-bit forms the 32-bit sizes of the file and of the data chunk are all ones, and the
  // data size has to come from ds64. That chunk holds the file size (left at 0 here), the data
  // size, the frame count and an empty table of further sizes.
  const std::string ds64 = chunk("ds64", littleEndian(0, 8) + littleEndian(samples.size(), 8) +
                                             littleEndian(layout.frames, 8) + littleEndian(0, 4));
  return layout.form + littleEndian(0xFFFFFFFF, 4) + "WAVE" + ds64 + fmt + metadata + "data" +
         littleEndian(0xFFFFFFFF, 4) + samples;
}

std::string ixml(const std::string& rate, const std::string& flag) {
  return "<?xml version=\"1.0\"?><BWFXML><SPEED><TIMECODE_RATE>" + rate +
         "</TIMECODE_RATE><TIMECODE_FLAG>" + flag + "</TIMECODE_FLAG></SPEED></BWFXML>";
}

std::optional<HeaderFacts> readWavBytes(const std::string& file) {
  return readWav(memoryReader(file), file.size());
}

TEST(BroadcastWav, LabelsTheTimeReferenceAtTheIxmlRate) {
  struct Case {
    const char* what;
    WavSpec layout;
    const char* text;
    std::optional<double> fps;
    bool dropFrame;
  };
  // At 48 kHz this is 45644.599 s, or 12:40:44.599. At 25 frames a second the rest is 14.97
  // frames, which gives frame 14. At 24000/1001 it is frame 1094376, and with 24 labels to the
  // second that reads 12:39:59:00, some 45 s behind the clock.
  const std::uint64_t recorder = 2190940753;  // a field recorder's, at 48 kHz
  const std::uint64_t evening = 64475ULL * 48000;
  const Case cases[] = {
      {"23.976 NDF",
       {48000, 2, 4800, recorder, ixml("24000/1001", "NDF")},
       "12:39:59:00",
       24000.0 / 1001,
       false},
      {"25", {48000, 2, 4800, recorder, ixml("25/1", "NDF")}, "12:40:44:14", 25, false},
      {"whole number rate", {48000, 2, 4800, recorder, ixml("25", "")}, "12:40:44:14", 25, false},
      {"29.97 DF",
       {48000, 1, 4800, 3600ULL * 48000, ixml("30000/1001", "DF")},
       "01:00:00;00",
       30000.0 / 1001,
       true},
      {"no rate", {48000, 1, 4800, evening, ""}, "17:54:35.000", std::nullopt, false},
      {"a rate that is no number",
       {48000, 1, 4800, evening, ixml("fast", "DF")},
       "17:54:35.000",
       std::nullopt,
       false},
      {"RF64", {48000, 2, 4800, recorder, ixml("25/1", "NDF"), "RF64"}, "12:40:44:14", 25, false},
      {"BW64",
       {48000, 2, 4800, recorder, ixml("24000/1001", "NDF"), "BW64"},
       "12:39:59:00",
       24000.0 / 1001,
       false},
      {"chunks after the data",
       {44100, 2, 4410, 44100ULL * 60, ixml("25/1", "NDF"), "RIFF", true},
       "00:01:00:00",
       25,
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::optional<HeaderFacts> facts = readWavBytes(wav(c.layout));
    ASSERT_TRUE(facts);
    // A WAV file counts as one sound track, so there is one entry, and the entry holds the number
    // of channels.
    ASSERT_EQ(facts->audioChannels.size(), 1u);
    EXPECT_EQ(facts->audioChannels[0], c.layout.channels);
    EXPECT_FALSE(facts->hasVideo);
    EXPECT_DOUBLE_EQ(facts->durationSeconds.value_or(-1),
                     c.layout.frames / double(c.layout.sampleRate));
    const Timecode timecode = timecodeOf(facts->timecode);
    EXPECT_EQ(timecode.text, c.text);
    EXPECT_EQ(timecode.fps, c.fps);
    EXPECT_EQ(timecode.dropFrame, c.dropFrame);
    // The seconds come straight from the time reference, not from the rounded frame: the 25 fps
    // case keeps 45644.599 s although its frame 14 begins at 45644.56 s. Each case sets a time
    // reference, so the dereference holds.
    EXPECT_DOUBLE_EQ(timecode.seconds,
                     static_cast<double>(*c.layout.timeReference) / c.layout.sampleRate);
  }
}

TEST(BroadcastWav, FrameIsTheTimeReferenceAtTheRateRoundedDown) {
  // 2190940753 samples at 48 kHz are 1094376.0005 frames at 24000/1001.
  const std::optional<StatedTimecode> stated =
      broadcastTimecode(2190940753, 48000, IxmlRate{24000, 1001, false});
  ASSERT_TRUE(stated);
  EXPECT_EQ(stated->count, 1094376);
  // The labels count 24 whole frames to a second even though the true rate is about 23.976.
  EXPECT_EQ(stated->quanta, 24);
  // A sample rate of zero gives no timecode, and neither does a reference of 2^64 - 1 samples,
  // which is past the signed 64-bit range.
  EXPECT_FALSE(broadcastTimecode(1, 0, std::nullopt));
  EXPECT_FALSE(broadcastTimecode(~std::uint64_t{0}, 48000, std::nullopt));
}

TEST(BroadcastWav, ReadsTimecodeRatesOfIxml) {
  // Spaces around the rate do not count.
  EXPECT_EQ(ixmlTimecodeRate(ixml(" 24000/1001 ", "NDF"))->num, 24000);
  EXPECT_EQ(ixmlTimecodeRate(ixml("24000/1001", "NDF"))->den, 1001);
  EXPECT_TRUE(ixmlTimecodeRate(ixml("30000/1001", "DF"))->dropFrame);
  EXPECT_FALSE(ixmlTimecodeRate(ixml("30000/1001", "NDF"))->dropFrame);
  // Refused are a zero in either half, a sign, a second slash, an empty text, a decimal fraction
  // and a numerator too large for 32 bits. The whole number 25 without a slash is accepted in the
  // table test above.
  for (const char* rate : {"0/1", "25/0", "-25", "25/1/1", "", "29.97", "99999999999/1"}) {
    EXPECT_FALSE(ixmlTimecodeRate(ixml(rate, "NDF"))) << rate;
  }
  // The rate element is never closed, so its text has no end to read up to.
  EXPECT_FALSE(ixmlTimecodeRate("<BWFXML><TIMECODE_RATE>25/1</BWFXML>"));
}

TEST(BroadcastWav, PlainAndDamagedFiles) {
  // No bext chunk: no timecode, as any WAV.
  const std::optional<HeaderFacts> plain = readWavBytes(wav({48000, 1, 8000, std::nullopt, ""}));
  ASSERT_TRUE(plain);
  EXPECT_FALSE(plain->timecode);
  EXPECT_DOUBLE_EQ(*plain->durationSeconds, 8000 / 48000.0);

  // Cut off inside the data chunk: the whole frames that are there.
  const std::string whole = wav({48000, 2, 4800, 0, ""});
  // The samples take 4800 * 4 = 19200 bytes. Without the last 4001, 15199 are left, which is 3799
  // whole frames and 3 bytes over; the size stated in the data chunk is not believed.
  const std::optional<HeaderFacts> cut = readWavBytes(whole.substr(0, whole.size() - 4001));
  ASSERT_TRUE(cut);
  EXPECT_DOUBLE_EQ(*cut->durationSeconds, (4800 - 1001) / 48000.0);

  // The explicit length of 12 is needed because the text holds zero bytes, at which a plain
  // literal would end. Another form type gives no facts at all, while a WAVE form without a fmt
  // chunk gives facts without channels.
  EXPECT_FALSE(readWavBytes(std::string("RIFF\x04\0\0\0AVI ", 12)));
  EXPECT_FALSE(readWavBytes("not a sound file"));
  const std::optional<HeaderFacts> noFormat = readWavBytes(std::string("RIFF\x04\0\0\0WAVE", 12));
  ASSERT_TRUE(noFormat);
  EXPECT_TRUE(noFormat->audioChannels.empty());

  // Every cut of a Broadcast WAV reads without fault (the sanitizers watch).
  const std::string file = wav({8000, 1, 100, 12345, ixml("25/1", "NDF")});
  for (std::size_t size = 0; size <= file.size(); ++size) readWavBytes(file.substr(0, size));
}

// ---- XMP ---------------------------------------------------------------------------------

std::string xmpPacket(const std::string& format, const std::string& value, bool elements) {
  // XMP may write the same structure as child elements or as attributes of one element, and the
  // reader has to understand both.
  const std::string timecode =
      elements ? "<xmpDM:startTimecode rdf:parseType=\"Resource\"><xmpDM:timeFormat>" + format +
                     "</xmpDM:timeFormat><xmpDM:timeValue>" + value +
                     "</xmpDM:timeValue></xmpDM:startTimecode>"
               : "<xmpDM:startTimecode xmpDM:timeFormat=\"" + format + "\" xmpDM:timeValue=\"" +
                     value + "\"/>";
  // The altTimecode attribute stands in front as a similar name that must not be taken for the
  // start timecode.
  return "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF><rdf:Description "
         "xmpDM:altTimecode=\"x\">" +
         timecode + "</rdf:Description></rdf:RDF></x:xmpmeta>";
}

TEST(XmpTimecode, TurnsTheLabelIntoItsFrameNumber) {
  struct Case {
    const char* format;
    const char* value;
    std::int64_t count;
    double fps;
    bool dropFrame;
  };
  // Frame number = seconds * labels per second + frames, less the labels skipped so far.
  // 00:01:00;02 is 1800 + 2 - 2 = 1800, the frame right after 00:00:59;29. Ten minutes skip 2
  // labels in nine of them: 18000 - 18 = 17982. At 59.94 four labels are skipped at a time, so
  // 00:01:00;04 is 3600.
  const Case cases[] = {
      {"2997DropTimecode", "01:00:00;00", 107892, 30000.0 / 1001, true},
      {"2997DropTimecode", "00:01:00;02", 1800, 30000.0 / 1001, true},
      {"2997DropTimecode", "00:10:00;00", 17982, 30000.0 / 1001, true},
      {"5994DropTimecode", "00:01:00;04", 3600, 60000.0 / 1001, true},
      {"2997NonDropTimecode", "00:01:00:00", 1800, 30000.0 / 1001, false},
      {"25Timecode", "10:00:00:00", 900000, 25, false},
      {"23976Timecode", "12:34:56:07", 1087111, 24000.0 / 1001, false},
      {"24Timecode", "00:00:01:23", 47, 24, false},
      {"50Timecode", "00:00:01:49", 99, 50, false},
  };
  for (const bool elements : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.format) + " " + c.value + (elements ? " elements" : ""));
      const std::optional<StatedTimecode> stated =
          xmpStartTimecode(xmpPacket(c.format, c.value, elements));
      ASSERT_TRUE(stated);
      EXPECT_EQ(stated->count, c.count);
      const Timecode timecode = timecodeOf(stated);
      // The label has to survive the way to a frame number and back, so parsing and formatting
      // must agree on the skipped labels.
      EXPECT_EQ(timecode.text, c.value);
      EXPECT_DOUBLE_EQ(*timecode.fps, c.fps);
      EXPECT_EQ(timecode.dropFrame, c.dropFrame);
      EXPECT_DOUBLE_EQ(timecode.seconds, c.count / c.fps);
    }
  }
}

TEST(XmpTimecode, NothingWithoutAUsableStartTimecode) {
  EXPECT_FALSE(xmpStartTimecode("<x:xmpmeta/>"));
  // This format name says neither drop nor non-drop, so it matches no known rate.
  EXPECT_FALSE(xmpStartTimecode(xmpPacket("2997Timecode", "01:00:00;00", false)));
  // Frames run from 0 to 24 at this rate and hours from 0 to 23, so 25 and 24 are each one too
  // many. The next two labels have too few fields or no digits.
  EXPECT_FALSE(xmpStartTimecode(xmpPacket("25Timecode", "01:00:00:25", true)));
  EXPECT_FALSE(xmpStartTimecode(xmpPacket("25Timecode", "24:00:00:00", true)));
  EXPECT_FALSE(xmpStartTimecode(xmpPacket("25Timecode", "1:00:00", false)));
  EXPECT_FALSE(xmpStartTimecode(xmpPacket("25Timecode", "aa:bb:cc:dd", false)));
  // A label that drop-frame timecode skips.
  EXPECT_FALSE(xmpStartTimecode(xmpPacket("2997DropTimecode", "00:01:00;00", false)));
  // A format without a value is not enough.
  EXPECT_FALSE(xmpStartTimecode("<xmpDM:startTimecode xmpDM:timeFormat=\"25Timecode\"/>"));
}

// Unlike chunk(), the size here counts the 8 bytes of the header too, so an empty box states 8.
std::string qtBox(const std::string& type, const std::string& payload) {
  return bigEndian(8 + payload.size(), 4) + type + payload;
}

TEST(XmpTimecode, FindsThePacketInAQuickTimeFile) {
  const std::string packet = xmpPacket("25Timecode", "01:00:00:00", false);
  // A uuid box opens with 16 bytes that say what it holds. The packet is taken only behind these;
  // the same packet behind sixteen 'u' bytes further down is passed over.
  const std::string uuid("\xBE\x7A\xCF\xCB\x97\xA9\x42\xE8\x9C\x71\x99\x94\x91\xE3\xAF\xAC", 16);
  const std::string ftyp = qtBox("ftyp", "qt  " + std::string(4, '\0'));
  const std::string moov = qtBox("moov", qtBox("mvhd", std::string(100, '\0')));
  // The packet lies two levels deep and behind another user data entry, so the search has to step
  // over its siblings.
  const std::string inUdta =
      ftyp +
      qtBox("moov", qtBox("mvhd", std::string(100, '\0')) +
                        qtBox("udta", qtBox("\xA9nam", "x") + qtBox("XMP_", packet))) +
      qtBox("mdat", "");
  const std::string inUuid = ftyp + qtBox("uuid", uuid + packet) + moov + qtBox("mdat", "");
  for (const std::string& file : {inUdta, inUuid}) {
    EXPECT_EQ(findQuickTimeXmp(memoryReader(file), file.size()), packet);
    // Cut files only have to come back from the call; what they return is left open, since a late
    // cut may still hold the whole packet.
    for (std::size_t size = 0; size < file.size(); size += 7) {
      const std::string cut = file.substr(0, size);
      findQuickTimeXmp(memoryReader(cut), cut.size());
    }
  }
  const std::string otherUuid = ftyp + qtBox("uuid", std::string(16, 'u') + packet) + moov;
  EXPECT_FALSE(findQuickTimeXmp(memoryReader(otherUuid), otherUuid.size()));
  EXPECT_FALSE(findQuickTimeXmp(memoryReader(ftyp + moov), ftyp.size() + moov.size()));
}

// ---- MXF ---------------------------------------------------------------------------------

// Header metadata built in memory: KLV packets with 4-byte BER lengths, local sets whose
// instance UIDs are "uid-" and a number.
class Mxf {
 public:
  // "uid-" and twelve digits fill exactly 16 bytes; the 17th is for the terminating zero, which is
  // not part of the result.
  static std::string uid(int n) {
    char text[17];
    std::snprintf(text, sizeof text, "uid-%012d", n);
    return std::string(text, 16);
  }
  // A package identifier is 32 bytes, 16 fixed ones and then the number, so a source clip can name
  // a package by the same number that package() was given.
  static std::string umid(int n) { return std::string(16, '\x06') + uid(n); }
  // One entry of a local set: a 2-byte tag, a 2-byte length and the value, which therefore has to
  // stay below 65536 bytes.
  static std::string item(std::uint16_t tag, const std::string& value) {
    return bigEndian(tag, 2) + bigEndian(value.size(), 2) + value;
  }
  // A list of references: the number of entries, the size of each (16) and then the entries
  // themselves.
  static std::string batch(const std::vector<int>& uids) {
    std::string out = bigEndian(uids.size(), 4) + bigEndian(16, 4);
    for (const int n : uids) out += uid(n);
    return out;
  }
  static std::string rate(std::int32_t num, std::int32_t den) {
    return bigEndian(static_cast<std::uint32_t>(num), 4) +
           bigEndian(static_cast<std::uint32_t>(den), 4);
  }
  // The byte 0x83 says that three length bytes follow, so the length field always takes 4 bytes
  // and the value must stay below 2^24 bytes.
  static std::string klv(const std::string& key, const std::string& value) {
    return key + "\x83" + bigEndian(value.size(), 3) + value;
  }
  // A partition pack with only two fields filled in: the footer's offset at 24 and the size of the
  // header metadata at 32. The key's 13 fixed bytes are completed by kind (2 header, 4 footer),
  // status (1 open, 4 closed and complete) and a zero. The result has the same length for any
  // values, on which file() relies.
  static std::string partition(char kind, char status, std::uint64_t footer,
                               std::uint64_t headerBytes) {
    const std::string key("\x06\x0E\x2B\x34\x02\x05\x01\x01\x0D\x01\x02\x01\x01", 13);
    std::string value(88, '\0');
    value.replace(24, 8, bigEndian(footer, 8));
    value.replace(32, 8, bigEndian(headerBytes, 8));
    return klv(key + kind + status + '\0', value);
  }

  // Appends a set and never replaces one: a second call with the same id leaves two sets under one
  // identifier, which the doubt test uses. The two bytes of the type complete the key, and the
  // identifier is written as the set's first item.
  void set(std::uint16_t type, int id, const std::string& items) {
    const std::string key("\x06\x0E\x2B\x34\x02\x53\x01\x01\x0D\x01\x01\x01\x01", 13);
    sets_ += klv(key + static_cast<char>(type >> 8) + static_cast<char>(type) + '\0',
                 item(0x3C0A, uid(id)) + items);
  }

  // A track `id` (instance `n`) of `kind` (0 picture, 1 sound, 2 timecode, 3 data) whose
  // sequence (n + 1) holds one component (n + 2): a source clip into package `into`'s track
  // `intoTrack` at `start`, or a timecode component starting at `start`.
  void track(int n, std::uint32_t id, int kind, std::int32_t num, std::int32_t den,
             std::int64_t duration, int into, std::uint32_t intoTrack, std::int64_t start,
             std::uint16_t base = 0, bool drop = false) {
    // The two bytes that tell the kinds apart, indexed by `kind`; with 11 bytes before and 3 zeros
    // after they make a 16-byte label.
    static const char* const kDefinitions[] = {"\x02\x01", "\x02\x02", "\x01\x01", "\x03\x01"};
    const std::string definition = std::string("\x06\x0E\x2B\x34\x04\x01\x01\x01\x01\x03\x02", 11) +
                                   kDefinitions[kind] + std::string(3, '\0');
    set(0x013B, n,
        item(0x4801, bigEndian(id, 4)) + item(0x4B01, rate(num, den)) +
            item(0x4B02, bigEndian(0, 8)) + item(0x4803, uid(n + 1)));
    set(0x010F, n + 1,
        item(0x0201, definition) + item(0x0202, bigEndian(duration, 8)) +
            item(0x1001, batch({n + 2})));
    // A timecode component uses `base` and `drop` and ignores `into`; a source clip does the
    // reverse. An `into` of 0 writes 32 zero bytes as the package, which marks the end of the
    // chain.
    if (kind == 2) {
      set(0x0114, n + 2,
          item(0x0201, definition) + item(0x1501, bigEndian(start, 8)) +
              item(0x1502, bigEndian(base, 2)) + item(0x1503, std::string(1, drop)));
    } else {
      set(0x0111, n + 2,
          item(0x0201, definition) + item(0x1201, bigEndian(start, 8)) +
              item(0x1101, into == 0 ? std::string(32, '\0') : umid(into)) +
              item(0x1102, bigEndian(intoTrack, 4)));
    }
  }

  // The number serves both as instance identifier and, through umid(), as the package identifier
  // that clips refer to. `tracks` lists the `n` of each track, not its track id.
  void package(bool material, int n, const std::vector<int>& tracks, int descriptor = 0) {
    set(material ? 0x0136 : 0x0137, n,
        item(0x4401, umid(n)) + item(0x4403, batch(tracks)) +
            (descriptor != 0 ? item(0x4701, uid(descriptor)) : ""));
  }

  // A `linkedTrack` of 0 leaves the link out, as in a file with one essence track, where the
  // descriptor hangs directly on the package.
  void sound(int n, std::uint32_t channels, std::uint32_t linkedTrack = 0) {
    set(0x0148, n,
        item(0x3D07, bigEndian(channels, 4)) +
            (linkedTrack != 0 ? item(0x3006, bigEndian(linkedTrack, 4)) : ""));
  }

  // The file: a run-in, the header partition, an aligning fill, the primer and the sets, then
  // essence and, when `footerSets` are given, a footer partition that holds them.
  std::string file(char status = 0x04, const std::string& footerSets = "") const {
    // The primer has no entries, so the sets have to be understood by their fixed tags alone.
    const std::string primer =
        klv(std::string("\x06\x0E\x2B\x34\x02\x05\x01\x01\x0D\x01\x02\x01\x01\x05\x01\x00", 16),
            bigEndian(0, 4) + bigEndian(18, 4));
    const std::string fill =
        klv(std::string("\x06\x0E\x2B\x34\x01\x01\x01\x02\x03\x01\x02\x10\x01\x00\x00\x00", 16),
            std::string(40, '\0'));
    const std::string header = primer + sets_;
    const std::string essence =
        klv(std::string("\x06\x0E\x2B\x34\x01\x02\x01\x01\x0D\x01\x03\x01\x16\x01\x01\x01", 16),
            std::string(64, '\0'));
    // The stated size covers the primer and the sets but not the fill in front of them, so a
    // reader has to step over the fill before it starts counting.
    const std::string head = partition(0x02, status, 0, header.size());
    std::string out = head + fill + header + essence;
    if (!footerSets.empty()) {
      // The footer's offset is taken before the run-in is added, since offsets count from the
      // header partition. The header partition is then written again with that offset; it keeps
      // its length, so nothing behind it moves.
      const std::uint64_t footer = out.size();
      out.replace(0, head.size(), partition(0x02, status, footer, header.size()));
      out += partition(0x04, 0x04, footer, primer.size() + footerSets.size()) + primer + footerSets;
    }
    return "run-in" + out;
  }

  // Lets the sets of one Mxf serve as the footer of another.
  const std::string& sets() const { return sets_; }

 private:
  std::string sets_;
};

std::optional<HeaderFacts> readMxfBytes(const std::string& file) {
  return readMxf(memoryReader(file), file.size());
}

// A camera's OP1a file: a material package with a 29.97 drop-frame timecode track, picture and
// a stereo sound track, from one file package with a multiple descriptor.
Mxf cameraFile(std::int64_t pictureFrames = 300) {
  // Each track takes three instance numbers, n to n + 2, which is why the numbers go up in tens.
  Mxf mxf;
  mxf.package(true, 1, {10, 20, 30});
  mxf.track(10, 1, 2, 30000, 1001, pictureFrames, 0, 0, 107892, 30, true);
  mxf.track(20, 2, 0, 30000, 1001, pictureFrames, 2, 1, 0);
  // The sound is one frame shorter than the picture, so a test can tell which of the two a
  // duration came from.
  mxf.track(30, 3, 1, 30000, 1001, 299, 2, 2, 0);
  mxf.package(false, 2, {40, 50}, 60);
  mxf.track(40, 1, 0, 30000, 1001, pictureFrames, 0, 0, 0);
  mxf.track(50, 2, 1, 48000, 1, 480000, 0, 0, 0);
  // The multiple descriptor 60 lists one descriptor for each essence track: 61 is linked to file
  // track 1, the picture, and 62 to file track 2 with two channels.
  mxf.set(0x0144, 60, Mxf::item(0x3F01, Mxf::batch({61, 62})));
  mxf.set(0x0151, 61, Mxf::item(0x3006, bigEndian(1, 4)));
  mxf.sound(62, 2, 2);
  return mxf;
}

TEST(MxfReader, ReadsTheMaterialPackagesTimecodeTrack) {
  const std::optional<HeaderFacts> facts = readMxfBytes(cameraFile().file());
  ASSERT_TRUE(facts);
  EXPECT_TRUE(facts->hasVideo);
  EXPECT_EQ(facts->frameRateNum, 30000);
  EXPECT_EQ(facts->frameRateDen, 1001);
  EXPECT_DOUBLE_EQ(*facts->durationSeconds, 300 * 1001 / 30000.0);
  EXPECT_EQ(facts->audioChannels, (std::vector<std::optional<std::uint32_t>>{2}));
  const Timecode timecode = timecodeOf(facts->timecode);
  EXPECT_EQ(timecode.text, "01:00:00;00");
  EXPECT_TRUE(timecode.dropFrame);
  EXPECT_DOUBLE_EQ(*timecode.fps, 30000.0 / 1001);
  EXPECT_DOUBLE_EQ(timecode.seconds, 107892 * 1001 / 30000.0);
}

// An editor's OP-Atom sound file: no timecode in the material or the file package; the file
// package's clip refers into a tape package (through an import package when `throughImport`).
Mxf editorFile(bool throughImport, std::int32_t soundRate) {
  Mxf mxf;
  mxf.package(true, 1, {10});
  mxf.track(10, 1, 1, soundRate, 1, 48000, 2, 1, 0);
  mxf.package(false, 2, {20}, 90);
  mxf.sound(90, 1);
  if (throughImport) {
    mxf.track(20, 1, 1, soundRate, 1, 48000, 3, 1, 95);
    mxf.package(false, 3, {30});
    mxf.track(30, 1, 1, 24, 1, 1000000, 4, 1, 520500);
  } else {
    // Both ways come to the same tape position, 95 + 520500 = 520595. A clip's start counts in
    // units of the track it points into, here 24 a second, so the result has to be the same when
    // the clip's own track runs at 48000.
    mxf.track(20, 1, 1, soundRate, 1, 48000, 4, 1, 520595);
  }
  mxf.package(false, 4, {40, 50});
  mxf.track(40, 1, 1, 24, 1, 10000000, 0, 0, 0);
  // The clips point at the tape's sound track 1, but the timecode is on track 2 of the same
  // package: once the walk reaches the tape it has to look through the sibling tracks.
  mxf.track(50, 2, 2, 24, 1, 10000000, 0, 0, 216, 24);
  return mxf;
}

TEST(MxfReader, FollowsTheSourceClipsToTheTapesTimecode) {
  for (const bool throughImport : {false, true}) {
    for (const std::int32_t soundRate : {24, 48000}) {
      SCOPED_TRACE(std::to_string(throughImport) + " " + std::to_string(soundRate));
      const std::optional<HeaderFacts> facts =
          readMxfBytes(editorFile(throughImport, soundRate).file());
      ASSERT_TRUE(facts);
      EXPECT_FALSE(facts->hasVideo);
      EXPECT_EQ(facts->audioChannels, (std::vector<std::optional<std::uint32_t>>{1}));
      // The length is 48000 units of the material track's own rate: 2000 s at 24 and 1 s at 48000.
      EXPECT_DOUBLE_EQ(*facts->durationSeconds, 48000.0 / soundRate);
      const Timecode timecode = timecodeOf(facts->timecode);
      EXPECT_EQ(timecode.text, "06:01:40:11");  // 216 + 520595 frames at 24
      EXPECT_EQ(timecode.fps, 24);
      EXPECT_FALSE(timecode.dropFrame);
      EXPECT_DOUBLE_EQ(timecode.seconds, (216 + 520595) / 24.0);
    }
  }
}

TEST(MxfReader, DataTracksAreNoPictureOrSound) {
  Mxf mxf;
  mxf.package(true, 1, {10, 20});
  mxf.track(10, 1, 2, 25, 1, 25, 0, 0, 90000, 25);
  mxf.track(20, 2, 3, 25, 1, 25, 2, 1, 0);
  mxf.package(false, 2, {30});
  mxf.track(30, 1, 3, 25, 1, 25, 0, 0, 0);
  const std::optional<HeaderFacts> facts = readMxfBytes(mxf.file());
  ASSERT_TRUE(facts);
  EXPECT_FALSE(facts->hasVideo);
  EXPECT_TRUE(facts->audioChannels.empty());
  // Both tracks state 25 frames, yet only picture and sound count towards the length.
  EXPECT_FALSE(facts->durationSeconds);
}

TEST(MxfReader, AnOpenHeaderGivesWayToTheFooters) {
  // The header, written before the length was known, states none; the footer does.
  const Mxf open = cameraFile(-1);
  const std::optional<HeaderFacts> header = readMxfBytes(open.file(0x01));
  ASSERT_TRUE(header);
  EXPECT_DOUBLE_EQ(*header->durationSeconds, 299 * 1001 / 30000.0);  // the sound's alone
  // The same open header, now with a footer: its sets are read instead, and 600 frames make 20.02
  // s.
  const std::optional<HeaderFacts> footer = readMxfBytes(open.file(0x01, cameraFile(600).sets()));
  ASSERT_TRUE(footer);
  EXPECT_DOUBLE_EQ(*footer->durationSeconds, 600 * 1001 / 30000.0);
  // A closed, complete header is the one read.
  const std::optional<HeaderFacts> closed = readMxfBytes(open.file(0x04, cameraFile(600).sets()));
  EXPECT_DOUBLE_EQ(*closed->durationSeconds, 299 * 1001 / 30000.0);
}

// The readers' doubt sends a file to FFmpeg: a set the demuxer may read otherwise, or facts the
// headers do not state.
TEST(MxfReader, DoubtsWhereTheDemuxerMayReadOtherwise) {
  const std::optional<HeaderFacts> plain = readMxfBytes(cameraFile().file());
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->doubt, "");

  struct Case {
    const char* what;
    std::string file;
  };
  // The sets 70, 71 and 72 below belong to no package or track. Their presence alone has to raise
  // the doubt, whether or not the facts depend on them.
  Mxf wrongSize = cameraFile();
  wrongSize.set(0x013B, 70, Mxf::item(0x4801, bigEndian(1, 2)));
  Mxf overrun = cameraFile();
  // The item claims 40 bytes, but only 4 are left in the set.
  overrun.set(0x013B, 71, bigEndian(0x4801, 2) + bigEndian(40, 2) + bigEndian(1, 4));
  Mxf badBatch = cameraFile();
  // The batch announces three entries of 16 bytes and holds one.
  badBatch.set(0x010F, 72, Mxf::item(0x1001, bigEndian(3, 4) + bigEndian(16, 4) + Mxf::uid(1)));
  Mxf twice = cameraFile();
  twice.set(0x0151, 61, "");
  Mxf noChannels;
  noChannels.package(true, 1, {10});
  noChannels.track(10, 1, 1, 48000, 1, 48000, 2, 1, 0);
  noChannels.package(false, 2, {20}, 90);
  noChannels.track(20, 1, 1, 48000, 1, 48000, 0, 0, 0);
  noChannels.set(0x0148, 90, "");
  Mxf noLength;
  noLength.package(true, 1, {10});
  // A duration of 0 counts as not stated, just as -1 does.
  noLength.track(10, 1, 0, 25, 1, 0, 2, 1, 0);
  noLength.package(false, 2, {20});
  noLength.track(20, 1, 0, 25, 1, 0, 0, 0, 0);
  // The essence packet at the end is 84 bytes long, so taking off 300 also removes the last 216
  // bytes of the header metadata.
  const std::string whole = cameraFile().file();
  const Case cases[] = {
      {"an item of another size", wrongSize.file()},
      {"an item that overruns its set", overrun.file()},
      {"a batch whose count disagrees with its size", badBatch.file()},
      {"two sets of one identifier", twice.file()},
      {"a sound track without a channel count", noChannels.file()},
      {"no track states its length", noLength.file()},
      {"cut off inside the header metadata", whole.substr(0, whole.size() - 300)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::optional<HeaderFacts> facts = readMxfBytes(c.file);
    // Doubt does not withhold the facts: they are still returned, with a reason beside them. The
    // wording of the reason is left free.
    ASSERT_TRUE(facts);
    EXPECT_NE(facts->doubt, "");
  }
}

TEST(MxfReader, DamagedHeaderMetadata) {
  EXPECT_FALSE(readMxfBytes(""));
  EXPECT_FALSE(readMxfBytes("not an MXF file at all, only some text"));
  Mxf empty;
  empty.set(0x0118, 1, "");
  EXPECT_FALSE(readMxfBytes(empty.file()));  // no material package

  // A clip that refers to its own package: the walk stops after its bound of packages.
  Mxf loop;
  loop.package(true, 1, {10});
  loop.track(10, 1, 0, 25, 1, 25, 2, 1, 0);
  loop.package(false, 2, {20});
  // The file package's clip names package 2, its own. The picture is still reported, but no
  // timecode is ever reached.
  loop.track(20, 1, 0, 25, 1, 25, 2, 1, 1000);
  const std::optional<HeaderFacts> looped = readMxfBytes(loop.file());
  ASSERT_TRUE(looped);
  EXPECT_TRUE(looped->hasVideo);
  EXPECT_FALSE(looped->timecode);

  // Start positions past the 64-bit range state no timecode.
  Mxf far = editorFile(true, 24);
  far.track(20, 1, 1, 24, 1, 48000, 3, 1, std::numeric_limits<std::int64_t>::max());
  far.track(30, 1, 1, 24, 1, 1000000, 4, 1, std::numeric_limits<std::int64_t>::max());
  readMxfBytes(far.file());

  // Every cut and a byte of damage at every offset read without fault (the sanitizers watch);
  // a cut after the header metadata still reads all of it.
  const std::string file = editorFile(true, 48000).file();
  // The essence packet is 16 bytes of key, 4 of length and 64 of value. From this size on the
  // header metadata is complete, and the timecode must come out in full.
  const std::size_t essence = file.size() - 84;
  for (std::size_t size = 0; size <= file.size(); ++size) {
    const std::optional<HeaderFacts> facts = readMxfBytes(file.substr(0, size));
    if (size >= essence) {
      ASSERT_TRUE(facts);
      EXPECT_EQ(timecodeOf(facts->timecode).text, "06:01:40:11");
    }
  }
  for (std::size_t at = 0; at < file.size(); ++at) {
    std::string damaged = file;
    // Flipping all eight bits makes sure that the byte really changes, whatever it was. The result
    // is not checked, because damage in the essence or the fill may leave the facts as they were.
    damaged[at] = static_cast<char>(damaged[at] ^ 0xFF);
    readMxfBytes(damaged);
  }
}

}  // namespace
}  // namespace corvane::media
