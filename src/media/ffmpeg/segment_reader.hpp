#pragma once

// The first stage of an extraction: the track's packets, read in order and cut into segments.
//
// Packets come from the demuxer or, in a QuickTime file whose index lists them all, from the
// index, once the demuxer's first packets have shown that the index gives them as it does: the
// workers then read those packets' data themselves (the demuxer copied every byte of the file
// twice on one thread).

extern "C" {
#include <libavformat/avformat.h>
}

#include <atomic>
#include <cstdint>
#include <functional>

#include "media/ffmpeg/segment.hpp"

namespace corvane::media::ffmpeg {

class SegmentReader {
 public:
  // `fileFd`: the input file, open for reading while the reader lives, to list packets from the
  // index; -1 to read every packet through the demuxer. `preroll`: packets before each segment
  // that it carries for the decoder's state.
  SegmentReader(AVFormatContext& format, int streamIndex, int fileFd, int preroll);

  // Reads the whole track, handing each segment to `take` in order (the last one flushes the
  // decoder, or carries the read error that ended the track). Stops when `take` returns false
  // or `stop` turns true.
  void run(const std::function<bool(Segment)>& take, const std::atomic<bool>& stop);

  // Whether any packet was read (after run()).
  bool readAny() const { return readAny_; }

 private:
  // Moves the preroll of the segment after `segment` into `recent` and seals the segment.
  static void finishSegment(Segment& segment, PacketList& recent, int preroll);

  AVFormatContext& format_;
  const int streamIndex_;
  const int fileFd_;
  const int preroll_;
  const std::int64_t segmentSamples_;
  bool readAny_ = false;
};

// Reads the data of the segment's packets that are listed from the index from `fd` (into a
// buffer from `pool` when one is given); a failure ends the track after the segments before.
void loadSegment(Segment& segment, int fd, PacketBytesPool* pool = nullptr);

}  // namespace corvane::media::ffmpeg
