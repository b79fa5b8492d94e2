#include "media/quicktime_entries.hpp"

#include <bit>
#include <limits>
#include <vector>

namespace corvane::media {
namespace {

// MPEG-4 audio object types that the demuxer maps to codecs other than AAC, or parses further.
constexpr std::uint32_t kObjectSbr = 5;
constexpr std::uint32_t kObjectBsac = 22;
constexpr std::uint32_t kObjectPs = 29;
constexpr std::uint32_t kObjectLayer1 = 32;
constexpr std::uint32_t kObjectLayer3 = 34;
constexpr std::uint32_t kObjectAls = 36;

// Channels of the channel configurations 0 to 7.
constexpr std::uint32_t kConfigChannels[] = {0, 1, 2, 3, 4, 5, 6, 8};

// MPEG-4 descriptor tags in esds.
constexpr std::uint8_t kEsDescriptor = 3;
constexpr std::uint8_t kDecoderConfig = 4;
constexpr std::uint8_t kDecoderSpecific = 5;

// Reads bits most significant first; past the end it reads zeros, as libavcodec's reader of
// padded data does.
class Bits {
 public:
  Bits(const std::uint8_t* bytes, std::size_t size) : bytes_(bytes), size_(size) {}
  std::uint32_t read(int count) {
    std::uint32_t value = show(count);
    at_ += static_cast<std::size_t>(count);
    return value;
  }
  std::uint32_t show(int count) const {
    std::uint32_t value = 0;
    for (int i = 0; i < count; ++i) {
      const std::size_t bit = at_ + static_cast<std::size_t>(i);
      const std::uint32_t b = bit / 8 < size_ ? (bytes_[bit / 8] >> (7 - bit % 8)) & 1u : 0u;
      value = (value << 1) | b;
    }
    return value;
  }

 private:
  const std::uint8_t* bytes_;
  std::size_t size_;
  std::size_t at_ = 0;
};

std::uint32_t objectType(Bits& bits) {
  const std::uint32_t type = bits.read(5);
  return type == 31 ? 32 + bits.read(6) : type;
}

void sampleRate(Bits& bits) {
  if (bits.read(4) == 15) bits.read(24);
}

// A reader of one box's payload front to back, as the demuxer reads a descriptor: every read
// must stay inside the box (the demuxer would read on into what follows).
class Cursor {
 public:
  Cursor(BoxWalker& walker, const Box& box, std::uint64_t at)
      : walker_(walker), box_(box), at_(at) {}
  std::optional<std::uint32_t> bytes(int count) {
    std::uint8_t data[4] = {};
    if (count < 1 || count > 4 || !walker_.read(box_, at_, static_cast<std::size_t>(count), data)) {
      return std::nullopt;
    }
    at_ += static_cast<std::uint64_t>(count);
    std::uint32_t value = 0;
    for (int i = 0; i < count; ++i) value = (value << 8) | data[i];
    return value;
  }
  bool skip(std::uint64_t count) {
    if (count > box_.payloadSize() - at_) return false;
    at_ += count;
    return true;
  }
  // A descriptor's tag and length (up to four bytes of seven bits).
  std::optional<std::pair<std::uint8_t, std::uint32_t>> descriptor() {
    const std::optional<std::uint32_t> tag = bytes(1);
    if (!tag) return std::nullopt;
    std::uint32_t length = 0;
    for (int i = 0; i < 4; ++i) {
      const std::optional<std::uint32_t> c = bytes(1);
      if (!c) return std::nullopt;
      length = (length << 7) | (*c & 0x7F);
      if ((*c & 0x80) == 0) break;
    }
    return std::pair{static_cast<std::uint8_t>(*tag), length};
  }
  std::optional<std::vector<std::uint8_t>> block(std::uint32_t size) {
    if (size > box_.payloadSize() - at_) return std::nullopt;
    std::vector<std::uint8_t> data(size);
    if (size > 0 && !walker_.read(box_, at_, size, data.data())) return std::nullopt;
    at_ += size;
    return data;
  }

