#include "media/ffmpeg/audio_decode.hpp"

#include <sys/stat.h>

#include <cstring>

#include "media/quicktime_boxes.hpp"

extern "C" {
#include <libavutil/avstring.h>
}

namespace corvane::media::ffmpeg {

std::string errorText(int code) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(code, text, sizeof text);
  return text;
}

std::vector<int> audioStreamIndices(const AVFormatContext& format) {
  std::vector<int> indices;
  for (unsigned i = 0; i < format.nb_streams; ++i) {
    if (format.streams[i]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO) {
      indices.push_back(static_cast<int>(i));
    }
  }
  return indices;
}

const char* evidentDemuxer(const std::uint8_t* head, std::size_t size) {
  if (size < kEvidentHeadBytes) return nullptr;
  const auto typeAt = [&](std::size_t at, const char* type) {
    return std::memcmp(head + at, type, 4) == 0;
  };
  // The probe takes a box only with a size that holds its header: 8 bytes, 16 with a 64-bit
  // size (1), or the rest of the file (0).
  const std::uint32_t boxSize = readBigEndian32(head);
  const bool sized =
      boxSize >= 8 || boxSize == 0 || (boxSize == 1 && readBigEndian64(head + 8) >= 16);
  if (sized && ((typeAt(4, "ftyp") && !typeAt(8, "jp2 ") && !typeAt(8, "jxl ")) ||
                typeAt(4, "moov") || typeAt(4, "mdat"))) {
    return "mov";
  }
  static constexpr std::uint8_t kHeaderPartitionKey[] = {0x06, 0x0E, 0x2B, 0x34, 0x02, 0x05, 0x01,
                                                         0x01, 0x0D, 0x01, 0x02, 0x01, 0x01, 0x02};
  if (std::memcmp(head, kHeaderPartitionKey, sizeof kHeaderPartitionKey) == 0) return "mxf";
  // A RIFF WAVE file is left to the probe: it is only nearly sure of WAV, as a few other formats
  // begin with a WAV header of their own.
  return nullptr;
}

namespace {

// The demuxer for the file at `path` that its first bytes make evident; nothing when they do
// not or cannot be read.
const AVInputFormat* evidentDemuxerOf(const std::string& path) {
  std::uint8_t head[kEvidentHeadBytes] = {};
  const std::optional<FileBytes> file = FileBytes::open(path);
  if (!file || !file->reader()(0, sizeof head, head)) return nullptr;
  const char* name = evidentDemuxer(head, sizeof head);
  return name != nullptr ? av_find_input_format(name) : nullptr;
}

}  // namespace

int openMediaFile(const std::string& path, AVFormatContext*& format) {
  // Only regular files: opening a named pipe (or a device) could block for ever.
  struct stat info {};
  if (stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
    avformat_free_context(format);
    format = nullptr;
    return AVERROR(EINVAL);
  }
  AVDictionary* options = nullptr;
  av_dict_set(&options, "protocol_whitelist", "file", 0);
  av_dict_set(&options, "format_whitelist", kReadableFormats, 0);
  // Probing runs the test of every demuxer that FFmpeg has, which faults ~2 MB of their code
  // into memory (a twentieth of an extraction's peak); a file whose first bytes leave no doubt
  // goes to its demuxer straight away.
  const int opened =
      avformat_open_input(&format, ("file:" + path).c_str(), evidentDemuxerOf(path), &options);
  av_dict_free(&options);
  return opened;
}

OpenedInput openInput(const std::string& path) {
  OpenedInput input;
  AVFormatContext* raw = nullptr;
  if (openMediaFile(path, raw) < 0) return input;
  input.format.reset(raw);
  const int info = avformat_find_stream_info(raw, nullptr);
  if (info < 0) input.streamInfoError = info;
  return input;
}

std::optional<double> frameSeconds(const AVFrame& frame, AVRational timeBase) {
  const std::int64_t pts =
      frame.best_effort_timestamp != AV_NOPTS_VALUE ? frame.best_effort_timestamp : frame.pts;
  if (pts == AV_NOPTS_VALUE || timeBase.den == 0) return std::nullopt;
  return static_cast<double>(pts) * timeBase.num / timeBase.den;
}

