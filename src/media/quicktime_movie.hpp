#pragma once

// The QuickTime reader's walk over a movie's boxes: its tracks with the tables the probe's facts
// come from, each box checked as the demuxer would read it, and any doubt named.

#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string_view>
#include <vector>

#include "media/native_probe.hpp"
#include "media/quicktime_box_walker.hpp"

namespace corvane::media::quicktime {

// Boxes looked at in all: a camera file's moov holds a few hundred; fragmented files a few per
// fragment. The fragments' walk has the budget of the stated durations' walk.
constexpr int kMovieBoxBudget = kStatedDurationsBoxBudget;
// Table entries read in chunks of this many bytes.
constexpr std::size_t kTableChunkBytes = 1 << 16;

constexpr std::int64_t kInt32Max = std::numeric_limits<std::int32_t>::max();
constexpr std::int64_t kInt64Max = std::numeric_limits<std::int64_t>::max();
constexpr std::uint32_t kUnitRate = 0x00010000;  // an edit's rate of 1.0, as 16.16
// The largest sample the demuxer indexes.
constexpr std::uint32_t kMaxSampleSize = 0x3FFFFFFF;
// Samples looked at before an edit's start: B-frames put a few there.
constexpr std::size_t kLookAhead = 64;

// A reason the file is left to FFmpeg. Every check below that can fail names one.
using Doubt = const char*;

struct Edit {
  std::uint64_t duration = 0;
  std::int64_t mediaTime = 0;
  std::uint32_t rate = 0;
};

struct Track {
  std::uint32_t id = 0;
  std::uint32_t handler = 0;
  std::uint32_t timescale = 0;
  std::uint32_t stsdVersion = 0;
  std::uint32_t entryCount = 0;
  Box entry;  // the first sample description entry, header included
  std::uint32_t format = 0;
  std::vector<Edit> edits;
  // stts: samples and their summed durations.
  std::uint64_t samples = 0;
  std::uint64_t ticks = 0;
  std::uint32_t sttsEntries = 0;
  // ctts: the first sample's composition offset.
  bool hasCtts = false;
  std::int64_t firstOffset = 0;
  std::optional<Box> stts;
  std::optional<Box> ctts;
  std::optional<Box> stss;
  std::optional<Box> stsz;
  std::uint32_t stscEntries = 0;
  std::uint32_t lastFirstChunk = 0;
  std::uint32_t lastSamplesPerChunk = 0;
  std::uint64_t samplesBeforeLastRun = 0;  // in the chunks before the last stsc entry's
  std::uint32_t firstSamplesPerChunk = 0;
  std::uint32_t firstChunkOfTable = 0;
  std::uint64_t chunkCount = 0;
  std::uint64_t firstChunkOffset = 0;
  std::uint32_t uniformSize = 0;
  std::uint64_t sizeCount = 0;
  // Fragments: samples and durations of the track's runs.
  std::uint64_t fragmentSamples = 0;
  std::uint64_t fragmentTicks = 0;
  std::optional<std::uint32_t> trexDuration;
  std::uint32_t trexSize = 0;
  // The first sample of the first fragment that holds one of the track's.
  struct FragmentSample {
    std::uint64_t offset = 0;
    std::uint64_t size = 0;
    std::optional<std::uint64_t> decodeTime;  // of the fragment's tfdt
    const char* doubt = nullptr;              // where it lies is not known as the demuxer knows it
  };
  std::optional<FragmentSample> firstFragmentSample;
};

// fourCC of a four-character text.
inline std::uint32_t typeCode(std::string_view code) {
  std::uint32_t value = 0;
  for (const char c : code) value = (value << 8) | static_cast<unsigned char>(c);
  return value;
}

// The container where the demuxer expects a box it reads; 0 for the top level and for boxes
// the reader does not place.
inline std::uint32_t parentOf(std::uint32_t type) {
  struct Place {
    const char* type;
    const char* parent;
  };
  static constexpr Place kPlaces[] = {
      {"mvhd", "moov"}, {"trak", "moov"}, {"mvex", "moov"}, {"tkhd", "trak"}, {"edts", "trak"},
      {"mdia", "trak"}, {"tref", "trak"}, {"elst", "edts"}, {"mdhd", "mdia"}, {"hdlr", "mdia"},
      {"minf", "mdia"}, {"dinf", "minf"}, {"stbl", "minf"}, {"vmhd", "minf"}, {"smhd", "minf"},
      {"dref", "dinf"}, {"stsd", "stbl"}, {"stts", "stbl"}, {"ctts", "stbl"}, {"stsc", "stbl"},
      {"stsz", "stbl"}, {"stz2", "stbl"}, {"stco", "stbl"}, {"co64", "stbl"}, {"stss", "stbl"},
      {"stps", "stbl"}, {"sdtp", "stbl"}, {"trex", "mvex"}, {"mehd", "mvex"}, {"mfhd", "moof"},
      {"traf", "moof"}, {"tfhd", "traf"}, {"trun", "traf"}, {"tfdt", "traf"}, {"esds", "-"},
      {"wave", "-"},    {"chan", "-"},    {"moov", "-"},    {"moof", "-"},    {"cmov", "-"}};
  for (const Place& place : kPlaces) {
    if (type == typeCode(place.type)) return typeCode(place.parent);
  }
  return 0;
}

inline bool isVideo(const Track& track) { return track.handler == fourCC("vide"); }
inline bool isAudio(const Track& track) { return track.handler == fourCC("soun"); }
inline bool isTimecodeFormat(std::uint32_t format) {
  return format == kTimecode32Subtype || format == kTimecode64Subtype;
}

// Sample entry formats of tracks that are neither sound nor video which the demuxer keeps as
// data or subtitles, never as audio or video.
inline bool isPlainDataFormat(std::uint32_t format) {
  for (const char* known : {"tmcd", "tc64", "gpmd", "mett", "metx", "rtmd", "camm", "text", "tx3g",
                            "c608", "c708", "wvtt", "stpp", "mebx", "fdsc"}) {
    if (format == typeCode(known)) return true;
  }
  return false;
}

// av_rescale(a, b, c) of libavutil for non-negative terms: a × b ÷ c, rounded to nearest with
// halves away from zero.
inline std::optional<std::int64_t> rescaled(std::uint64_t a, std::uint64_t b, std::uint64_t c) {
  if (c == 0) return std::nullopt;
  __extension__ typedef unsigned __int128 Wide;
  const Wide result = (Wide{a} * b + c / 2) / c;
  if (result > static_cast<Wide>(kInt64Max)) return std::nullopt;
  return static_cast<std::int64_t>(result);
}

class Reader {
 public:
  Reader(const ByteReader& read, std::uint64_t fileSize)
      : read_(read), fileSize_(fileSize), walker_(read, budget_) {}

