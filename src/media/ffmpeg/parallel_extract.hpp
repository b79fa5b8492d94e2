#pragma once

// Decoding and mixing down one audio track on several threads, with the same batches of blocks
// as the one-pass reading thread gives.
//
// One thread cuts the packets into segments: packets that the demuxer reads, or, in a QuickTime
// file whose index lists them all, packets listed from the index whose data the workers read
// themselves (the demuxer copied every byte of the file twice on one thread). Workers decode
// each segment from a couple of packets before it (the decoder's preroll, whose frames are
// dropped) and mix it down to mono; one more thread takes the segments back in order and
// hands their frames to the rate converter. Only a few segments are in flight at once,
// so memory stays flat however long the file is.
//
// AAC's perceptual noise substitution draws from the decoder's running random state, which a
// worker's decoder does not share. A probe after each segment shows whether it drew any; those
// that did are decoded again by one decoder on the collecting thread, in order. Since the others
// drew none, that decoder's random state is the whole stream's at each segment it takes.

extern "C" {
#include <libavformat/avformat.h>
}

#include <cstdint>
#include <memory>

#include "media/ffmpeg/audio_decode.hpp"
#include "media/ffmpeg/parallel_resample.hpp"

namespace corvane::media::ffmpeg {

// Threads for decoding: the cores this process may run on, from 1 to 5 (each thread holds a
// decoder and its segments; more would take an extraction past 48 MiB), unless
// CORVANE_EXTRACT_THREADS gives a number (1 forces the one-pass pipeline; tests and the
// benchmark use it).
int extractionThreads();

// Whether the codec is one of the PCM ones: decoding them is cheap, so that converting the rate
// is most of an extraction's work and is worth more threads.
bool isPcm(AVCodecID id);

// Whether the stream's decoder gives, from a fresh start two packets early, the same frames as
// one decoder over the whole stream: PCM, and AAC low complexity (but for the noise that
// perceptual noise substitution draws from the decoder's running random state).
bool decodesInSegments(const AVStream& stream);

// Below this many threads the one-pass pipeline, which keeps two cores busy, is as fast.
inline constexpr int kMinParallelThreads = 3;

// Reads and decodes the stream on its own threads from construction, and hands the frames to
// `converter` in order, finishing it at the end or on a failure. `timing` is the stream's
// one-pass decoder, opened but not read: it places the frames on the timeline, and its codec is
// handed over (never fed, it probes the noise that the workers' decoders are checked against).
// With `fileFd` (the input file, open for reading while the decoder lives; -1 for none) a
// QuickTime file whose index lists every packet of the track is read by the workers, each its
// own packets, once the demuxer's first packets have shown that the index gives them as it does.
class ParallelDecoder {
 public:
  ParallelDecoder(AVFormatContext& format, AudioDecoder& timing, int streamIndex, int threads,
                  int fileFd, ParallelResampler& converter);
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
