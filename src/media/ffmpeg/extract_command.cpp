#include "media/ffmpeg/extract_command.hpp"

extern "C" {
#include <libavutil/avstring.h>
#include <libavutil/log.h>
}

#include <fcntl.h>
#include <malloc.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <thread>
#include <vector>

#include "common/posix/scoped_fd.hpp"
#include "media/cli.hpp"
#include "media/extract.hpp"
#include "media/ffmpeg/asset.hpp"
#include "media/ffmpeg/audio_decode.hpp"
#include "media/ffmpeg/pipeline.hpp"
#include "media/ffmpeg/resample.hpp"
#include "media/ffmpeg/segment.hpp"
#include "media/quicktime_boxes.hpp"

namespace corvane::media::ffmpeg {
namespace {

constexpr std::string_view kTrackNotFoundPrefix = "audio track ";
constexpr std::string_view kTrackNotFoundSuffix = " not found";
constexpr std::string_view kNoAudioTrack = "this video has no audio track";
constexpr std::string_view kCantReadVideo = "can't read this video: ";
constexpr std::string_view kCantConvert = "can't convert this audio track";
constexpr std::string_view kCantWrite = "can't write ";
constexpr std::string_view kCantReadAudio = "can't read the audio: ";
constexpr std::string_view kReadingFailed = "reading the audio failed: ";
constexpr std::string_view kUnknownError = "unknown error";
constexpr const char* kSamplesKey = "samples";
constexpr const char* kRateKey = "rate";
// The threads of an extraction each allocate and free segments, and FFmpeg allocates a few
// aligned blocks for every packet it decodes, which glibc serves under its arena's lock. PCM
// (no such blocks) keeps four arenas: one for each thread took a 20-minute file's peak 2 MB
// higher at no gain in time. Decoding threads that share arenas wait on each other's locks:
// eight took AAC a fifth faster for 0.3 MB.
constexpr int kPcmMallocArenas = 4;
constexpr int kDecodingMallocArenas = 8;
// Allocations from this size on get pages of their own, returned when freed. glibc raises its
// own threshold to the size of each such block that is freed, so once the first AAC decoder (a
// 548 KB context) has been closed, later ones stay in the heap, and the peak of a 20-minute file
// rose 2 to 3 MB. PCM keeps glibc's rule: its segments (up to 512 KB) would then each be mapped
// and faulted in anew, which took a third longer.
constexpr int kAacMmapThreshold = 512 * 1024;

// Ends the process once the report is written (straight to the descriptor, so nothing is left
// in a buffer). The exit handlers of the many libraries that Debian's FFmpeg loads have nothing
// of ours to finish and took about 10 ms, a twelfth of a 20-minute PCM file's extraction; under
// the sanitizers they run, for the leak check.
[[noreturn]] void endProcess() {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  std::exit(0);
#else
  _exit(0);
#endif
}

std::string describe(int code) { return code == 0 ? std::string(kUnknownError) : errorText(code); }

// The index plus one, as the message counts tracks from 1; exact for the largest index too.
std::string trackNumberText(std::int64_t trackIndex) {
  if (trackIndex == INT64_MAX) return "9223372036854775808";
  return std::to_string(trackIndex + 1);
}

// Writes samples to a file descriptor as 32-bit little-endian floats. With `emptyFirst` the file
// is emptied on a thread of its own while the first samples are decoded (freeing the pages of a
// long earlier output takes a while), and the first write waits for it.
class FileSink final : public SampleSink {
 public:
  FileSink(int fd, bool emptyFirst) : fd_(fd) {
    if (emptyFirst) emptying_ = std::thread([this] { emptied_ = ::ftruncate(fd_, 0) == 0; });
  }
  ~FileSink() { emptied(); }
  FileSink(const FileSink&) = delete;
  FileSink& operator=(const FileSink&) = delete;

  // Whether the file was emptied (when it had to be); waits for it.
  bool emptied() {
    if (emptying_.joinable()) emptying_.join();
    return emptied_;
  }