  ReaderAnswer run();

 private:
  std::optional<std::vector<Box>> children(std::uint64_t begin, std::uint64_t end) {
    std::optional<std::vector<Box>> boxes = childrenOf(walker_, begin, end);
    if (!boxes) return doubt("a box header is damaged or overruns its parent");
    return boxes;
  }
  // The boxes of a container, each in its place: the demuxer reads a box by its type wherever
  // it finds it, so a track's box in the movie (a size that swallows what follows) is read
  // into the wrong track.
  std::optional<std::vector<Box>> children(const Box& box) {
    std::optional<std::vector<Box>> boxes = children(box.payload, box.end);
    if (!boxes) return boxes;
    for (const Box& child : *boxes) {
      const std::uint32_t place = parentOf(child.type);
      if (place != 0 && place != box.type &&
          !(child.type == fourCC("hdlr") && box.type == fourCC("minf"))) {
        return doubt("a box out of its place");
      }
    }
    return boxes;
  }

  template <typename T = std::vector<Box>>
  std::optional<T> doubt(Doubt why) {
    if (doubt_ == nullptr) doubt_ = why;
    return std::nullopt;
  }
  bool fail(Doubt why) {
    if (doubt_ == nullptr) doubt_ = why;
    return false;
  }

  // The 32-bit size field of the box at `position`, as the demuxer reads it in tables of boxes.
  std::optional<std::uint32_t> statedSize(std::uint64_t position) {
    std::uint8_t bytes[4];
    if (position > fileSize_ || fileSize_ - position < 4 || !read_(position, 4, bytes)) {
      return std::nullopt;
    }
    return readBigEndian32(bytes);
  }
  std::optional<std::uint32_t> u32(const Box& box, std::uint64_t at) {
    return walker_.read32(box, at);
  }
  std::optional<std::uint64_t> u64(const Box& box, std::uint64_t at) {
    return walker_.read64(box, at);
  }

