#pragma once

// Reading one audio track of a file with libavformat and libavcodec: opening the file, the
// audio track list, opening a decoder, and the track's place on the file's timeline and in its
// index.

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace corvane::media::ffmpeg {

struct FormatCloser {
  void operator()(AVFormatContext* context) const noexcept { avformat_close_input(&context); }
};
struct CodecFreer {
  void operator()(AVCodecContext* context) const noexcept { avcodec_free_context(&context); }
};
struct FrameFreer {
  void operator()(AVFrame* frame) const noexcept { av_frame_free(&frame); }
};
struct PacketFreer {
  void operator()(AVPacket* packet) const noexcept { av_packet_free(&packet); }
};
using FormatPtr = std::unique_ptr<AVFormatContext, FormatCloser>;
using CodecPtr = std::unique_ptr<AVCodecContext, CodecFreer>;
using FramePtr = std::unique_ptr<AVFrame, FrameFreer>;
using PacketPtr = std::unique_ptr<AVPacket, PacketFreer>;

// The description FFmpeg gives for an error code.
std::string errorText(int code);

// The audio tracks: the streams whose codec type is audio, in ascending stream index order (the
// same list the probe reports). Returns their stream indices.
std::vector<int> audioStreamIndices(const AVFormatContext& format);

// The demuxers whose files the media commands read (QuickTime/MP4, MXF and the common sound
// files); any other format counts as a file that cannot be read.
inline constexpr const char* kReadableFormats =
    "mov,mp4,m4a,mxf,wav,aiff,caf,mp3,aac,ac3,eac3,flac";

// The demuxer that probing picks for certain by a file's first bytes (`size` of them, at least
// kEvidentHeadBytes): QuickTime's for a file that begins with its file type box (but for a
// JPEG 2000 or JPEG XL image), its movie box or its media data box, MXF's for one that begins
// with a header partition pack. Nothing for any other file, which is probed.
inline constexpr std::size_t kEvidentHeadBytes = 16;
const char* evidentDemuxer(const std::uint8_t* head, std::size_t size);

// Opens `path`, which must name a regular file, as a plain file, never as a URL or one of
// FFmpeg's protocols ("concat:", "http:", ...), with the readable demuxers only. `format` is an
// allocated context that may carry the caller's limits; it is freed on failure. Returns
// avformat_open_input's result.
int openMediaFile(const std::string& path, AVFormatContext*& format);

struct OpenedInput {
  FormatPtr format;         // null when the file cannot be opened as media at all
  int streamInfoError = 0;  // what reading the stream parameters returned, when it failed
};
OpenedInput openInput(const std::string& path);

// Start of a frame on the file's timeline, in seconds; nothing when the frame has no time.
std::optional<double> frameSeconds(const AVFrame& frame, AVRational timeBase);

// An opened decoder for a stream with these parameters, whose packets carry times in
// `timeBase`; nothing when no decoder exists for it or it does not open.
CodecPtr openAudioCodec(const AVCodecParameters& parameters, AVRational timeBase);

// Decoding errors in a row past this many mean the decoder is not going to recover.
inline constexpr int kMaxDamagedInARow = 1000;

// One stream of the file, to be decoded: every other stream of the file is set to be discarded,
// so the demuxer reads only this one's packets. It places frames on the file's timeline and
// looks at the stream's index; the decoding itself runs in the extraction's stages.
class AudioDecoder {
 public:
  // How reading and decoding ended.
  enum class Step { kEnd, kFailed };

  // Nothing when no decoder exists for the stream or it does not open.
  static std::unique_ptr<AudioDecoder> open(AVFormatContext& format, int streamIndex);

  AVRational timeBase() const { return timeBase_; }

  // Start of a decoded frame on the file's timeline, in seconds; nothing when it has no time.
  // An MP3's LAME header names an encoder delay that the demuxer reports as a late start of
  // the stream; the decoder skips those samples, and what it keeps begins the timeline.
  std::optional<double> startSeconds(const AVFrame& frame) const;
  // The same for a frame whose time is `timestamp`, in the stream's time base.
  std::optional<double> startSecondsAt(std::int64_t timestamp) const;

  // Whether the track's index lists a sample that lies, in part or whole, past the end of the
  // file: the file was cut off, and reaching its end is no success. Look after the end.
  bool indexPastEndOfFile() const;
  // Whether the track's index lists any sample (a track that lists none is truly empty).
  bool indexListsSamples() const;
  // Whether the index lists samples and every one of them lies inside the file and holds data.
  bool indexInsideFile() const;

 private:
  // Whether `predicate(entry, fileSize)` holds for any entry of the track's index; false when
  // the file's size is unknown.
  template <typename Predicate>
  bool anyIndexEntry(Predicate&& predicate) const;

  AudioDecoder(AVFormatContext& format, int streamIndex);

  AVFormatContext& format_;
  int streamIndex_;
  AVRational timeBase_;
  double startShiftSeconds_ = 0;
};

}  // namespace corvane::media::ffmpeg