  bool write(std::span<const float> samples) override {
    if (!emptied()) return false;
    const char* bytes = reinterpret_cast<const char*>(samples.data());
    if constexpr (std::endian::native == std::endian::big) {
      swapped_.resize(samples.size());
      for (std::size_t i = 0; i < samples.size(); ++i) {
        swapped_[i] = __builtin_bswap32(std::bit_cast<std::uint32_t>(samples[i]));
      }
      bytes = reinterpret_cast<const char*>(swapped_.data());
    }
    std::size_t left = samples.size() * sizeof(float);
    while (left > 0) {
      const ssize_t n = ::write(fd_, bytes, left);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      bytes += n;
      left -= static_cast<std::size_t>(n);
    }
    return true;
  }

 private:
  int fd_;
  std::vector<std::uint32_t> swapped_;
  std::thread emptying_;
  bool emptied_ = true;
};

// The file at `path` opened once more for reading, when it still is the size that the demuxer
// found (so that it is the file that the index describes); none otherwise.
posix::ScopedFd openSameFile(const std::string& path, const AVFormatContext& format) {
  posix::ScopedFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  struct stat status {};
  if (file.get() < 0 || ::fstat(file.get(), &status) != 0 || format.pb == nullptr ||
      status.st_size != avio_size(format.pb)) {
    return posix::ScopedFd();
  }
  return file;
}

struct Outcome {
  std::optional<std::string> failure;
  std::int64_t samples = 0;
};

Outcome fail(std::string message) { return Outcome{std::move(message), 0}; }

// Whether the resampler can take the track as the container describes it.
bool canConvert(const AVCodecParameters& parameters, double rateHz) {
  if (parameters.sample_rate <= 0 || !scaledRates(rateHz, parameters.sample_rate)) return false;
  return parameters.ch_layout.nb_channels > 0;
}

struct Output {
  int fd = -1;
  bool emptyFirst = false;  // a regular file that holds an earlier output
};

// Opens OUT for writing without emptying it, so that a path naming the video itself (the same
// path, a link or another name for the same file) is refused before anything is lost. The
// descriptor is -1 on failure.
Output openOutput(const std::string& in, const std::string& out) {
  struct stat input {};
  const bool inputKnown = ::stat(in.c_str(), &input) == 0;
  const int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) return {};
  struct stat output {};
  if (::fstat(fd, &output) != 0 ||
      (inputKnown && output.st_dev == input.st_dev && output.st_ino == input.st_ino)) {
    ::close(fd);
    return {};
  }
  // An empty file is not emptied again: on ext4 a file emptied by truncation is written out to
  // the disk when it is closed, which the caller would wait for.
  return Output{fd, S_ISREG(output.st_mode) && output.st_size > 0};
}

// What the file's own boxes say, read in one opening of the file.
struct FileFacts {
  TimelineBounds bounds;
  // The demuxer's index lists every packet of the track as the demuxer reads it: a QuickTime
  // file that is not fragmented (fragments are indexed as the demuxer comes to them), whose
  // track has one sample description (a change of description comes as side data) that is not
  // encrypted.
  bool indexComplete = false;
};

// Where the file says its timeline ends, the duration that the probe reports (statedDuration),
// and where the track's last edit ends. For a QuickTime file both come from its own boxes; other
// files have no edits.
FileFacts fileFacts(const std::string& path, const AVFormatContext& format, int streamIndex) {
  FileFacts facts;
  if (av_match_name("mov", format.iformat->name)) {
    if (const std::optional<FileBytes> file = FileBytes::open(path)) {
      const auto trackId = static_cast<std::uint32_t>(format.streams[streamIndex]->id);
      const StatedDurations stated = statedDurations(file->reader(), file->size());
      facts.bounds.statedEndSeconds = statedLength(stated);
      facts.bounds.trackEndSeconds = editListEnd(file->reader(), file->size(), trackId);
      const std::optional<SampleDescriptionEntry> description =
          findSampleDescription(file->reader(), file->size(), trackId);
      facts.indexComplete = !stated.fragmented && description && description->entryCount == 1 &&
                            description->subtype != fourCC("enca");
    }
    return facts;
  }
  facts.bounds.statedEndSeconds = statedDuration(path, format);
  return facts;
}

Outcome extract(const std::string& in, const std::string& out, double rateHz,
                std::int64_t trackIndex) {
  OpenedInput input = openInput(in);
  const std::vector<int> tracks =
      input.format ? audioStreamIndices(*input.format) : std::vector<int>();
  if (trackIndex < 0 || static_cast<std::uint64_t>(trackIndex) >= tracks.size()) {
    if (tracks.empty()) return fail(std::string(kNoAudioTrack));
    return fail(std::string(kTrackNotFoundPrefix) + trackNumberText(trackIndex) +
                std::string(kTrackNotFoundSuffix));
  }
  if (input.streamInfoError != 0) {
    return fail(std::string(kCantReadVideo) + describe(input.streamInfoError));
  }
  const int streamIndex = tracks[static_cast<std::size_t>(trackIndex)];
  if (!canConvert(*input.format->streams[streamIndex]->codecpar, rateHz)) {
    return fail(std::string(kCantConvert));
  }
  std::unique_ptr<AudioDecoder> decoder = AudioDecoder::open(*input.format, streamIndex);
  if (!decoder) return fail(std::string(kCantConvert));

  const Output output = openOutput(in, out);
  const int fd = output.fd;
  if (fd < 0) return fail(std::string(kCantWrite) + out);

  const FileFacts facts = fileFacts(in, *input.format, streamIndex);
  const TimelineBounds& bounds = facts.bounds;
  const AVStream& stream = *input.format->streams[streamIndex];
  // Before any thread of the extraction allocates: glibc fixes the limit at its first arena.
  mallopt(M_ARENA_MAX, isPcm(stream.codecpar->codec_id) ? kPcmMallocArenas : kDecodingMallocArenas);
  if (stream.codecpar->codec_id == AV_CODEC_ID_AAC) mallopt(M_MMAP_THRESHOLD, kAacMmapThreshold);
  FileSink sink(fd, output.emptyFirst);
  // The workers read packets by the index only where it lists every packet of the track inside
  // the file.
  posix::ScopedFd indexedFile;
  if (facts.indexComplete && decoder->indexInsideFile())
    indexedFile = openSameFile(in, *input.format);
  TimelineResult written;
  ExtractionEnd decoded;
  {
    ExtractionPipeline pipeline(*input.format, *decoder, streamIndex, indexedFile.get(), rateHz,
                                extractionThreads());
    written = writeTimeline(pipeline, sink, rateHz, bounds);
    decoded = pipeline.join();
  }
  const bool convertFailed = decoded.convertFailed || decoded.mixFailed;
  const bool emptied = sink.emptied();
  const bool closed = ::close(fd) == 0;
  if (written.writeFailed || !emptied || !closed) return fail(std::string(kCantWrite) + out);
  if (decoded.lastStep == AudioDecoder::Step::kFailed) {
    if (!decoded.readAny) return fail(std::string(kCantReadAudio) + describe(decoded.error));
    return fail(std::string(kReadingFailed) + describe(decoded.error));
  }
  if (convertFailed) return fail(std::string(kReadingFailed) + std::string(kUnknownError));
  if (written.beyondEnd || written.silenceTooLong) {
    return fail(std::string(kReadingFailed) + describe(AVERROR_INVALIDDATA));
  }
  // The demuxer ends quietly where a cut-off file ends; the index tells what is missing.
  if (decoder->indexPastEndOfFile()) {
    return fail(std::string(kReadingFailed) + describe(AVERROR_EOF));
  }
  if (decoded.framesDecoded == 0 && decoder->indexListsSamples()) {
    const int error = decoded.error != 0 ? decoded.error : AVERROR_INVALIDDATA;
    return fail(std::string(kReadingFailed) + describe(error));
  }
  return Outcome{std::nullopt, written.samples};
}

}  // namespace

void runExtractAudio(const std::string& in, const std::string& out, double rateHz,
                     std::int64_t trackIndex) {
  av_log_set_level(AV_LOG_QUIET);
  const Outcome outcome = extract(in, out, rateHz, trackIndex);
  if (outcome.failure) cliFail(*outcome.failure);
  nlohmann::json report;
  report[kSamplesKey] = outcome.samples;
  report[kRateKey] = num(rateHz);
  printJSON(report);
  endProcess();
}

}  // namespace corvane::media::ffmpeg
