/*
 * Answers three questions about a QuickTime file from its boxes: the first sample description of a
 * track, the durations the file states, and where a track's edit list ends. FileBytes owns the
 * descriptor and hands out a bounds-checked reader with a read-ahead window; a BoxWalker turns its
 * bytes into boxes, under one budget for the whole query. statedDurations needs the moov before
 * the fragments: readMovie fills the list of tracks, and readFragment then adds each later moof's
 * sample durations to them. An answer that cannot be given is an empty optional.
 */
#include "media/quicktime_boxes.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <memory>
#include <utility>

#include "media/quicktime_box_walker.hpp"

namespace corvane::media {
namespace {

// The track ID follows the creation and modification times, so its offset depends on their width:
// 4 + 2 * 4 = 12 in version 0, 4 + 2 * 8 = 20 in version 1.
std::optional<std::uint32_t> trackIdOf(const BoxWalker& walker, const Box& tkhd) {
  const std::optional<std::uint32_t> versionAndFlags = walker.read32(tkhd, 0);
  if (!versionAndFlags) return std::nullopt;
  return walker.read32(tkhd, (*versionAndFlags >> 24) == 1 ? 20 : 12);
}

// Reads only the first entry, and gives nothing when the box is too short or the entry's stated
// size does not fit in it. The entry count is passed on as stated, without checking that the other
// entries exist.
std::optional<SampleDescriptionEntry> firstEntryOf(const BoxWalker& walker, const Box& stsd) {
  constexpr std::uint64_t kEntryHeader = 16;  // size, format, reserved 6, data reference 2
  constexpr std::uint64_t kMaxBytes = 64;
  constexpr std::uint64_t kEntry = 8;  // after version, flags and the entry count
  std::uint8_t header[12];             // the entry count, then the first entry's size and format
  if (kEntry + kEntryHeader > stsd.payloadSize() || !walker.read(stsd, kEntry - 4, 12, header)) {
    return std::nullopt;
  }
  const std::uint64_t entrySize = readBigEndian32(header + 4);
  // The check above guarantees at least 24 payload bytes, so the subtraction cannot wrap. An entry
  // smaller than its own header would make the subtraction below wrap.
  if (entrySize < kEntryHeader || entrySize > stsd.payloadSize() - kEntry) return std::nullopt;
  SampleDescriptionEntry result;
  result.entryCount = readBigEndian32(header);
  result.subtype = readBigEndian32(header + 8);
  const std::uint64_t available = entrySize - kEntryHeader;
  // An entry of 100 bytes has 84 after its header, of which 64 are kept; one of exactly 16 leaves
  // the vector empty and needs no second read.
  result.bytes.resize(static_cast<std::size_t>(std::min(available, kMaxBytes)));
  if (!result.bytes.empty() &&
      !walker.read(stsd, kEntry + kEntryHeader, result.bytes.size(), result.bytes.data())) {
    return std::nullopt;
  }
  return result;
}

// --- Stated durations ---------------------------------------------------------------------

// Per-sample records of a track run are read this many bytes at a time.
constexpr std::size_t kRunChunkBytes = 1 << 16;

// Flag bits in the low 24 bits of a box's first word. Each set bit says that an optional field is
// present, so the bits before a field decide its offset.
constexpr std::uint32_t kTfhdBaseDataOffset = 0x000001;
constexpr std::uint32_t kTfhdSampleDescriptionIndex = 0x000002;
constexpr std::uint32_t kTfhdDefaultDuration = 0x000008;
constexpr std::uint32_t kTrunDataOffset = 0x000001;
constexpr std::uint32_t kTrunFirstSampleFlags = 0x000004;
// These four bits describe the per-sample record: each adds a 4-byte field, in this order, so a
// duration comes first in its record.
constexpr std::uint32_t kTrunSampleDuration = 0x000100;
constexpr std::uint32_t kTrunSampleSize = 0x000200;
constexpr std::uint32_t kTrunSampleFlags = 0x000400;
constexpr std::uint32_t kTrunCompositionOffset = 0x000800;

// Zero would divide by zero, and values above the signed 32-bit range are refused as damaged.
bool saneTimescale(std::uint32_t timescale) {
  return timescale != 0 && timescale <= std::numeric_limits<std::int32_t>::max();
}

// A header's duration in seconds: nothing for 0, for "unknown" (all ones) and for an insane
// timescale.
std::optional<double> statedSeconds(std::uint64_t duration, bool wide, std::uint32_t timescale) {
  // "Unknown" depends on the field's width: 0xFFFFFFFF means unknown in a 32-bit field but is an
  // ordinary duration in a 64-bit one, which is why the caller passes the width along.
  const std::uint64_t unknown =
      wide ? std::numeric_limits<std::uint64_t>::max() : std::numeric_limits<std::uint32_t>::max();
  if (!saneTimescale(timescale) || duration == 0 || duration == unknown) return std::nullopt;
  // For example, 90000 ticks at a timescale of 600 are 150 seconds.
  return static_cast<double>(duration) / timescale;
}

// The version-dependent duration of an mvhd or mdhd: version 1 holds 64-bit times.
struct HeaderTimes {
  std::uint32_t timescale = 0;
  std::uint64_t duration = 0;
  bool wide = false;
};

// Works for mvhd and mdhd alike, as both begin with the same fields. Version 0 has the timescale
// at 12 and the duration at 16; version 1 has them at 20 and 24. The values come back unchecked:
// callers test the timescale and the unknown duration themselves.
std::optional<HeaderTimes> headerTimesOf(const BoxWalker& walker, const Box& box) {
  const std::optional<std::uint32_t> versionAndFlags = walker.read32(box, 0);
  if (!versionAndFlags) return std::nullopt;
  HeaderTimes times;
  times.wide = (*versionAndFlags >> 24) == 1;
  const std::optional<std::uint32_t> timescale = walker.read32(box, times.wide ? 20 : 12);
  const std::optional<std::uint64_t> duration =
      times.wide ? walker.read64(box, 24) : std::optional<std::uint64_t>(walker.read32(box, 16));
  if (!timescale || !duration) return std::nullopt;
  times.timescale = *timescale;
  times.duration = *duration;
  return times;
}

// The running sum of one track, created from its trak and updated by each fragment that names its
// ID. Once broken is set nothing clears it, and the track is left out of the result.
struct FragmentTrack {
  std::uint32_t id = 0;
  std::uint32_t timescale = 0;        // from mdhd; 0 when missing or insane
  std::uint32_t defaultDuration = 0;  // from trex
  std::uint64_t ticks = 0;          // the moov's media duration and the fragments' sample durations
  std::uint64_t fragmentTicks = 0;  // the fragments' sample durations alone
  // The decode time of the first fragment that gives one (tfdt), less the fragment durations
  // before it: every later tfdt must equal it plus the durations summed up to there.
  std::optional<std::uint64_t> decodeBase;
  bool counted = false;  // a fragment of the track was read
  bool broken = false;   // the sum overflowed, or it disagrees with the fragments' decode times
};

// The pointer goes into the vector, so it holds only until the next push_back. Tracks are added
// only while the trak boxes are read, before a fragment or a trex keeps such a pointer.
FragmentTrack* trackWithId(std::vector<FragmentTrack>& tracks, std::uint32_t id) {
  const auto found = std::find_if(tracks.begin(), tracks.end(),
                                  [id](const FragmentTrack& track) { return track.id == id; });
  return found == tracks.end() ? nullptr : &*found;
}

// Both sums grow together. They differ by the duration that the mdhd gave ticks at the start,
// which the comparison with decode times must not include.
void addTicks(FragmentTrack& track, std::uint64_t ticks) {
  if (__builtin_add_overflow(track.ticks, ticks, &track.ticks) ||
      __builtin_add_overflow(track.fragmentTicks, ticks, &track.fragmentTicks)) {
    track.broken = true;
  }
}

// Collects the movie header's duration and one FragmentTrack for each usable trak, then reads the
// mvex. The mvex is kept for a second pass because its trex boxes need the tracks and its mehd
// needs the movie timescale, wherever those stand in the moov.
void readMovie(BoxWalker& walker, const Box& moov, StatedDurations& result,
               std::vector<FragmentTrack>& tracks) {
  std::optional<std::uint32_t> movieTimescale;
  std::optional<Box> mvex;
  std::uint64_t position = moov.payload;
  while (const std::optional<Box> box = walker.next(position, moov.end)) {
    if (box->type == fourCC("mvhd")) {
      if (const std::optional<HeaderTimes> times = headerTimesOf(walker, *box)) {
        movieTimescale = times->timescale;
        result.movieHeader = statedSeconds(times->duration, times->wide, times->timescale);
      }
    } else if (box->type == fourCC("trak")) {
      const std::optional<Box> tkhd = walker.find(box->payload, box->end, fourCC("tkhd"));
      const std::optional<std::uint32_t> id = tkhd ? trackIdOf(walker, *tkhd) : std::nullopt;
      // A trak without a readable ID cannot be matched to fragments, and of several with the same
      // ID the first one counts.
      if (!id || trackWithId(tracks, *id) != nullptr) continue;
      FragmentTrack track;
      track.id = *id;
      const std::optional<Box> mdia = walker.find(box->payload, box->end, fourCC("mdia"));
      const std::optional<Box> mdhd =
          mdia ? walker.find(mdia->payload, mdia->end, fourCC("mdhd")) : std::nullopt;
      const std::optional<HeaderTimes> times = mdhd ? headerTimesOf(walker, *mdhd) : std::nullopt;
      if (times && saneTimescale(times->timescale)) {
        track.timescale = times->timescale;
        // The samples that the moov itself holds, before the first fragment.
        const std::uint64_t unknown = times->wide ? std::numeric_limits<std::uint64_t>::max()
                                                  : std::numeric_limits<std::uint32_t>::max();
        // A duration of 0, common when all samples are in fragments, simply starts the sum at 0.
        // An unknown duration does the same instead of adding a huge number.
        if (times->duration != unknown) track.ticks = times->duration;
      }
      tracks.push_back(track);
    } else if (box->type == fourCC("mvex")) {
      mvex = box;
    }
  }
  // The mvex box is what marks the file as fragmented; without it statedDurations skips every
  // moof.
  if (!mvex) return;
  result.fragmented = true;
  position = mvex->payload;
  while (const std::optional<Box> box = walker.next(position, mvex->end)) {
    if (box->type == fourCC("mehd")) {
      const std::optional<std::uint32_t> versionAndFlags = walker.read32(*box, 0);
      if (!versionAndFlags || !movieTimescale) continue;
      const bool wide = (*versionAndFlags >> 24) == 1;
      const std::optional<std::uint64_t> duration =
          wide ? walker.read64(*box, 4) : std::optional<std::uint64_t>(walker.read32(*box, 4));
      // The mehd duration is counted in the movie's timescale, not in that of a track.
      if (duration) result.movieExtends = statedSeconds(*duration, wide, *movieTimescale);
    } else if (box->type == fourCC("trex")) {
      const std::optional<std::uint32_t> id = walker.read32(*box, 4);
      const std::optional<std::uint32_t> duration = walker.read32(*box, 12);
      FragmentTrack* track = id ? trackWithId(tracks, *id) : nullptr;
      // Used for the track's runs unless a fragment's tfhd gives a default of its own.
      if (track != nullptr && duration) track->defaultDuration = *duration;
    }
  }
}

// Adds the durations of one track run's samples. A run without per-sample durations repeats
// the default; its sample count is believed only up to the file's size, as every sample takes
// at least a byte of media data.
void readTrackRun(const BoxWalker& walker, const Box& trun, std::uint32_t defaultDuration,
                  std::uint64_t fileSize, FragmentTrack& track) {
  const std::optional<std::uint32_t> versionAndFlags = walker.read32(trun, 0);
  const std::optional<std::uint32_t> count = walker.read32(trun, 4);
  if (!versionAndFlags || !count) return;
  // The top byte is the version; only the other 24 bits are flags.
  const std::uint32_t flags = *versionAndFlags & 0xFFFFFF;
  std::uint64_t offset = 8;
  if ((flags & kTrunDataOffset) != 0) offset += 4;
  if ((flags & kTrunFirstSampleFlags) != 0) offset += 4;
  std::size_t recordSize = 0;
  for (const std::uint32_t field :
       {kTrunSampleDuration, kTrunSampleSize, kTrunSampleFlags, kTrunCompositionOffset}) {
    if ((flags & field) != 0) recordSize += 4;
  }
  if ((flags & kTrunSampleDuration) == 0) {
    std::uint64_t ticks = 0;
    // With a default of 1024, a run of 100 samples adds 102400 ticks. An impossible count or an
    // overflowing product spoils the whole track, since a sum without this run would be too short.
    if (*count > fileSize ||
        __builtin_mul_overflow(std::uint64_t{*count}, std::uint64_t{defaultDuration}, &ticks)) {
      track.broken = true;
      return;
    }
    addTicks(track, ticks);
    return;
  }
  // Checked before any sample is added. The product cannot overflow, as a 32-bit count is
  // multiplied by at most 16.
  if (offset > trun.payloadSize() ||
      std::uint64_t{*count} * recordSize > trun.payloadSize() - offset) {
    track.broken = true;  // the run lists more samples than it holds
    return;
  }
  // The chunk is cut to whole records so that none straddles two reads: with 12-byte records it
  // holds 65532 bytes. The record size is at least 4 here, because the duration flag is set.
  std::vector<std::uint8_t> chunk(kRunChunkBytes - kRunChunkBytes % recordSize);
  std::uint64_t left = std::uint64_t{*count} * recordSize;
  while (left > 0) {
    const std::size_t size = static_cast<std::size_t>(std::min<std::uint64_t>(left, chunk.size()));
    if (!walker.read(trun, offset, size, chunk.data())) {
      track.broken = true;
      return;
    }
    // Steps from record to record and reads only the duration at the front of each.
    for (std::size_t at = 0; at < size; at += recordSize) {
      addTicks(track, readBigEndian32(chunk.data() + at));
    }
    offset += size;
    left -= size;
  }
}

// Goes through the traf boxes of one moof. Within a traf the tfhd selects the track and its
// default duration, so a tfdt or trun that comes before it, or after one with an unknown ID, is
// passed over.
void readFragment(BoxWalker& walker, const Box& moof, std::uint64_t fileSize,
                  std::vector<FragmentTrack>& tracks) {
  std::uint64_t position = moof.payload;
  while (const std::optional<Box> traf = walker.next(position, moof.end)) {
    if (traf->type != fourCC("traf")) continue;
    FragmentTrack* track = nullptr;
    std::uint32_t defaultDuration = 0;
    std::uint64_t inner = traf->payload;
    while (const std::optional<Box> box = walker.next(inner, traf->end)) {
      if (box->type == fourCC("tfhd")) {
        const std::optional<std::uint32_t> versionAndFlags = walker.read32(*box, 0);
        const std::optional<std::uint32_t> id = walker.read32(*box, 4);
        track = id ? trackWithId(tracks, *id) : nullptr;
        if (track == nullptr || !versionAndFlags) {
          track = nullptr;
          continue;
        }
        // Starts again from the trex value, so one fragment's override does not carry over to the
        // next.
        defaultDuration = track->defaultDuration;
        const std::uint32_t flags = *versionAndFlags & 0xFFFFFF;
        // The default duration lies behind two optional fields: with all three flags set it is at
        // 8 + 8 + 4 = 20, with its own flag alone at 8.
        std::uint64_t offset = 8;
        if ((flags & kTfhdBaseDataOffset) != 0) offset += 8;
        if ((flags & kTfhdSampleDescriptionIndex) != 0) offset += 4;
        if ((flags & kTfhdDefaultDuration) != 0) {
          const std::optional<std::uint32_t> duration = walker.read32(*box, offset);
          if (duration) defaultDuration = *duration;
        }
      } else if (box->type == fourCC("tfdt") && track != nullptr) {
        // A fragment's decode time is the sum of the durations of every sample before it: a
        // sum that disagrees with it counts a damaged duration (or a damaged decode time), and
        // neither states how long the track is.
        const std::optional<std::uint32_t> versionAndFlags = walker.read32(*box, 0);
        const std::optional<std::uint64_t> decodeTime =
            !versionAndFlags                ? std::nullopt
            : (*versionAndFlags >> 24) == 1 ? walker.read64(*box, 4)
                                            : std::optional<std::uint64_t>(walker.read32(*box, 4));
        if (!decodeTime) continue;
        if (!track->decodeBase) {
          // A decode time below the durations already summed would need a negative base. The
          // subtraction below then wraps, which does no harm as the track is already broken.
          if (*decodeTime < track->fragmentTicks) track->broken = true;
          track->decodeBase = *decodeTime - track->fragmentTicks;
        } else if (*track->decodeBase > ~std::uint64_t{0} - track->fragmentTicks ||
                   *track->decodeBase + track->fragmentTicks != *decodeTime) {
          track->broken = true;
        }
      } else if (box->type == fourCC("trun") && track != nullptr) {
        // Set even when the run turns out unreadable; broken then keeps the track out of the
        // result.
        track->counted = true;
        readTrackRun(walker, *box, defaultDuration, fileSize, *track);
      }
    }
  }
}

}  // namespace

std::optional<FileBytes> FileBytes::open(const std::string& path) {
  // Non-blocking, so a named pipe does not hold the open until a writer comes; fstat refuses it.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return std::nullopt;
  // The object owns the descriptor from here on, so the early return below closes it.
  FileBytes file(fd, 0);
  struct stat info {};
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  file.size_ = static_cast<std::uint64_t>(info.st_size);
  return file;
}

FileBytes::~FileBytes() {
  if (fd_ >= 0) close(fd_);
}

// The source is left with -1, which its destructor skips, so the descriptor is closed once.
FileBytes::FileBytes(FileBytes&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), size_(other.size_) {}

FileBytes& FileBytes::operator=(FileBytes&& other) noexcept {
  if (this != &other) {
    // The descriptor held so far is closed before it is replaced, or it would leak.
    if (fd_ >= 0) close(fd_);
    fd_ = std::exchange(other.fd_, -1);
    size_ = other.size_;
  }
  return *this;
}

namespace {

// Loops because pread may return fewer bytes than asked. An interrupted call is tried again; an
// error or the end of the file before all bytes are there is a failure, with out possibly filled
// in part.
bool readFully(int fd, std::uint64_t offset, std::size_t size, std::uint8_t* out) {
  while (size > 0) {
    const ssize_t n = pread(fd, out, size, static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    out += n;
    size -= static_cast<std::size_t>(n);
    offset += static_cast<std::uint64_t>(n);
  }
  return true;
}

// The box walks read a few bytes at a time, mostly forward: small reads are served from a
// window of the file read ahead in one call.
struct ReadAhead {
  static constexpr std::size_t kWindow = 1 << 16;
  static constexpr std::size_t kSmall = 1 << 12;
  std::vector<std::uint8_t> bytes;
  std::uint64_t start = 0;
};

}  // namespace

// The reader holds the descriptor's number, not its ownership, so it must not be used after the
// FileBytes is gone. Copies of the reader share one window through the shared pointer and so must
// not run at the same time on several threads.
ByteReader FileBytes::reader() const {
  auto window = std::make_shared<ReadAhead>();
  return
      [fd = fd_, size = size_, window](std::uint64_t offset, std::size_t count, std::uint8_t* out) {
        // Compares by subtraction, because offset + count could wrap for an offset taken from a
        // damaged box.
        if (offset > size || count > size - offset) return false;
        ReadAhead& ahead = *window;
        // Large reads go straight to the caller's buffer and leave the window as it is for the
        // small reads around them.
        if (count > ReadAhead::kSmall) return readFully(fd, offset, count, out);
        // The window must hold the whole request. With 65536 bytes from offset 0, a read of 8 at
        // 65532 does not fit, so the window is refilled from 65532.
        if (offset < ahead.start || offset - ahead.start + count > ahead.bytes.size()) {
          const std::size_t length =
              static_cast<std::size_t>(std::min<std::uint64_t>(ReadAhead::kWindow, size - offset));
          ahead.bytes.resize(length);
          ahead.start = offset;
          if (!readFully(fd, offset, length, ahead.bytes.data())) {
            // A failed refill may have overwritten part of the window; emptying it keeps later
            // reads from being served those bytes.
            ahead.bytes.clear();
            return false;
          }
        }
        std::memcpy(out, ahead.bytes.data() + (offset - ahead.start), count);
        return true;
      };
}

// Finds the trak with this ID and goes down to its stsd one level at a time. All the walks draw on
// the same budget, so traks passed over on the way use it up too.
std::optional<SampleDescriptionEntry> findSampleDescription(const ByteReader& read,
                                                            std::uint64_t fileSize,
                                                            std::uint32_t trackId) {
  int budget = 100000;
  BoxWalker walker(read, budget);
  const std::optional<Box> moov = walker.find(0, fileSize, fourCC("moov"));
  if (!moov) return std::nullopt;
  std::uint64_t position = moov->payload;
  while (const std::optional<Box> trak = walker.next(position, moov->end)) {
    if (trak->type != fourCC("trak")) continue;
    const std::optional<Box> tkhd = walker.find(trak->payload, trak->end, fourCC("tkhd"));
    // An unreadable ID is an empty optional, which compares unequal to any track ID.
    if (!tkhd || trackIdOf(walker, *tkhd) != trackId) continue;
    std::optional<Box> box = trak;
    for (const std::uint32_t type :
         {fourCC("mdia"), fourCC("minf"), fourCC("stbl"), fourCC("stsd")}) {
      // Each box found becomes the parent searched next; a missing level ends the search, and no
      // other trak is tried.
      box = walker.find(box->payload, box->end, type);
      if (!box) return std::nullopt;
    }
    return firstEntryOf(walker, *box);
  }
  return std::nullopt;
}

// In a fragmented file the movie header may cover only the samples in the moov, so it counts only
// when neither the mehd nor the fragments give a duration. With a header of 2 s, a mehd of 10 s
// and fragments of 9.5 s the result is 10 s.
std::optional<double> StatedDurations::largest() const {
  std::optional<double> result;
  for (const std::optional<double>& stated : {movieExtends, fragments}) {
    if (stated && (!result || *stated > *result)) result = stated;
  }
  if (fragmented && result) return result;
  if (movieHeader && (!result || *movieHeader > *result)) result = movieHeader;
  return result;
}

// One pass over the top-level boxes. Only the first moov is read, and a moof that comes before it
// is ignored, as no tracks are known by then.
StatedDurations statedDurations(const ByteReader& read, std::uint64_t fileSize, int boxBudget) {
  int budget = boxBudget;
  BoxWalker walker(read, budget);
  StatedDurations result;
  std::vector<FragmentTrack> tracks;
  bool movieRead = false;
  std::uint64_t position = 0;
  while (const std::optional<Box> box = walker.next(position, fileSize)) {
    if (box->type == fourCC("moov") && !movieRead) {
      movieRead = true;
      readMovie(walker, *box, result, tracks);
    } else if (box->type == fourCC("moof") && result.fragmented) {
      readFragment(walker, *box, fileSize, tracks);
    }
  }
  // A walk cut short by its budget has summed only some of the fragments: that is no
  // statement of how long the file is.
  if (walker.ranOut()) return result;
  for (const FragmentTrack& track : tracks) {
    // A track counts only if a run was read for it, its sum is intact and it can be turned into
    // seconds.
    if (!track.counted || track.broken || track.timescale == 0 || track.ticks == 0) continue;
    const double seconds = static_cast<double>(track.ticks) / track.timescale;
    // The longest track decides: with 240000 ticks at 48000 (5 s) and 150 at 25 (6 s), the result
    // is 6 s.
    if (!result.fragments || seconds > *result.fragments) result.fragments = seconds;
  }
  return result;
}

// Adds up the durations of all the track's edits, empty ones included, since the media time is not
// looked at. The sum is in the movie's timescale, so the mvhd is needed first: edits of 1200 and
// 3000 at a timescale of 600 end at 7 s.
std::optional<double> editListEnd(const ByteReader& read, std::uint64_t fileSize,
                                  std::uint32_t trackId) {
  int budget = 100000;
  BoxWalker walker(read, budget);
  const std::optional<Box> moov = walker.find(0, fileSize, fourCC("moov"));
  if (!moov) return std::nullopt;
  const std::optional<Box> mvhd = walker.find(moov->payload, moov->end, fourCC("mvhd"));
  const std::optional<HeaderTimes> movie = mvhd ? headerTimesOf(walker, *mvhd) : std::nullopt;
  if (!movie || !saneTimescale(movie->timescale)) return std::nullopt;
  std::uint64_t position = moov->payload;
  while (const std::optional<Box> trak = walker.next(position, moov->end)) {
    if (trak->type != fourCC("trak")) continue;
    const std::optional<Box> tkhd = walker.find(trak->payload, trak->end, fourCC("tkhd"));
    if (!tkhd || trackIdOf(walker, *tkhd) != trackId) continue;
    const std::optional<Box> edts = walker.find(trak->payload, trak->end, fourCC("edts"));
    const std::optional<Box> elst =
        edts ? walker.find(edts->payload, edts->end, fourCC("elst")) : std::nullopt;
    const std::optional<std::uint32_t> versionAndFlags =
        elst ? walker.read32(*elst, 0) : std::nullopt;
    const std::optional<std::uint32_t> count = elst ? walker.read32(*elst, 4) : std::nullopt;
    if (!versionAndFlags || !count || *count == 0) return std::nullopt;
    const bool wide = (*versionAndFlags >> 24) == 1;
    const std::uint64_t entrySize = wide ? 20 : 12;  // duration, media time, rate
    // Dividing the space avoids a product that could overflow, and bounds the loop by what the box
    // holds: 32 payload bytes leave room for (32 - 8) / 12 = 2 narrow entries.
    if (elst->payloadSize() < 8 || *count > (elst->payloadSize() - 8) / entrySize) {
      return std::nullopt;
    }
    std::uint64_t ticks = 0;
    std::uint64_t last = 0;
    for (std::uint64_t i = 0; i < *count; ++i) {
      const std::uint64_t at = 8 + i * entrySize;
      const std::optional<std::uint64_t> duration =
          wide ? walker.read64(*elst, at) : std::optional<std::uint64_t>(walker.read32(*elst, at));
      if (!duration || __builtin_add_overflow(ticks, *duration, &ticks)) return std::nullopt;
      last = *duration;
    }
    // A last edit of zero length gives no end, even when the edits before it have durations.
    if (last == 0) return std::nullopt;
    return static_cast<double>(ticks) / movie->timescale;
  }
  return std::nullopt;
}

}  // namespace corvane::media
