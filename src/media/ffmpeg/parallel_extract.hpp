#pragma once

// Decoding and mixing down one audio track on several threads, with the same batches of blocks
// as the one-pass reading thread gives.
//
// One thread demuxes and cuts the packets into segments; workers decode each segment from a
// couple of packets before it (the decoder's preroll, whose frames are dropped) and mix it down
// to mono; one more thread takes the segments back in order and batches their frames for the
// converting thread. The rate conversion stays one stream: a libsoxr converter holds about
// 4.5 MB, so one per thread would not fit the memory an extraction may take, and one stream
// keeps the output bit for bit that of the one-pass pipeline. Only a few segments are in flight
// at once, so memory stays flat however long the file is.

extern "C" {
#include <libavformat/avformat.h>
}

#include <cstdint>
#include <memory>

#include "media/ffmpeg/audio_decode.hpp"
#include "media/ffmpeg/frame_queue.hpp"

namespace corvane::media::ffmpeg {

// Threads for decoding: the cores this process may run on, from 1 to 5 (each thread holds a
// decoder and its segments; more would take an extraction past 48 MiB), unless
// CORVANE_EXTRACT_THREADS gives a number (1 forces the one-pass pipeline; tests and the
// benchmark use it).
int extractionThreads();

// Whether the stream's decoder gives, from a fresh start two packets early, the same frames as
// one decoder over the whole stream: PCM, and AAC low complexity (but for the noise that
// perceptual noise substitution draws from the decoder's running random state).
bool decodesInSegments(const AVStream& stream);

// Below this many threads the one-pass pipeline, which keeps two cores busy, is as fast.
inline constexpr int kMinParallelThreads = 3;

// Reads and decodes the stream on its own threads from construction, and hands the batches to
// `queue` in order, closing it at the end or on a failure. `timing` is the stream's one-pass
// decoder, opened but not read: it places the frames on the timeline.
class ParallelDecoder {
 public:
  ParallelDecoder(AVFormatContext& format, const AudioDecoder& timing, int streamIndex, int threads,
                  FrameQueue& queue);
  ~ParallelDecoder();
  ParallelDecoder(const ParallelDecoder&) = delete;
  ParallelDecoder& operator=(const ParallelDecoder&) = delete;

  // Stops the threads (they drop what they still hold) and waits for them.
  void join();

  // Read after join(): how decoding ended, as AudioDecoder reports it.
  AudioDecoder::Step lastStep() const;
  int error() const;
  bool readAny() const;
  bool mixFailed() const;
  std::int64_t framesDecoded() const;

 private:
  class Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace corvane::media::ffmpeg
