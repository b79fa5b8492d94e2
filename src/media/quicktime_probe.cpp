#include "media/quicktime_probe.hpp"

#include <algorithm>
#include <limits>
#include <numeric>
#include <string_view>

#include "media/quicktime_entries.hpp"
#include "media/quicktime_box_walker.hpp"
#include "media/timecode.hpp"

namespace corvane::media {
namespace {

// Boxes looked at in all: a camera file's moov holds a few hundred; fragmented files a few per
// fragment. The fragments' walk has the budget of the stated durations' walk.
constexpr int kMovieBoxBudget = 100000;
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
  bool fragmentOverflow = false;
};

// fourCC of a four-character text.
std::uint32_t typeCode(std::string_view code) {
  std::uint32_t value = 0;
  for (const char c : code) value = (value << 8) | static_cast<unsigned char>(c);
  return value;
}

// The container where the demuxer expects a box it reads; 0 for the top level and for boxes
// the reader does not place.
std::uint32_t parentOf(std::uint32_t type) {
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

bool isVideo(const Track& track) { return track.handler == fourCC("vide"); }
bool isAudio(const Track& track) { return track.handler == fourCC("soun"); }
bool isTimecodeFormat(std::uint32_t format) {
  return format == kTimecode32Subtype || format == kTimecode64Subtype;
}

// Sample entry formats of tracks that are neither sound nor video which the demuxer keeps as
// data or subtitles, never as audio or video.
bool isPlainDataFormat(std::uint32_t format) {
  for (const char* known : {"tmcd", "tc64", "gpmd", "mett", "metx", "rtmd", "camm", "text",
                            "tx3g", "c608", "c708", "wvtt", "stpp", "mebx", "fdsc"}) {
    if (format == typeCode(known)) return true;
  }
  return false;
}

// av_rescale(a, b, c) of libavutil for non-negative terms: a × b ÷ c, rounded to nearest with
// halves away from zero.
std::optional<std::int64_t> rescaled(std::uint64_t a, std::uint64_t b, std::uint64_t c) {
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

  bool isom_ = false;             // the major brand is not QuickTime's own
  bool quickTimeBrand_ = false;  // "qt  " among the compatible brands
  bool movieRead_ = false;
  bool fragmented_ = false;
  std::uint32_t movieTimescale_ = 0;
  std::uint64_t movieDuration_ = 0;
  bool movieDurationWide_ = false;
  std::vector<Track> tracks_;
};

bool Reader::readFileType(const Box& ftyp) {
  const std::optional<std::uint32_t> major = u32(ftyp, 0);
  if (!major) return fail("a short ftyp box");
  isom_ = *major != fourCC("qt  ");
  for (std::uint64_t at = 8; at + 4 <= ftyp.payloadSize(); at += 4) {
    if (u32(ftyp, at) == fourCC("qt  ")) quickTimeBrand_ = true;
  }
  return true;
}

bool Reader::readMovieHeader(const Box& mvhd) {
  const std::optional<std::uint32_t> versionAndFlags = u32(mvhd, 0);
  if (!versionAndFlags) return fail("a short mvhd box");
  if ((*versionAndFlags >> 24) > 1) return fail("a header box of an unknown version");
  movieDurationWide_ = (*versionAndFlags >> 24) == 1;
  const std::optional<std::uint32_t> timescale = u32(mvhd, movieDurationWide_ ? 20 : 12);
  const std::optional<std::uint64_t> duration =
      movieDurationWide_ ? u64(mvhd, 24) : std::optional<std::uint64_t>(u32(mvhd, 16));
  if (!timescale || !duration) return fail("a short mvhd box");
  if (*timescale == 0 || *timescale > kInt32Max) return fail("the movie time scale is insane");
  movieTimescale_ = *timescale;
  movieDuration_ = *duration;
  return true;
}

bool Reader::readMovie(const Box& moov) {
  const std::optional<std::vector<Box>> boxes = children(moov);
  if (!boxes) return false;
  std::optional<Box> mvhd;
  std::optional<Box> mvex;
  if (!single(*boxes, fourCC("mvhd"), mvhd) || !single(*boxes, fourCC("mvex"), mvex)) {
    return false;
  }
  if (!mvhd) return fail("no movie header");
  for (const Box& box : *boxes) {
    if (box.type == fourCC("cmov")) return fail("a compressed movie header");
    if (box.type == fourCC("mvex") && box.payload < mvhd->payload) {
      return fail("the movie extends box comes before the movie header");
    }
  }
  if (!readMovieHeader(*mvhd)) return false;
  for (const Box& box : *boxes) {
    if (box.type == fourCC("trak") && !readTrack(box)) return false;
  }
  if (!mvex) return true;
  fragmented_ = true;
  const std::optional<std::vector<Box>> extends = children(*mvex);
  if (!extends || !noStrayTopLevel(*extends)) return false;
  for (const Box& box : *extends) {
    if (box.type != fourCC("trex")) continue;
    const std::optional<std::uint32_t> id = u32(box, 4);
    const std::optional<std::uint32_t> defaultDuration = u32(box, 12);
    const std::optional<std::uint32_t> defaultSize = u32(box, 16);
    if (!id || !defaultDuration || !defaultSize) return fail("a short trex box");
    Track* track = trackWithId(*id);
    if (track == nullptr) return fail("a trex box of no track");
    if (track->trexDuration) return fail("two trex boxes for one track");
    track->trexDuration = *defaultDuration;
    track->trexSize = *defaultSize;
  }
  return true;
}

bool Reader::readTrack(const Box& trak) {
  const std::optional<std::vector<Box>> boxes = children(trak);
  if (!boxes || !noStrayTopLevel(*boxes)) return false;
  std::optional<Box> tkhd;
  std::optional<Box> mdia;
  std::optional<Box> edts;
  std::optional<Box> tref;
  if (!single(*boxes, fourCC("tkhd"), tkhd) || !single(*boxes, fourCC("mdia"), mdia) ||
      !single(*boxes, fourCC("edts"), edts) || !single(*boxes, fourCC("tref"), tref)) {
    return false;
  }
  if (!tkhd || !mdia) return fail("a track without tkhd or mdia");
  if (tref) {
    // A chapter track's pictures become attached pictures of the demuxer.
    const std::optional<std::vector<Box>> references = children(*tref);
    if (!references) return false;
    for (const Box& box : *references) {
      if (box.type == fourCC("chap")) return fail("a chapter reference");
    }
  }
  Track track;
  const std::optional<std::uint32_t> versionAndFlags = u32(*tkhd, 0);
  const std::optional<std::uint32_t> id =
      versionAndFlags ? u32(*tkhd, (*versionAndFlags >> 24) == 1 ? 20 : 12) : std::nullopt;
  if (!id) return fail("a short tkhd box");
  if ((*versionAndFlags >> 24) > 1) return fail("a header box of an unknown version");
  if (trackWithId(*id) != nullptr) return fail("two tracks with one id");
  track.id = *id;
  if (edts && !readEdits(*edts, track)) return false;
  if (!readMedia(*mdia, track)) return false;
  tracks_.push_back(std::move(track));
  return true;
}

bool Reader::readEdits(const Box& edts, Track& track) {
  const std::optional<std::vector<Box>> boxes = children(edts);
  if (!boxes || !noStrayTopLevel(*boxes)) return false;
  std::optional<Box> elst;
  if (!single(*boxes, fourCC("elst"), elst)) return false;
  if (!elst) return true;
  const std::optional<std::uint32_t> versionAndFlags = u32(*elst, 0);
  const std::optional<std::uint32_t> count = u32(*elst, 4);
  if (!versionAndFlags || !count) return fail("a short elst box");
  if ((*versionAndFlags >> 24) > 1) return fail("an edit list of an unknown version");
  const bool wide = (*versionAndFlags >> 24) == 1;
  const std::size_t size = wide ? 20 : 12;
  if (*count > 16) return fail("an edit list of many edits");
  if (std::uint64_t{*count} * size > elst->payloadSize() - 8) {
    return fail("an edit list lists more edits than it holds");
  }
  for (std::uint32_t i = 0; i < *count; ++i) {
    const std::uint64_t at = 8 + std::uint64_t{i} * size;
    Edit edit;
    if (wide) {
      edit.duration = *u64(*elst, at);
      edit.mediaTime = static_cast<std::int64_t>(*u64(*elst, at + 8));
      edit.rate = *u32(*elst, at + 16);
    } else {
      edit.duration = *u32(*elst, at);
      edit.mediaTime = static_cast<std::int32_t>(*u32(*elst, at + 4));
      edit.rate = *u32(*elst, at + 8);
    }
    track.edits.push_back(edit);
  }
  return true;
}

// The data references: the demuxer refuses a damaged table, and would open another file for a
// reference that is not to this one.
bool Reader::readDataReferences(const Box& dinf) {
  const std::optional<std::vector<Box>> boxes = children(dinf);
  if (!boxes || !noStrayTopLevel(*boxes)) return false;
  std::optional<Box> dref;
  if (!single(*boxes, fourCC("dref"), dref)) return false;
  if (!dref) return true;
  const std::optional<std::uint32_t> count = u32(*dref, 4);
  if (!count || *count == 0 || *count > (dref->payloadSize() - 8) / 12) {
    return fail("a data reference table the demuxer refuses");
  }
  std::uint64_t position = dref->payload + 8;
  for (std::uint32_t i = 0; i < *count; ++i) {
    if (statedSize(position).value_or(0) < 12) return fail("a data reference's size");
    const std::optional<Box> entry = walker_.next(position, dref->end);
    const std::optional<std::uint32_t> flags = entry ? u32(*entry, 0) : std::nullopt;
    if (!flags || entry->end - entry->payload + 8 < 12) {
      return fail("a data reference table the demuxer refuses");
    }
    if ((*flags & 1) == 0) return fail("media data in another file");
  }
  return true;
}

bool Reader::readMedia(const Box& mdia, Track& track) {
  const std::optional<std::vector<Box>> boxes = children(mdia);
  if (!boxes || !noStrayTopLevel(*boxes)) return false;
  std::optional<Box> mdhd;
  std::optional<Box> hdlr;
  std::optional<Box> minf;
  if (!single(*boxes, fourCC("mdhd"), mdhd) || !single(*boxes, fourCC("hdlr"), hdlr) ||
      !single(*boxes, fourCC("minf"), minf)) {
    return false;
  }
  if (!mdhd || !hdlr || !minf) return fail("a track without mdhd, hdlr or minf");
  const std::optional<std::uint32_t> versionAndFlags = u32(*mdhd, 0);
  const std::optional<std::uint32_t> timescale =
      versionAndFlags ? u32(*mdhd, (*versionAndFlags >> 24) == 1 ? 20 : 12) : std::nullopt;
  if (!timescale) return fail("a short mdhd box");
  if ((*versionAndFlags >> 24) > 1) return fail("a header box of an unknown version");
  if (*timescale == 0 || *timescale > kInt32Max) return fail("a track time scale is insane");
  track.timescale = *timescale;
  const std::optional<std::uint32_t> handler = u32(*hdlr, 8);
  if (!handler) return fail("a short hdlr box");
  track.handler = *handler;
  for (const char* type : {"m1a ", "subp", "clcp"}) {
    if (*handler == typeCode(type)) {
      return fail("a handler that sets the codec");
    }
  }

  const std::optional<std::vector<Box>> media = children(*minf);
  if (!media || !noStrayTopLevel(*media)) return false;
  std::optional<Box> stbl;
  std::optional<Box> innerHandler;
  if (!single(*media, fourCC("stbl"), stbl) || !single(*media, fourCC("hdlr"), innerHandler)) {
    return false;
  }
  if (innerHandler) {
    // The data handler's type takes the track's place when it names a media type.
    const std::optional<std::uint32_t> type = u32(*innerHandler, 8);
    if (!type) return fail("a short hdlr box");
    for (const char* media : {"vide", "soun", "m1a ", "subp", "clcp"}) {
      if (*type == typeCode(media)) {
        return fail("a data handler that names a media type");
      }
    }
  }
  if (!stbl) return fail("a track without sample tables");
  std::optional<Box> dinf;
  if (!single(*media, fourCC("dinf"), dinf)) return false;
  if (dinf && !readDataReferences(*dinf)) return false;
  return readSampleTables(*stbl, track);
}

template <typename Each>
bool Reader::forRecords(const Box& box, std::uint64_t offset, std::uint64_t count,
                        std::size_t size, Each&& each) {
  if (offset > box.payloadSize() || count > (box.payloadSize() - offset) / size) {
    return fail("a table lists more entries than it holds");
  }
  std::vector<std::uint8_t> chunk(kTableChunkBytes - kTableChunkBytes % size);
  std::uint64_t left = count * size;
  std::uint64_t index = 0;
  while (left > 0) {
    const std::size_t bytes = static_cast<std::size_t>(std::min<std::uint64_t>(left, chunk.size()));
    if (!walker_.read(box, offset, bytes, chunk.data())) return fail("a table cannot be read");
    for (std::size_t at = 0; at < bytes; at += size) {
      if (!each(index++, chunk.data() + at)) return false;
    }
    offset += bytes;
    left -= bytes;
  }
  return true;
}

bool Reader::readTimeToSample(const Box& stts, Track& track) {
  const std::optional<std::uint32_t> count = u32(stts, 4);
  if (!count) return fail("a short stts box");
  track.sttsEntries = *count;
  std::uint64_t ticks = 0;
  std::uint64_t samples = 0;
  const bool ok = forRecords(stts, 8, *count, 8, [&](std::uint64_t, const std::uint8_t* bytes) {
    const std::uint32_t sampleCount = readBigEndian32(bytes);
    const std::uint32_t delta = readBigEndian32(bytes + 4);
    // Deltas past 2^31 are read as negative or clipped by the demuxer's versions.
    if (delta > kInt32Max) return fail("a sample duration past 2^31");
    samples += sampleCount;
    ticks += std::uint64_t{sampleCount} * delta;  // below 2^63: 2^32 entries of 2^63 at most
    if (samples > kInt32Max || ticks > static_cast<std::uint64_t>(kInt64Max) / 2) {
      return fail("more samples or time than the demuxer counts");
    }
    return true;
  });
  if (!ok) return false;
  track.samples = samples;
  track.ticks = ticks;
  return true;
}

bool Reader::readCompositionOffsets(const Box& ctts, Track& track) {
  const std::optional<std::uint32_t> count = u32(ctts, 4);
  if (!count) return fail("a short ctts box");
  track.hasCtts = *count > 0;
  track.ctts = ctts;
  return forRecords(ctts, 8, *count, 8, [&](std::uint64_t index, const std::uint8_t* bytes) {
    const auto sampleCount = static_cast<std::int32_t>(readBigEndian32(bytes));
    const auto offset = static_cast<std::int32_t>(readBigEndian32(bytes + 4));
    // Negative offsets shift the decode times; an entry of no samples is skipped and one of a
    // huge offset drops the table: all ways of the demuxer's that are not followed here.
    if (sampleCount <= 0 || offset < 0 || offset > (1 << 28)) {
      return fail("a composition offset the demuxer shifts or drops");
    }
    if (index == 0) track.firstOffset = offset;
    return true;
  });
}

bool Reader::readSampleToChunk(const Box& stsc, Track& track) {
  const std::optional<std::uint32_t> count = u32(stsc, 4);
  if (!count) return fail("a short stsc box");
  track.stscEntries = *count;
  std::uint32_t previous = 0;
  return forRecords(stsc, 8, *count, 12, [&](std::uint64_t index, const std::uint8_t* bytes) {
    const std::uint32_t first = readBigEndian32(bytes);
    const std::uint32_t samplesPerChunk = readBigEndian32(bytes + 4);
    const std::uint32_t description = readBigEndian32(bytes + 8);
    // The demuxer mends entries out of order, of no samples or of no description.
    if (first < index + 1 || (index > 0 && first <= previous) || samplesPerChunk < 1 ||
        samplesPerChunk > kInt32Max || description < 1 || description > track.entryCount) {
      return fail("a sample-to-chunk entry the demuxer mends");
    }
    if (index == 0) {
      track.firstChunkOfTable = first;
      track.firstSamplesPerChunk = samplesPerChunk;
    }
    if (index > 0) {
      track.samplesBeforeLastRun += std::uint64_t{first - previous} * track.lastSamplesPerChunk;
    }
    previous = first;
    track.lastFirstChunk = first;
    track.lastSamplesPerChunk = samplesPerChunk;
    return true;
  });
}

bool Reader::readSampleTables(const Box& stbl, Track& track) {
  const std::optional<std::vector<Box>> boxes = children(stbl);
  if (!boxes || !noStrayTopLevel(*boxes)) return false;
  std::optional<Box> stsd, stts, ctts, stsc, stsz, stco, co64, stss;
  for (const auto& [type, out] :
       {std::pair{"stsd", &stsd}, std::pair{"stts", &stts}, std::pair{"ctts", &ctts},
        std::pair{"stsc", &stsc}, std::pair{"stsz", &stsz}, std::pair{"stco", &stco},
        std::pair{"co64", &co64}, std::pair{"stss", &stss}}) {
    if (!single(*boxes, typeCode(type), *out)) return false;
  }
  for (const Box& box : *boxes) {
    if (box.type == fourCC("stz2") || box.type == fourCC("stps") || box.type == fourCC("sdtp")) {
      return fail("a sample table the reader does not follow");
    }
  }
  if (!stsd || !stts || !stsc || !stsz || (!stco && !co64) || (stco && co64)) {
    return fail("a track without its sample tables");
  }

  // The first sample description entry.
  const std::optional<std::uint32_t> stsdHeader = u32(*stsd, 0);
  const std::optional<std::uint32_t> entries = u32(*stsd, 4);
  if (!stsdHeader || !entries) return fail("a short stsd box");
  if (*entries == 0) return fail("no sample description");
  track.stsdVersion = *stsdHeader >> 24;
  track.entryCount = *entries;
  // The demuxer reads every entry, and refuses the file for a count past what the box holds.
  if (*entries > 1024 || *entries > stsd->payloadSize() / 8) {
    return fail("a sample description count the demuxer refuses");
  }
  std::uint64_t position = stsd->payload + 8;
  for (std::uint32_t i = 0; i < *entries; ++i) {
    // The demuxer reads an entry's size as 32 bits, 0 and 1 included.
    if (statedSize(position).value_or(0) < 16) return fail("a sample description's size");
    const std::optional<Box> entry = walker_.next(position, stsd->end);
    if (!entry || entry->payloadSize() < 8) return fail("a damaged sample description");
    if (i == 0) track.entry = *entry;
  }
  track.format = track.entry.type;

  track.stts = stts;
  if (!readTimeToSample(*stts, track)) return false;
  if (ctts && !readCompositionOffsets(*ctts, track)) return false;
  if (!readSampleToChunk(*stsc, track)) return false;

  const std::optional<std::uint32_t> uniform = u32(*stsz, 4);
  const std::optional<std::uint32_t> sizes = u32(*stsz, 8);
  if (!uniform || !sizes) return fail("a short stsz box");
  track.uniformSize = *uniform;
  track.sizeCount = *sizes;
  // The demuxer refuses the whole file for a size that reads as a negative number.
  if (*uniform == 0 &&
      !forRecords(*stsz, 12, *sizes, 4, [&](std::uint64_t, const std::uint8_t* bytes) {
        return readBigEndian32(bytes) <= kMaxSampleSize || fail("a sample size the demuxer refuses");
      })) {
    return false;
  }
  track.stsz = stsz;

  const Box& offsets = stco ? *stco : *co64;
  const std::optional<std::uint32_t> chunks = u32(offsets, 4);
  if (!chunks) return fail("a short chunk offset box");
  const std::size_t offsetSize = stco ? 4 : 8;
  if (std::uint64_t{*chunks} * offsetSize > offsets.payloadSize() - 8) {
    return fail("a chunk offset table lists more chunks than it holds");
  }
  track.chunkCount = *chunks;
  if (*chunks > 0) {
    const std::optional<std::uint64_t> first =
        stco ? std::optional<std::uint64_t>(u32(offsets, 8)) : u64(offsets, 8);
    if (!first || *first > static_cast<std::uint64_t>(kInt64Max)) {
      return fail("a chunk offset past 2^63");
    }
    track.firstChunkOffset = *first;
  }
  track.stss = stss;

  // The demuxer's own checks of the tables, where it gives up on the track.
  if ((track.chunkCount > 0 &&
       (track.sttsEntries == 0 || track.stscEntries == 0 || (*uniform == 0 && *sizes == 0))) ||
      (track.chunkCount == 0 && *sizes > 0)) {
    return fail("a track whose tables miss what its samples need");
  }
  if (track.stscEntries > 0 && track.lastFirstChunk > track.chunkCount) {
    return fail("the sample-to-chunk table names chunks that are not there");
  }
  if (*uniform > kMaxSampleSize) return fail("a sample size the demuxer refuses");
  if (track.stscEntries > 0 && track.lastFirstChunk <= track.chunkCount &&
      track.samplesBeforeLastRun +
              (track.chunkCount - track.lastFirstChunk + 1) * track.lastSamplesPerChunk !=
          *sizes) {
    return fail("the chunks hold another number of samples than the sizes list");
  }
  return true;
}

bool Reader::readTrackRun(const Box& trun, Track& track, std::uint32_t defaultDuration,
                          std::uint32_t defaultSize) {
  const std::optional<std::uint32_t> versionAndFlags = u32(trun, 0);
  const std::optional<std::uint32_t> count = u32(trun, 4);
  if (!versionAndFlags || !count) return fail("a short trun box");
  const std::uint32_t flags = *versionAndFlags & 0xFFFFFF;
  std::uint64_t offset = 8;
  if ((flags & 0x000001) != 0) offset += 4;  // data offset
  if ((flags & 0x000004) != 0) offset += 4;  // first sample flags
  std::size_t recordSize = 0;
  for (const std::uint32_t field : {0x100u, 0x200u, 0x400u, 0x800u}) {
    if ((flags & field) != 0) recordSize += 4;
  }
  std::uint64_t ticks = 0;
  const bool sizes = (flags & 0x200) != 0;
  const bool durations = (flags & 0x100) != 0;
  // The demuxer refuses the file for a sample of no bytes, and drops one too large.
  if (!sizes && (defaultSize == 0 || defaultSize > kMaxSampleSize) && *count > 0) {
    return fail("a track run's sample size the demuxer refuses");
  }
  if (recordSize == 0) {
    if (*count > fileSize_) return fail("a track run of more samples than the file has bytes");
    ticks = std::uint64_t{*count} * defaultDuration;
  } else if (!forRecords(trun, offset, *count, recordSize,
                         [&](std::uint64_t, const std::uint8_t* bytes) {
                           ticks += durations ? readBigEndian32(bytes) : defaultDuration;
                           if (!sizes) return true;
                           const std::uint32_t size = readBigEndian32(bytes + (durations ? 4 : 0));
                           return (size != 0 && size <= kMaxSampleSize) ||
                                  fail("a track run's sample size the demuxer refuses");
                         })) {
    return false;
  }
  track.fragmentSamples += *count;
  track.fragmentTicks += ticks;
  if (track.fragmentSamples + track.samples > kInt32Max ||
      track.fragmentTicks + track.ticks > static_cast<std::uint64_t>(kInt64Max) / 2) {
    return fail("fragments of more samples or time than the demuxer counts");
  }
  return true;
}

bool Reader::readFragment(const Box& moof) {
  const std::optional<std::vector<Box>> boxes = children(moof);
  if (!boxes || !noStrayTopLevel(*boxes)) return false;
  for (const Box& traf : *boxes) {
    if (traf.type != fourCC("traf")) continue;
    const std::optional<std::vector<Box>> inner = children(traf);
    if (!inner || !noStrayTopLevel(*inner)) return false;
    Track* track = nullptr;
    std::uint32_t defaultDuration = 0;
    std::uint32_t defaultSize = 0;
    for (const Box& box : *inner) {
      if (box.type == fourCC("tfhd")) {
        const std::optional<std::uint32_t> versionAndFlags = u32(box, 0);
        const std::optional<std::uint32_t> id = u32(box, 4);
        if (!versionAndFlags || !id) return fail("a short tfhd box");
        track = trackWithId(*id);
        if (track == nullptr || !track->trexDuration) return fail("a fragment of no track");
        defaultDuration = *track->trexDuration;
        defaultSize = track->trexSize;
        const std::uint32_t flags = *versionAndFlags & 0xFFFFFF;
        std::uint64_t offset = 8;
        if ((flags & 0x000001) != 0) offset += 8;
        if ((flags & 0x000002) != 0) offset += 4;
        if ((flags & 0x000008) != 0) {
          const std::optional<std::uint32_t> duration = u32(box, offset);
          if (!duration) return fail("a short tfhd box");
          defaultDuration = *duration;
          offset += 4;
        }
        if ((flags & 0x000010) != 0) {
          const std::optional<std::uint32_t> size = u32(box, offset);
          if (!size) return fail("a short tfhd box");
          defaultSize = *size;
        }
      } else if (box.type == fourCC("trun")) {
        if (track == nullptr) return fail("a track run before its fragment header");
        if (!readTrackRun(box, *track, defaultDuration, defaultSize)) return false;
      }
    }
  }
  return true;
}

// The box that ends the file before its stated end: media data cut off or stripped, which the
// demuxer skips as it would skip it whole. Nothing for any other box, or a damaged header.
std::optional<Box> cutOffMediaData(const ByteReader& read, std::uint64_t position,
                                   std::uint64_t fileSize) {
  std::uint8_t header[16];
  if (fileSize - position < 8 || !read(position, 8, header)) return std::nullopt;
  const std::uint32_t type = readBigEndian32(header + 4);
  if (type != fourCC("mdat") && type != fourCC("free") && type != fourCC("skip") &&
      type != fourCC("wide")) {
    return std::nullopt;
  }
  std::uint64_t size = readBigEndian32(header);
  std::uint64_t headerSize = 8;
  if (size == 1) {
    if (fileSize - position < 16 || !read(position + 8, 8, header + 8)) return std::nullopt;
    size = readBigEndian64(header + 8);
    headerSize = 16;
  }
  if (size < headerSize) return std::nullopt;
  return Box{type, position + headerSize, fileSize};
}

ReaderAnswer Reader::run() {
  std::uint64_t position = 0;
  bool first = true;
  bool beginsWithFileType = false;
  bool movieElsewhere = false;  // boxes where the demuxer looks for a movie it did not find
  while (fileSize_ - position >= 8) {
    std::optional<Box> box = walker_.next(position, fileSize_);
    if (!box) {
      if (walker_.ranOut()) return NotDescribed{"too many boxes"};
      box = cutOffMediaData(read_, position, fileSize_);
      if (!box) return NotDescribed{"a top-level box is damaged or overruns the file"};
      position = fileSize_;
    }
    if (first && box->type != fourCC("ftyp") && box->type != fourCC("moov") &&
        box->type != fourCC("mdat") && box->type != fourCC("free") &&
        box->type != fourCC("wide")) {
      return NotDescribed{"the file does not begin as a QuickTime file does"};
    }
    bool ok = true;
    if (box->type == fourCC("ftyp") && first) {
      beginsWithFileType = true;
      ok = readFileType(*box);
    } else if (box->type == fourCC("moov") && !movieRead_) {
      movieRead_ = true;
      ok = readMovie(*box);
    } else if (box->type == fourCC("moof")) {
      if (!fragmented_) return NotDescribed{"a fragment outside a fragmented movie"};
      ok = readFragment(*box);
    } else if (box->type == fourCC("sidx") || box->type == fourCC("ssix")) {
      // A segment index tells the demuxer which fragments it need not read yet.
      return NotDescribed{"a segment index"};
    } else if (parentOf(box->type) != 0) {
      return NotDescribed{"a box out of its place"};
    } else if (box->type == fourCC("hoov")) {
      movieElsewhere = true;
    } else if (box->type == fourCC("free") && box->payloadSize() >= 8) {
      // On a second pass the demuxer takes a free box that holds a movie header for the movie.
      const std::optional<std::uint32_t> inner = u32(*box, 4);
      if (!inner || *inner == fourCC("mvhd") || *inner == fourCC("cmov")) movieElsewhere = true;
    }
    if (!ok) return NotDescribed{doubt_};
    first = false;
  }
  if (!movieRead_) {
    // A file that says it is QuickTime goes to that demuxer alone, which fails without a movie.
    if (beginsWithFileType && !movieElsewhere) return Unreadable{};
    return NotDescribed{"no movie header box"};
  }

  ProbeFacts facts;
  bool videoSeen = false;
  for (const Track& track : tracks_) {
    if (isVideo(track) || isAudio(track)) {
      if (isTimecodeFormat(track.format)) return NotDescribed{"a timecode format in a media track"};
    } else if (!isPlainDataFormat(track.format)) {
      return NotDescribed{"a track the demuxer may take for audio or video"};
    }
    if (isAudio(track)) {
      const std::optional<std::uint32_t> channels = audioChannels(track);
      if (!channels) return NotDescribed{doubt_};
      AudioTrack entry;
      if (*channels > 0) entry.channelsPerFrame = *channels;
      facts.audioTracks.push_back(entry);
    } else if (isVideo(track)) {
      if (const char* why = videoEntryDoubt(walker_, track.entry)) return NotDescribed{why};
      VideoTrack entry;
      if (!videoSeen) {  // only the first video track's facts are reported
        const std::optional<float> rate = frameRate(track);
        const std::optional<MediaTime> start = rate ? videoStart(track) : std::nullopt;
        if (!start) return NotDescribed{doubt_};
        entry.nominalFrameRate = *rate;
        entry.start = *start;
        videoSeen = true;
      }
      facts.videoTracks.push_back(entry);
    }
  }
  const std::optional<std::optional<TimecodeSample>> timecode = timecodeSample();
  if (!timecode) return NotDescribed{doubt_};
  facts.firstTimecodeSample = *timecode;
  const std::optional<MediaTime> length = duration();
  if (!length) return NotDescribed{doubt_};
  facts.duration = *length;
  return facts;
}

std::optional<std::vector<std::uint64_t>> Reader::runValues(const Box& table,
                                                            std::size_t limit) {
  const std::optional<std::uint32_t> count = u32(table, 4);
  if (!count) return doubt<std::vector<std::uint64_t>>("a short table");
  std::vector<std::uint64_t> values;
  for (std::uint32_t i = 0; i < *count && values.size() < limit; ++i) {
    const std::optional<std::uint32_t> samples = u32(table, 8 + std::uint64_t{i} * 8);
    const std::optional<std::uint32_t> value = u32(table, 12 + std::uint64_t{i} * 8);
    if (!samples || !value) return doubt<std::vector<std::uint64_t>>("a short table");
    for (std::uint32_t n = 0; n < *samples && values.size() < limit; ++n) values.push_back(*value);
  }
  return values;
}

std::optional<std::vector<std::uint64_t>> Reader::tableValues(const Box& table,
                                                              std::size_t limit) {
  const std::optional<std::uint32_t> count = u32(table, 4);
  if (!count) return doubt<std::vector<std::uint64_t>>("a short table");
  std::vector<std::uint64_t> values;
  for (std::uint32_t i = 0; i < *count && values.size() < limit; ++i) {
    const std::optional<std::uint32_t> value = u32(table, 8 + std::uint64_t{i} * 4);
    if (!value) return doubt<std::vector<std::uint64_t>>("a short table");
    values.push_back(*value);
  }
  return values;
}

std::optional<std::uint32_t> Reader::audioChannels(const Track& track) {
  if (track.entryCount != 1) return doubt<std::uint32_t>("several sample descriptions");
  AudioEntryContext context;
  context.readSoundVersionFields = !isom_ || quickTimeBrand_ || track.stsdVersion == 0;
  const AudioChannels channels = quickTimeAudioChannels(walker_, track.entry, context);
  if (!channels.count) return doubt<std::uint32_t>(channels.doubt);
  return channels.count;
}

std::optional<float> Reader::frameRate(const Track& track) {
  // The demuxer's average frame rate: every sample of the moov and of the fragments over
  // their summed durations.
  const std::uint64_t samples = track.samples + track.fragmentSamples;
  const std::uint64_t ticks = track.ticks + track.fragmentTicks;
  std::uint64_t scaled = 0;
  if (samples == 0 || ticks == 0 || __builtin_mul_overflow(samples, track.timescale, &scaled) ||
      scaled > static_cast<std::uint64_t>(kInt64Max)) {
    return doubt<float>("a video track without a frame rate of its samples");
  }
  const std::optional<Fraction> rate = reducedFraction(static_cast<std::int64_t>(scaled),
                                                       static_cast<std::int64_t>(ticks), kInt32Max);
  if (!rate) return doubt<float>("a video track without a frame rate of its samples");
  return static_cast<float>(static_cast<double>(rate->num) / static_cast<double>(rate->den));
}

std::optional<MediaTime> Reader::videoStart(const Track& track) {
  if (track.sizeCount == 0 && track.chunkCount == 0 && track.samples == 0) {
    // No sample in the moov: the demuxer's index is empty when it sets the start.
    return MediaTime::invalid();
  }
  if (track.sizeCount != track.samples || track.chunkCount == 0) {
    return doubt<MediaTime>("sample tables that disagree");
  }
  const std::int64_t firstPresentation = track.hasCtts ? track.firstOffset : 0;
  if (track.edits.empty()) {
    return MediaTime::rational(firstPresentation, 1, track.timescale);
  }
  // One edit that starts at the first sample, behind an empty one or not: the demuxer moves
  // the first presentation time to zero.
  std::size_t at = 0;
  if (track.edits.size() == 2) {
    if (track.edits[0].mediaTime != -1 || track.edits[0].duration == 0) {
      return doubt<MediaTime>("an edit list of more than one edit");
    }
    at = 1;
  } else if (track.edits.size() != 1) {
    return doubt<MediaTime>("an edit list of more than one edit");
  }
  const Edit& edit = track.edits[at];
  const std::optional<std::int64_t> length =
      rescaled(edit.duration, track.timescale, movieTimescale_);
  if (edit.rate != kUnitRate || edit.mediaTime != firstPresentation || !length || *length < 1) {
    return doubt<MediaTime>("an edit that does not begin at the first sample");
  }
  // The demuxer begins at the last key frame at or before the edit's start: it must be the
  // first sample. Samples decoded before the edit's start are few (those that B-frames put
  // ahead), so this looks at a few entries.
  if (track.stss) {
    const std::optional<std::uint32_t> count = u32(*track.stss, 4);
    const std::optional<std::uint32_t> firstSync = u32(*track.stss, 8);
    if (!count || *count == 0 || firstSync != 1u) {
      return doubt<MediaTime>("the first sample is no key frame");
    }
  }
  // A later key frame decoded at or before the edit's start and presented no later would be
  // where the demuxer begins instead.
  const std::optional<std::vector<std::uint64_t>> deltas = runValues(*track.stts, kLookAhead);
  const std::optional<std::vector<std::uint64_t>> offsets =
      track.ctts ? runValues(*track.ctts, kLookAhead) : std::vector<std::uint64_t>();
  const std::optional<std::vector<std::uint64_t>> syncs =
      track.stss ? tableValues(*track.stss, kLookAhead) : std::vector<std::uint64_t>();
  if (!deltas || !offsets || !syncs) return std::nullopt;
  std::uint64_t decodeTime = 0;
  for (std::size_t sample = 1;; ++sample) {
    if (sample > deltas->size() || sample >= kLookAhead) {
      return doubt<MediaTime>("many samples decoded before the edit's start");
    }
    decodeTime += (*deltas)[sample - 1];
    if (decodeTime > static_cast<std::uint64_t>(firstPresentation)) break;
    const bool key = !track.stss || std::find(syncs->begin(), syncs->end(), sample + 1) !=
                                        syncs->end();
    const std::uint64_t offset = sample < offsets->size() ? (*offsets)[sample] : 0;
    if (key && decodeTime + offset <= static_cast<std::uint64_t>(firstPresentation)) {
      return doubt<MediaTime>("a key frame before the edit's start");
    }
  }
  return MediaTime::rational(0, 1, track.timescale);
}

std::optional<std::optional<TimecodeSample>> Reader::timecodeSample() {
  const Track* track = nullptr;
  for (const Track& candidate : tracks_) {
    if (!isVideo(candidate) && !isAudio(candidate) && isTimecodeFormat(candidate.format)) {
      track = &candidate;
      break;
    }
  }
  if (track == nullptr) return std::optional<TimecodeSample>();
  if (track->entryCount != 1) return doubt<std::optional<TimecodeSample>>("several descriptions");

  TimecodeSample sample;
  if (const std::optional<SampleDescriptionEntry> entry =
          findSampleDescription(read_, fileSize_, track->id);
      entry && entry->subtype == track->format) {
    sample.format = timecodeFormatFromDescription(track->format, entry->bytes.data(),
                                                  entry->bytes.size());
  }

  if (track->sizeCount == 0) {
    if (fragmented_ && track->fragmentSamples > 0) {
      return doubt<std::optional<TimecodeSample>>("the timecode sample lies in a fragment");
    }
    return std::optional<TimecodeSample>();  // no sample to read
  }
  if (track->samples != track->sizeCount || track->firstChunkOfTable != 1 ||
      track->hasCtts || track->fragmentSamples > 0) {
    return doubt<std::optional<TimecodeSample>>("timecode sample tables the reader does not follow");
  }
  if (!track->edits.empty()) {
    const Edit& edit = track->edits.front();
    const std::optional<std::int64_t> length =
        rescaled(edit.duration, track->timescale, movieTimescale_);
    if (track->edits.size() != 1 || edit.mediaTime != 0 || edit.rate != kUnitRate || !length ||
        *length < 1) {
      return doubt<std::optional<TimecodeSample>>("a timecode track's edits");
    }
  }
  std::uint64_t size = track->uniformSize;
  if (size == 0) {
    const std::optional<std::uint32_t> first = u32(*track->stsz, 12);
    if (!first) return doubt<std::optional<TimecodeSample>>("a short stsz box");
    size = *first;
  }
  if (size == 0 || size > 0x3FFFFFFF) {
    return doubt<std::optional<TimecodeSample>>("a timecode sample of a size the demuxer refuses");
  }
  const std::uint64_t offset = track->firstChunkOffset;
  if (offset >= fileSize_) return std::optional<TimecodeSample>();  // the data is not there
  if (size > fileSize_ - offset) {
    return doubt<std::optional<TimecodeSample>>("a timecode sample cut off by the file's end");
  }
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(std::min<std::uint64_t>(size, 16)));
  if (!read_(offset, bytes.size(), bytes.data())) {
    return doubt<std::optional<TimecodeSample>>("a timecode sample cannot be read");
  }
  sample.data = std::move(bytes);
  sample.presentationTime = MediaTime::rational(0, 1, track->timescale);
  return std::optional<TimecodeSample>(std::move(sample));
}

std::optional<MediaTime> Reader::duration() {
  if (fragmented_) {
    // What the FFmpeg-backed probe states: the fragments' own sum.
    const StatedDurations stated = statedDurations(read_, fileSize_);
    if (!stated.fragments) return doubt<MediaTime>("fragments that state no duration");
    return MediaTime::ofSeconds(*stated.fragments);
  }
  const std::uint64_t unknown = movieDurationWide_ ? std::numeric_limits<std::uint64_t>::max()
                                                   : std::numeric_limits<std::uint32_t>::max();
  if (movieDuration_ == 0 || movieDuration_ == unknown ||
      movieDuration_ > static_cast<std::uint64_t>(kInt64Max)) {
    return doubt<MediaTime>("a movie header that states no duration");
  }
  // The demuxer keeps the movie's duration in microseconds.
  const std::optional<std::int64_t> microseconds =
      rescaled(movieDuration_, 1000000, movieTimescale_);
  if (!microseconds) return doubt<MediaTime>("a movie duration past 2^63 microseconds");
  return MediaTime::rational(*microseconds, 1, 1000000);
}

}  // namespace

