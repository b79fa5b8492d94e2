#include "media/ffmpeg/segment_reader.hpp"

#include <algorithm>

namespace corvane::media::ffmpeg {
namespace {

// The demuxer's first packets that must match what its index lists before the rest are listed
// from the index. Their side data (the priming to skip) stays theirs.
constexpr int kMatchedPackets = 64;
// An AAC frame overlaps the one before it by half a window: after one packet a fresh decoder
// holds the same state as one that decoded everything before; two for good measure.
constexpr int kAacPrerollPackets = 2;

// A packet as the QuickTime demuxer makes it from its index entry: its data where the entry
// says, its time the entry's (audio has no composition offsets), lasting until the next
// entry's time (the last one until the track's end), a key frame or one to discard as flagged;
// its time base is left as the demuxer leaves it in the packets it reads.
ListedPacket indexedPacket(const AVStream& stream, int i, int count) {
  const AVIndexEntry& entry = *avformat_index_get_entry(const_cast<AVStream*>(&stream), i);
  const std::int64_t next =
      i + 1 < count ? avformat_index_get_entry(const_cast<AVStream*>(&stream), i + 1)->timestamp
                    : stream.duration;
  ListedPacket packet;
  packet.position = entry.pos;
  packet.size = entry.size;
  packet.pts = entry.timestamp;
  packet.dts = entry.timestamp;
  packet.duration = next >= entry.timestamp ? next - entry.timestamp : 0;
  packet.flags = ((entry.flags & AVINDEX_KEYFRAME) != 0 ? AV_PKT_FLAG_KEY : 0) |
                 ((entry.flags & AVINDEX_DISCARD_FRAME) != 0 ? AV_PKT_FLAG_DISCARD : 0);
  return packet;
}

bool matches(const AVPacket& read, const ListedPacket& listed) {
  return read.pos == listed.position && read.size == listed.size && read.pts == listed.pts &&
         read.dts == listed.dts && read.duration == listed.duration && read.flags == listed.flags;
}

}  // namespace

bool isPcm(AVCodecID id) { return id >= AV_CODEC_ID_PCM_S16LE && id < AV_CODEC_ID_ADPCM_IMA_QT; }

int prerollPackets(AVCodecID id, bool independent) {
  return independent && id == AV_CODEC_ID_AAC ? kAacPrerollPackets : 0;
}

SegmentReader::SegmentReader(AVFormatContext& format, int streamIndex, int fileFd, int preroll)
    : format_(format),
      streamIndex_(streamIndex),
      fileFd_(fileFd),
      preroll_(preroll),
      segmentSamples_(isPcm(format.streams[streamIndex]->codecpar->codec_id) ? kPcmSegmentSamples
                                                                             : kSegmentSamples) {}

void SegmentReader::finishSegment(Segment& segment, PacketList& recent, int preroll) {
  segment.preroll = std::move(recent);
  // The next segment's preroll: the last packets before it, from this segment's preroll too
  // when this segment holds fewer.
  recent = PacketList();
  const auto wanted = static_cast<std::size_t>(preroll);
  const std::size_t own = std::min(wanted, segment.packets.size());
  if (!segment.preroll.copyLast(wanted - own, recent) || !segment.packets.copyLast(own, recent) ||
      !segment.preroll.seal() || !segment.packets.seal()) {
    segment.readError = AVERROR(ENOMEM);  // the track ends here
  }
}

void SegmentReader::run(const std::function<bool(Segment)>& take, const std::atomic<bool>& stop) {
  const AVStream& stream = *format_.streams[streamIndex_];
  const AVRational timeBase = stream.time_base;
  const int rateHz = std::max(stream.codecpar->sample_rate, 1);
  PacketList recent;  // the last packets, the next segment's preroll
  Segment segment;
  std::int64_t segmentBytes = 0;
  // Counts a packet into the segment; true when the segment is full.
  const auto counted = [&](std::int64_t duration, int size) {
    segment.samples +=
        duration > 0 ? av_rescale_q(duration, timeBase, AVRational{1, rateHz}) : 1024;
    segmentBytes += size;
    return segment.samples >= segmentSamples_ || segmentBytes >= kSegmentBytes;
  };
  const auto handOn = [&] {
    finishSegment(segment, recent, preroll_);
    const bool taken = take(std::move(segment));
    segment = Segment();
    segmentBytes = 0;
    return taken;
  };
  // The index, once the demuxer's first packets have matched it: the packets after them are
  // listed from it, and the workers read their data.
  const int indexCount = fileFd_ >= 0 ? avformat_index_get_entries_count(&stream) : 0;
  bool indexMatches = indexCount > 0;
  bool fromIndex = false;
  int indexNext = 0;
  AVRational listedTimeBase{0, 1};  // as in the packets that matched
  // One packet, reused: the list copies what it needs.
  PacketPtr packet(av_packet_alloc());
  if (!packet) segment.readError = AVERROR(ENOMEM);
  while (packet) {
    if (stop) return;
    if (fromIndex) {
      if (indexNext >= indexCount) {
        segment.flush = true;
        break;
      }
      const ListedPacket listed = indexedPacket(stream, indexNext++, indexCount);
      segment.packets.addUnread(listed, listedTimeBase);
      if (counted(listed.duration, listed.size) && !handOn()) return;
      continue;
    }
    av_packet_unref(packet.get());
    const int read = av_read_frame(&format_, packet.get());
    if (read == AVERROR_EOF) {
      segment.flush = true;
      break;
    }
    if (read < 0) {
      segment.readError = read;
      break;
    }
    readAny_ = true;
    if (packet->stream_index != streamIndex_) continue;
    if (indexMatches) {
      indexMatches =
          indexNext < indexCount && matches(*packet, indexedPacket(stream, indexNext, indexCount));
      ++indexNext;
      listedTimeBase = packet->time_base;
      fromIndex = indexMatches && indexNext >= kMatchedPackets;
    }
    if (!segment.packets.add(*packet)) {
      segment.readError = AVERROR(ENOMEM);
      break;
    }
    if (counted(packet->duration, packet->size) && !handOn()) return;
  }
  handOn();
}

void loadSegment(Segment& segment, int fd, PacketBytesPool* pool) {
  if (segment.readError != 0) return;
  int error = segment.preroll.load(fd);
  if (error == 0) error = segment.packets.load(fd, pool);
  if (error == 0 && !(segment.preroll.seal() && segment.packets.seal())) error = AVERROR(ENOMEM);
  if (error == 0) return;
  segment.readError = error;
  segment.packets = PacketList();
  segment.flush = false;
}

}  // namespace corvane::media::ffmpeg
