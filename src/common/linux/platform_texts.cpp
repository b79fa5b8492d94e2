#include "common/platform_texts.hpp"

namespace corvane::common {

const PlatformTexts& platformTexts() {
  static constexpr PlatformTexts kLinuxTexts{
      .unreadableMediaFile = "This file can't be read. Use an MP4 or MOV from the camera.",
      .menuRevealRecordings = "Open Recordings Folder",
  };
  return kLinuxTexts;
}

}  // namespace corvane::common
