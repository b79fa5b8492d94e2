#pragma once

// What the probe reads from a QuickTime track's sample description. The channel count of an
// audio track as the FFmpeg-backed probe reports it: the
// sound sample description's count, replaced by the codec configuration's where the demuxer
// (AAC's AudioSpecificConfig in esds) or the decoder (ALAC, FLAC, Opus) reads one. PCM
// descriptions give their own count.

#include <cstddef>
#include <cstdint>
#include <optional>

#include "media/quicktime_box_walker.hpp"

namespace corvane::media {

struct AudioEntryContext {
  // Whether the demuxer reads the version 1 and 2 fields of the sound description: it does in
  // QuickTime files, and in MP4 files unless the stsd box's version is not 0.
  bool readSoundVersionFields = true;
};

// The count (0: none), or why it is left to FFmpeg.
struct AudioChannels {
  std::optional<std::uint32_t> count;
  const char* doubt = nullptr;
};

AudioChannels quickTimeAudioChannels(BoxWalker& walker, const Box& entry,
                                     const AudioEntryContext& context);

// Why the demuxer might refuse a video sample description's codec boxes (a damaged esds, a
// configuration too large), or nothing.
const char* videoEntryDoubt(BoxWalker& walker, const Box& entry);

// The channels of an MPEG-4 AudioSpecificConfig as libavcodec's parser gives them: 0 for a
// channel configuration of 0 (a program config element names them). Nothing for a
// configuration that the demuxer takes for another codec or refuses.
std::optional<std::uint32_t> aacConfigChannels(const std::uint8_t* bytes, std::size_t size);

}  // namespace corvane::media
