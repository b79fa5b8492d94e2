#pragma once

// Packets kept for decoding on another thread, their data in one buffer.
//
// The demuxer gives every packet its own allocations; handing those to other threads to free
// made the reading thread's allocator the slowest step of an extraction. A list takes a copy of
// each packet's data into one growing buffer and its timing into a small record, so the reading
// thread reuses one packet, and the decoding thread makes packets that point into the buffer.
// A packet may also be listed from the demuxer's index only, where it lies in the file; the
// decoding thread then reads its data itself (load), so that reading the file is spread over
// the threads too.

extern "C" {
#include <libavcodec/packet.h>
#include <libavutil/buffer.h>
}

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "media/ffmpeg/audio_decode.hpp"

namespace corvane::media::ffmpeg {

// A packet as an index lists it: where its data lies in the file, and its timing.
struct ListedPacket {
  std::int64_t position = 0;
  int size = 0;
  std::int64_t pts = 0;
  std::int64_t dts = 0;
  std::int64_t duration = 0;
  int flags = 0;
};

// Buffers for the packet data that segments load, each back in the pool when the last packet
// that points into it goes. PCM's segments are all about one size: a buffer of their own each
// was faulted in anew every time, and the holes that the freed ones left in every thread's heap
// took a 2-hour file's peak about a megabyte higher.
class PacketBytesPool {
 public:
  PacketBytesPool() = default;
  ~PacketBytesPool();  // buffers still out are freed as they come back
  PacketBytesPool(const PacketBytesPool&) = delete;
  PacketBytesPool& operator=(const PacketBytesPool&) = delete;

  // A buffer of at least `size` bytes: from the pool when `size` fits its buffers, whose size
  // the first request sets (with room for segments a little longer than the first), a buffer of
  // its own otherwise. Null when out of memory. Safe from any thread.
  AVBufferRef* get(std::size_t size);

 private:
  std::once_flag sized_;
  std::size_t bufferSize_ = 0;
  AVBufferPool* pool_ = nullptr;
};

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
  // Lists a packet whose data lies in the file where `listed` says; load() reads it.
  void addUnread(const ListedPacket& listed, AVRational timeBase);
  // Reads the data of the packets listed by position from `fd`, into a buffer from `pool` when
  // one is given. 0, or the error (a short read is AVERROR_EOF).
  int load(int fd, PacketBytesPool* pool = nullptr);
  // Adds copies of the last `count` packets (at most all of them) to `to`. False when out of
  // memory.
  bool copyLast(std::size_t count, PacketList& to) const;
  // Makes the buffer shareable (after load(), where packets are listed by position); the list
  // takes no more packets after this. False when out of memory.
  bool seal();

  std::size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }

  // Makes `packet` (which must hold nothing) packet `i` of the sealed list, borrowing the list's
  // own reference to the buffer: enough for what only reads the packet or takes a reference of
  // its own (avcodec_send_packet), and an allocation a packet less than a reference each. The
  // caller hands the reference back with returnBorrowed() before the list goes. False when out
  // of memory.
  bool borrow(std::size_t i, AVPacket& packet) const;
  static void returnBorrowed(AVPacket& packet) {
    packet.buf = nullptr;
    av_packet_unref(&packet);
  }

 private:
  // The size, times and flags.
  struct Timing {
    int size = 0;
    std::int64_t pts = 0;
    std::int64_t dts = 0;
    std::int64_t duration = 0;
    int flags = 0;
    AVRational timeBase{0, 1};
  };
  struct Entry {
    Timing timing;
    std::size_t offset = 0;
    PacketPtr sideData;          // only for the rare packet that carries some
    std::int64_t position = -1;  // in the file, while the data is not read yet
  };

  bool add(Entry entry, const std::uint8_t* data);

  std::unique_ptr<std::vector<std::uint8_t>> data_;
  AVBufferRef* buffer_ = nullptr;
  std::vector<Entry> entries_;
  bool unread_ = false;  // some packets are listed by position only
};

}  // namespace corvane::media::ffmpeg