std::optional<Fraction> reducedFraction(std::int64_t num, std::int64_t den, std::int64_t max) {
  if (num <= 0 || den <= 0 || max <= 0) return std::nullopt;
  const std::int64_t divisor = std::gcd(num, den);
  num /= divisor;
  den /= divisor;
  Fraction a0{0, 1};
  Fraction a1{1, 0};
  if (num <= max && den <= max) return Fraction{num, den};
  __extension__ typedef __int128 Wide;
  while (den != 0) {
    const std::int64_t x = num / den;
    const std::int64_t nextDen = num - den * x;
    const Wide a2n = Wide{x} * a1.num + a0.num;
    const Wide a2d = Wide{x} * a1.den + a0.den;
    if (a2n > max || a2d > max) {
      std::int64_t y = x;
      if (a1.num != 0) y = (max - a0.num) / a1.num;
      if (a1.den != 0) y = std::min(y, (max - a0.den) / a1.den);
      if (Wide{den} * (2 * Wide{y} * a1.den + a0.den) > Wide{num} * a1.den) {
        a1 = Fraction{y * a1.num + a0.num, y * a1.den + a0.den};
      }
      break;
    }
    a0 = a1;
    a1 = Fraction{static_cast<std::int64_t>(a2n), static_cast<std::int64_t>(a2d)};
    num = den;
    den = nextDen;
  }
  if (a1.num <= 0 || a1.den <= 0) return std::nullopt;
  return a1;
}

ReaderAnswer readQuickTime(const ByteReader& read, std::uint64_t fileSize) {
  Reader reader(read, fileSize);
  return reader.run();
}

}  // namespace corvane::media
