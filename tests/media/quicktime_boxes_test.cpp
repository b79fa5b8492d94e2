// The QuickTime box walk: a track's sample description and the durations that the headers
// state, on files built in memory.

#include "media/quicktime_boxes.hpp"

#include <gtest/gtest.h>


#include "media/timecode.hpp"
#include "memory_file.hpp"

namespace corvane::media {
namespace {

using test_files::be32;
using test_files::box;
using test_files::memoryReader;

// QuickTime boxes built in memory.
std::string largeBox(const std::string& type, const std::string& payload) {
  // A 32-bit size of 1 means that the real size follows the type as 64 bits. The header is then 16
  // bytes instead of 8, and the size includes it; the upper half is 0 because the payloads here
  // are small.
  return be32(1) + type + be32(0) + be32(static_cast<std::uint32_t>(16 + payload.size())) + payload;
}
// The track id comes after the version word and two times, which take 4 bytes apiece in version 0
// and 8 in version 1. The id therefore starts 12 or 20 bytes into the payload, and reading it
// without looking at the version gives the wrong track. The box stops after the next reserved
// word, since the tests need nothing beyond it.
std::string tkhd(std::uint32_t id, bool version1 = false) {
  if (version1) return box("tkhd", be32(0x01000000) + std::string(16, '\0') + be32(id) + be32(0));
  return box("tkhd", be32(0) + std::string(8, '\0') + be32(id) + be32(0));
}
std::string trak(std::uint32_t id, const std::string& subtype, const std::string& fields,
                 bool version1 = false) {
  // An entry starts with 16 bytes: its size, the subtype, six reserved bytes and a two-byte data
  // reference index of 1. The explicit length 2 is needed because a string made from the bare
  // literal would end at its leading zero byte.
  const std::string entry = be32(static_cast<std::uint32_t>(16 + fields.size())) + subtype +
                            std::string(6, '\0') + std::string("\0\1", 2) + fields;
  const std::string stsd = box("stsd", be32(0) + be32(1) + entry);
  // The boxes beside the wanted ones (mdhd before minf, stts after stsd) make the walk step over
  // siblings on its way down from trak to stsd.
  return box("trak", tkhd(id, version1) +
                         box("mdia", box("mdhd", std::string(24, '\0')) +
                                         box("minf", box("stbl", stsd + box("stts", be32(0))))));
}

std::optional<SampleDescriptionEntry> find(const std::string& file, std::uint32_t id) {
  return findSampleDescription(memoryReader(file), file.size(), id);
}

TEST(TimecodeDescription, FindsATracksFirstSampleDescription) {
  // In order: a reserved word, flags 1 (drop frame), time scale 30000, frame duration 1001, 30
  // frames per second in one byte, and a padding byte; 18 bytes in all.
  const std::string fields =
      be32(0) + be32(1) + be32(30000) + be32(1001) + "\x1e" + std::string(1, '\0');
  // The wanted track comes last, so the walk has to get past the media data, a video track and a
  // track in a box with a 64-bit size. substr(8) takes the ordinary header off that track, leaving
  // the payload for largeBox to wrap. Track 2 also has the version 1 track header.
  const std::string file =
      box("ftyp", "qt  ") + box("mdat", std::string(40, 'x')) +
      box("moov", box("mvhd", std::string(100, '\0')) + trak(1, "avc1", std::string(70, 'v')) +
                      largeBox("trak", trak(9, "nope", "").substr(8)) +
                      trak(2, "tc64", fields, true));
  const auto entry = find(file, 2);
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->subtype, kTimecode64Subtype);
  EXPECT_EQ(std::string(entry->bytes.begin(), entry->bytes.end()), fields);
  const auto format =
      timecodeFormatFromDescription(entry->subtype, entry->bytes.data(), entry->bytes.size());
  ASSERT_TRUE(format);
  EXPECT_EQ(format->frameQuanta, 30u);

