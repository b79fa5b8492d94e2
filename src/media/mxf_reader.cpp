#include "media/mxf_reader.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <map>
#include <span>
#include <vector>

namespace corvane::media {
namespace {

// An MXF file is a sequence of KLV packets: a 16-byte key (a SMPTE universal label), a BER
// length and the value. Header metadata follows a partition pack and its primer pack as local
// sets: each item a 2-byte tag, a 2-byte length and its bytes; sets refer to each other by
// their 16-byte instance UIDs.
using Uid = std::array<std::uint8_t, 16>;
using Umid = std::array<std::uint8_t, 32>;
__extension__ typedef __int128 Wide;

constexpr std::uint64_t kRunInLimit = 65536;  // bytes before the header partition at most
constexpr std::uint64_t kMaxSetBytes = 1 << 20;

// Key prefixes; byte 7 (the registry version) varies between writers and is not compared.
constexpr std::uint8_t kPartitionPrefix[13] = {0x06, 0x0E, 0x2B, 0x34, 0x02, 0x05, 0x01,
                                               0x01, 0x0D, 0x01, 0x02, 0x01, 0x01};
constexpr std::uint8_t kMetadataSetPrefix[13] = {0x06, 0x0E, 0x2B, 0x34, 0x02, 0x53, 0x01,
                                                 0x01, 0x0D, 0x01, 0x01, 0x01, 0x01};
constexpr std::uint8_t kFillPrefix[13] = {0x06, 0x0E, 0x2B, 0x34, 0x01, 0x01, 0x01,
                                          0x01, 0x03, 0x01, 0x02, 0x10, 0x01};
constexpr std::uint8_t kHeaderPartition = 0x02;
constexpr std::uint8_t kClosedComplete = 0x04;

// Data definitions of a track's sequence: picture, sound, timecode (13 bytes compared).
constexpr std::uint8_t kPictureDefinition[13] = {0x06, 0x0E, 0x2B, 0x34, 0x04, 0x01, 0x01,
                                                 0x01, 0x01, 0x03, 0x02, 0x02, 0x01};
constexpr std::uint8_t kSoundDefinition[13] = {0x06, 0x0E, 0x2B, 0x34, 0x04, 0x01, 0x01,
                                               0x01, 0x01, 0x03, 0x02, 0x02, 0x02};
constexpr std::uint8_t kTimecodeDefinition[13] = {0x06, 0x0E, 0x2B, 0x34, 0x04, 0x01, 0x01,
                                                  0x01, 0x01, 0x03, 0x02, 0x01, 0x01};

// Set types: bytes 13 and 14 of a metadata set's key.
constexpr std::uint16_t kMaterialPackage = 0x0136;
constexpr std::uint16_t kSourcePackage = 0x0137;
constexpr std::uint16_t kTimelineTrack = 0x013B;
constexpr std::uint16_t kSequence = 0x010F;
constexpr std::uint16_t kSourceClip = 0x0111;
constexpr std::uint16_t kTimecodeComponent = 0x0114;
constexpr std::uint16_t kMultipleDescriptor = 0x0144;

// Local tags of the properties read.
constexpr std::uint16_t kInstanceUid = 0x3C0A;
constexpr std::uint16_t kPackageUid = 0x4401;
constexpr std::uint16_t kTracks = 0x4403;
constexpr std::uint16_t kDescriptor = 0x4701;
constexpr std::uint16_t kTrackId = 0x4801;
constexpr std::uint16_t kTrackSequence = 0x4803;
constexpr std::uint16_t kEditRate = 0x4B01;
constexpr std::uint16_t kDataDefinition = 0x0201;
constexpr std::uint16_t kComponentDuration = 0x0202;
constexpr std::uint16_t kComponents = 0x1001;
constexpr std::uint16_t kStartPosition = 0x1201;
constexpr std::uint16_t kSourcePackageId = 0x1101;
constexpr std::uint16_t kSourceTrackId = 0x1102;
constexpr std::uint16_t kStartTimecode = 0x1501;
constexpr std::uint16_t kRoundedTimecodeBase = 0x1502;
constexpr std::uint16_t kDropFrame = 0x1503;
constexpr std::uint16_t kSubDescriptors = 0x3F01;
constexpr std::uint16_t kLinkedTrackId = 0x3006;
constexpr std::uint16_t kChannelCount = 0x3D07;

using Bytes = std::span<const std::uint8_t>;

bool matches(const std::uint8_t* key, const std::uint8_t (&prefix)[13]) {
  for (std::size_t i = 0; i < 13; ++i) {
    if (i != 7 && key[i] != prefix[i]) return false;
  }
  return true;
}

// Partition packs share their prefix with the primer pack: byte 13 tells header (2), body (3)
// and footer (4) partitions from it.
bool isPartitionPack(const std::uint8_t* key) {
  return matches(key, kPartitionPrefix) && key[13] >= 0x02 && key[13] <= 0x04;
}

std::uint64_t bigEndian(Bytes bytes) {
  std::uint64_t value = 0;
  for (const std::uint8_t byte : bytes) value = (value << 8) | byte;
  return value;
}

struct Klv {
  std::array<std::uint8_t, 16> key{};
  std::uint64_t value = 0;   // offset of the value
  std::uint64_t length = 0;  // of the value
  std::uint64_t end() const { return value + length; }
};

// The packet at `position`; nothing when its key or length is not all there, its length is
// not a definite BER length, or its value runs past the end of the file.
std::optional<Klv> readKlv(const ByteReader& read, std::uint64_t fileSize, std::uint64_t position) {
  if (position > fileSize || fileSize - position < 17) return std::nullopt;
  Klv klv;
  std::uint8_t first = 0;
  if (!read(position, 16, klv.key.data()) || !read(position + 16, 1, &first)) return std::nullopt;
  std::uint64_t at = position + 17;
  if (first < 0x80) {
    klv.length = first;
  } else {
    const std::size_t count = first & 0x7F;
    std::uint8_t bytes[8];
    if (count == 0 || count > 8 || fileSize - at < count || !read(at, count, bytes)) {
      return std::nullopt;
    }
    klv.length = bigEndian(Bytes(bytes, count));
    at += count;
  }
  klv.value = at;
  if (klv.length > fileSize - at) return std::nullopt;
  return klv;
}

// A metadata set: its type and its items.
struct Set {
  std::uint16_t type = 0;
  std::vector<std::uint8_t> value;

