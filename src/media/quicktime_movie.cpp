/*
 * Reads a QuickTime/MP4 movie's ftyp, moov and moof boxes into the Reader's movie fields and a
 * list of Track records, and gives up with a stated reason wherever the boxes leave the forms it
 * can follow. Control goes down the box tree: movie, track, media, sample tables, with one Track
 * filled on the way and stored when its whole trak box has been read. Fragments come after the
 * movie, because they look their track up by id and start from the defaults that mvex left in it.
 * Long tables go through one chunked loop that checks their stated length first, and its callbacks
 * add up samples and ticks as they pass. Two helpers at the end expand the start of a table into
 * plain values.
 */
#include "media/quicktime_movie.hpp"

#include <algorithm>

namespace corvane::media::quicktime {

// A major brand other than "qt  " makes the file an ISO one in isom_. The compatible brands are
// looked at separately, so a file can be ISO by its major brand and still carry quickTimeBrand_.
bool Reader::readFileType(const Box& ftyp) {
  const std::optional<std::uint32_t> major = u32(ftyp, 0);
  if (!major) return fail("a short ftyp box");
  isom_ = *major != fourCC("qt  ");
  // The list of compatible brands starts after the major brand and the minor version, four bytes
  // each; one to three bytes left over at the end are ignored.
  for (std::uint64_t at = 8; at + 4 <= ftyp.payloadSize(); at += 4) {
    if (u32(ftyp, at) == fourCC("qt  ")) quickTimeBrand_ = true;
  }
  return true;
}

// Keeps the duration raw: 0 and the all-ones value for "unknown" pass through here, and
// movieDurationWide_ tells whether it was read as 64 or 32 bits.
bool Reader::readMovieHeader(const Box& mvhd) {
  const std::optional<std::uint32_t> versionAndFlags = u32(mvhd, 0);
  if (!versionAndFlags) return fail("a short mvhd box");
  if ((*versionAndFlags >> 24) > 1) return fail("a header box of an unknown version");
  movieDurationWide_ = (*versionAndFlags >> 24) == 1;
  // Version 1 has 64-bit creation and modification times, so the time scale is at 4 + 8 + 8 = 20;
  // version 0 has it at 4 + 4 + 4 = 12. The duration follows four bytes later.
  const std::optional<std::uint32_t> timescale = u32(mvhd, movieDurationWide_ ? 20 : 12);
  const std::optional<std::uint64_t> duration =
      movieDurationWide_ ? u64(mvhd, 24) : std::optional<std::uint64_t>(u32(mvhd, 16));
  if (!timescale || !duration) return fail("a short mvhd box");
  if (*timescale == 0 || *timescale > kInt32Max) return fail("the movie time scale is insane");
  movieTimescale_ = *timescale;
  movieDuration_ = *duration;
  return true;
}

// Works in passes over the same children rather than in file order: the header first, then the
// tracks, then the mvex defaults, which need the tracks to be there. A failure in one track fails
// the whole movie.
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
    // Payload positions stand for file order here, since the boxes have been picked out by type.
    if (box.type == fourCC("mvex") && box.payload < mvhd->payload) {
      return fail("the movie extends box comes before the movie header");
    }
  }
  if (!readMovieHeader(*mvhd)) return false;
  for (const Box& box : *boxes) {
    if (box.type == fourCC("trak") && !readTrack(box)) return false;
  }
  // Without mvex the movie is complete at this point, and no track gets a trexDuration;
  // readFragment then refuses a moof box that refers to such a track.
  if (!mvex) return true;
  fragmented_ = true;
  const std::optional<std::vector<Box>> extends = children(*mvex);
  if (!extends || !noStrayTopLevel(*extends)) return false;
  for (const Box& box : *extends) {
    if (box.type != fourCC("trex")) continue;
    // The id follows version and flags; the default sample description index at 8 is passed over,
    // and duration and size come at 12 and 16.
    const std::optional<std::uint32_t> id = u32(box, 4);
    const std::optional<std::uint32_t> defaultDuration = u32(box, 12);
    const std::optional<std::uint32_t> defaultSize = u32(box, 16);
    if (!id || !defaultDuration || !defaultSize) return fail("a short trex box");
    // Tracks are no longer added at this stage, so the pointer stays good while the defaults are
    // written.
    Track* track = trackWithId(*id);
    if (track == nullptr) return fail("a trex box of no track");
    if (track->trexDuration) return fail("two trex boxes for one track");
    track->trexDuration = *defaultDuration;
    track->trexSize = *defaultSize;
  }
  return true;
}

