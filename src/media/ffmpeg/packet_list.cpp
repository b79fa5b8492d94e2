#include "media/ffmpeg/packet_list.hpp"

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <algorithm>
#include <cstring>
#include <new>
#include <utility>

namespace corvane::media::ffmpeg {
namespace {

// A segment's packets take about this much; reserving it spares the buffer most of its growth.
constexpr std::size_t kReservedBytes = 576 * 1024;

void freeBytes(void* opaque, std::uint8_t* /*data*/) {
  delete static_cast<std::vector<std::uint8_t>*>(opaque);
}

}  // namespace

PacketList::PacketList(PacketList&& other) noexcept
    : data_(std::move(other.data_)),
      buffer_(std::exchange(other.buffer_, nullptr)),
      entries_(std::move(other.entries_)) {}

PacketList& PacketList::operator=(PacketList&& other) noexcept {
  if (this != &other) {
    av_buffer_unref(&buffer_);
    data_ = std::move(other.data_);
    buffer_ = std::exchange(other.buffer_, nullptr);
    entries_ = std::move(other.entries_);
  }
  return *this;
}

bool PacketList::add(const AVPacket& packet) {
  if (packet.size < 0) return false;
  Entry entry;
  entry.size = packet.size;
  entry.pts = packet.pts;
  entry.dts = packet.dts;
  entry.duration = packet.duration;
  entry.flags = packet.flags;
  entry.timeBase = packet.time_base;
  if (packet.side_data_elems > 0) {
    entry.sideData.reset(av_packet_alloc());
    if (!entry.sideData || av_packet_copy_props(entry.sideData.get(), &packet) < 0) return false;
  }
  return add(std::move(entry), packet.data);
}

bool PacketList::copyLast(std::size_t count, PacketList& to) const {
  const std::uint8_t* base = buffer_ != nullptr ? buffer_->data : data_ ? data_->data() : nullptr;
  for (std::size_t i = entries_.size() - std::min(count, entries_.size()); i < entries_.size();
       ++i) {
    const Entry& from = entries_[i];
    Entry entry;
    entry.size = from.size;
    entry.pts = from.pts;
    entry.dts = from.dts;
    entry.duration = from.duration;
    entry.flags = from.flags;
    entry.timeBase = from.timeBase;
    if (from.sideData) {
      entry.sideData.reset(av_packet_alloc());
      if (!entry.sideData || av_packet_copy_props(entry.sideData.get(), from.sideData.get()) < 0) {
        return false;
      }
    }
    if (!to.add(std::move(entry), base + from.offset)) return false;
  }
  return true;
}

bool PacketList::add(Entry entry, const std::uint8_t* data) {
  if (buffer_ != nullptr) return false;
  try {
    if (!data_) {
      data_ = std::make_unique<std::vector<std::uint8_t>>();
      data_->reserve(kReservedBytes);
    }
    entry.offset = data_->size();
    // Each packet's data is followed by the zeroed padding that decoders may read into.
    if (entry.size > 0) data_->insert(data_->end(), data, data + entry.size);
    data_->insert(data_->end(), AV_INPUT_BUFFER_PADDING_SIZE, 0);
    entries_.push_back(std::move(entry));
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

bool PacketList::seal() {
  if (buffer_ != nullptr || !data_) return true;
  std::vector<std::uint8_t>* bytes = data_.get();
  buffer_ = av_buffer_create(bytes->data(), bytes->size(), freeBytes, bytes, 0);
  if (buffer_ == nullptr) return false;
  data_.release();  // the buffer owns the bytes now
  return true;
}

bool PacketList::fill(std::size_t i, AVPacket& packet) const {
  const Entry& entry = entries_[i];
  if (buffer_ == nullptr) return false;
  if (entry.sideData) {
    if (av_packet_copy_props(&packet, entry.sideData.get()) < 0) return false;
  } else {
    packet.pts = entry.pts;
    packet.dts = entry.dts;
    packet.duration = entry.duration;
    packet.flags = entry.flags;
    packet.time_base = entry.timeBase;
  }
  packet.buf = av_buffer_ref(buffer_);
  if (packet.buf == nullptr) {
    av_packet_unref(&packet);
    return false;
  }
  packet.data = buffer_->data + entry.offset;
  packet.size = entry.size;
  return true;
}

}  // namespace corvane::media::ffmpeg
