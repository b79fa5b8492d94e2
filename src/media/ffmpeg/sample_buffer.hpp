#pragma once

// Mixed-down samples, grown without zeroing what they grow by: whoever grows the buffer writes
// every new sample right after (a PCM packet's samples are mixed straight into it), and zeroing
// them first would be one more pass over every sample of the track.

#include <memory>
#include <new>
#include <utility>
#include <vector>

namespace corvane::media::ffmpeg {

template <typename T>
class UninitialisedAllocator : public std::allocator<T> {
 public:
  template <typename U>
  struct rebind {
    using other = UninitialisedAllocator<U>;
  };

  UninitialisedAllocator() noexcept = default;
  template <typename U>
  UninitialisedAllocator(const UninitialisedAllocator<U>& /*other*/) noexcept {}

  // Default-initialises (which leaves a float as it is) where std::allocator value-initialises.
  template <typename U>
  void construct(U* at) noexcept {
    ::new (static_cast<void*>(at)) U;
  }
  template <typename U, typename... Args>
  void construct(U* at, Args&&... args) {
    ::new (static_cast<void*>(at)) U(std::forward<Args>(args)...);
  }
};

using SampleBuffer = std::vector<float, UninitialisedAllocator<float>>;

}  // namespace corvane::media::ffmpeg