// Fills a local Track and stores it as the last step, so a track that fails halfway does not enter
// tracks_.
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
  // The id sits behind the two times, as the time scale does in mvhd: at 20 in version 1, at 12
  // otherwise. A version above 1 is read at 12 too, but is refused before the id is used.
  const std::optional<std::uint32_t> id =
      versionAndFlags ? u32(*tkhd, (*versionAndFlags >> 24) == 1 ? 20 : 12) : std::nullopt;
  if (!id) return fail("a short tkhd box");
  if ((*versionAndFlags >> 24) > 1) return fail("a header box of an unknown version");
  // Ids must be unique because trex and tfhd boxes find their track by id alone. The current track
  // is not stored yet, so this compares it with the earlier ones.
  if (trackWithId(*id) != nullptr) return fail("two tracks with one id");
  track.id = *id;
  if (edts && !readEdits(*edts, track)) return false;
  if (!readMedia(*mdia, track)) return false;
  tracks_.push_back(std::move(track));
  return true;
}

// A track without edts or elst, or with an empty list, keeps an empty edits vector, and that is no
// failure.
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
  // An entry is duration, media time and rate: 8 + 8 + 4 bytes in version 1, 4 + 4 + 4 in version
  // 0.
  const std::size_t size = wide ? 20 : 12;
  if (*count > 16) return fail("an edit list of many edits");
  // The count was read from bytes 4 to 7, so the payload has at least 8 bytes and the subtraction
  // cannot wrap. Three version 0 edits, for example, need 36 bytes after the header.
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
      // The cast to a signed 32-bit value has to come before widening: 0xFFFFFFFF becomes -1,
      // which marks an empty edit, and not 4294967295.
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
  // An entry takes at least 12 bytes: size, type, and version with flags. A payload of 32 bytes
  // thus holds at most (32 - 8) / 12 = 2 references.
  if (!count || *count == 0 || *count > (dref->payloadSize() - 8) / 12) {
    return fail("a data reference table the demuxer refuses");
  }
  // walker_.next moves this position on to the following entry, so the stated size has to be
  // looked at before that call.
  std::uint64_t position = dref->payload + 8;
  for (std::uint32_t i = 0; i < *count; ++i) {
    // An unreadable size counts as 0 and fails here, as do the special sizes 0 (to the end) and 1
    // (a 64-bit size follows).
    if (statedSize(position).value_or(0) < 12) return fail("a data reference's size");
    const std::optional<Box> entry = walker_.next(position, dref->end);
    const std::optional<std::uint32_t> flags = entry ? u32(*entry, 0) : std::nullopt;
    if (!flags || entry->end - entry->payload + 8 < 12) {
      return fail("a data reference table the demuxer refuses");
    }
    // Bit 0 says that the media data is in the same file as the movie.
    if ((*flags & 1) == 0) return fail("media data in another file");
  }
  return true;
}

// Takes the time scale and handler first, then goes through minf to the sample tables. The mdhd
// duration is not read: the track's length comes from adding up stts and the fragments.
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
  // The handler type follows version with flags and the component type, four bytes each.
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
  // dinf may be missing; when it is there, it has to pass before the sample tables are read.
  if (dinf && !readDataReferences(*dinf)) return false;
  return readSampleTables(*stbl, track);
}