  const auto video = find(file, 1);
  ASSERT_TRUE(video);
  // The track was given 70 bytes after the entry header, so six are dropped.
  EXPECT_EQ(video->bytes.size(), 64u);  // long entries are cut
  const auto inLargeBox = find(file, 9);
  ASSERT_TRUE(inLargeBox);
  // An entry with nothing after its header is found with no bytes, which differs from the nullopt
  // of a track that isn't there.
  EXPECT_TRUE(inLargeBox->bytes.empty());
  EXPECT_EQ(find(file, 3), std::nullopt);
}

TEST(TimecodeDescription, StopsAtDamagedBoxes) {
  const std::string fields(18, '\0');
  const std::string good = box("moov", trak(2, "tmcd", fields));
  ASSERT_TRUE(find(good, 2));

  std::string tooLong = good;
  // One byte more than the file has. The first four bytes of the file are the size of the moov
  // box.
  tooLong.replace(0, 4, be32(static_cast<std::uint32_t>(good.size() + 1)));
  std::string tooShort = good;
  // A box can't be smaller than its own 8-byte header, so a walk that trusted this size would go
  // on from inside the header.
  tooShort.replace(0, 4, be32(4));
  std::string zeroSized = good;  // size 0: up to the end of the file
  zeroSized.replace(0, 4, be32(0));
  // The moov box still states its full size, so it now runs past the end of the file.
  const std::string truncated = good.substr(0, good.size() - 10);
  std::string badEntry = good;
  const std::size_t stsd = badEntry.find("stsd");
  // Counted from the type name: 4 bytes of type, 4 of version and flags, 4 of entry count, then
  // the size of the first entry. 0xFFFF makes that entry far longer than the stsd box around it.
  badEntry.replace(stsd + 12, 4, be32(0xFFFF));

  EXPECT_EQ(find(tooLong, 2), std::nullopt);
  EXPECT_EQ(find(tooShort, 2), std::nullopt);
  EXPECT_TRUE(find(zeroSized, 2));
  EXPECT_EQ(find(truncated, 2), std::nullopt);
  EXPECT_EQ(find(badEntry, 2), std::nullopt);
  EXPECT_EQ(find("", 2), std::nullopt);
  EXPECT_EQ(find(std::string(1000, '\0'), 2), std::nullopt);  // boxes of size 0 reach the end
}

// --- Stated durations ---------------------------------------------------------------------

std::string be64(std::uint64_t v) {
  return be32(static_cast<std::uint32_t>(v >> 32)) + be32(static_cast<std::uint32_t>(v));
}
std::string fullBox(const std::string& type, std::uint8_t version, std::uint32_t flags,
                    const std::string& payload) {
  // The first word of such a box holds the version in its top 8 bits and the flags in the lower
  // 24.
  return box(type, be32((std::uint32_t{version} << 24) | flags) + payload);
}
// Version 1 widens the two times and the duration to 64 bits but leaves the time scale at 32. In
// version 0 the time scale lies 16 bytes after the start of the type name and the duration 20
// bytes after it, which the damage cases below rely on. The 80 zero bytes stand for the remaining
// fields.
std::string mvhd(std::uint32_t timescale, std::uint64_t duration, bool version1 = false) {
  if (version1) return fullBox("mvhd", 1, 0, be64(0) + be64(0) + be32(timescale) + be64(duration));
  return fullBox("mvhd", 0, 0,
                 be32(0) + be32(0) + be32(timescale) + be32(static_cast<std::uint32_t>(duration)) +
                     std::string(80, '\0'));
}
// The time scale given here is the unit of the track's sample durations, both in its own header
// and in its fragments. A duration of 0 means that the moov holds no samples of the track.
std::string mediaTrack(std::uint32_t id, std::uint32_t timescale, std::uint32_t duration = 0) {
  const std::string mdhd =
      fullBox("mdhd", 0, 0, be32(0) + be32(0) + be32(timescale) + be32(duration) + be32(0));
  return box("trak", tkhd(id) + box("mdia", mdhd + box("minf", "")));
}
// The default duration is the last resort for a fragment's samples: it counts when neither the run
// nor the tfhd gives one.
std::string trex(std::uint32_t id, std::uint32_t defaultDuration) {
  return fullBox("trex", 0, 0, be32(id) + be32(1) + be32(defaultDuration) + be32(0) + be32(0));
}
// The duration is in units of the movie header's time scale, so 16350 beside a scale of 1000 is
// 16.35 s.
std::string mehd(std::uint64_t duration, bool version1 = false) {
  return version1 ? fullBox("mehd", 1, 0, be64(duration))
                  : fullBox("mehd", 0, 0, be32(static_cast<std::uint32_t>(duration)));
}
// A track fragment: tfhd (with a base data offset, and a default duration when given) and
// one run of `durations` (per-sample records of duration, size and flags), or of `count`
// samples of the default duration when `durations` is empty.
std::string traf(std::uint32_t id, std::optional<std::uint32_t> tfhdDuration,
                 const std::vector<std::uint32_t>& durations, std::uint32_t count = 0,
                 std::optional<std::uint64_t> decodeTime = std::nullopt) {
  std::string tfhd = be32(id) + be64(4096);
  // Flag 0x01 announces the 8-byte base data offset and 0x08 the default duration. The offset
  // comes first, so the duration lies 20 bytes after the start of the type name, and a reader that
  // skipped the flags would take part of the offset for it.
  std::uint32_t tfhdFlags = 0x01;
  if (tfhdDuration) {
    tfhd += be32(*tfhdDuration);
    tfhdFlags |= 0x08;
  }
  std::string trun;
  if (durations.empty()) {
    // Flag 0x001 says that a data offset follows the count. There are no records, so the samples
    // take their duration from the tfhd or the trex.
    trun = fullBox("trun", 0, 0x001, be32(count) + be32(8));
  } else {
    std::string records;
    for (const std::uint32_t duration : durations) records += be32(duration) + be32(10) + be32(0);
    // 0x705 is the sum of 0x001 (data offset), 0x004 (flags of the first sample) and 0x100, 0x200
    // and 0x400 (duration, size and flags per sample). The records are thus 12 bytes long and
    // start after three words.
    trun =
        fullBox("trun", 0, 0x705,
                be32(static_cast<std::uint32_t>(durations.size())) + be32(8) + be32(0) + records);
  }
  // The decode time is in the track's time scale and says where the fragment starts. The box is
  // left out when no time is given, so some tests run without that cross-check.
  const std::string tfdt = decodeTime ? fullBox("tfdt", 1, 0, be64(*decodeTime)) : "";
  return box("traf", fullBox("tfhd", 0, tfhdFlags, tfhd) + tfdt + trun);
}
std::string moof(const std::string& trafs) {
  return box("moof", fullBox("mfhd", 0, 0, be32(1)) + trafs);
}

StatedDurations durationsOf(const std::string& file, int boxBudget = kStatedDurationsBoxBudget) {
  return statedDurations(memoryReader(file), file.size(), boxBudget);
}

// A fragmented file as screen recorders write it: movie header 15.0 s, movie extends header
// 16.35 s, and 352 AAC packets of 1024 samples at 22.05 kHz in four fragments (16.346848 s),
// beside a video track of 25 fps in its fragments.
std::string fragmentedFile(std::uint32_t audioTimescale = 22050) {
  std::string file =
      box("ftyp", "iso5") +
      box("moov", mvhd(1000, 15000) + mediaTrack(1, 12800) + mediaTrack(2, audioTimescale) +
                      box("mvex", mehd(16350) + trex(1, 0) + trex(2, 1024)));
  // Per fragment the video has 100 samples of 512 units at 12800 per second, which is 4 s, and the
  // audio has 88 samples of 1024 units. The decode times 51200 and 90112 times the fragment number
  // are the sums of the samples before it; changing a count or duration without them makes the
  // track contradict itself. The video's duration comes from its tfhd because its trex says 0, the
  // audio's from its trex.
  for (int fragment = 0; fragment < 4; ++fragment) {
    file += moof(traf(1, 512, {}, 100, fragment * 51200ull) +
                 traf(2, std::nullopt, {}, 88, fragment * 90112ull));
    file += box("mdat", std::string(64, 'm'));
  }
  return file;
}

TEST(StatedDurations, ReadsTheHeadersAndSumsTheFragments) {
  // 1800 units at 600 per second are 3 s. Without an mvex box the file doesn't count as
  // fragmented, and the movie header alone gives the largest value.
  const StatedDurations plain =
      durationsOf(box("ftyp", "qt  ") + box("mdat", "x") + box("moov", mvhd(600, 1800)));
  EXPECT_EQ(plain.movieHeader, 3.0);
  EXPECT_FALSE(plain.fragmented);
  EXPECT_EQ(plain.movieExtends, std::nullopt);
  EXPECT_EQ(plain.fragments, std::nullopt);
  EXPECT_EQ(plain.largest(), 3.0);

  const StatedDurations fragmented = durationsOf(fragmentedFile());
  EXPECT_TRUE(fragmented.fragmented);
  EXPECT_EQ(fragmented.movieHeader, 15.0);
  EXPECT_EQ(fragmented.movieExtends, 16.35);
  ASSERT_TRUE(fragmented.fragments);
  EXPECT_EQ(*fragmented.fragments, 352.0 * 1024 / 22050);  // 16.346848 s; video is 16.0 s
  EXPECT_EQ(fragmented.largest(), 16.35);
  // A fragmented file's movie header speaks for its moov alone: garbled to 49 days, it does
  // not make the file that long while the fragments or the movie extends header say more
  // than nothing.
  StatedDurations garbled = fragmented;
  garbled.movieHeader = 4294967.04;
  EXPECT_EQ(garbled.largest(), 16.35);
  garbled.movieExtends.reset();
  EXPECT_EQ(garbled.largest(), 352.0 * 1024 / 22050);
  garbled.fragments.reset();
  EXPECT_EQ(garbled.largest(), 4294967.04);

  // Per-sample durations, a tfhd default over the trex one, 64-bit headers and box sizes.
  const std::string file = box("moov", mvhd(90000, 90000ull * 20, true) + mediaTrack(7, 1000) +
                                           box("mvex", mehd(90000ull * 30, true) + trex(7, 5))) +
                           moof(traf(7, std::nullopt, {1000, 2000, 500})) +
                           largeBox("moof", moof(traf(7, 250, {}, 4)).substr(8)) +
                           moof(traf(7, std::nullopt, {}, 2));
  // The three runs take their durations from three places: 1000 + 2000 + 500 from the records, 4 ×
  // 250 from the tfhd although the trex says 5, and 2 × 5 from the trex. That is 4510 units at
  // 1000 per second, or 4.51 s. The middle fragment sits in a box with a 64-bit size.
  const StatedDurations mixed = durationsOf(file);
  EXPECT_EQ(mixed.movieHeader, 20.0);
  EXPECT_EQ(mixed.movieExtends, 30.0);
  EXPECT_EQ(mixed.fragments, (3500.0 + 1000 + 10) / 1000);

  // A moov that holds the first samples itself (its mdhd says how long they last) before the
  // fragments, as frag_keyframe without an empty moov writes it; an unknown mdhd duration
  // counts as none.
  const std::string fragments = moof(traf(3, 100, {}, 30));
  // The fragment adds 30 × 100 units, 3 s, to the 1.009 s in the track's own header. The movie
  // header covers just the first part, so the largest value has to be the sum.
  const std::string moovFirst =
      box("moov", mvhd(1000, 1009) + mediaTrack(3, 1000, 1009) + box("mvex", trex(3, 0))) +
      fragments;
  EXPECT_EQ(durationsOf(moovFirst).fragments, 1.009 + 3);
  EXPECT_EQ(durationsOf(moovFirst).largest(), 1.009 + 3);
  // 0xFFFFFFFF is the 32-bit way of saying that the duration is unknown. Taken as a number it
  // would add over four million seconds.
  const std::string unknown =
      box("moov", mvhd(1000, 1009) + mediaTrack(3, 1000, 0xFFFFFFFF) + box("mvex", trex(3, 0))) +
      fragments;
  EXPECT_EQ(durationsOf(unknown).fragments, 3.0);
}

TEST(StatedDurations, InsaneValuesStateNothing) {
  // What damage does to a fragmented file: each case changes it and gives what is still stated.
  struct Case {
    const char* what;
    std::string file;
    std::optional<double> movieHeader, movieExtends, fragments;
  };
  const double audio = 352.0 * 1024 / 22050;
  const double video = 16.0;
  // Overwrites bytes in place, so the box sizes around them stay right. The position counts from
  // the type name of the first box so named: 4 is the version word and 8 the first field after it.
  // In the fragments the first tfhd, tfdt and trun belong to the video track.
  auto patched = [](std::string file, const std::string& find, std::size_t at,
                    const std::string& bytes) {
    file.replace(file.find(find) + at, bytes.size(), bytes);
    return file;
  };
  const std::string good = fragmentedFile();
  // The second mdhd is the audio track's, so the search starts again just past the first. Its time
  // scale lies 16 bytes after the type name, as in mvhd.
  const std::size_t audioMdhd = good.find("mdhd", good.find("mdhd") + 1);
  std::string mdhdZero = good;
  mdhdZero.replace(audioMdhd + 16, 4, be32(0));
  std::string mdhdNegative = good;
  mdhdNegative.replace(audioMdhd + 16, 4, be32(0x80000000));
  std::string runTooLong = good;  // a run that says it holds more samples than it does
  runTooLong.replace(runTooLong.find("trun") + 8, 4, be32(1));
  // Two samples of 1000 units at 1000 per second. The movie header says 0, so the fragment is the
  // one place that states a duration.
  const std::string runRecords =
      box("moov", mvhd(1000, 0) + mediaTrack(1, 1000) + box("mvex", trex(1, 0))) +
      moof(traf(1, std::nullopt, {1000, 1000}));
  // The last three columns are the movie header, the movie extends header and the fragments. A
  // broken audio time scale leaves the video's 16.0 s, and damage to the video's first fragment
  // leaves the audio's sum. With a movie time scale of 0 both movie-level values go, since they
  // share that unit, but the tracks have scales of their own. A box size of 3 is less than a
  // header: what came before it stands, but the fragments state nothing.
  const Case cases[] = {
      {"audio timescale 0", mdhdZero, 15.0, 16.35, video},
      {"audio timescale past 2^31 - 1", mdhdNegative, 15.0, 16.35, video},
      {"movie timescale 0: neither mvhd nor mehd", patched(good, "mvhd", 16, be32(0)), std::nullopt,
       std::nullopt, audio},
      {"unknown movie duration", patched(good, "mvhd", 20, be32(0xFFFFFFFF)), std::nullopt, 16.35,
       audio},
      {"empty movie duration", patched(good, "mvhd", 20, be32(0)), std::nullopt, 16.35, audio},
      {"default sample count past the file's size", patched(good, "trun", 8, be32(1u << 30)), 15.0,
       16.35, audio},
      {"a fragment of an unknown track", patched(good, "tfhd", 8, be32(9)), 15.0, 16.35, audio},
      // The video's durations disagree with its next fragment's decode time: the default
      // duration of its first fragment garbled, or that fragment's decode time.
      {"a duration against the decode times", patched(good, "tfhd", 20, be32(0x2A56515F)), 15.0,
       16.35, audio},
      {"a decode time against the durations", patched(good, "tfdt", 8, be64(12345)), 15.0, 16.35,
       audio},
      {"records past the run's end", patched(runRecords, "trun", 8, be32(3)), std::nullopt,
       std::nullopt, std::nullopt},
      {"fragments before the moov are not read",
       moof(traf(1, 100, {}, 5)) +
           box("moov", mvhd(10, 10) + mediaTrack(1, 10) + box("mvex", trex(1, 1))),
       1.0, std::nullopt, std::nullopt},
      {"a garbled box size ends the walk",
       good.substr(0, good.find("moof") - 4) + be32(3) + good.substr(good.find("moof")), 15.0,
       16.35, std::nullopt},
      {"no moov", box("ftyp", "iso5") + box("mdat", ""), std::nullopt, std::nullopt, std::nullopt},
      {"not a QuickTime file", std::string(500, '\xff'), std::nullopt, std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    const StatedDurations stated = durationsOf(c.file);
    EXPECT_EQ(stated.movieHeader, c.movieHeader) << c.what;
    EXPECT_EQ(stated.movieExtends, c.movieExtends) << c.what;
    EXPECT_EQ(stated.fragments, c.fragments) << c.what;
  }
  // Undamaged, the same file gives 2 s, so the missing value in the table comes from the count of
  // 3 over two records.
  EXPECT_EQ(durationsOf(runRecords).fragments, 2.0);

  // A walk that runs out of boxes to look at has summed only some fragments: none stated.
  const std::string file = fragmentedFile();
  const StatedDurations cut = durationsOf(file, 40);
  // 40 boxes reach through the moov, so the movie extends header is known, but not through the
  // four fragments. A partial sum would look like a real, shorter duration.
  EXPECT_EQ(cut.fragments, std::nullopt);
  EXPECT_EQ(cut.movieExtends, 16.35);
  EXPECT_TRUE(durationsOf(file, 1000).fragments);
}

// --- Edit list ends ------------------------------------------------------------------------

std::string editedTrack(std::uint32_t id, const std::string& elst) {
  return box("trak", tkhd(id) + box("edts", elst) + box("mdia", ""));
}
// The count is separate from the list so that a case can claim more entries than the box holds.
// The entries are a duration in the movie's time scale, a media time of 0 and a rate of 1.0 in
// 16.16 fixed point, which is 1 << 16.
std::string elst32(const std::vector<std::uint32_t>& durations, std::uint32_t count) {
  std::string entries;
  for (const std::uint32_t duration : durations)
    entries += be32(duration) + be32(0) + be32(1 << 16);
  return fullBox("elst", 0, 0, be32(count) + entries);
}
// Version 1 has 64-bit durations and media times; the rate stays at 32 bits. The count here
// matches the list.
std::string elst64(const std::vector<std::uint64_t>& durations) {
  std::string entries;
  for (const std::uint64_t duration : durations)
    entries += be64(duration) + be64(0) + be32(1 << 16);
  return fullBox("elst", 1, 0, be32(static_cast<std::uint32_t>(durations.size())) + entries);
}

std::optional<double> editEndOf(const std::string& file, std::uint32_t id) {
  return editListEnd(memoryReader(file), file.size(), id);
}

TEST(EditListEnd, SumsTheEditsOfTheTrack) {
  struct Case {
    const char* what;
    std::string movieHeader;
    std::string track;
    std::optional<double> end;
  };
  // The movie header says 2 s while the edits in the first cases add up to 3 s, so a result taken
  // from the header would show.
  const std::string movie = mvhd(600, 1200);
  // Times are sums divided by the movie time scale: (300 + 1500) / 600 = 3.0. 1 << 33 doesn't fit
  // in 32 bits, so cutting it down would leave just the 500. In the overflow case the largest
  // 64-bit value plus 2 would wrap round to 1 and pass for a millisecond; the answer must be
  // nullopt.
  const Case cases[] = {
      {"one edit", movie, editedTrack(2, elst32({1800}, 1)), 3.0},
      {"an empty edit first, then the media", movie, editedTrack(2, elst32({300, 1500}, 2)), 3.0},
      {"64-bit entries", mvhd(1000, 0, true), editedTrack(2, elst64({1ull << 33, 500})),
       (8589934592.0 + 500) / 1000},
      {"last edit of 0: runs on through the fragments", movie, editedTrack(2, elst32({300, 0}, 2)),
       std::nullopt},
      {"no entries", movie, editedTrack(2, elst32({}, 0)), std::nullopt},
      {"more entries than the box holds", movie, editedTrack(2, elst32({600}, 2)), std::nullopt},
      {"a sum past 64 bits", mvhd(1000, 0, true), editedTrack(2, elst64({~std::uint64_t{0}, 2})),
       std::nullopt},
      {"movie time scale 0", mvhd(0, 1200), editedTrack(2, elst32({1800}, 1)), std::nullopt},
      {"movie time scale past 2^31 - 1", mvhd(0x80000000, 1200), editedTrack(2, elst32({1800}, 1)),
       std::nullopt},
      {"no edit list", movie, box("trak", tkhd(2) + box("mdia", "")), std::nullopt},
      {"another track's", movie, editedTrack(3, elst32({1800}, 1)), std::nullopt},
  };
  for (const Case& c : cases) {
    // Track 1 comes first in each file with an edit of its own, 60 / 600 = 0.1 s. A result of 0.1
    // for track 2 would mean that the id wasn't checked.
    const std::string file = box("ftyp", "qt  ") +
                             box("moov", c.movieHeader + editedTrack(1, elst32({60}, 1)) + c.track);
    EXPECT_EQ(editEndOf(file, 2), c.end) << c.what;
  }
  EXPECT_EQ(editEndOf(box("moov", movie + editedTrack(1, elst32({60}, 1))), 1), 0.1);
  EXPECT_EQ(editEndOf(std::string(64, '\xff'), 1), std::nullopt);
}

TEST(StatedDurations, ReadsRealFilesThroughFileBytes) {
  const std::string path = ::testing::TempDir() + "/stated_durations.mp4";
  const std::string content = fragmentedFile();
  // Binary mode keeps the bytes as they are on platforms where text mode would change line ends.
  std::FILE* out = std::fopen(path.c_str(), "wb");
  ASSERT_NE(out, nullptr);
  std::fwrite(content.data(), 1, content.size(), out);
  std::fclose(out);
  const std::optional<FileBytes> file = FileBytes::open(path);
  ASSERT_TRUE(file);
  EXPECT_EQ(file->size(), content.size());
  EXPECT_EQ(statedDurations(file->reader(), file->size()).movieExtends, 16.35);
  EXPECT_FALSE(FileBytes::open(path + ".missing"));

  // Reads inside, across and past the read-ahead window give the file's bytes or nothing.
  std::string large(200000, '\0');
  // i * 7 alone repeats after 256 bytes, so a read that was wrong by a whole block would go
  // unnoticed. i / 251 shifts the pattern: 65536 bytes further on, the values differ by 5 or 6.
  for (std::size_t i = 0; i < large.size(); ++i) large[i] = static_cast<char>(i * 7 + i / 251);
  out = std::fopen(path.c_str(), "wb");
  ASSERT_NE(out, nullptr);
  std::fwrite(large.data(), 1, large.size(), out);
  std::fclose(out);
  const std::optional<FileBytes> big = FileBytes::open(path);
  ASSERT_TRUE(big);
  const ByteReader read = big->reader();
  // The reads share one open file and jump back and forth, so bytes kept from an earlier read must
  // not be given for another offset. 65530 + 12 crosses the 65536 mark and 131070 + 4096 the next
  // one; 199992 + 8 and 199999 + 1 end exactly at the end of the file.
  const std::pair<std::uint64_t, std::size_t> reads[] = {
      {0, 8},      {65530, 12}, {8, 8},         {131070, 4096}, {100, 20000},
      {199992, 8}, {199999, 1}, {65536, 65536}, {0, 200000}};
  for (const auto& [offset, size] : reads) {
    std::vector<std::uint8_t> got(size);
    ASSERT_TRUE(read(offset, size, got.data())) << offset << " " << size;
    EXPECT_EQ(std::string(got.begin(), got.end()), large.substr(offset, size)) << offset;
  }
  std::uint8_t bytes[2] = {};
  EXPECT_FALSE(read(200000, 1, bytes));
  // One of the two bytes exists, but a read that can't be filled completely fails as a whole.
  EXPECT_FALSE(read(199999, 2, bytes));
  // The largest offset plus 1 wraps round to 0, so a bounds check that adds before it compares
  // would let this read through.
  EXPECT_FALSE(read(~std::uint64_t{0}, 1, bytes));
  EXPECT_FALSE(FileBytes::open(::testing::TempDir()));  // not a regular file
  std::remove(path.c_str());
}

}  // namespace
}  // namespace corvane::media