AudioDecoder::AudioDecoder(AVFormatContext& format, int streamIndex)
    : format_(format),
      streamIndex_(streamIndex),
      timeBase_(format.streams[streamIndex]->time_base) {
  const AVStream& stream = *format.streams[streamIndex];
  // For an MP3 the stream's start is the encoder delay of its LAME header: the file has no
  // timestamps of its own that could place it later.
  if (av_match_name("mp3", format.iformat->name) && stream.start_time != AV_NOPTS_VALUE &&
      stream.start_time > 0 && timeBase_.den > 0) {
    startShiftSeconds_ = static_cast<double>(stream.start_time) * timeBase_.num / timeBase_.den;
  }
}

std::optional<double> AudioDecoder::startSeconds(const AVFrame& frame) const {
  const std::optional<double> seconds = frameSeconds(frame, timeBase_);
  if (!seconds) return std::nullopt;
  return *seconds - startShiftSeconds_;
}

std::optional<double> AudioDecoder::startSecondsAt(std::int64_t timestamp) const {
  if (timestamp == AV_NOPTS_VALUE || timeBase_.den == 0) return std::nullopt;
  return static_cast<double>(timestamp) * timeBase_.num / timeBase_.den - startShiftSeconds_;
}

bool AudioDecoder::indexListsSamples() const {
  return avformat_index_get_entries_count(format_.streams[streamIndex_]) > 0;
}

bool AudioDecoder::indexPastEndOfFile() const {
  return anyIndexEntry([](const AVIndexEntry& entry, std::int64_t fileSize) {
    return entry.pos >= 0 && entry.pos + entry.size > fileSize;
  });
}

bool AudioDecoder::indexInsideFile() const {
  const bool sizeKnown = format_.pb != nullptr && avio_size(format_.pb) >= 0;
  return sizeKnown && indexListsSamples() &&
         !anyIndexEntry([](const AVIndexEntry& entry, std::int64_t fileSize) {
           return entry.pos < 0 || entry.size <= 0 || entry.pos > fileSize - entry.size;
         });
}

template <typename Predicate>
bool AudioDecoder::anyIndexEntry(Predicate&& predicate) const {
  if (format_.pb == nullptr) return false;
  const std::int64_t fileSize = avio_size(format_.pb);
  if (fileSize < 0) return false;
  AVStream* stream = format_.streams[streamIndex_];
  const int count = avformat_index_get_entries_count(stream);
  for (int i = 0; i < count; ++i) {
    const AVIndexEntry* entry = avformat_index_get_entry(stream, i);
    if (entry != nullptr && predicate(*entry, fileSize)) return true;
  }
  return false;
}

CodecPtr openAudioCodec(const AVCodecParameters& parameters, AVRational timeBase) {
  const AVCodec* decoder = avcodec_find_decoder(parameters.codec_id);
  if (decoder == nullptr) return nullptr;
  CodecPtr codec(avcodec_alloc_context3(decoder));
  if (!codec || avcodec_parameters_to_context(codec.get(), &parameters) < 0) return nullptr;
  // The decoder needs the packets' time base to move frame times past the samples it skips
  // (encoder priming signalled by the container), so they keep their place on the timeline.
  codec->pkt_timebase = timeBase;
  if (avcodec_open2(codec.get(), decoder, nullptr) < 0) return nullptr;
  return codec;
}

std::unique_ptr<AudioDecoder> AudioDecoder::open(AVFormatContext& format, int streamIndex) {
  AVStream* stream = format.streams[streamIndex];
  // The stages open decoders of their own; this one only shows that one opens.
  if (!openAudioCodec(*stream->codecpar, stream->time_base)) return nullptr;
  for (unsigned i = 0; i < format.nb_streams; ++i) {
    format.streams[i]->discard =
        static_cast<int>(i) == streamIndex ? AVDISCARD_DEFAULT : AVDISCARD_ALL;
  }
  return std::unique_ptr<AudioDecoder>(new AudioDecoder(format, streamIndex));
}

}  // namespace corvane::media::ffmpeg