// Calls `each` with the index and bytes of `count` records of `size` bytes from `offset` on,
// holding one chunk in memory whatever the table's length. It stops at the first false, and the
// callback gives the reason through fail itself. `size` must not be 0 and must not exceed
// kTableChunkBytes: the first would divide by zero, the second would leave an empty chunk and a
// loop that makes no progress.
template <typename Each>
bool Reader::forRecords(const Box& box, std::uint64_t offset, std::uint64_t count, std::size_t size,
                        Each&& each) {
  // Dividing the room by the record size, instead of multiplying the count, keeps a huge count
  // from overflowing; once this holds, count * size fits in the payload. The first test keeps the
  // subtraction from wrapping.
  if (offset > box.payloadSize() || count > (box.payloadSize() - offset) / size) {
    return fail("a table lists more entries than it holds");
  }
  // Rounded down to whole records, so that no record is split between two reads: for 12-byte
  // records a limit of 100 bytes would give a chunk of 96.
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

// Adds up the runs of equal sample durations. Entries of (100 samples, 512 ticks) and (1, 256)
// give 101 samples and 51456 ticks. The totals reach the track when the whole table has passed.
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
    // Checked after each entry, so the sum before an addition is at most about 2^62 and one entry
    // adds less than 2^63: the 64-bit total cannot wrap before the test sees it.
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

// Checks the whole table but keeps just the box and the first offset; an empty table leaves
// hasCtts false and firstOffset as it was.
bool Reader::readCompositionOffsets(const Box& ctts, Track& track) {
  const std::optional<std::uint32_t> count = u32(ctts, 4);
  if (!count) return fail("a short ctts box");
  track.hasCtts = *count > 0;
  track.ctts = ctts;
  return forRecords(ctts, 8, *count, 8, [&](std::uint64_t index, const std::uint8_t* bytes) {
    // Read as signed, so a count of 2^31 or more turns negative and is refused together with 0.
    const auto sampleCount = static_cast<std::int32_t>(readBigEndian32(bytes));
    const auto offset = static_cast<std::int32_t>(readBigEndian32(bytes + 4));
    // Negative offsets shift the decode times; an entry of no samples is skipped and one of a
    // huge offset drops the table: all ways of the demuxer's that are not followed here.
    if (sampleCount <= 0 || offset < 0 || offset > (1 << 28)) {
      return fail("a composition offset the demuxer shifts or drops");
    }
    // Entries without samples are refused above, so the first entry's offset is the first
    // sample's.
    if (index == 0) track.firstOffset = offset;
    return true;
  });
}

// Each entry gives the samples per chunk from its first chunk (counted from 1) until the next
// entry's. The length of the last run depends on the number of chunks, which is not known yet, so
// it is left open for readSampleTables to close. track.entryCount must be set before this, as the
// description indexes are checked against it.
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
      // This closes the previous run, so it must come before lastSamplesPerChunk is replaced.
      // Entries (chunk 1, 10 samples) and (chunk 4, 5 samples) add (4 - 1) * 10 = 30. The chunk
      // differences add up to less than 2^32 and the factor is below 2^31, so the sum stays under
      // 2^63.
      track.samplesBeforeLastRun += std::uint64_t{first - previous} * track.lastSamplesPerChunk;
    }
    previous = first;
    track.lastFirstChunk = first;
    track.lastSamplesPerChunk = samplesPerChunk;
    return true;
  });
}

// Reads the tables in the order of their needs: stsd gives the entry count that stsc is checked
// against, and the chunk and size counts must be there before the cross-checks at the end.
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
  // Chunk offsets must come from exactly one of stco (32 bits) and co64 (64 bits). ctts and stss
  // may be missing.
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
    // Even an entry without a payload has an 8-byte header, hence the division by 8.
    return fail("a sample description count the demuxer refuses");
  }
  std::uint64_t position = stsd->payload + 8;
  for (std::uint32_t i = 0; i < *entries; ++i) {
    // The demuxer reads an entry's size as 32 bits, 0 and 1 included.
    if (statedSize(position).value_or(0) < 16) return fail("a sample description's size");
    const std::optional<Box> entry = walker_.next(position, stsd->end);
    if (!entry || entry->payloadSize() < 8) return fail("a damaged sample description");
    // The other entries are walked just to find damage; format and entry describe the first one.
    if (i == 0) track.entry = *entry;
  }
  track.format = track.entry.type;

  track.stts = stts;
  if (!readTimeToSample(*stts, track)) return false;
  if (ctts && !readCompositionOffsets(*ctts, track)) return false;
  if (!readSampleToChunk(*stsc, track)) return false;

  // A uniform size other than 0 holds for all samples, and then the box has a count but no list,
  // so the list is read for a uniform size of 0.
  const std::optional<std::uint32_t> uniform = u32(*stsz, 4);
  const std::optional<std::uint32_t> sizes = u32(*stsz, 8);
  if (!uniform || !sizes) return fail("a short stsz box");
  track.uniformSize = *uniform;
  track.sizeCount = *sizes;
  // The demuxer refuses the whole file for a size that reads as a negative number.
  if (*uniform == 0 &&
      !forRecords(*stsz, 12, *sizes, 4, [&](std::uint64_t, const std::uint8_t* bytes) {
        return readBigEndian32(bytes) <= kMaxSampleSize ||
               fail("a sample size the demuxer refuses");
      })) {
    return false;
  }
  track.stsz = stsz;

  const Box& offsets = stco ? *stco : *co64;
  const std::optional<std::uint32_t> chunks = u32(offsets, 4);
  if (!chunks) return fail("a short chunk offset box");
  const std::size_t offsetSize = stco ? 4 : 8;
  // The chunk count has been read from bytes 4 to 7, so at least 8 bytes are there to subtract.
  if (std::uint64_t{*chunks} * offsetSize > offsets.payloadSize() - 8) {
    return fail("a chunk offset table lists more chunks than it holds");
  }
  track.chunkCount = *chunks;
  if (*chunks > 0) {
    // Widening the 32-bit optional keeps it empty when the read failed, so both widths share the
    // test below.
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
  // With no chunks this refuses a table that has entries, since first chunks start at 1. The empty
  // tables of a fragmented file's moov pass: no chunks, no sizes and no stsc entries.
  if (track.stscEntries > 0 && track.lastFirstChunk > track.chunkCount) {
    return fail("the sample-to-chunk table names chunks that are not there");
  }
  if (*uniform > kMaxSampleSize) return fail("a sample size the demuxer refuses");
  // The last run goes to the last chunk, both ends included. In the example of 30 samples before a
  // run of 5 per chunk from chunk 4, a file of 6 chunks holds 30 + (6 - 4 + 1) * 5 = 45 samples,
  // and stsz must state 45.
  if (track.stscEntries > 0 && track.lastFirstChunk <= track.chunkCount &&
      track.samplesBeforeLastRun +
              (track.chunkCount - track.lastFirstChunk + 1) * track.lastSamplesPerChunk !=
          *sizes) {
    return fail("the chunks hold another number of samples than the sizes list");
  }
  return true;
}

