/*
 * Walks the top-level boxes of a QuickTime file once, gathers each track's tables, then turns them
 * into the facts of a probe, or answers with a named doubt when the demuxer might see the file
 * differently. Reader::run drives it: the walk must finish before any fact is worked out, because
 * frame rate and timecode also count samples from fragments that follow the movie box. The helpers
 * share the tracks and the movie's timescale, and report trouble by returning nothing after
 * storing a reason, of which the first is kept. A missing value therefore means doubt, while a
 * legitimately absent fact has its own value.
 */
#include "media/quicktime_probe.hpp"

#include <algorithm>
#include <numeric>

#include "media/quicktime_entries.hpp"
#include "media/quicktime_movie.hpp"
#include "media/timecode.hpp"

namespace corvane::media {
namespace quicktime {
namespace {

// The box that ends the file before its stated end: media data cut off or stripped, which the
// demuxer skips as it would skip it whole. Nothing for any other box, or a damaged header.
std::optional<Box> cutOffMediaData(const ByteReader& read, std::uint64_t position,
                                   std::uint64_t fileSize) {
  const std::optional<BoxWalker::Header> header = BoxWalker::readHeader(read, position, fileSize);
  // A stated size smaller than the header itself is damage, not a cut, so it is not excused here.
  if (!header || header->size < header->headerSize) return std::nullopt;
  if (header->type != fourCC("mdat") && header->type != fourCC("free") &&
      header->type != fourCC("skip") && header->type != fourCC("wide")) {
    return std::nullopt;
  }
  // The end is the file's end, not the stated one, so that later reads stay on bytes that exist.
  return Box{header->type, position + header->headerSize, fileSize, position};
}

}  // namespace

ReaderAnswer Reader::run() {
  std::uint64_t position = 0;
  bool first = true;
  bool beginsWithFileType = false;
  bool movieElsewhere = false;  // boxes where the demuxer looks for a movie it did not find
  // A box header takes 8 bytes at least, so a tail of 1 to 7 bytes ends the walk without a doubt.
  // The subtraction is unsigned and needs position to stay at or below the file size.
  while (fileSize_ - position >= 8) {
    std::optional<Box> box = walker_.next(position, fileSize_);
    if (!box) {
      // The walker returns nothing both for a spent budget and for a bad box. The budget is asked
      // about first, or a file with too many boxes could pass for one that is cut off.
      if (walker_.ranOut()) return NotDescribed{"too many boxes"};
      box = cutOffMediaData(read_, position, fileSize_);
      if (!box) return NotDescribed{"a top-level box is damaged or overruns the file"};
      // Nothing can follow a cut-off box, so the loop ends once this one has passed the checks
      // below.
      position = fileSize_;
    }
    if (first && box->type != fourCC("ftyp") && box->type != fourCC("moov") &&
        box->type != fourCC("mdat") && box->type != fourCC("free") && box->type != fourCC("wide")) {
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
      // parentOf gives "-" for moov, which is not 0, so a second moov is refused here after the
      // branch above turned it away. A trak or stbl at the top level ends here as well.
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
      // Zero channels is an answer, not a doubt: the track is still listed, with its channel count
      // left at the default.
      if (*channels > 0) entry.channelsPerFrame = *channels;
      facts.audioTracks.push_back(entry);
    } else if (isVideo(track)) {
      // Every video track's entry is checked, even those after the first, whose rate and start are
      // not reported.
      if (const char* why = videoEntryDoubt(walker_, track.entry)) return NotDescribed{why};
      VideoTrack entry;
      if (!videoSeen) {  // only the first video track's facts are reported
        const std::optional<float> rate = frameRate(track);
        // A failed rate leaves the start empty too, so the one check below covers both.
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

// Returns nothing on doubt; a count of 0 is a valid result that the caller handles separately.
std::optional<std::uint32_t> Reader::audioChannels(const Track& track) {
  if (track.entryCount != 1) return doubt<std::uint32_t>("several sample descriptions");
  AudioEntryContext context;
  // False just when the major brand is not QuickTime's, "qt  " is not among the compatible brands
  // and the stsd version is not 0.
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
  // The product must fit a signed 64-bit value for the reduction below. With 300 samples over
  // 300300 ticks at timescale 30000 it is 9000000, and 9000000/300300 reduces to 30000/1001, about
  // 29.97.
  if (samples == 0 || ticks == 0 || __builtin_mul_overflow(samples, track.timescale, &scaled) ||
      scaled > static_cast<std::uint64_t>(kInt64Max)) {
    return doubt<float>("a video track without a frame rate of its samples");
  }
  const std::optional<Fraction> rate = reducedFraction(static_cast<std::int64_t>(scaled),
                                                       static_cast<std::int64_t>(ticks), kInt32Max);
  if (!rate) return doubt<float>("a video track without a frame rate of its samples");
  // Both terms are at most 2^31 - 1, which a double holds exactly, so precision is lost only in
  // the division and the narrowing.
  return static_cast<float>(static_cast<double>(rate->num) / static_cast<double>(rate->den));
}

// Returns the first video track's start: an invalid time when the moov has no samples, the first
// composition offset when there is no edit, and zero when a plain edit begins at the first sample.
// Other layouts leave doubt.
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
    // A media time of -1 marks an empty edit, which only delays the track. It is accepted only in
    // front of one real edit.
    if (track.edits[0].mediaTime != -1 || track.edits[0].duration == 0) {
      return doubt<MediaTime>("an edit list of more than one edit");
    }
    at = 1;
  } else if (track.edits.size() != 1) {
    return doubt<MediaTime>("an edit list of more than one edit");
  }
  const Edit& edit = track.edits[at];
  // Edit durations count in the movie's timescale: 5000 at 1000 becomes 150000 ticks at a track
  // timescale of 30000. An edit that rounds to less than one tick is refused below.
  const std::optional<std::int64_t> length =
      rescaled(edit.duration, track.timescale, movieTimescale_);
  if (edit.rate != kUnitRate || edit.mediaTime != firstPresentation || !length || *length < 1) {
    return doubt<MediaTime>("an edit that does not begin at the first sample");
  }
  // The demuxer begins at the last key frame at or before the edit's start: it must be the
  // first sample. Samples decoded before the edit's start are few (those that B-frames put
  // ahead), so this looks at a few entries.
  if (track.stss) {
    // The count follows 4 bytes of version and flags, and the first entry follows the count.
    // Sample numbers start at 1, and an unreadable entry also compares unequal to 1.
    const std::optional<std::uint32_t> count = u32(*track.stss, 4);
    const std::optional<std::uint32_t> firstSync = u32(*track.stss, 8);
    if (!count || *count == 0 || firstSync != 1u) {
      return doubt<MediaTime>("the first sample is no key frame");
    }
  }
  // A later key frame decoded at or before the edit's start and presented no later would be
  // where the demuxer begins instead.
  const std::optional<std::vector<std::uint64_t>> deltas = runValues(*track.stts, kLookAhead);
  // An empty list stands for an absent table, while nothing means the table could not be read.
  // Without stss every sample is a key frame; without ctts every offset is 0.
  const std::optional<std::vector<std::uint64_t>> offsets =
      track.ctts ? runValues(*track.ctts, kLookAhead) : std::vector<std::uint64_t>();
  const std::optional<std::vector<std::uint64_t>> syncs =
      track.stss ? tableValues(*track.stss, kLookAhead) : std::vector<std::uint64_t>();
  if (!deltas || !offsets || !syncs) return std::nullopt;
  std::uint64_t decodeTime = 0;
  // The index counts from 0 and begins at the second sample, while stss counts from 1, hence the +
  // 1 below. With a first presentation of 1024 and deltas of 512, samples 1 and 2 decode at 512
  // and 1024 and are checked; sample 3, at 1536, ends the loop. Running out of deltas first leaves
  // doubt.
  for (std::size_t sample = 1;; ++sample) {
    if (sample > deltas->size() || sample >= kLookAhead) {
      return doubt<MediaTime>("many samples decoded before the edit's start");
    }
    decodeTime += (*deltas)[sample - 1];
    if (decodeTime > static_cast<std::uint64_t>(firstPresentation)) break;
    const bool key =
        !track.stss || std::find(syncs->begin(), syncs->end(), sample + 1) != syncs->end();
    const std::uint64_t offset = sample < offsets->size() ? (*offsets)[sample] : 0;
    if (key && decodeTime + offset <= static_cast<std::uint64_t>(firstPresentation)) {
      return doubt<MediaTime>("a key frame before the edit's start");
    }
  }
  return MediaTime::rational(0, 1, track.timescale);
}

// The outer optional is empty on doubt. The inner one is empty when there is no timecode track, no
// sample, or no data at the sample's offset, which the probe reports as a plain absence.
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
  // A description that is not found, or whose subtype differs from the track's, leaves the format
  // at its default and raises no doubt.
  if (const std::optional<SampleDescriptionEntry> entry =
          findSampleDescription(read_, fileSize_, track->id);
      entry && entry->subtype == track->format) {
    sample.format =
        timecodeFormatFromDescription(track->format, entry->bytes.data(), entry->bytes.size());
  }

  if (!track->edits.empty()) {
    const Edit& edit = track->edits.front();
    const std::optional<std::int64_t> length =
        rescaled(edit.duration, track->timescale, movieTimescale_);
    // Only an edit that maps the track's start to time zero at normal speed is followed, because
    // the presentation time below is not corrected for edits. Unlike for video, a leading empty
    // edit is refused.
    if (track->edits.size() != 1 || edit.mediaTime != 0 || edit.rate != kUnitRate || !length ||
        *length < 1) {
      return doubt<std::optional<TimecodeSample>>("a timecode track's edits");
    }
  }
  std::uint64_t offset = 0;
  std::uint64_t size = 0;
  std::uint64_t presentation = 0;
  if (track->sizeCount == 0) {
    if (!fragmented_ || track->fragmentSamples == 0) {
      return std::optional<TimecodeSample>();  // no sample to read
    }
    // The first sample of the track's first fragment, at its fragment's decode time.
    const std::optional<Track::FragmentSample>& first = track->firstFragmentSample;
    if (!first || first->doubt != nullptr) {
      return doubt<std::optional<TimecodeSample>>(first ? first->doubt : "no fragment sample");
    }
    offset = first->offset;
    size = first->size;
    // Relies on a sample without a doubt having a decode time.
    presentation = *first->decodeTime;
    if (presentation > static_cast<std::uint64_t>(kInt64Max)) {
      return doubt<std::optional<TimecodeSample>>("a decode time past 2^63");
    }
  } else {
    // The first chunk's offset is the first sample's only when the stsc table begins at chunk 1. A
    // ctts box could move the sample off time zero, the presentation time used for this branch.
    if (track->samples != track->sizeCount || track->firstChunkOfTable != 1 || track->hasCtts ||
        track->fragmentSamples > 0) {
      return doubt<std::optional<TimecodeSample>>(
          "timecode sample tables the reader does not follow");
    }
    offset = track->firstChunkOffset;
    size = track->uniformSize;
    if (size == 0) {
      // The size entries follow version and flags, the uniform size and the count, 4 bytes each,
      // so the first is at 12.
      const std::optional<std::uint32_t> firstSize = u32(*track->stsz, 12);
      if (!firstSize) return doubt<std::optional<TimecodeSample>>("a short stsz box");
      size = *firstSize;
    }
  }
  if (size == 0 || size > 0x3FFFFFFF) {
    return doubt<std::optional<TimecodeSample>>("a timecode sample of a size the demuxer refuses");
  }
  // This also keeps the subtraction in the next check from wrapping.
  if (offset >= fileSize_) return std::optional<TimecodeSample>();  // the data is not there
  if (size > fileSize_ - offset) {
    return doubt<std::optional<TimecodeSample>>("a timecode sample cut off by the file's end");
  }
  // The size is nonzero here, and at most 16 bytes are read however large the sample says it is.
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(std::min<std::uint64_t>(size, 16)));
  if (!read_(offset, bytes.size(), bytes.data())) {
    return doubt<std::optional<TimecodeSample>>("a timecode sample cannot be read");
  }
  sample.data = std::move(bytes);
  sample.presentationTime =
      MediaTime::rational(static_cast<std::int64_t>(presentation), 1, track->timescale);
  return std::optional<TimecodeSample>(std::move(sample));
}

// Returns nothing when no duration is stated; a fragmented movie ignores the one in its movie
// header.
std::optional<MediaTime> Reader::duration() {
  if (fragmented_) {
    // What the FFmpeg-backed probe states: the fragments' own sum.
    const StatedDurations stated = statedDurations(read_, fileSize_);
    if (!stated.fragments) return doubt<MediaTime>("fragments that state no duration");
    return MediaTime::ofSeconds(*stated.fragments);
  }
  // All bits set means an unknown duration, and the width matters: 0xFFFFFFFF is unknown in a
  // 32-bit field but an ordinary length in a 64-bit one.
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

}  // namespace quicktime

// Reduces num/den to lowest terms and, if a term still exceeds max, finds a close fraction that
// fits by walking the continued fraction. a0 and a1 are the last two convergents. For
// 314159/100000 with max 100 they go 3/1, then 22/7; the next, 333/106, is too large, so 22/7 is
// returned.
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
    // The quotient may be nearly 2^63, so the products need 128 bits before they can be compared
    // with max.
    const Wide a2n = Wide{x} * a1.num + a0.num;
    const Wide a2d = Wide{x} * a1.den + a0.den;
    if (a2n > max || a2d > max) {
      // Takes the largest partial quotient that keeps both terms within max; the zero checks avoid
      // dividing by the starting values. The result replaces a1 only if it lies closer. For 1000/1
      // with max 100, y becomes 100 and the answer is 100/1.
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
  // A value too small for max ends as 0/1 and is refused: 1/1000 with max 100 gives nothing.
  if (a1.num <= 0 || a1.den <= 0) return std::nullopt;
  return a1;
}

ReaderAnswer readQuickTime(const ByteReader& read, std::uint64_t fileSize) {
  // The reader keeps a reference to read and gathers state as it walks, so it lives only for this
  // call and runs once.
  quicktime::Reader reader(read, fileSize);
  return reader.run();
}

}  // namespace corvane::media