  std::optional<Bytes> item(std::uint16_t tag) const {
    std::size_t at = 0;
    while (value.size() - at >= 4) {
      const auto itemTag = static_cast<std::uint16_t>(bigEndian(Bytes(value).subspan(at, 2)));
      const std::size_t length = bigEndian(Bytes(value).subspan(at + 2, 2));
      if (length > value.size() - at - 4) return std::nullopt;
      if (itemTag == tag) return Bytes(value).subspan(at + 4, length);
      at += 4 + length;
    }
    return std::nullopt;
  }

  // A fixed-size big-endian unsigned item, or nothing when it is absent or of another size.
  std::optional<std::uint64_t> number(std::uint16_t tag, std::size_t size) const {
    const std::optional<Bytes> bytes = item(tag);
    if (!bytes || bytes->size() != size) return std::nullopt;
    return bigEndian(*bytes);
  }

  std::optional<std::int64_t> signed64(std::uint16_t tag) const {
    const std::optional<std::uint64_t> value64 = number(tag, 8);
    if (!value64) return std::nullopt;
    return static_cast<std::int64_t>(*value64);
  }

  template <std::size_t N>
  std::optional<std::array<std::uint8_t, N>> array(std::uint16_t tag) const {
    const std::optional<Bytes> bytes = item(tag);
    if (!bytes || bytes->size() != N) return std::nullopt;
    std::array<std::uint8_t, N> result{};
    std::copy(bytes->begin(), bytes->end(), result.begin());
    return result;
  }