// Adds one run to the track's fragment totals. The defaults are those of the fragment header,
// already merged with trex by readFragment, and serve for the fields that the run's records lack.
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
  // Duration, size, flags and composition offset, four bytes each and in this order when present.
  // Flags of 0x301 give records of 8 bytes from offset 12, with the duration at 0 and the size at
  // 4.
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
    // Without records the box's length puts no bound on the count. The default size has been found
    // to be at least one byte, so a run cannot have more samples than the file has bytes.
    if (*count > fileSize_) return fail("a track run of more samples than the file has bytes");
    ticks = std::uint64_t{*count} * defaultDuration;
  } else if (!forRecords(trun, offset, *count, recordSize,
                         [&](std::uint64_t, const std::uint8_t* bytes) {
                           ticks += durations ? readBigEndian32(bytes) : defaultDuration;
                           if (!sizes) return true;
                           // The size comes right after the duration, or first when the records
                           // have no duration.
                           const std::uint32_t size = readBigEndian32(bytes + (durations ? 4 : 0));
                           return (size != 0 && size <= kMaxSampleSize) ||
                                  fail("a track run's sample size the demuxer refuses");
                         })) {
    return false;
  }
  track.fragmentSamples += *count;
  track.fragmentTicks += ticks;
  // The limits hold for the moov's own samples and the fragments together, and are tested again
  // after each run.
  if (track.fragmentSamples + track.samples > kInt32Max ||
      track.fragmentTicks + track.ticks > static_cast<std::uint64_t>(kInt64Max) / 2) {
    return fail("fragments of more samples or time than the demuxer counts");
  }
  return true;
}

// Needs readMovie to have run, for the tracks and their trex defaults. Within a traf box the order
// counts: tfhd chooses the track and the defaults, tfdt gives the decode time, and the trun boxes
// after them use both.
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
    std::optional<std::uint64_t> base;  // where the fragment's data offsets count from
    std::optional<std::uint64_t> decodeTime;
    for (const Box& box : *inner) {
      if (box.type == fourCC("tfhd")) {
        const std::optional<std::uint32_t> versionAndFlags = u32(box, 0);
        const std::optional<std::uint32_t> id = u32(box, 4);
        if (!versionAndFlags || !id) return fail("a short tfhd box");
        track = trackWithId(*id);
        if (track == nullptr || !track->trexDuration) return fail("a fragment of no track");
        // The trex values are the starting point, and the optional fields of tfhd replace them
        // below.
        defaultDuration = *track->trexDuration;
        defaultSize = track->trexSize;
        const std::uint32_t flags = *versionAndFlags & 0xFFFFFF;
        // The optional fields are packed without gaps, so the offset moves on for a field that is
        // present even when its value is not used. With flags 0x02000A the description index is at
        // 8 and the default duration at 12.
        std::uint64_t offset = 8;
        base.reset();
        if ((flags & 0x000001) != 0) {
          base = u64(box, 8);
          offset += 8;
        } else if ((flags & 0x020000) != 0) {
          // This flag makes data offsets count from the first byte of the moof box, header
          // included. With neither flag the base stays empty, and firstSampleOf then states a
          // doubt instead of an offset.
          base = moof.start;
        }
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
      } else if (box.type == fourCC("tfdt") && track != nullptr) {
        // A short tfdt leaves the decode time empty rather than failing; a version 1 box has it in
        // 64 bits, others in 32.
        const std::optional<std::uint32_t> versionAndFlags = u32(box, 0);
        decodeTime = !versionAndFlags                ? std::nullopt
                     : (*versionAndFlags >> 24) == 1 ? u64(box, 4)
                                                     : std::optional<std::uint64_t>(u32(box, 4));
      } else if (box.type == fourCC("trun")) {
        if (track == nullptr) return fail("a track run before its fragment header");
        // Taken before the run is added, and the count carries over from earlier moof boxes: the
        // first sample is thus recorded once per track, from the first run that has samples, and
        // empty runs before it are passed over.
        const bool first = track->fragmentSamples == 0;
        if (!readTrackRun(box, *track, defaultDuration, defaultSize)) return false;
        if (first && track->fragmentSamples > 0) {
          track->firstFragmentSample = firstSampleOf(box, base, decodeTime, defaultSize);
        }
      }
    }
  }
  return true;
}

