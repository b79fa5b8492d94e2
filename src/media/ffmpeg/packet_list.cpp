/*
 * Gathers the bytes of many packets into one reference-counted buffer and hands out packets that
 * point into it. Bytes get there by two routes: added packets go into a growing vector that seal()
 * wraps without copying, while packets listed by file position wait for load(), which reads them
 * into a new buffer along with the bytes already held. Both routes end with buffer_ set, after
 * which add() refuses more and borrow() starts to work. Until load() succeeds, unread_ makes
 * seal() do nothing and borrow() fail.
 */
#include "media/ffmpeg/packet_list.hpp"

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <new>
#include <utility>

namespace corvane::media::ffmpeg {
namespace {

// Release callback for the buffer that seal() creates: the data pointer lies inside the vector
// passed as `opaque`, so deleting the vector frees the bytes.
void freeBytes(void* opaque, std::uint8_t* /*data*/) {
  delete static_cast<std::vector<std::uint8_t>*>(opaque);
}

// Fills `pieces` in turn from the file's bytes at `position`. 0, or the error (a short read is
// AVERROR_EOF). The pieces are used up.
int readInto(int fd, std::int64_t position, std::vector<iovec>& pieces) {
  std::size_t first = 0;
  while (first < pieces.size()) {
    const int count = static_cast<int>(std::min<std::size_t>(pieces.size() - first, IOV_MAX));
    // preadv takes at most IOV_MAX pieces a call and leaves the descriptor's own offset alone, so
    // threads can share `fd`.
    const ssize_t n = ::preadv(fd, pieces.data() + first, count, static_cast<off_t>(position));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return n < 0 ? AVERROR(errno) : AVERROR_EOF;
    position += n;
    // A read may stop inside a piece. With pieces of 100 and 50 bytes and n = 120, the first is
    // passed over and the second is moved on by 20, with 30 still to read.
    auto left = static_cast<std::size_t>(n);
    while (first < pieces.size() && left >= pieces[first].iov_len) left -= pieces[first++].iov_len;
    if (left > 0) {
      pieces[first].iov_base = static_cast<std::uint8_t*>(pieces[first].iov_base) + left;
      pieces[first].iov_len -= left;
    }
  }
  return 0;
}

}  // namespace

PacketBytesPool::~PacketBytesPool() { av_buffer_pool_uninit(&pool_); }

AVBufferRef* PacketBytesPool::get(std::size_t size) {
  std::call_once(sized_, [&] {
    constexpr std::size_t kPage = 4096;
    // An eighth more, rounded up to whole pages: 100000 becomes 112500, then 28 pages, 114688
    // bytes.
    bufferSize_ = (size + size / 8 + kPage - 1) / kPage * kPage;
    pool_ = av_buffer_pool_init(bufferSize_, nullptr);
  });
  // Both members are written only inside call_once, so they are read here without a lock. A pool
  // that could not be created also ends in the plain allocation.
  if (pool_ != nullptr && size <= bufferSize_) return av_buffer_pool_get(pool_);
  return av_buffer_alloc(size);
}

PacketList::PacketList(PacketList&& other) noexcept
    : data_(std::move(other.data_)),
      buffer_(std::exchange(other.buffer_, nullptr)),
      entries_(std::move(other.entries_)),
      unread_(std::exchange(other.unread_, false)) {}

PacketList& PacketList::operator=(PacketList&& other) noexcept {
  if (this != &other) {
    av_buffer_unref(&buffer_);
    data_ = std::move(other.data_);
    buffer_ = std::exchange(other.buffer_, nullptr);
    entries_ = std::move(other.entries_);
    unread_ = std::exchange(other.unread_, false);
  }
  return *this;
}

bool PacketList::add(const AVPacket& packet) {
  if (packet.size < 0) return false;
  Entry entry;
  entry.timing =
      Timing{packet.size, packet.pts, packet.dts, packet.duration, packet.flags, packet.time_base};
  // The extra packet holds properties but no data; borrow() later takes the timing and flags from
  // it as well.
  if (packet.side_data_elems > 0) {
    entry.sideData.reset(av_packet_alloc());
    if (!entry.sideData || av_packet_copy_props(entry.sideData.get(), &packet) < 0) return false;
  }
  return add(std::move(entry), packet.data);
}

void PacketList::addUnread(const ListedPacket& listed, AVRational timeBase) {
  Entry& entry = entries_.emplace_back();
  entry.timing =
      Timing{listed.size, listed.pts, listed.dts, listed.duration, listed.flags, timeBase};
  entry.position = listed.position;
  unread_ = true;
}

int PacketList::load(int fd, PacketBytesPool* pool) {
  if (!unread_) return 0;
  if (buffer_ != nullptr) return AVERROR(EINVAL);
  std::size_t total = 0;
  for (const Entry& entry : entries_) {
    // Each packet is followed by its own padding: with 64 bytes of it, packets of 100 and 50 bytes
    // start at 0 and 164 and need 278 in all.
    total += static_cast<std::size_t>(entry.timing.size) + AV_INPUT_BUFFER_PADDING_SIZE;
  }
  // Filled here, so not zeroed first: only the padding is.
  AVBufferRef* loaded = pool != nullptr ? pool->get(total) : av_buffer_alloc(total);
  if (loaded == nullptr) return AVERROR(ENOMEM);
  // Packets that follow each other in the file are read with one call, each into its place.
  std::vector<iovec> run;
  run.reserve(std::min<std::size_t>(entries_.size(), IOV_MAX));
  std::int64_t runPosition = 0;
  std::int64_t runEnd = 0;
  const auto readRun = [&] {
    const int error = readInto(fd, runPosition, run);
    run.clear();
    return error;
  };
  std::size_t offset = 0;
  for (Entry& entry : entries_) {
    std::uint8_t* to = loaded->data + offset;
    const auto size = static_cast<std::size_t>(entry.timing.size);
    // No file position means that the bytes are already in data_. An empty packet gets padding
    // only and does not break a run.
    if (entry.position < 0) {
      std::memcpy(to, data_->data() + entry.offset, size);
    } else if (size > 0) {
      // Packets at 1000 (200 bytes) and 1200 (100 bytes) share a run ending at 1300; one at 5000
      // makes that run be read first.
      if (!run.empty() && entry.position != runEnd) {
        if (const int error = readRun(); error != 0) {
          av_buffer_unref(&loaded);
          return error;
        }
      }
      if (run.empty()) runPosition = entry.position;
      run.push_back(iovec{to, size});
      runEnd = entry.position + static_cast<std::int64_t>(size);
    }
    entry.position = -1;
    std::memset(to + size, 0, AV_INPUT_BUFFER_PADDING_SIZE);
    entry.offset = offset;
    offset += size + AV_INPUT_BUFFER_PADDING_SIZE;
  }
  // Reads the last run; with none pending this returns 0.
  if (const int error = readRun(); error != 0) {
    av_buffer_unref(&loaded);
    return error;
  }
  data_.reset();
  buffer_ = loaded;  // sealed
  unread_ = false;
  return 0;
}

bool PacketList::copyLast(std::size_t count, PacketList& to) const {
  const std::uint8_t* base = buffer_ != nullptr ? buffer_->data : data_ ? data_->data() : nullptr;
  for (std::size_t i = entries_.size() - std::min(count, entries_.size()); i < entries_.size();
       ++i) {
    const Entry& from = entries_[i];
    Entry entry;
    entry.timing = from.timing;
    // Only the position is copied, so `to` needs a load() of its own. Once this list is loaded,
    // positions are -1 and the bytes are copied instead.
    if (from.position >= 0) {
      entry.position = from.position;
      to.entries_.push_back(std::move(entry));
      to.unread_ = true;
      continue;
    }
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
    if (!data_) data_ = std::make_unique<std::vector<std::uint8_t>>();
    // An offset, not a pointer, because the vector may move its bytes as it grows. The entry is
    // appended last, so a failed allocation leaves no entry without its data.
    entry.offset = data_->size();
    // Each packet's data is followed by the zeroed padding that decoders may read into.
    if (entry.timing.size > 0) data_->insert(data_->end(), data, data + entry.timing.size);
    data_->insert(data_->end(), AV_INPUT_BUFFER_PADDING_SIZE, 0);
    entries_.push_back(std::move(entry));
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

bool PacketList::seal() {
  if (buffer_ != nullptr || !data_ || unread_) return true;
  std::vector<std::uint8_t>* bytes = data_.get();
  // data_ gives up the vector only after this succeeds; on failure the list still owns it.
  buffer_ = av_buffer_create(bytes->data(), bytes->size(), freeBytes, bytes, 0);
  if (buffer_ == nullptr) return false;
  data_.release();  // the buffer owns the bytes now
  return true;
}

bool PacketList::borrow(std::size_t i, AVPacket& packet) const {
  const Entry& entry = entries_[i];
  if (buffer_ == nullptr || unread_) return false;
  if (entry.sideData) {
    if (av_packet_copy_props(&packet, entry.sideData.get()) < 0) {
      av_packet_unref(&packet);  // what was copied of the side data
      return false;
    }
  } else {
    packet.pts = entry.timing.pts;
    packet.dts = entry.timing.dts;
    packet.duration = entry.timing.duration;
    packet.flags = entry.timing.flags;
    packet.time_base = entry.timing.timeBase;
  }
  // This is the list's own AVBufferRef with no count added, so unreferencing the packet while buf
  // is still set would release the list's buffer.
  packet.buf = buffer_;
  packet.data = buffer_->data + entry.offset;
  packet.size = entry.timing.size;
  return true;
}

}  // namespace corvane::media::ffmpeg