  // A batch of strong references: a count, an item size, then the items (UIDs first).
  std::vector<Uid> references(std::uint16_t tag) const {
    std::vector<Uid> result;
    const std::optional<Bytes> bytes = item(tag);
    if (!bytes || bytes->size() < 8) return result;
    const std::uint64_t count = bigEndian(bytes->subspan(0, 4));
    const std::uint64_t size = bigEndian(bytes->subspan(4, 4));
    if (size < 16) return result;
    const std::uint64_t held = std::min<std::uint64_t>(count, (bytes->size() - 8) / size);
    for (std::uint64_t i = 0; i < held; ++i) {
      Uid uid{};
      const Bytes at = bytes->subspan(static_cast<std::size_t>(8 + i * size), 16);
      std::copy(at.begin(), at.end(), uid.begin());
      result.push_back(uid);
    }
    return result;
  }
};

// The sizes that the items of a metadata set have, where the size is fixed; a batch of
// references holds a count and an item size of 16 before its items.
std::optional<std::size_t> fixedItemSize(std::uint16_t tag) {
  switch (tag) {
    case 0x1503:  // drop frame
    case 0x3D02:  // locked
      return 1;
    case 0x1502:  // rounded timecode base
    case 0x3D0A:  // block align
      return 2;
    case 0x1102:
    case 0x3006:
    case 0x3202:
    case 0x3203:
    case 0x3D01:
    case 0x3D07:
    case 0x3D09:
    case 0x4801:
    case 0x4804:
      return 4;
    case 0x0202:
    case 0x1201:
    case 0x1501:
    case 0x3001:
    case 0x3002:
    case 0x3D03:
    case 0x4B01:
    case 0x4B02:
      return 8;
    case 0x0201:
    case 0x3004:
    case 0x3201:
    case 0x3C0A:
    case 0x3D06:
    case 0x4701:
    case 0x4803:
      return 16;
    case 0x1101:
    case 0x4401:
      return 32;
    default:
      return std::nullopt;
  }
}
bool isReferenceBatch(std::uint16_t tag) {
  return tag == kTracks || tag == kComponents || tag == kSubDescriptors;
}

// Whether a set's items fill its value exactly, each of its size: the demuxer reads a set whose
// items overrun it, or are of another size, in its own way.
bool wellFormed(const Set& set) {
  const Bytes value(set.value);
  std::size_t at = 0;
  while (value.size() - at >= 4) {
    const auto tag = static_cast<std::uint16_t>(bigEndian(value.subspan(at, 2)));
    const std::size_t length = bigEndian(value.subspan(at + 2, 2));
    if (length > value.size() - at - 4) return false;
    const Bytes item = value.subspan(at + 4, length);
    if (const std::optional<std::size_t> size = fixedItemSize(tag); size && length != *size) {
      return false;
    }
    if (isReferenceBatch(tag) && (length < 8 || bigEndian(item.subspan(4, 4)) != 16 ||
                                  bigEndian(item.subspan(0, 4)) * 16 != length - 8)) {
      return false;
    }
    at += 4 + length;
  }
  return at == value.size();
}

struct Metadata {
  std::vector<Set> sets;
  std::map<Uid, std::size_t> byUid;
  // A set that is not well formed, a packet that cannot be read or a set without its own
  // identifier was met: the demuxer may see other sets.
  bool irregular = false;

  const Set* find(const std::optional<Uid>& uid) const {
    if (!uid) return nullptr;
    const auto found = byUid.find(*uid);
    return found == byUid.end() ? nullptr : &sets[found->second];
  }
};

// What a partition pack says of its partition: whether it is closed and complete, and where
// the footer partition is (from the header partition's start).
struct Partition {
  std::uint8_t status = 0;
  std::uint64_t footer = 0;
};

// Reads the header metadata that follows the partition pack at `offset` into `metadata`.
// Nothing when there is no partition pack; `packets` bounds the packets walked.
std::optional<Partition> readPartitionMetadata(const ByteReader& read, std::uint64_t fileSize,
                                               std::uint64_t offset, Metadata& metadata,
                                               int& packets) {
  const std::optional<Klv> pack = readKlv(read, fileSize, offset);
  if (!pack || !isPartitionPack(pack->key.data()) || pack->length < 40) {
    return std::nullopt;
  }
  std::uint8_t fields[16];  // the footer partition's offset, then the header byte count
  if (!read(pack->value + 24, 16, fields)) return std::nullopt;
  const Partition partition{pack->key[14], bigEndian(Bytes(fields, 8))};
  const std::uint64_t headerBytes = bigEndian(Bytes(fields + 8, 8));
  // The header byte count starts at the primer pack, after any fill that aligns it.
  std::uint64_t position = pack->end();
  while (const std::optional<Klv> fill = readKlv(read, fileSize, position)) {
    if (!matches(fill->key.data(), kFillPrefix) || packets-- <= 0) break;
    position = fill->end();
  }
  const std::uint64_t end = headerBytes > fileSize - position ? fileSize : position + headerBytes;
  std::uint64_t held = 0;
  while (position < end && packets-- > 0 && metadata.sets.size() < kMxfMaxSets) {
    const std::optional<Klv> klv = readKlv(read, fileSize, position);
    if (!klv || isPartitionPack(klv->key.data())) {
      metadata.irregular = true;
      break;
    }
    position = klv->end();
    if (!matches(klv->key.data(), kMetadataSetPrefix)) continue;
    if (klv->length > kMaxSetBytes || klv->length > kMxfMetadataBytes - held) {
      metadata.irregular = true;
      continue;
    }
    held += klv->length;
    Set set;
    set.type = static_cast<std::uint16_t>((klv->key[13] << 8) | klv->key[14]);
    set.value.resize(static_cast<std::size_t>(klv->length));
    if (!set.value.empty() && !read(klv->value, set.value.size(), set.value.data())) {
      metadata.irregular = true;
      break;
    }
    if (!wellFormed(set)) metadata.irregular = true;
    const std::optional<Uid> uid = set.array<16>(kInstanceUid);
    if (!uid || metadata.byUid.contains(*uid)) {
      metadata.irregular = true;
      continue;
    }
    metadata.byUid.emplace(*uid, metadata.sets.size());
    metadata.sets.push_back(std::move(set));
  }
  return partition;
}

enum class Kind { kOther, kPicture, kSound, kTimecode };

struct Rate {
  std::int64_t num = 0;
  std::int64_t den = 0;
  bool valid() const { return num > 0 && den > 0; }
};

struct Track {
  std::uint32_t id = 0;
  Rate rate;
  Kind kind = Kind::kOther;
  std::optional<std::int64_t> duration;  // in edit units
  std::vector<const Set*> components;
};

struct Package {
  std::optional<Umid> id;
  std::vector<Track> tracks;
  const Set* descriptor = nullptr;