// Finds the place, size and decode time of a run's first sample. Trouble goes into the sample's
// own doubt and not through fail, so the reading of the fragments goes on. readTrackRun has
// accepted the run by the time this is called.
Track::FragmentSample Reader::firstSampleOf(const Box& trun, std::optional<std::uint64_t> base,
                                            std::optional<std::uint64_t> decodeTime,
                                            std::uint32_t defaultSize) {
  Track::FragmentSample sample;
  sample.decodeTime = decodeTime;
  const std::uint32_t flags = u32(trun, 0).value_or(0) & 0xFFFFFF;
  std::uint64_t at = 8;
  std::int64_t dataOffset = 0;
  if ((flags & 0x000001) != 0) {
    // The data offset is signed and may point back before the base.
    dataOffset = static_cast<std::int32_t>(u32(trun, at).value_or(0));
    at += 4;
  }
  if ((flags & 0x000004) != 0) at += 4;
  // Passes over the first record's duration, so that `at` is on its size when there is one.
  if ((flags & 0x000100) != 0) at += 4;
  sample.size = defaultSize;
  if ((flags & 0x000200) != 0) sample.size = u32(trun, at).value_or(0);
  if (!base) {
    // The data then follows the previous run's, which the reader does not follow.
    sample.doubt = "a fragment whose data lies after another's";
  } else if ((flags & 0x000800) != 0 || !decodeTime) {
    sample.doubt = "a fragment's sample without its decode time";
  } else if (dataOffset < 0 && static_cast<std::uint64_t>(-dataOffset) > *base) {
    sample.doubt = "a fragment's data before the file";
  } else {
    // A negative offset wraps when cast, and the unsigned sum wraps back: a base of 1000 and an
    // offset of -20 give 980. The branch above has ruled out a result below 0.
    sample.offset = *base + static_cast<std::uint64_t>(dataOffset);
  }
  return sample;
}

// Expands a table of (sample count, value) pairs, the layout of stts and ctts, into one value per
// sample, up to `limit`. Pairs (2, 512) and (3, 256) with a limit of 4 give 512, 512, 256, 256.
// Values are taken as unsigned.
std::optional<std::vector<std::uint64_t>> Reader::runValues(const Box& table, std::size_t limit) {
  const std::optional<std::uint32_t> count = u32(table, 4);
  if (!count) return doubt<std::vector<std::uint64_t>>("a short table");
  std::vector<std::uint64_t> values;
  for (std::uint32_t i = 0; i < *count && values.size() < limit; ++i) {
    const std::optional<std::uint32_t> samples = u32(table, 8 + std::uint64_t{i} * 8);
    const std::optional<std::uint32_t> value = u32(table, 12 + std::uint64_t{i} * 8);
    if (!samples || !value) return doubt<std::vector<std::uint64_t>>("a short table");
    // The limit is tested here too, because a single entry can state billions of samples.
    for (std::uint32_t n = 0; n < *samples && values.size() < limit; ++n) values.push_back(*value);
  }
  return values;
}

// Gives the first values of a table with its count at 4 and 32-bit values from 8 on, as stco and
// stss have; stsz does not fit, since its count is at 8. A table shorter than `limit` gives what
// it lists.
std::optional<std::vector<std::uint64_t>> Reader::tableValues(const Box& table, std::size_t limit) {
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

}  // namespace corvane::media::quicktime