  // The one box of `type` among `boxes`; nothing when it is not there. Two leave doubt.
  bool single(const std::vector<Box>& boxes, std::uint32_t type, std::optional<Box>& out) {
    out.reset();
    for (const Box& box : boxes) {
      if (box.type != type) continue;
      if (out) return fail("a box is there twice");
      out = box;
    }
    return true;
  }
  // The demuxer stops reading a container at a trak or mdat box inside it.
  bool noStrayTopLevel(const std::vector<Box>& boxes) {
    for (const Box& box : boxes) {
      if (box.type == fourCC("trak") || box.type == fourCC("mdat")) {
        return fail("a trak or mdat box inside another box");
      }
    }
    return true;
  }

  bool readFileType(const Box& ftyp);
  bool readMovie(const Box& moov);
  bool readMovieHeader(const Box& mvhd);
  bool readTrack(const Box& trak);
  bool readMedia(const Box& mdia, Track& track);
  bool readSampleTables(const Box& stbl, Track& track);
  bool readDataReferences(const Box& dinf);
  bool readEdits(const Box& edts, Track& track);
  bool readTimeToSample(const Box& stts, Track& track);
  bool readCompositionOffsets(const Box& ctts, Track& track);
  bool readSampleToChunk(const Box& stsc, Track& track);
  bool readFragment(const Box& moof);
  Track::FragmentSample firstSampleOf(const Box& trun, std::optional<std::uint64_t> base,
                                      std::optional<std::uint64_t> decodeTime,
                                      std::uint32_t defaultSize);
  bool readTrackRun(const Box& trun, Track& track, std::uint32_t defaultDuration,
                    std::uint32_t defaultSize);
  // Calls `each(at, bytes)` for the `count` records of `size` bytes from `offset` of `box`.
  template <typename Each>
  bool forRecords(const Box& box, std::uint64_t offset, std::uint64_t count, std::size_t size,
                  Each&& each);

  // The first `limit` values of a table of (count, value) runs (stts, ctts), one per sample;
  // and of a table of plain values (stss).
  std::optional<std::vector<std::uint64_t>> runValues(const Box& table, std::size_t limit);
  std::optional<std::vector<std::uint64_t>> tableValues(const Box& table, std::size_t limit);

  std::optional<std::uint32_t> audioChannels(const Track& track);
  std::optional<MediaTime> videoStart(const Track& track);
  std::optional<float> frameRate(const Track& track);
  std::optional<std::optional<TimecodeSample>> timecodeSample();
  std::optional<MediaTime> duration();

  Track* trackWithId(std::uint32_t id) {
    for (Track& track : tracks_) {
      if (track.id == id) return &track;
    }
    return nullptr;
  }

  const ByteReader& read_;
  std::uint64_t fileSize_;
  int budget_ = kMovieBoxBudget;
  BoxWalker walker_;
  Doubt doubt_ = nullptr;

  bool isom_ = false;            // the major brand is not QuickTime's own
  bool quickTimeBrand_ = false;  // "qt  " among the compatible brands
  bool movieRead_ = false;
  bool fragmented_ = false;
  std::uint32_t movieTimescale_ = 0;
  std::uint64_t movieDuration_ = 0;
  bool movieDurationWide_ = false;
  std::vector<Track> tracks_;
};

}  // namespace corvane::media::quicktime