  const Track* first(Kind kind) const {
    for (const Track& track : tracks) {
      if (track.kind == kind) return &track;
    }
    return nullptr;
  }
  const Track* withId(std::uint32_t id) const {
    for (const Track& track : tracks) {
      if (track.id == id) return &track;
    }
    return nullptr;
  }
};

Kind kindOf(const std::optional<Bytes>& definition) {
  if (!definition || definition->size() != 16) return Kind::kOther;
  if (matches(definition->data(), kPictureDefinition)) return Kind::kPicture;
  if (matches(definition->data(), kSoundDefinition)) return Kind::kSound;
  if (matches(definition->data(), kTimecodeDefinition)) return Kind::kTimecode;
  return Kind::kOther;
}

Track trackOf(const Metadata& metadata, const Set& set) {
  Track track;
  track.id = static_cast<std::uint32_t>(set.number(kTrackId, 4).value_or(0));
  if (const std::optional<Bytes> rate = set.item(kEditRate); rate && rate->size() == 8) {
    track.rate.num = static_cast<std::int32_t>(bigEndian(rate->subspan(0, 4)));
    track.rate.den = static_cast<std::int32_t>(bigEndian(rate->subspan(4, 4)));
  }
  const Set* sequence = metadata.find(set.array<16>(kTrackSequence));
  if (sequence == nullptr) return track;
  track.kind = kindOf(sequence->item(kDataDefinition));
  track.duration = sequence->signed64(kComponentDuration);
  if (sequence->type == kSequence) {
    for (const Uid& uid : sequence->references(kComponents)) {
      if (const Set* component = metadata.find(uid)) track.components.push_back(component);
    }
  } else if (sequence->type == kSourceClip || sequence->type == kTimecodeComponent) {
    track.components.push_back(sequence);  // a track may hold its one component directly
  }
  if (track.kind == Kind::kOther && !track.components.empty() &&
      track.components.front()->type == kTimecodeComponent) {
    track.kind = Kind::kTimecode;
  }
  return track;
}

Package packageOf(const Metadata& metadata, const Set& set) {
  Package package;
  package.id = set.array<32>(kPackageUid);
  for (const Uid& uid : set.references(kTracks)) {
    const Set* track = metadata.find(uid);
    if (track != nullptr && track->type == kTimelineTrack) {
      package.tracks.push_back(trackOf(metadata, *track));
    }
  }
  package.descriptor = metadata.find(set.array<16>(kDescriptor));
  return package;
}

const Set* firstOfType(const std::vector<const Set*>& components, std::uint16_t type) {
  for (const Set* component : components) {
    if (component->type == type) return component;
  }
  return nullptr;
}

// Positions in edit units of one rate, counted in those of another, rounded down.
std::optional<Wide> rescale(Wide position, Rate from, Rate to) {
  if (!from.valid() || !to.valid() || (from.num == to.num && from.den == to.den)) return position;
  const Wide scaled = position * to.num * from.den;
  const Wide divisor = Wide{to.den} * from.num;
  Wide quotient = scaled / divisor;
  if (scaled % divisor != 0 && scaled < 0) --quotient;
  return quotient;
}

class Reader {
 public:
  explicit Reader(const Metadata& metadata) : metadata_(metadata) {
    for (const Set& set : metadata.sets) {
      if (set.type == kSourcePackage) sources_.push_back(packageOf(metadata, set));
    }
  }

