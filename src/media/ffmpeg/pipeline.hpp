#pragma once

// The extraction as one fixed graph of stages joined by Channels:
//
//   read packets into segments (one thread)
//     -> decode and mix down each segment (decoder workers)
//     -> in order: place the frames on the timeline and cut the runs into chunks (one thread)
//     -> convert the rate of each chunk (converter workers)
//     -> in order: the caller's thread, which takes the pieces for the timeline writer.
//
// One thread of each kind is the same graph. Segments and chunks are cut where the stream says
// (packet durations and sizes, sample positions), so the output is the same bytes whatever the
// number of threads and however they are scheduled. A failure in the stream (a read or decoding
// error) travels in order with the data: what comes before it is still handed on, and then it
// ends the extraction, as does a failed conversion; the first one the caller's thread meets is
// the one reported, and every channel is cancelled then.

extern "C" {
#include <libavformat/avformat.h>
}

#include <cstdint>
#include <memory>

#include "media/extract.hpp"
#include "media/ffmpeg/audio_decode.hpp"

namespace corvane::media::ffmpeg {

// The cores the extraction may use: those this process may run on, unless
// CORVANE_EXTRACT_THREADS gives a number from 1 to 64 (tests and the benchmark use it). The
// worker stages take their number of threads from it.
int extractionThreads();

// How the extraction ended.
struct ExtractionEnd {
  AudioDecoder::Step lastStep = AudioDecoder::Step::kEnd;  // kFailed: reading or decoding
  int error = 0;
  bool readAny = false;  // any packet was read
  bool mixFailed = false;
  bool convertFailed = false;
  std::int64_t framesDecoded = 0;
};

// Runs the graph from construction on threads of its own; nextBuffer() gives its output in
// order. `timing` is the stream's decoder, opened but not read: it places the frames on the
// timeline. `fileFd` is the input file, open for reading while the pipeline lives, for a
// QuickTime file whose index lists every packet of the track (-1 otherwise).
class ExtractionPipeline final : public DecodedBufferSource {
 public:
  ExtractionPipeline(AVFormatContext& format, const AudioDecoder& timing, int streamIndex,
                     int fileFd, double rateHz, int threads);
  ~ExtractionPipeline() override;
  ExtractionPipeline(const ExtractionPipeline&) = delete;
  ExtractionPipeline& operator=(const ExtractionPipeline&) = delete;

  std::optional<DecodedBuffer> nextBuffer() override;

  // Stops what still runs, waits for the threads and tells how the extraction ended.
  ExtractionEnd join();

 private:
  class Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace corvane::media::ffmpeg
