#include "media/ffmpeg/asset.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <string_view>

#include "media/ffmpeg/audio_decode.hpp"
#include "media/header_facts.hpp"
#include "media/mxf_reader.hpp"
#include "media/quicktime_boxes.hpp"
#include "media/riff_reader.hpp"
#include "media/timecode.hpp"
#include "media/xmp_timecode.hpp"

extern "C" {
#include <libavutil/avstring.h>
#include <libavutil/avutil.h>
}

namespace corvane::media::ffmpeg {
namespace {

// Limits for reading a damaged or hostile file: how much is read to guess the format, and how
// long any FFmpeg call may block before it is interrupted (it then fails like a damaged file).
constexpr std::int64_t kProbeBytes = 5 << 20;
constexpr int kFormatProbeBytes = 1 << 20;
constexpr auto kDeadline = std::chrono::seconds(30);
// Reads until the first packet of the timecode stream; the other streams are discarded, so the
// demuxer hands out nothing else, and this only guards against a demuxer that would.
constexpr int kMaxPacketReads = 10000;

constexpr std::uint32_t kTmcdTag = MKTAG('t', 'm', 'c', 'd');
constexpr std::uint32_t kTc64Tag = MKTAG('t', 'c', '6', '4');

struct Deadline {
  std::chrono::steady_clock::time_point end;
};

int interruptAfterDeadline(void* opaque) noexcept {
  return std::chrono::steady_clock::now() > static_cast<Deadline*>(opaque)->end ? 1 : 0;
}

// The sample description of a track, read from the file's own boxes: libavformat keeps the
// 'tmcd' description in the stream's extradata but drops that of a 'tc64' track.
std::optional<SampleDescriptionEntry> readSampleDescription(const std::string& path,
                                                            std::uint32_t trackId) {
  const std::optional<FileBytes> file = FileBytes::open(path);
  if (!file) return std::nullopt;
  return findSampleDescription(file->reader(), file->size(), trackId);
}

std::uint32_t subtypeOf(std::uint32_t codecTag) {
  // A codec tag holds the four characters in memory order; the subtype reads them as a number
  // with the first character most significant.
  return ((codecTag & 0xFF) << 24) | ((codecTag & 0xFF00) << 8) | ((codecTag >> 8) & 0xFF00) |
         (codecTag >> 24);
}

MediaTime timeOf(std::int64_t value, AVRational timeBase) {
  if (value == AV_NOPTS_VALUE || timeBase.num <= 0 || timeBase.den <= 0) {
    return MediaTime::invalid();
  }
  return MediaTime::rational(value, timeBase.num, timeBase.den);
}

float nominalFrameRate(const AVStream& stream) {
  for (const AVRational rate : {stream.avg_frame_rate, stream.r_frame_rate}) {
    if (rate.num > 0 && rate.den > 0) {
      return static_cast<float>(static_cast<double>(rate.num) / rate.den);
    }
  }
  return 0;
}

// The channels that a QuickTime track's audio decodes to. Where the track has a codec
// configuration, its decoder reads it on opening (FLAC's stream info, an Opus header) and that
// count wins over the sample description's, which some writers get wrong. Nothing is decoded.
// The demuxer reads an AAC configuration itself, and the AAC decoder takes milliseconds to
// build its tables, so AAC is not opened; other files' streams were read for their parameters
// already.
int decodedChannels(const AVFormatContext& format, const AVCodecParameters& parameters) {
  const int described = parameters.ch_layout.nb_channels;
  if (parameters.extradata_size <= 0 || parameters.codec_id == AV_CODEC_ID_AAC ||
      !av_match_name("mov", format.iformat->name)) {
    return described;
  }
  const AVCodec* decoder = avcodec_find_decoder(parameters.codec_id);
  if (decoder == nullptr) return described;
  const CodecPtr codec(avcodec_alloc_context3(decoder));
  if (!codec || avcodec_parameters_to_context(codec.get(), &parameters) < 0) return described;
  codec->thread_count = 1;
  if (avcodec_open2(codec.get(), decoder, nullptr) < 0) return described;
  const int configured = codec->ch_layout.nb_channels;
  return configured > 0 ? configured : described;
}

// Opening a named pipe would wait for a writer: the readers read regular files only.
bool regularFile(const std::string& path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// The facts that the headers of an MXF or WAV file state, read by the project's own readers:
// the demuxer keeps no start timecode of these files where the seam can take it.
std::optional<HeaderFacts> readHeaderFacts(const std::string& path, bool mxf) {
  const std::optional<FileBytes> file = FileBytes::open(path);
  if (!file) return std::nullopt;
  return mxf ? readMxf(file->reader(), file->size()) : readWav(file->reader(), file->size());
}

class FfmpegAsset final : public MediaAsset {
 public:
  FfmpegAsset(std::string path, std::unique_ptr<Deadline> deadline, FormatPtr format)
      : path_(std::move(path)), deadline_(std::move(deadline)), format_(std::move(format)) {}

  std::vector<AudioTrack> audioTracks() override {
    std::vector<AudioTrack> tracks;
    for (const int index : audioStreamIndices(*format_)) {
      const int channels = decodedChannels(*format_, *format_->streams[index]->codecpar);
      AudioTrack track;
      if (channels > 0) track.channelsPerFrame = static_cast<std::uint32_t>(channels);
      tracks.push_back(track);
    }
    // The headers' channel counts where the demuxer gives none, when both list the same tracks.
    const std::optional<HeaderFacts>& facts = headerFacts();
    if (facts && facts->audioChannels.size() == tracks.size()) {
      for (std::size_t i = 0; i < tracks.size(); ++i) {
        if (!tracks[i].channelsPerFrame) tracks[i].channelsPerFrame = facts->audioChannels[i];
      }
    }
    return tracks;
  }

  std::vector<VideoTrack> videoTracks() override {
    std::vector<VideoTrack> tracks;
    for (unsigned i = 0; i < format_->nb_streams; ++i) {
      const AVStream& stream = *format_->streams[i];
      if (stream.codecpar->codec_type != AVMEDIA_TYPE_VIDEO) continue;
      if ((stream.disposition & AV_DISPOSITION_ATTACHED_PIC) != 0) continue;
      tracks.push_back({nominalFrameRate(stream), timeOf(stream.start_time, stream.time_base)});
    }
    // An MXF file's demuxer leaves the frame rate to the packets, which are not read: its
    // picture track's edit rate is the header's.
    const std::optional<HeaderFacts>& facts = headerFacts();
    if (!tracks.empty() && tracks.front().nominalFrameRate == 0 && facts && facts->hasVideo &&
        facts->frameRateNum > 0 && facts->frameRateDen > 0) {
      tracks.front().nominalFrameRate = static_cast<float>(
          static_cast<double>(facts->frameRateNum) / static_cast<double>(facts->frameRateDen));
    }
    return tracks;
  }

  // A fragmented QuickTime file lasts what its fragments hold, which the demuxer learns only
  // as it reads them.
  MediaTime duration() override {
    if (const std::optional<double> stated = statedDuration(path_, *format_)) {
      return MediaTime::ofSeconds(*stated);
    }
    return timeOf(format_->duration, AV_TIME_BASE_Q);
  }

  // MXF and Broadcast WAV state their start timecode in their headers; a QuickTime file whose
  // timecode sample is not readable may state it in its XMP packet.
  std::optional<StatedTimecode> statedTimecode() override {
    if (av_match_name("mov", format_->iformat->name)) {
      const std::optional<FileBytes> file = FileBytes::open(path_);
      if (!file) return std::nullopt;
      const std::optional<std::string> packet = findQuickTimeXmp(file->reader(), file->size());
      return packet ? xmpStartTimecode(*packet) : std::nullopt;
    }
    const std::optional<HeaderFacts>& facts = headerFacts();
    return facts ? facts->timecode : std::nullopt;
  }

  std::optional<TimecodeSample> firstTimecodeSample() override {
    const int index = timecodeStreamIndex();
    if (index < 0) return std::nullopt;
    AVStream& stream = *format_->streams[index];
    const std::uint32_t subtype = subtypeOf(stream.codecpar->codec_tag);

    TimecodeSample sample;
    sample.format = stream.codecpar->extradata_size > 0
                        ? timecodeFormatFromDescription(
                              subtype, stream.codecpar->extradata,
                              static_cast<std::size_t>(stream.codecpar->extradata_size))
                        : std::nullopt;
    if (!sample.format) {
      const std::optional<SampleDescriptionEntry> entry =
          readSampleDescription(path_, static_cast<std::uint32_t>(stream.id));
      if (entry && entry->subtype == subtype) {
        sample.format =
            timecodeFormatFromDescription(subtype, entry->bytes.data(), entry->bytes.size());
      }
    }

    const PacketPtr packet(av_packet_alloc());
    if (!packet) return std::nullopt;
    if (!readFirstPacket(index, *packet)) return std::nullopt;
    sample.data.emplace(packet->data, packet->data + packet->size);
    sample.presentationTime = timeOf(packet->pts, stream.time_base);
    return sample;
  }

 private:
  int timecodeStreamIndex() const {
    for (unsigned i = 0; i < format_->nb_streams; ++i) {
      const AVCodecParameters& codec = *format_->streams[i]->codecpar;
      if (codec.codec_type == AVMEDIA_TYPE_DATA &&
          (codec.codec_tag == kTmcdTag || codec.codec_tag == kTc64Tag)) {
        return static_cast<int>(i);
      }
    }
    return -1;
  }

  // Only the timecode stream is read, so the cost does not depend on the file's length.
  bool readFirstPacket(int index, AVPacket& packet) {
    for (unsigned i = 0; i < format_->nb_streams; ++i) {
      format_->streams[i]->discard =
          static_cast<int>(i) == index ? AVDISCARD_DEFAULT : AVDISCARD_ALL;
    }
    bool found = false;
    for (int reads = 0; reads < kMaxPacketReads; ++reads) {
      if (av_read_frame(format_.get(), &packet) < 0) break;
      if (packet.stream_index == index && packet.data != nullptr && packet.size >= 0) {
        found = true;
        break;
      }
      av_packet_unref(&packet);
    }
    for (unsigned i = 0; i < format_->nb_streams; ++i) {
      format_->streams[i]->discard = AVDISCARD_DEFAULT;
    }
    return found;
  }

  // Read once, for MXF and WAV files only.
  const std::optional<HeaderFacts>& headerFacts() {
    if (!factsRead_) {
      factsRead_ = true;
      const bool mxf = av_match_name("mxf", format_->iformat->name) != 0;
      if (mxf || av_match_name("wav", format_->iformat->name)) {
        facts_ = readHeaderFacts(path_, mxf);
      }
    }
    return facts_;
  }

  std::string path_;
  std::unique_ptr<Deadline> deadline_;  // read by the interrupt callback of format_
  FormatPtr format_;
  bool factsRead_ = false;
  std::optional<HeaderFacts> facts_;
};

// The demuxer of a WAV or MXF file, told by its first bytes: guessing among every readable
// format reads up to a megabyte through each format's probe, the sound formats' scanning all
// of it for frames. Null for any other file, whose format is guessed.
const AVInputFormat* knownFormat(const std::string& path) {
  if (!regularFile(path)) return nullptr;
  const std::optional<FileBytes> file = FileBytes::open(path);
  std::uint8_t head[16];
  if (!file || !file->reader()(0, sizeof head, head)) return nullptr;
  const std::string_view riff(reinterpret_cast<const char*>(head), 4);
  if ((riff == "RIFF" || riff == "RF64" || riff == "BW64") &&
      std::string_view(reinterpret_cast<const char*>(head) + 8, 4) == "WAVE") {
    return av_find_input_format("wav");
  }
  // An MXF file without a run-in starts with its header partition pack's key.
  constexpr std::uint8_t kPartition[] = {0x06, 0x0E, 0x2B, 0x34, 0x02, 0x05, 0x01};
  if (std::equal(std::begin(kPartition), std::end(kPartition), head)) {
    return av_find_input_format("mxf");
  }
  return nullptr;
}

// A WAV file whose one stream holds PCM samples: its header states the channels, the rate and
// (from the data's size) the length.
bool describedByHeader(const AVFormatContext& format) {
  if (av_match_name("mxf", format.iformat->name)) return true;
  if (!av_match_name("wav", format.iformat->name) || format.nb_streams != 1) return false;
  const AVCodecParameters& codec = *format.streams[0]->codecpar;
  return codec.codec_type == AVMEDIA_TYPE_AUDIO && codec.ch_layout.nb_channels > 0 &&
         codec.sample_rate > 0 && av_get_exact_bits_per_sample(codec.codec_id) > 0 &&
         format.streams[0]->duration > 0;
}

// An MXF file that the demuxer does not open (cut off after its header metadata, say) is read
// from its header metadata alone, when that lists picture or sound.
std::unique_ptr<MediaAsset> headerOnlyAsset(const std::string& path) {
  if (!regularFile(path)) return nullptr;
  std::optional<HeaderFacts> facts = readHeaderFacts(path, true);
  if (!facts || (!facts->hasVideo && facts->audioChannels.empty())) return nullptr;
  return std::make_unique<HeaderFactsAsset>(std::move(*facts));
}

}  // namespace

std::optional<double> statedLength(const StatedDurations& stated) {
  if (stated.fragmented && stated.fragments) return stated.fragments;
  return stated.largest();
}

std::optional<double> statedDuration(const std::string& path, const AVFormatContext& format) {
  if (av_match_name("mov", format.iformat->name)) {
    const std::optional<FileBytes> file = FileBytes::open(path);
    if (!file) return std::nullopt;
    return statedLength(statedDurations(file->reader(), file->size()));
  }
  const bool mxf = av_match_name("mxf", format.iformat->name) != 0;
  const bool pcmWav = av_match_name("wav", format.iformat->name) && format.nb_streams == 1 &&
                      av_get_exact_bits_per_sample(format.streams[0]->codecpar->codec_id) > 0;
  if (mxf || pcmWav) {
    const std::optional<HeaderFacts> facts =
        regularFile(path) ? readHeaderFacts(path, mxf) : std::nullopt;
    if (facts && facts->durationSeconds) return facts->durationSeconds;
  }
  if (format.duration != AV_NOPTS_VALUE && format.duration > 0 &&
      av_fmt_ctx_get_duration_estimation_method(&format) == AVFMT_DURATION_FROM_STREAM) {
    return static_cast<double>(format.duration) / AV_TIME_BASE;
  }
  return std::nullopt;
}

std::unique_ptr<MediaAsset> openAsset(const std::string& path) {
  auto deadline =
      std::make_unique<Deadline>(Deadline{std::chrono::steady_clock::now() + kDeadline});
  AVFormatContext* raw = avformat_alloc_context();
  if (raw == nullptr) return nullptr;
  raw->probesize = kProbeBytes;
  raw->format_probesize = kFormatProbeBytes;
  raw->iformat = knownFormat(path);
  raw->interrupt_callback = {interruptAfterDeadline, deadline.get()};

  const int opened = openMediaFile(path, raw);
  if (opened < 0) return headerOnlyAsset(path);  // avformat_open_input has freed the context
  FormatPtr format(raw);

  // A QuickTime file describes its tracks in full in its header, as a WAV file of PCM samples
  // does; other files may need packets read to learn their durations and channel counts.
  if (!av_match_name("mov", format->iformat->name) && !describedByHeader(*format)) {
    if (avformat_find_stream_info(format.get(), nullptr) < 0) return headerOnlyAsset(path);
  }
  return std::make_unique<FfmpegAsset>(path, std::move(deadline), std::move(format));
}

}  // namespace corvane::media::ffmpeg
