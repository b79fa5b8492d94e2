#pragma once

// The facts of an MXF file (OP1a, OP-Atom) that its header metadata states: the material
// package's picture and sound tracks, their lengths and edit rates, the sound tracks' channel
// counts from the source packages' descriptors, and the start timecode. Only the header
// metadata is read (the footer's when the header's is not closed and complete), never the
// essence or the index, so a file cut off after its header metadata is still read. The walk is
// bounded: a damaged or hostile file cannot make it long or large.

#include <cstdint>
#include <optional>

#include "media/header_facts.hpp"
#include "media/quicktime_boxes.hpp"

namespace corvane::media {

// Limits of the reading: header metadata bytes held in memory, metadata sets, KLV packets
// walked, and source packages followed from the material package.
inline constexpr std::uint64_t kMxfMetadataBytes = 16 << 20;
inline constexpr std::size_t kMxfMaxSets = 100'000;
inline constexpr int kMxfMaxPackets = 200'000;
inline constexpr int kMxfMaxPackageDepth = 8;

// The facts, or nothing when the bytes are no MXF file (no header partition in the first
// 64 KiB) or hold no material package.
//
// The start timecode: the material package's first timecode track (its first timecode
// component's StartTimecode, RoundedTimecodeBase as the quanta, DropFrame, the track's edit
// rate as the rate). Without one: the material package's first picture (else sound) track's
// first source clip is followed down the source packages, each clip's StartPosition added, to
// the first package that holds a timecode track; its start plus the positions is the frame.
std::optional<HeaderFacts> readMxf(const ByteReader& read, std::uint64_t fileSize);

}  // namespace corvane::media