  const Package* source(const std::optional<Umid>& id) const {
    if (!id) return nullptr;
    for (const Package& package : sources_) {
      if (package.id == id) return &package;
    }
    return nullptr;
  }

  // The source track that a track's first source clip refers to, with its package.
  std::pair<const Package*, const Track*> referenced(const Track& track) const {
    const Set* clip = firstOfType(track.components, kSourceClip);
    if (clip == nullptr) return {nullptr, nullptr};
    const Package* package = source(clip->array<32>(kSourcePackageId));
    if (package == nullptr) return {nullptr, nullptr};
    const auto id = static_cast<std::uint32_t>(clip->number(kSourceTrackId, 4).value_or(0));
    return {package, package->withId(id)};
  }

  std::optional<std::uint32_t> channels(const Package& package, std::uint32_t trackId) const {
    const Set* descriptor = package.descriptor;
    if (descriptor == nullptr) return std::nullopt;
    if (descriptor->type == kMultipleDescriptor) {
      const Set* linked = nullptr;
      for (const Uid& uid : descriptor->references(kSubDescriptors)) {
        const Set* sub = metadata_.find(uid);
        if (sub != nullptr && sub->number(kLinkedTrackId, 4) == trackId) {
          linked = sub;
          break;
        }
      }
      descriptor = linked;
      if (descriptor == nullptr) return std::nullopt;
    }
    const std::optional<std::uint64_t> count = descriptor->number(kChannelCount, 4);
    if (!count || *count == 0) return std::nullopt;
    return static_cast<std::uint32_t>(*count);
  }

  // The timecode of a timecode track, `position` edit units (at `rate`) past its start.
  static std::optional<StatedTimecode> timecodeOf(const Track& track, Wide position, Rate rate) {
    const Set* component = firstOfType(track.components, kTimecodeComponent);
    if (component == nullptr) return std::nullopt;
    const std::optional<std::int64_t> start = component->signed64(kStartTimecode);
    if (!start) return std::nullopt;
    std::int64_t base =
        static_cast<std::int64_t>(component->number(kRoundedTimecodeBase, 2).value_or(0));
    const bool drop = component->number(kDropFrame, 1).value_or(0) != 0;
    Rate tcRate = track.rate;
    if (!tcRate.valid()) tcRate = drop ? Rate{base * 1000, 1001} : Rate{base, 1};
    if (!tcRate.valid()) return std::nullopt;
    if (base == 0) {
      base = std::llround(static_cast<double>(tcRate.num) / static_cast<double>(tcRate.den));
    }
    const std::optional<Wide> offset = rescale(position, rate, tcRate);
    if (base <= 0 || !offset) return std::nullopt;
    const Wide frame = Wide{*start} + *offset;
    constexpr Wide kLimit = Wide{1} << 62;
    if (frame > kLimit || frame < -kLimit) return std::nullopt;
    StatedTimecode timecode;
    timecode.count = static_cast<std::int64_t>(frame);
    timecode.rateNum = tcRate.num;
    timecode.rateDen = tcRate.den;
    timecode.quanta = base;
    timecode.dropFrame = drop;
    timecode.seconds = static_cast<double>(timecode.count) * static_cast<double>(tcRate.den) /
                       static_cast<double>(tcRate.num);
    return timecode;
  }

  std::optional<StatedTimecode> startTimecode(const Package& material) const {
    if (const Track* track = material.first(Kind::kTimecode)) return timecodeOf(*track, 0, {});
    const Track* track = material.first(Kind::kPicture);
    if (track == nullptr) track = material.first(Kind::kSound);
    Wide position = 0;
    for (int depth = 0; track != nullptr && depth < kMxfMaxPackageDepth; ++depth) {
      const Set* clip = firstOfType(track->components, kSourceClip);
      if (clip == nullptr) return std::nullopt;
      const auto [package, next] = referenced(*track);
      if (package == nullptr) return std::nullopt;
      const Track* into = next;
      if (into == nullptr) into = package->first(Kind::kPicture);
      if (into == nullptr) into = package->first(Kind::kSound);
      // A clip's start position counts edit units of the track it refers into (an editor's
      // sound file at 48000 a second starts a number of frames into its tape's 24 a second).
      if (into != nullptr) position = rescale(position, track->rate, into->rate).value_or(position);
      position += clip->signed64(kStartPosition).value_or(0);
      if (const Track* timecode = package->first(Kind::kTimecode)) {
        return timecodeOf(*timecode, position, into != nullptr ? into->rate : track->rate);
      }
      track = into;
      constexpr Wide kLimit = Wide{1} << 62;
      if (position > kLimit || position < -kLimit) return std::nullopt;
    }
    return std::nullopt;
  }

