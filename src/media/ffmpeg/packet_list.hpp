#pragma once

// Packets kept for decoding on another thread, their data copied into one buffer.
//
// The demuxer gives every packet its own allocations; handing those to other threads to free
// made the reading thread's allocator the slowest step of an extraction. A list takes a copy of
// each packet's data into one growing buffer and its timing into a small record, so the reading
// thread reuses one packet, and the decoding thread makes packets that point into the buffer.

extern "C" {
#include <libavcodec/packet.h>
}

#include <cstdint>
#include <memory>
#include <vector>

#include "media/ffmpeg/audio_decode.hpp"

namespace corvane::media::ffmpeg {

class PacketList {
 public:
  PacketList() = default;
  ~PacketList() { av_buffer_unref(&buffer_); }
  PacketList(PacketList&& other) noexcept;
  PacketList& operator=(PacketList&& other) noexcept;
  PacketList(const PacketList&) = delete;
  PacketList& operator=(const PacketList&) = delete;

  // Copies the packet's data, timing, flags and side data. False when out of memory.
  bool add(const AVPacket& packet);
  // Adds copies of the last `count` packets (at most all of them) to `to`. False when out of
  // memory.
  bool copyLast(std::size_t count, PacketList& to) const;
  // Makes the buffer shareable; the list takes no more packets after this. False when out of
  // memory.
  bool seal();

  std::size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }

  // Makes `packet` (which must hold nothing) packet `i` of the sealed list, referencing the
  // buffer. False when out of memory.
  bool fill(std::size_t i, AVPacket& packet) const;

 private:
  struct Entry {
    std::size_t offset = 0;
    int size = 0;
    std::int64_t pts = 0;
    std::int64_t dts = 0;
    std::int64_t duration = 0;
    int flags = 0;
    AVRational timeBase{0, 1};
    PacketPtr sideData;  // only for the rare packet that carries some
  };

  bool add(Entry entry, const std::uint8_t* data);

  std::unique_ptr<std::vector<std::uint8_t>> data_;
  AVBufferRef* buffer_ = nullptr;
  std::vector<Entry> entries_;
};

}  // namespace corvane::media::ffmpeg