 private:
  BoxWalker& walker_;
  const Box& box_;
  std::uint64_t at_;
};

// An esds box as the demuxer reads it: the decoder configuration's object type and its
// decoder-specific bytes, when it has them. Every read stays inside the box.
struct Esds {
  std::optional<std::uint32_t> objectType;
  std::optional<std::vector<std::uint8_t>> specific;
  const char* doubt = nullptr;
};

bool isAacObject(std::uint32_t object) {
  return object == 0x40 || object == 0x66 || object == 0x67 || object == 0x68;
}

Esds readEsds(BoxWalker& walker, const Box& esds) {
  const Esds shortBox{std::nullopt, std::nullopt, "a short esds box"};
  Cursor cursor(walker, esds, 4);  // after version and flags
  const auto es = cursor.descriptor();
  if (!es) return shortBox;
  if (es->first == kEsDescriptor) {
    const std::optional<std::uint32_t> flags = cursor.skip(2) ? cursor.bytes(1) : std::nullopt;
    if (!flags) return shortBox;
    if ((*flags & 0x80) != 0 && !cursor.skip(2)) return shortBox;
    if ((*flags & 0x40) != 0) {
      const std::optional<std::uint32_t> length = cursor.bytes(1);
      if (!length || !cursor.skip(*length)) return shortBox;
    }
    if ((*flags & 0x20) != 0 && !cursor.skip(2)) return shortBox;
  } else if (!cursor.skip(2)) {
    return shortBox;
  }
  const auto config = cursor.descriptor();
  if (!config) return shortBox;
  Esds result;
  if (config->first != kDecoderConfig) return result;
  result.objectType = cursor.bytes(1);
  if (!result.objectType || !cursor.skip(1 + 3 + 4 + 4)) return shortBox;
  const auto specific = cursor.descriptor();
  if (!specific) return shortBox;
  // The demuxer takes no configuration of MP3.
  if (specific->first != kDecoderSpecific || *result.objectType == 0x69 ||
      *result.objectType == 0x6B) {
    return result;
  }
  if (specific->second == 0) return {std::nullopt, std::nullopt, "an empty decoder configuration"};
  result.specific = cursor.block(specific->second);
  if (!result.specific) return {std::nullopt, std::nullopt, "a decoder configuration past its box"};
  return result;
}

// What an esds box does to the channel count: the AudioSpecificConfig's for AAC; nothing for
// MP3 or for a box without a decoder configuration.
AudioChannels esdsChannels(BoxWalker& walker, const Box& box, std::uint32_t current) {
  const Esds esds = readEsds(walker, box);
  if (esds.doubt != nullptr) return {std::nullopt, esds.doubt};
  if (!esds.objectType) return {current, nullptr};
  const bool mp3 = *esds.objectType == 0x69 || *esds.objectType == 0x6B;
  if (!isAacObject(*esds.objectType) && !mp3) {
    return {std::nullopt, "an esds codec the reader does not parse"};
  }
  if (!esds.specific) return {current, nullptr};
  const std::optional<std::uint32_t> channels =
      aacConfigChannels(esds.specific->data(), esds.specific->size());
  if (!channels) return {std::nullopt, "an AudioSpecificConfig the reader does not parse"};
  return {*channels, nullptr};
}

// Whether a chan box's layout has `current` channels: a layout of another count may change the
// demuxer's.
bool layoutAgrees(BoxWalker& walker, const Box& chan, std::uint32_t current) {
  const std::optional<std::uint32_t> tag = walker.read32(chan, 4);
  const std::optional<std::uint32_t> bitmap = walker.read32(chan, 8);
  const std::optional<std::uint32_t> descriptions = walker.read32(chan, 12);
  if (!tag || !bitmap || !descriptions) return false;
  if (*tag == 0) return *descriptions == current;
  if (*tag == 0x10000) return static_cast<std::uint32_t>(std::popcount(*bitmap)) == current;
  return (*tag & 0xFFFF) == current;
}

bool isPcm(std::uint32_t format) {
  for (const std::uint32_t code : {fourCC("lpcm"), fourCC("sowt"), fourCC("twos"), fourCC("in24"),
                                   fourCC("in32"), fourCC("fl32"), fourCC("fl64"), fourCC("raw "),
                                   fourCC("NONE"), fourCC("ipcm"), fourCC("fpcm")}) {
    if (format == code) return true;
  }
  return false;
}

// The children of a sound description and of its wave box, in file order, with what each does
// to the count. `decoded` is set by a configuration that the decoder reads on opening.
struct ChildRead {
  std::uint32_t count = 0;
  std::optional<std::uint32_t> decoded;
  const char* doubt = nullptr;
};

void readChildren(BoxWalker& walker, const std::vector<Box>& boxes, std::uint32_t format,
                  bool inWave, ChildRead& state);

void readChild(BoxWalker& walker, const Box& box, std::uint32_t format, bool inWave,
               ChildRead& state) {
  const bool mp4a = format == fourCC("mp4a");
  if (box.type == fourCC("chan")) {
    if (!layoutAgrees(walker, box, state.count)) state.doubt = "a channel layout of other count";
  } else if (box.type == fourCC("btrt") || (box.type == 0 && inWave)) {
    // bit rates; the wave box's terminator
  } else if (box.type == fourCC("esds") && mp4a) {
    const AudioChannels channels = esdsChannels(walker, box, state.count);
    if (!channels.count)
      state.doubt = channels.doubt;
    else
      state.count = *channels.count;
  } else if (box.type == fourCC("wave") && !inWave &&
             (mp4a || isPcm(format) || format == fourCC("alac"))) {
    const std::optional<std::vector<Box>> inner = childrenOf(walker, box.payload, box.end);
    // Without a frma box first the demuxer reads an ALAC wave box as the configuration itself.
    if (!inner ||
        (format == fourCC("alac") && (inner->empty() || inner->front().type != fourCC("frma")))) {
      state.doubt = "a wave box the reader does not follow";
    } else {
      readChildren(walker, *inner, format, true, state);
    }
  } else if (box.type == fourCC("frma") && inWave) {
    if (walker.read32(box, 0) != format) state.doubt = "a wave box that names another format";
  } else if ((box.type == fourCC("enda") || box.type == fourCC("mp4a")) && inWave) {
    // byte order of PCM; the format's own name
  } else if (box.type == fourCC("pcmC") && !inWave &&
             (format == fourCC("ipcm") || format == fourCC("fpcm"))) {
    // the sample format, which the demuxer does not read
  } else if (box.type == fourCC("alac") && format == fourCC("alac")) {
    // The decoder reads the whole box: frame length, sample size and channels.
    std::uint8_t config[28];
    if (box.end - box.payload < 28 || !walker.read(box, 0, sizeof config, config)) {
      state.doubt = "a short ALAC configuration";
      return;
    }
    const std::uint32_t frameLength = readBigEndian32(config + 4);
    const std::uint32_t sampleSize = config[9];
    std::uint32_t channels = config[13];
    if (channels == 0 || channels > 8) channels = state.count;
    if (frameLength == 0 || frameLength > 4096 * 4096 ||
        (sampleSize != 16 && sampleSize != 20 && sampleSize != 24 && sampleSize != 32) ||
        channels < 1 || channels > 8) {
      state.doubt = "an ALAC configuration the decoder refuses";
      return;
    }
    state.decoded = channels;
  } else if (box.type == fourCC("dfLa") && format == fourCC("fLaC") && !inWave) {
    std::uint8_t config[42];
    if (box.end - box.payload < 42 || !walker.read(box, 0, sizeof config, config)) {
      state.doubt = "a short FLAC configuration";
      return;
    }
    const std::uint8_t* info = config + 8;  // after version, flags and the block header
    const std::uint32_t maxBlock = (std::uint32_t{info[2]} << 8) | info[3];
    const std::uint32_t rate =
        (std::uint32_t{info[10]} << 12) | (std::uint32_t{info[11]} << 4) | (info[12] >> 4);
    const std::uint32_t bits = (((info[12] & 1u) << 4) | (info[13] >> 4)) + 1;
    if (readBigEndian32(config) != 0 || (config[4] & 0x7F) != 0 ||
        ((std::uint32_t{config[5]} << 16) | (std::uint32_t{config[6]} << 8) | config[7]) != 34 ||
        maxBlock < 16 || rate == 0 || bits < 4) {
      state.doubt = "a FLAC configuration the decoder refuses";
      return;
    }
    state.decoded = ((info[12] >> 1) & 7u) + 1;
  } else if (box.type == fourCC("dOps") && format == fourCC("Opus") && !inWave) {
    std::uint8_t config[11];
    if (box.end - box.payload < 11 || !walker.read(box, 0, sizeof config, config)) {
      state.doubt = "a short Opus configuration";
      return;
    }
    // Mapping family 0 holds one or two channels; the others name their streams.
    if (config[0] != 0 || config[10] != 0 || config[1] < 1 || config[1] > 2) {
      state.doubt = "an Opus configuration the reader does not parse";
      return;
    }
    state.decoded = config[1];
  } else {
    state.doubt = "a sound description box the reader does not follow";
  }
}

void readChildren(BoxWalker& walker, const std::vector<Box>& boxes, std::uint32_t format,
                  bool inWave, ChildRead& state) {
  for (const Box& box : boxes) {
    if (state.doubt != nullptr) return;
    readChild(walker, box, format, inWave, state);
  }
}

}  // namespace

std::optional<std::uint32_t> aacConfigChannels(const std::uint8_t* bytes, std::size_t size) {
  if (bytes == nullptr || size == 0) return std::nullopt;
  Bits bits(bytes, size);
  std::uint32_t object = objectType(bits);
  sampleRate(bits);
  const std::uint32_t config = bits.read(4);
  if (config >= std::size(kConfigChannels)) return std::nullopt;
  if (object == kObjectSbr ||
      (object == kObjectPs && !((bits.show(3) & 0x03) != 0 && (bits.show(9) & 0x3F) == 0))) {
    sampleRate(bits);
    object = objectType(bits);
    if (object == kObjectBsac) return std::nullopt;
  }
  // These become MP3-on-MP4 or ALS, other codecs than AAC.
  if (object == kObjectPs || object == kObjectAls ||
      (object >= kObjectLayer1 && object <= kObjectLayer3) || object == kObjectBsac) {
    return std::nullopt;
  }
  return kConfigChannels[config];
}

AudioChannels quickTimeAudioChannels(BoxWalker& walker, const Box& entry,
                                     const AudioEntryContext& context) {
  // After reserved and data reference index: version, revision, vendor, channels, ...
  const std::optional<std::uint32_t> head = walker.read32(entry, 8);
  const std::optional<std::uint32_t> channelField = walker.read32(entry, 16);
  if (!head || !channelField) return {std::nullopt, "a short sound description"};
  const std::uint32_t version = *head >> 16;
  std::uint64_t childrenAt = 28;
  std::uint32_t count = *channelField >> 16;
  if (version > 0 && !context.readSoundVersionFields) {
    return {std::nullopt, "a sound description whose version fields the demuxer skips"};
  }
  if (version == 1) {
    childrenAt = 44;
  } else if (version == 2) {
    const std::optional<std::uint32_t> wide = walker.read32(entry, 40);
    if (!wide || *wide > static_cast<std::uint32_t>(std::numeric_limits<std::int32_t>::max())) {
      return {std::nullopt, "a sound description's channel count past 2^31"};
    }
    count = *wide;
    childrenAt = 64;
  } else if (version != 0) {
    return {std::nullopt, "a sound description of an unknown version"};
  }
  if (childrenAt > entry.payloadSize()) return {std::nullopt, "a short sound description"};

  const std::uint32_t format = entry.type;
  if (!isPcm(format) && format != fourCC("mp4a") && format != fourCC("alac") &&
      format != fourCC("fLaC") && format != fourCC("Opus")) {
    return {std::nullopt, "an audio codec the reader does not parse"};
  }
  const std::optional<std::vector<Box>> boxes =
      childrenOf(walker, entry.payload + childrenAt, entry.end);
  if (!boxes) return {std::nullopt, "a damaged sound description"};
  ChildRead state;
  state.count = count;
  readChildren(walker, *boxes, format, false, state);
  if (state.doubt != nullptr) return {std::nullopt, state.doubt};
  return {state.decoded.value_or(state.count), nullptr};
}

const char* videoEntryDoubt(BoxWalker& walker, const Box& entry) {
  // After the 70 bytes of the video sample description come the codec's boxes.
  constexpr std::uint64_t kChildrenAt = 8 + 70;
  if (entry.payloadSize() < kChildrenAt) return "a short video sample description";
  const std::optional<std::vector<Box>> boxes =
      childrenOf(walker, entry.payload + kChildrenAt, entry.end);
  if (!boxes) return "a damaged video sample description";
  for (const Box& box : *boxes) {
    if (box.type == fourCC("esds")) {
      const Esds esds = readEsds(walker, box);
      if (esds.doubt != nullptr) return esds.doubt;
      // The object type sets the codec, an audio one too.
      const std::uint32_t object = esds.objectType.value_or(0x20);
      if (object != 0x20 && object != 0x21 && !(object >= 0x60 && object <= 0x65) &&
          object != 0x6A && object != 0x6C) {
        return "a video codec the reader does not know";
      }
    } else if (box.payloadSize() > (1u << 30)) {
      return "a codec configuration the demuxer refuses";
    }
  }
  return nullptr;
}

}  // namespace corvane::media