 private:
  const Metadata& metadata_;
  std::vector<Package> sources_;
};

std::optional<std::uint64_t> headerPartitionOffset(const ByteReader& read, std::uint64_t fileSize) {
  const std::size_t size = static_cast<std::size_t>(std::min(fileSize, kRunInLimit + 16));
  std::vector<std::uint8_t> head(size);
  if (size < 16 || !read(0, size, head.data())) return std::nullopt;
  for (std::size_t at = 0; at + 16 <= size; ++at) {
    if (head[at] == 0x06 && matches(head.data() + at, kPartitionPrefix) &&
        head[at + 13] == kHeaderPartition) {
      return at;
    }
  }
  return std::nullopt;
}

const Set* materialPackageOf(const Metadata& metadata) {
  for (const Set& set : metadata.sets) {
    if (set.type == kMaterialPackage) return &set;
  }
  return nullptr;
}

}  // namespace

std::optional<HeaderFacts> readMxf(const ByteReader& read, std::uint64_t fileSize) {
  const std::optional<std::uint64_t> header = headerPartitionOffset(read, fileSize);
  if (!header) return std::nullopt;
  int packets = kMxfMaxPackets;
  Metadata metadata;
  const std::optional<Partition> partition =
      readPartitionMetadata(read, fileSize, *header, metadata, packets);
  if (!partition) return std::nullopt;
  // An open or incomplete header may leave its lengths unknown: the footer repeats the header
  // metadata, finished, when the writer could go back.
  const std::uint64_t footer = partition->footer;
  if (partition->status != kClosedComplete && footer != 0 && footer < fileSize - *header) {
    Metadata closing;
    if (readPartitionMetadata(read, fileSize, *header + footer, closing, packets) &&
        materialPackageOf(closing) != nullptr) {
      metadata = std::move(closing);
    }
  }
  const Set* materialSet = materialPackageOf(metadata);
  if (materialSet == nullptr) return std::nullopt;

  const Reader reader(metadata);
  const Package material = packageOf(metadata, *materialSet);
  HeaderFacts facts;
  for (const Track& track : material.tracks) {
    if (track.kind != Kind::kPicture && track.kind != Kind::kSound) continue;
    // A track whose essence cannot be found in a source package is not one the demuxer lists.
    const auto [package, source] = reader.referenced(track);
    if (package == nullptr || source == nullptr) continue;
    if (track.rate.valid() && track.duration && *track.duration > 0) {
      const double seconds = static_cast<double>(*track.duration) *
                             static_cast<double>(track.rate.den) /
                             static_cast<double>(track.rate.num);
      if (!facts.durationSeconds || seconds > *facts.durationSeconds) {
        facts.durationSeconds = seconds;
      }
    }
    if (track.kind == Kind::kSound) {
      facts.audioChannels.push_back(reader.channels(*package, source->id));
    } else if (!facts.hasVideo) {
      facts.hasVideo = true;
      if (track.rate.valid()) {
        facts.frameRateNum = track.rate.num;
        facts.frameRateDen = track.rate.den;
      }
    }
  }
  facts.timecode = reader.startTimecode(material);
  // The demuxer takes the channels from the same descriptors, the frame rate from the same edit
  // rate; where the headers state neither, or no length, it learns them from the essence.
  for (const std::optional<std::uint32_t>& channels : facts.audioChannels) {
    if (!channels) facts.doubt = "a sound track without a channel count";
  }
  if (facts.hasVideo && (facts.frameRateNum <= 0 || facts.frameRateDen <= 0)) {
    facts.doubt = "a picture track without an edit rate";
  }
  if (!facts.durationSeconds) facts.doubt = "no track states its length";
  if (metadata.irregular) facts.doubt = "header metadata that the demuxer may read otherwise";
  return facts;
}

}  // namespace corvane::media
