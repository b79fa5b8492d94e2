#!/usr/bin/python3
"""Runs the media command line on damaged camera files.

Makes a few small camera-like files with the ffmpeg command line (a MOV with a timecode track
and two audio tracks, an MP4 with AAC, a MOV with PCM audio, one at 59.94 fps with a drop-frame
timecode, one whose audio starts late) and, patched where ffmpeg does not write them so, the
layouts that real files have: fragmented MP4/MOV with and without a movie extends header, data
tracks beside audio and video (a telemetry-like track, a second timecode track), media data
stripped with the boxes left, a timecode whose number of frames disagrees with its frame
duration, 64-bit box sizes (co64, a large mdat header), MP3s with a LAME gapless header, MXF
files (a camera's OP1a; an editor's OP-Atom whose timecode is its tape package's, down a source
clip), Broadcast WAVs with bext and iXML chunks (RIFF and BW64) and QuickTime files with an XMP
start timecode (whole and stripped). Then damaged copies of them: bit flips, cuts at random
offsets, atoms ('moov', 'trak', 'stsd', 'stts', 'stsz', 'stco', 'mdat', 'tmcd', 'elst', ...)
whose sizes, entry counts or contents are zeroed or garbled, MXF header metadata items (edit
rates, start positions, package identifiers, timecode starts, ...) whose lengths or values are
garbled, and WAV chunks whose sizes or fields are. Each copy goes
through "--probe-video" FILE and "--extract-audio" FILE OUT with a time limit. Every run must end
in one of two ways:

  exit 0, exactly one JSON object line on standard output, nothing on standard error (for the
  extraction also an output file of "samples" x 4 bytes), or
  exit 1, exactly one message line on standard error, nothing on standard output;

never a crash, a sanitizer report, a hang, output on both streams, or an output file without end
(each run may write at most --max-output-mb). The probe runs a second time with
CORVANE_PROBE_WITH_FFMPEG=1, and both runs must end alike: the same line on the same stream with
the same status, whether the probe's own readers or FFmpeg answered the first. Copies are made from seeded generators, one per
file number, so `--seed S --only N` makes and runs file N of seed S again; `--keep DIR` saves the
files that failed.

    damaged_media.py --executable PATH [--count N] [--seed S] [--jobs J] [--timeout SECONDS]
"""
import argparse
import concurrent.futures
import json
import os
import random
import re
import resource
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import threading

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "media"))
import media_fixtures  # noqa: E402  (the layouts that ffmpeg does not write)

ATOMS = [b"moov", b"trak", b"mdia", b"minf", b"stbl", b"stsd", b"stts", b"stsz", b"stco",
         b"co64", b"stsc", b"stss", b"ctts", b"mdat", b"tmcd", b"elst", b"edts", b"mdhd",
         b"mvhd", b"tkhd", b"hdlr", b"esds", b"mp4a", b"lpcm", b"sowt", b"twos", b"chan",
         b"ftyp", b"wave", b"mvex", b"mehd", b"trex", b"moof", b"mfhd", b"traf", b"tfhd",
         b"tfdt", b"trun", b"mfra", b"tfra", b"gpmd"]
# Atoms whose body starts with version/flags and then a 32-bit entry count.
TABLES = [b"stts", b"stsz", b"stco", b"co64", b"stsc", b"stss", b"ctts", b"elst", b"stsd",
          b"trun"]

END_SLACK_SECONDS = 1.0
PROBE_KEYS = {"duration", "has_video", "fps", "video_start", "audio_tracks", "timecode"}
TIMECODE_TEXT = re.compile(r"(?:-\d|\d{2,}|-\d{2,}):(?:-\d|\d{2,}|-\d{2,}):"
                           r"(?:-\d|\d{2,}|-\d{2,})[:;](?:-\d|\d{2,}|-\d{2,})")
# A Broadcast WAV that states no timecode rate starts at a time of day.
TIME_OF_DAY_TEXT = re.compile(r"\d{2}:\d{2}:\d{2}\.\d{3}")
# WAV chunks (their name, then a 32-bit little-endian size).
CHUNKS = [b"fmt ", b"data", b"bext", b"iXML", b"ds64"]
SANITIZER_MARKS = ("ERROR: AddressSanitizer", "ERROR: LeakSanitizer", "runtime error:",
                   "SUMMARY: UndefinedBehaviorSanitizer", "SUMMARY: AddressSanitizer")


def ffmpeg(*arguments):
    subprocess.run(["ffmpeg", "-hide_banner", "-loglevel", "error", "-y", *arguments],
                   check=True, stdin=subprocess.DEVNULL)


def make_sources(folder):
    """The undamaged camera-like files, each well under a megabyte."""
    video = ["-f", "lavfi", "-i", "testsrc=size=64x48:rate=30000/1001:duration=0.6"]
    tone = "sine=frequency={}:sample_rate=48000:duration=0.6"
    sources = []
    path = os.path.join(folder, "camera_tc.mov")
    ffmpeg(*video, "-f", "lavfi", "-i", tone.format(440), "-f", "lavfi", "-i", tone.format(660),
           "-map", "0", "-map", "1", "-map", "2", "-c:v", "mpeg4", "-q:v", "10",
           "-c:a", "pcm_s16le", "-ac", "2", "-timecode", "01:00:00;00", path)
    sources.append(path)
    path = os.path.join(folder, "camera_aac.mp4")
    ffmpeg(*video, "-f", "lavfi", "-i", tone.format(440), "-map", "0", "-map", "1",
           "-c:v", "mpeg4", "-q:v", "10", "-c:a", "aac", "-b:a", "64k", "-timecode",
           "00:10:00:00", path)
    sources.append(path)
    path = os.path.join(folder, "pcm.mov")
    ffmpeg("-f", "lavfi", "-i", "sine=frequency=300:sample_rate=44100:duration=0.6",
           "-c:a", "pcm_s24le", "-ac", "1", path)
    sources.append(path)
    path = os.path.join(folder, "camera_5994.mov")
    ffmpeg("-f", "lavfi", "-i", "testsrc=size=32x32:rate=60000/1001:duration=0.4",
           "-f", "lavfi", "-i", tone.format(1000), "-map", "0", "-map", "1", "-c:v", "mpeg4",
           "-q:v", "10", "-c:a", "pcm_s16be", "-timecode", "23:59:59;58", path)
    sources.append(path)
    # Audio that starts late, through an empty first edit: its edit list is where a damaged
    # file claims a start far past its own end.
    path = os.path.join(folder, "late_audio.mov")
    ffmpeg(*video, "-itsoffset", "1.5", "-f", "lavfi", "-i", tone.format(500), "-map", "0",
           "-map", "1", "-c:v", "mpeg4", "-q:v", "10", "-c:a", "pcm_s16le", path)
    sources.append(path)
    # Fragmented: 22.05 kHz mono AAC whose moov holds the first fragment, then the same with
    # a movie header that states less and a movie extends header that states a little more.
    path = os.path.join(folder, "frag_audio.mp4")
    ffmpeg("-f", "lavfi", "-i", "sine=frequency=440:sample_rate=22050:duration=2", "-c:a", "aac",
           "-b:a", "24k", "-ac", "1", "-movflags", "frag_keyframe", "-frag_duration", "500000",
           path)
    sources.append(path)
    sources.append(write(folder, "frag_mehd.mp4", add_movie_extends(read(path), 0.9, 0.003)))
    # Video and audio in a fragment per keyframe after an empty moov; a MOV in fragments of a
    # set duration.
    path = os.path.join(folder, "frag_keyframe.mp4")
    ffmpeg(*video, "-f", "lavfi", "-i", tone.format(440), "-map", "0", "-map", "1",
           "-c:v", "mpeg4", "-q:v", "10", "-g", "6", "-c:a", "aac", "-b:a", "32k",
           "-movflags", "frag_keyframe+empty_moov", path)
    sources.append(path)
    path = os.path.join(folder, "frag_duration.mov")
    ffmpeg(*video, "-f", "lavfi", "-i", tone.format(550), "-map", "0", "-map", "1",
           "-c:v", "mpeg4", "-q:v", "10", "-c:a", "pcm_s16le", "-timecode", "02:00:00:00",
           "-movflags", "empty_moov", "-frag_duration", "200000", path)
    sources.append(path)
    # Data tracks beside audio and video: a telemetry-like 'gpmd' track and a second timecode
    # track (copied from another file).
    telemetry = os.path.join(folder, "telemetry.bin")
    rng = random.Random(7)
    with open(telemetry, "wb") as f:
        f.write(b"".join(b"DEVC" + bytes(rng.randrange(256) for _ in range(60))
                         for _ in range(40)))
    other = os.path.join(folder, "other_tc.mov")
    ffmpeg("-f", "lavfi", "-i", "testsrc=size=32x32:rate=25:duration=0.6", "-c:v", "mpeg4",
           "-timecode", "05:00:00:00", other)
    first = os.path.join(folder, "telemetry_tc.mov")
    ffmpeg(*video, "-f", "lavfi", "-i", tone.format(440), "-f", "data", "-i", telemetry,
           "-map", "0", "-map", "1", "-map", "2", "-c:v", "mpeg4", "-q:v", "10", "-c:a", "aac",
           "-b:a", "32k", "-c:d", "copy", "-tag:d", "gpmd", "-timecode", "01:00:00:00", first)
    path = os.path.join(folder, "data_tracks.mov")
    ffmpeg("-i", first, "-i", other, "-map", "0", "-map", "1:d", "-c", "copy", path)
    sources.append(path)
    # Media data stripped, the boxes (moov first) intact: every sample lies past the end.
    path = os.path.join(folder, "whole.mov")
    ffmpeg(*video, "-f", "lavfi", "-i", tone.format(440), "-map", "0", "-map", "1",
           "-c:v", "mpeg4", "-q:v", "10", "-c:a", "aac", "-b:a", "32k", "-timecode",
           "03:00:00:00", "-movflags", "+faststart", path)
    whole = read(path)
    sources.append(write(folder, "stripped.mov", whole[:whole.find(b"mdat") + 4]))
    # An action camera's timecode: 29 frames beside a 29.97 fps frame duration, flags 2.
    path = os.path.join(folder, "tc_29.mov")
    ffmpeg(*video, "-f", "lavfi", "-i", tone.format(440), "-map", "0", "-map", "1",
           "-c:v", "mpeg4", "-q:v", "10", "-c:a", "aac", "-b:a", "32k", "-timecode",
           "19:26:48:04", path)
    sources.append(write(folder, "tc_quanta.mov",
                         patch_timecode_description(read(path), 2, 90000, 3003, 29)))
    # 64-bit box sizes: a large mdat header and co64 chunk offsets.
    sources.append(write(folder, "wide_boxes.mov",
                         wide_boxes(read(os.path.join(folder, "camera_tc.mov")))))
    # MP3s with a LAME gapless header (encoder delay and padding), constant and variable rate.
    for name, rate in (("lame_cbr.mp3", ["-b:a", "64k"]), ("lame_vbr.mp3", ["-q:a", "4"])):
        path = os.path.join(folder, name)
        ffmpeg("-f", "lavfi", "-i", "sine=frequency=440:sample_rate=32000:duration=1.009",
               "-c:a", "libmp3lame", *rate, path)
        sources.append(path)
    # MXF: a camera's OP1a (MPEG-2 picture, two PCM sound tracks, a drop-frame timecode) and
    # an editor's OP-Atom sound file whose timecode is its tape package's, down a source clip.
    path = os.path.join(folder, "camera_op1a.mxf")
    ffmpeg(*video, "-f", "lavfi", "-i", tone.format(440), "-f", "lavfi", "-i", tone.format(660),
           "-map", "0", "-map", "1", "-map", "2", "-ac:a:0", "2", "-c:v", "mpeg2video",
           "-q:v", "10", "-c:a", "pcm_s16le", "-timecode", "01:00:00;00", path)
    sources.append(path)
    path = os.path.join(folder, "opatom.mxf")
    ffmpeg("-f", "lavfi", "-i", tone.format(440), "-c:a", "pcm_s24le", "-timecode",
           "01:00:00:00", "-f", "mxf_opatom", path)
    sources.append(write(folder, "editor_opatom.mxf", media_fixtures.avid_opatom(read(path))))
    # Broadcast WAVs from field recorders: bext and iXML chunks, as RIFF and as BW64.
    sources.append(write(folder, "recorder.wav", media_fixtures.bwav(
        48000, 2, 0.6, 2190940753, "24000/1001", "NDF")))
    sources.append(write(folder, "recorder_bw64.wav", media_fixtures.bwav(
        48000, 1, 0.6, 3094800000, "30000/1001", "DF", form="BW64")))
    # An XMP start timecode in a QuickTime file, whole and with its media data stripped.
    xmp = media_fixtures.xmp_packet("2997DropTimecode", "10:00:00;00")
    sources.append(write(folder, "xmp.mov", media_fixtures.with_xmp(whole, xmp)))
    sources.append(write(folder, "xmp_stripped.mov", media_fixtures.with_xmp(
        read(os.path.join(folder, "stripped.mov")), xmp, place="udta")))
    return sources


# Sources whose extraction fails even undamaged: all their samples lie past their end.
NO_AUDIO_DATA = {"stripped.mov", "xmp_stripped.mov"}


def read(path):
    with open(path, "rb") as f:
        return f.read()


def write(folder, name, data):
    path = os.path.join(folder, name)
    with open(path, "wb") as f:
        f.write(data)
    return path


CONTAINERS = {b"moov", b"trak", b"mdia", b"minf", b"stbl", b"edts", b"dinf", b"mvex"}


def children(data, start, end):
    """(type, start, header size, end) of the boxes in data[start:end] (32- and 64-bit sizes)."""
    boxes = []
    while start + 8 <= end:
        size, kind = struct.unpack(">I4s", data[start:start + 8])
        header = 8
        if size == 1:
            size = struct.unpack(">Q", data[start + 8:start + 16])[0]
            header = 16
        elif size == 0:
            size = end - start
        if size < header or start + size > end:
            break
        boxes.append((kind, start, header, start + size))
        start += size
    return boxes


def box_at(data, path):
    """The first box along `path` (a list of types) from the top of the file, or None."""
    box = (b"", 0, 0, len(data))
    for kind in path:
        box = next((b for b in children(data, box[1] + box[2], box[3]) if b[0] == kind), None)
        if box is None:
            return None
    return box


def add_movie_extends(data, movie_fraction, extends_extra_seconds):
    """A one-track fragmented file as screen recorders write it: a movie header that states less than
    the fragments hold, and a movie extends header that states a little more. The mehd goes in
    front of the mvex's boxes and the udta after the mvex gives up the room (it becomes a
    'free' box), so no offset in the file moves."""
    data = bytearray(data)
    mvhd, mvex, udta = (box_at(data, [b"moov", k]) for k in (b"mvhd", b"mvex", b"udta"))
    if not (mvhd and mvex and udta) or udta[1] != mvex[3] or data[mvhd[1] + 8] != 0:
        raise ValueError("no mvhd, mvex and udta after it")
    timescale = struct.unpack(">I", data[mvhd[1] + 20:mvhd[1] + 24])[0]
    held = fragment_seconds(data)
    struct.pack_into(">I", data, mvhd[1] + 24, int(held * movie_fraction * timescale))
    mehd = struct.pack(">I4sII", 16, b"mehd", 0,
                       int(round((held + extends_extra_seconds) * timescale)))
    udta_size = udta[3] - udta[1]
    free = struct.pack(">I4s", udta_size - 16, b"free") + bytes(udta_size - 24)
    struct.pack_into(">I", data, mvex[1], mvex[3] - mvex[1] + 16)
    return bytes(data[:mvex[1] + 8] + mehd + data[mvex[1] + 8:mvex[3]] + free + data[udta[3]:])


def mdhd_boxes(data):
    moov = box_at(data, [b"moov"])
    return [box_at_in(data, box_at_in(data, trak, b"mdia"), b"mdhd")
            for trak in children(data, moov[1] + 8, moov[3]) if trak[0] == b"trak"]


def box_at_in(data, parent, kind):
    return next(b for b in children(data, parent[1] + parent[2], parent[3]) if b[0] == kind)


def fragment_seconds(data):
    """What a one-track fragmented file made by ffmpeg holds: the samples in its moov (the
    mdhd duration) and those of its fragments (default durations)."""
    mdhd = mdhd_boxes(data)[0]
    timescale, ticks = struct.unpack(">II", data[mdhd[1] + 20:mdhd[1] + 28])
    for moof in (b for b in children(data, 0, len(data)) if b[0] == b"moof"):
        for traf in (b for b in children(data, moof[1] + 8, moof[3]) if b[0] == b"traf"):
            tfhd = box_at_in(data, traf, b"tfhd")
            flags = struct.unpack(">I", data[tfhd[1] + 8:tfhd[1] + 12])[0] & 0xFFFFFF
            at = tfhd[1] + 16 + (8 if flags & 1 else 0) + (4 if flags & 2 else 0)
            default = struct.unpack(">I", data[at:at + 4])[0] if flags & 8 else 0
            for trun in (b for b in children(data, traf[1] + 8, traf[3]) if b[0] == b"trun"):
                rflags, count = struct.unpack(">II", data[trun[1] + 8:trun[1] + 16])
                if rflags & 0x100:
                    raise ValueError("per-sample durations")
                ticks += count * default
    return ticks / timescale


def patch_timecode_description(data, flags, timescale, frame_duration, quanta):
    """The first 'tmcd' sample description with the given fields, as an action camera writes
    it (flags 2, timescale 90000, frame duration 3003, 29 frames)."""
    data = bytearray(data)
    at = data.find(b"tmcd", data.find(b"stsd"))
    if at < 0:
        raise ValueError("no tmcd sample description")
    entry = at - 4
    struct.pack_into(">IIIB", data, entry + 20, flags, timescale, frame_duration, quanta)
    return bytes(data)


def wide_boxes(data):
    """The same file with a 64-bit mdat header (in place of the 'wide' box ffmpeg leaves for
    it) and co64 chunk offsets in place of stco. The moov must come after the mdat."""
    data = bytes(data)
    top = children(data, 0, len(data))
    kinds = [b[0] for b in top]
    w = kinds.index(b"wide")
    if kinds[w + 1] != b"mdat" or kinds.index(b"moov") < w:
        raise ValueError("not wide, mdat, then moov")
    mdat = top[w + 1]
    header = struct.pack(">I4sQ", 1, b"mdat", mdat[3] - top[w][1])

    def rebuilt(start, end):
        out = b""
        for kind, begin, size_header, finish in children(data, start, end):
            if kind == b"stco":
                count = struct.unpack(">I", data[begin + 12:begin + 16])[0]
                offsets = struct.unpack(f">{count}I", data[begin + 16:begin + 16 + 4 * count])
                body = data[begin + 8:begin + 16] + struct.pack(f">{count}Q", *offsets)
                out += struct.pack(">I4s", 8 + len(body), b"co64") + body
            elif kind in CONTAINERS:
                inner = rebuilt(begin + size_header, finish)
                out += struct.pack(">I4s", 8 + len(inner), kind) + inner
            else:
                out += data[begin:finish]
        return out

    before = data[:top[w][1]] + header + data[mdat[1] + 8:mdat[3]]
    return before + rebuilt(mdat[3], len(data))


def atom_offsets(data, name):
    """Starts of the atoms called `name`: every place where the name follows a size field."""
    offsets = []
    at = data.find(name, 4)
    while at != -1:
        offsets.append(at - 4)
        at = data.find(name, at + 1)
    return offsets


def mxf_items(data):
    """(start, tag, length) of the items of an MXF file's local sets, as far as its packets
    can be walked."""
    items = []
    try:
        for key, _, value, end in media_fixtures.klvs(data, 0, len(data)):
            if key[:6] != media_fixtures.SET_PREFIX[:6]:
                continue
            at = value
            while at + 4 <= min(end, len(data)):
                tag, length = struct.unpack(">HH", bytes(data[at:at + 4]))
                items.append((at, tag, length))
                at += 4 + length
    except (IndexError, ValueError, struct.error):
        pass
    return items


def damage_mxf(data, rng):
    """Damages one item of an MXF file's header metadata (a track's edit rate, a clip's start
    position, a package's identifier, a timecode's start ...); a description, or None."""
    items = mxf_items(data)
    if not items:
        return None
    start, tag, length = rng.choice(items)
    body = start + 4
    kind = rng.choice(("length", "garble", "value", "value"))
    if kind == "length":
        new = rng.choice((0, 1, length - 1, length + 1, 0xFFFF, rng.randrange(1 << 16)))
        data[start + 2:start + 4] = struct.pack(">H", new & 0xFFFF)
        return f"mxf length {tag:04x}@{start}={new & 0xFFFF}"
    if length == 0 or body + length > len(data):
        return None
    if kind == "garble":
        a = rng.randrange(body, body + length)
        b = min(body + length, a + rng.randrange(1, 17))
        data[a:b] = bytes(rng.randrange(256) for _ in range(b - a))
        return f"mxf garble {tag:04x}@{start}[{a}:{b}]"
    width = min(length, rng.choice((1, 2, 4, 8)))
    a = body + rng.randrange(0, length - width + 1)
    extreme = rng.choice((0, 1, (1 << (8 * width - 1)) - 1, 1 << (8 * width - 1),
                          (1 << (8 * width)) - 1, rng.randrange(1 << (8 * width))))
    data[a:a + width] = extreme.to_bytes(width, "big")
    return f"mxf value {tag:04x}@{start}+{a - start}={extreme:#x}"


def damage_chunk(data, rng):
    """Damages one chunk of a WAV file: its size, or a field of its body; a description, or
    None."""
    present = [(name, at) for name in CHUNKS for at in atom_offsets(data, name)]
    if not present:
        return None
    name, start = rng.choice([(n, a + 4) for n, a in present])
    if start + 8 > len(data):
        return None
    size = struct.unpack("<I", bytes(data[start + 4:start + 8]))[0]
    body, end = start + 8, min(len(data), start + 8 + size)
    kind = rng.choice(("size", "value", "value", "garble"))
    if kind == "size" or body >= end:
        new = rng.choice((0, 1, size - 1, size + 1, size * 2, 0xFFFFFFFF, rng.randrange(1 << 32)))
        data[start + 4:start + 8] = struct.pack("<I", new & 0xFFFFFFFF)
        return f"chunk size {name.decode()}@{start}={new & 0xFFFFFFFF}"
    if kind == "garble":
        a = rng.randrange(body, end)
        b = min(end, a + rng.randrange(1, 32))
        data[a:b] = bytes(rng.randrange(256) for _ in range(b - a))
        return f"chunk garble {name.decode()}@{start}[{a}:{b}]"
    width = rng.choice((2, 4, 8))
    a = rng.randrange(body, max(body + 1, end - width + 1))
    extreme = rng.choice((0, 1, (1 << (8 * width - 1)) - 1, (1 << (8 * width)) - 1,
                          rng.randrange(1 << (8 * width))))
    data[a:a + width] = extreme.to_bytes(width, "little")
    return f"chunk value {name.decode()}@{start}+{a - start}={extreme:#x}"


def damage(original, rng):
    """One damaged copy of `original`, and a short description of what was done."""
    data = bytearray(original)
    steps = []
    mxf = original[:4] == b"\x06\x0e\x2b\x34"
    wav = original[8:12] == b"WAVE"
    for _ in range(rng.choice((1, 1, 1, 2, 3))):
        kind = rng.choice(("flip", "cut", "size", "size", "count", "zero", "garble", "value"))
        present = [a for a in ATOMS if atom_offsets(data, a)]
        # MXF and WAV files are damaged mostly where their readers look: the header metadata's
        # items, the chunks.
        if (mxf or wav) and kind not in ("flip", "cut"):
            step = damage_mxf(data, rng) if mxf else damage_chunk(data, rng)
            steps.append(step or "nothing")
        elif kind in ("size", "zero", "garble", "count", "value") and present:
            name = rng.choice([t for t in TABLES if t in present] or present) \
                if kind == "count" else rng.choice(present)
            start = rng.choice(atom_offsets(data, name))
            size = struct.unpack(">I", bytes(data[start:start + 4]))[0]
            end = min(len(data), start + max(size, 8))
            body = start + 8
            if kind == "size":
                new = rng.choice((0, 1, 7, 8, 9, size - 1, size + 1, size * 2, 0x7FFFFFFF,
                                  0xFFFFFFFF, rng.randrange(1 << 32)))
                data[start:start + 4] = struct.pack(">I", new & 0xFFFFFFFF)
                steps.append(f"size {name.decode()}@{start}={new & 0xFFFFFFFF}")
            elif kind == "count" and body + 8 <= len(data):
                new = rng.choice((0, 1, 2, 0x10000, 0x7FFFFFFF, 0xFFFFFFFF, rng.randrange(1 << 32)))
                data[body + 4:body + 8] = struct.pack(">I", new)
                steps.append(f"count {name.decode()}@{start}={new}")
            elif kind == "zero" and body < end:
                a = rng.randrange(body, end)
                b = rng.choice((end, min(end, a + rng.randrange(1, 64))))
                data[a:b] = bytes(b - a)
                steps.append(f"zero {name.decode()}@{start}[{a}:{b}]")
            elif kind == "garble" and body < end:
                a = rng.randrange(body, end)
                b = min(end, a + rng.randrange(1, 32))
                data[a:b] = bytes(rng.randrange(256) for _ in range(b - a))
                steps.append(f"garble {name.decode()}@{start}[{a}:{b}]")
            elif kind == "value" and body + 8 <= end:
                # A 32- or 64-bit field inside the atom set to an extreme: timescales, durations,
                # media times, sample sizes and offsets are where arithmetic breaks.
                width = rng.choice((4, 8))
                a = rng.randrange(body, max(body + 1, end - width + 1))
                extreme = rng.choice((0, 1, (1 << (8 * width - 1)) - 1, 1 << (8 * width - 1),
                                      (1 << (8 * width)) - 1, rng.randrange(1 << (8 * width))))
                data[a:a + width] = extreme.to_bytes(width, "big")
                steps.append(f"value {name.decode()}@{start}+{a - start}={extreme:#x}")
        elif kind == "cut" and len(data) > 1:
            at = rng.randrange(0, len(data))
            del data[at:]
            steps.append(f"cut {at}")
        else:
            flips = rng.choice((1, 2, 8, 64))
            for _ in range(flips):
                if not data:
                    break
                at = rng.randrange(len(data))
                data[at] ^= 1 << rng.randrange(8)
            steps.append(f"flip x{flips}")
    return bytes(data), "; ".join(steps)


def patch_at_atom(name, offset, value, occurrence=0):
    """A damage that writes `value` at `offset` from the start (the size field) of the atom
    `name` that comes `occurrence`-th in the file (-1: the last)."""
    def apply(data):
        starts = atom_offsets(data, name)
        if not starts:
            raise ValueError(f"no {name!r} atom")
        start = starts[occurrence]
        data[start + offset:start + offset + len(value)] = value
    return apply


def patch_mxf_item(tag, value, occurrence=0):
    """A damage that writes `value` over the start of the `occurrence`-th item `tag` of an MXF
    file's header metadata."""
    def apply(data):
        starts = [start for start, found, _ in mxf_items(data) if found == tag]
        if not starts:
            raise ValueError(f"no MXF item {tag:04x}")
        at = starts[occurrence] + 4
        data[at:at + len(value)] = value
    return apply


def patch_mxf_length(tag, length, occurrence=0):
    """A damage that states `length` as the length of the `occurrence`-th item `tag` of an MXF
    file's header metadata."""
    def apply(data):
        starts = [start for start, found, _ in mxf_items(data) if found == tag]
        if not starts:
            raise ValueError(f"no MXF item {tag:04x}")
        at = starts[occurrence] + 2
        data[at:at + 2] = length.to_bytes(2, "big")
    return apply


def flip_bits(offset, mask):
    def apply(data):
        data[offset] ^= mask
    return apply


# Damages that the random ones found or that a reader of these files must expect, run on every
# invocation: (what, source file, damage, rate).
KNOWN_DAMAGES = [
    # The probe and the extraction once took a file's length from different facts: each of these
    # made the extraction write more than the probe's duration and a second. The format chunk's
    # byte rate flipped (offset 28: after RIFF, WAVE, the chunk's name and size, the format,
    # channels and rate); a fragmented file's time scale garbled, so that its fragments hold
    # milliseconds while its movie extends header states seconds; the movie header garbled;
    # a track's duration garbled.
    ("WAV byte rate flipped", "recorder.wav", flip_bits(29, 0xA5), "8000"),
    ("fragmented, mdhd time scale garbled", "frag_mehd.mp4",
     patch_at_atom(b"mdhd", 21, bytes([0x80])), "7999.5"),
    ("fragmented, mdhd time scale made 2^24 times larger", "frag_mehd.mp4",
     patch_at_atom(b"mdhd", 20, bytes([0x01])), "8000"),
    ("mvhd garbled", "camera_tc.mov", patch_at_atom(b"mvhd", 20, bytes([0xFF, 0x00, 0x13, 0x37])),
     "8000"),
    ("mdhd duration garbled", "pcm.mov", patch_at_atom(b"mdhd", 24, bytes([0xFF, 0xFF, 0xFF, 0x00])),
     "48000"),
    # MXF: the sound track's edit rate made 1/2^31 (its length far shorter than its samples),
    # and the editor's clip at the last start position of 64 bits.
    ("MXF edit rate garbled", "camera_op1a.mxf",
     patch_mxf_item(0x4B01, bytes([0, 0, 0, 1, 0x7F, 0xFF, 0xFF, 0xFF]), occurrence=1), "8000"),
    ("MXF start position at the 64-bit limit", "editor_opatom.mxf",
     patch_mxf_item(0x1201, bytes([0x7F] + [0xFF] * 7), occurrence=-1), "8000"),
    # Damages on which the probe's own readers once answered where FFmpeg's demuxer reads the
    # header otherwise or refuses it: an MXF set's items of another size or overrunning the set,
    # a BW64 file's ds64 chunk with a negative sample count, a WAV sample rate past 2^31.
    ("MXF instance identifier of one byte", "camera_op1a.mxf",
     patch_mxf_length(0x3C0A, 1, occurrence=5), "8000"),
    ("MXF track identifier of one byte", "camera_op1a.mxf", patch_mxf_length(0x4801, 1),
     "8000"),
    ("MXF sequence length overrunning its set", "camera_op1a.mxf",
     patch_mxf_length(0x0202, 65535), "8000"),
    ("BW64 ds64 sample count negative", "recorder_bw64.wav", flip_bits(43, 0x80), "8000"),
    ("WAV sample rate past 2^31", "recorder.wav", flip_bits(27, 0x80), "8000"),
    # The audio's sample description says 1 Hz while its track's times say 0.6 s of 48 kHz.
    ("sowt sample rate 1 Hz", "camera_tc.mov", patch_at_atom(b"sowt", 32, bytes([0, 1, 0, 0])),
     "8000"),
    # The audio track's empty first edit (its late start) made 49 days long.
    ("empty edit of 2^32-1 ticks", "late_audio.mov",
     patch_at_atom(b"elst", 16, bytes([0xFF, 0xFF, 0xFF, 0xFF]), occurrence=-1), "8000"),
    # The movie header's duration made one tick, so the late audio lies past the stated end.
    ("movie duration 1 tick", "late_audio.mov", patch_at_atom(b"mvhd", 24, bytes([0, 0, 0, 1])),
     "48000"),
    # A fragmented file's damages that once made the extraction write silence without end:
    # the audio's time scale zeroed or made invalid (the demuxer falls back to 1, so every
    # packet lasts 1024 s), the moov's stts entry count raised so a second entry is read from
    # the next box's header, and an stts delta garbled with the movie header's duration.
    ("fragmented, mdhd time scale 0", "frag_mehd.mp4", patch_at_atom(b"mdhd", 20, bytes(4)),
     "8000"),
    ("fragmented, mdhd time scale invalid", "frag_mehd.mp4",
     patch_at_atom(b"mdhd", 20, bytes([0x80, 0, 0, 1])), "8000"),
    ("fragmented, stts entry count 2", "frag_mehd.mp4",
     patch_at_atom(b"stts", 12, bytes([0, 0, 0, 2])), "8000"),
    ("fragmented, stts delta and mvhd time scale garbled", "frag_mehd.mp4",
     lambda data: (patch_at_atom(b"stts", 20, b"stsc")(data),
                   patch_at_atom(b"mvhd", 20, bytes(4))(data)),
     "8000"),
    # The same delta with the movie header's duration made 49 days: in a fragmented file the
    # movie header speaks for the moov alone, so it may not stretch the file's stated end.
    ("fragmented, stts delta and mvhd duration garbled", "frag_mehd.mp4",
     lambda data: (patch_at_atom(b"stts", 20, b"stsc")(data),
                   patch_at_atom(b"mvhd", 24, bytes([0xFF, 0xFF, 0xFF, 0x00]))(data)),
     "8000"),
]


def limit_child(max_output_bytes):
    def apply():
        resource.setrlimit(resource.RLIMIT_FSIZE, (max_output_bytes, max_output_bytes))
        resource.setrlimit(resource.RLIMIT_CORE, (0, 0))
        os.setsid()  # its own group, so a hang is ended with every thread and child it has
    return apply


def run(executable, arguments, timeout, max_output_bytes, env):
    """(exit status or None on time-out, stdout bytes, stderr bytes)."""
    process = subprocess.Popen([executable, *arguments], stdin=subprocess.DEVNULL,
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env,
                               preexec_fn=limit_child(max_output_bytes))
    try:
        out, err = process.communicate(timeout=timeout)
        return process.returncode, out, err
    except subprocess.TimeoutExpired:
        os.killpg(process.pid, signal.SIGKILL)
        out, err = process.communicate()
        return None, out, err


def check_outcome(status, out, err, timeout):
    """Nothing when the run ended in one of the two allowed ways, else what went wrong; and the
    JSON object of a successful run."""
    text = err.decode("utf-8", "replace")
    if status is None:
        return f"hang: no exit within {timeout} s", None
    if any(mark in text for mark in SANITIZER_MARKS):
        return "sanitizer report: " + text.strip().splitlines()[0][:300], None
    if status < 0:
        name = signal.Signals(-status).name if -status in signal.Signals._value2member_map_ \
            else str(-status)
        return f"killed by {name}" + (" (output beyond the size limit)"
                                      if -status == signal.SIGXFSZ else ""), None
    if status == 0:
        if err:
            return f"exit 0 with standard error: {text[:200]!r}", None
        if not out.endswith(b"\n") or out.count(b"\n") != 1:
            return f"exit 0 without exactly one line on standard output: {out[:200]!r}", None
        try:
            report = json.loads(out)
        except ValueError:
            return f"exit 0 with a line that is not JSON: {out[:200]!r}", None
        if not isinstance(report, dict):
            return f"exit 0 with JSON that is not an object: {out[:200]!r}", None
        return None, report
    if status == 1:
        if out:
            return f"exit 1 with standard output: {out[:200]!r}", None
        if not err.endswith(b"\n") or err.count(b"\n") != 1 or len(err) < 2:
            return f"exit 1 without exactly one message line: {err[:300]!r}", None
        return None, None
    return f"exit status {status}: {text[:200]!r}", None


def check_probe(report):
    missing = PROBE_KEYS - set(report)
    if missing:
        return f"probe report without {sorted(missing)}"
    tracks = report["audio_tracks"]
    if not isinstance(tracks, list) or not all(isinstance(t, dict) for t in tracks):
        return "probe audio_tracks is not a list of objects"
    timecode = report["timecode"]
    if timecode is not None:
        text = timecode.get("text") if isinstance(timecode, dict) else None
        # Each field as "%02ld" writes it: two or more characters, digits with a minus sign
        # for a negative frame number (a 'tmcd' sample is signed), so "-7" is a field.
        if not isinstance(text, str) or not (TIMECODE_TEXT.fullmatch(text) or
                                             TIME_OF_DAY_TEXT.fullmatch(text)):
            return f"timecode text {text!r} is not HH:MM:SS[:;]FF"
    return None


def check_extract(report, out_path, rate, duration):
    samples = report.get("samples")
    if not isinstance(samples, int) or samples < 0:
        return f"extraction report samples {samples!r}"
    size = os.path.getsize(out_path) if os.path.exists(out_path) else -1
    if size != samples * 4:
        return f"sample file holds {size} bytes, report says {samples} samples"
    # The samples follow the file's own timeline: no more than its stated duration (as the probe
    # reports it) and the second of slack the extraction allows past it, plus a resampler's
    # worth of rounding.
    if isinstance(duration, (int, float)) and duration > 0:
        limit = (duration + END_SLACK_SECONDS) * float(rate) + 4096
        if samples > limit:
            return (f"{samples} samples at {rate} Hz for a file that says it lasts "
                    f"{duration} s")
    return None


def outcome_name(name, status, err):
    """A short name of how a run ended, for the tally."""
    if status == 0:
        return f"{name}: exit 0"
    message = err.decode("utf-8", "replace").strip()
    return f"{name}: exit {status} {message.split(':')[0][:60]}"


def compare_probe_paths(args, env, arguments, outcome):
    """Nothing when the FFmpeg-backed probe ends the same run as the probe's own readers did
    (the same line on the same stream with the same status), else what differs."""
    forced = dict(env, CORVANE_PROBE_WITH_FFMPEG="1")
    again = run(args.executable, arguments, args.timeout, args.max_output_mb << 20, forced)
    if again == outcome:
        return None
    return (f"the readers and FFmpeg disagree: readers {outcome[0]} {outcome[1][:300]!r} "
            f"{outcome[2][:200]!r}, FFmpeg {again[0]} {again[1][:300]!r} {again[2][:200]!r}")


def run_commands(args, env, path, folder, rate, track, what):
    """Runs the probe and the extraction on `path`: (failures, outcomes)."""
    failures = []
    outcomes = []
    out_path = os.path.join(folder, "out.f32")
    commands = [("probe", ["--probe-video", path]),
                ("extract", ["--extract-audio", path, out_path, "--rate", rate,
                             "--track", str(track)])]
    duration = None  # as the probe reports it, for the length check of the extraction
    for name, arguments in commands:
        if name not in args.commands:
            continue
        status, out, err = run(args.executable, arguments, args.timeout,
                               args.max_output_mb << 20, env)
        problem, report = check_outcome(status, out, err, args.timeout)
        if problem is None and name == "probe":
            problem = compare_probe_paths(args, env, arguments, (status, out, err))
        if problem is None and report is not None:
            if name == "probe":
                problem = check_probe(report)
                duration = report.get("duration")
            else:
                problem = check_extract(report, out_path, rate, duration)
        outcomes.append(outcome_name(name, status, err) if not problem else f"{name}: FAILED")
        if problem:
            failures.append(f"{what} {name} "
                            f"{' '.join(arguments[2:] if name == 'extract' else [])}: {problem}")
    return failures, outcomes


def known_damages(args, sources, work, env):
    """Runs the commands on each of KNOWN_DAMAGES: (failures, outcomes)."""
    failures = []
    outcomes = []
    by_name = {os.path.basename(source): source for source in sources}
    for number, (what, source, damage_it, rate) in enumerate(KNOWN_DAMAGES):
        with open(by_name[source], "rb") as f:
            data = bytearray(f.read())
        damage_it(data)
        folder = os.path.join(work, f"known{number}")
        os.makedirs(folder)
        path = os.path.join(folder, "damaged" + os.path.splitext(source)[1])
        with open(path, "wb") as f:
            f.write(data)
        found, done = run_commands(args, env, path, folder, rate, 0, f"known ({source}: {what})")
        failures.extend(found)
        outcomes.extend(done)
        shutil.rmtree(folder, ignore_errors=True)
    return failures, outcomes


def one_file(index, args, sources, work, env):
    """Makes file `index` of the seed and runs the commands on it: (failures, outcomes)."""
    rng = random.Random(args.seed * 1_000_003 + index)
    source = sources[index % len(sources)]
    with open(source, "rb") as f:
        original = f.read()
    data, how = damage(original, rng)
    folder = os.path.join(work, f"file{index}")
    os.makedirs(folder)
    path = os.path.join(folder, "damaged" + os.path.splitext(source)[1])
    with open(path, "wb") as f:
        f.write(data)
    track = rng.choice((0,) * 6 + (1, 1, 2, -1))
    rate = rng.choice(("8000", "48000", "44100", "16000", "7999.5"))
    failures, outcomes = run_commands(args, env, path, folder, rate, track,
                                      f"file {index} ({os.path.basename(source)}: {how})")
    if failures and args.keep:
        os.makedirs(args.keep, exist_ok=True)
        shutil.copy(path, os.path.join(args.keep, f"seed{args.seed}_file{index}"
                                       + os.path.splitext(source)[1]))
    shutil.rmtree(folder, ignore_errors=True)
    return failures, outcomes


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--executable", required=True, help="the bundle's executable")
    parser.add_argument("--count", type=int, default=300, help="damaged files to run")
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--only", type=int, help="make and run this file number alone")
    parser.add_argument("--jobs", type=int, default=os.cpu_count() or 2)
    parser.add_argument("--timeout", type=float, default=20.0, help="seconds per run")
    parser.add_argument("--max-output-mb", type=int, default=512,
                        help="largest file a run may write")
    parser.add_argument("--keep", help="folder to save the files that failed")
    parser.add_argument("--commands", default="probe,extract",
                        help="which commands to run, comma-separated: probe, extract")
    args = parser.parse_args()
    args.commands = set(args.commands.split(","))
    if shutil.which("ffmpeg") is None:
        print("damaged_media: the ffmpeg command line is needed to make the files", file=sys.stderr)
        return 2

    env = dict(os.environ)
    # Sanitizer builds: a report ends the run with a message we look for; leaks count too.
    env.setdefault("ASAN_OPTIONS", "detect_leaks=1:abort_on_error=0:allocator_may_return_null=1")
    env.setdefault("UBSAN_OPTIONS", "print_stacktrace=1:halt_on_error=1")

    indices = [args.only] if args.only is not None else list(range(args.count))
    failures = []
    tally = {}
    lock = threading.Lock()
    done = 0
    with tempfile.TemporaryDirectory(prefix="corvane-damaged-") as work:
        sources = make_sources(work)
        # The undamaged files must read; otherwise the damaged ones prove nothing.
        for source in sources:
            checks = {"probe": ["--probe-video", source],
                      "extract": ["--extract-audio", source, os.path.join(work, "plain.f32")]}
            for name in sorted(args.commands):
                status, out, err = run(args.executable, checks[name], args.timeout,
                                       args.max_output_mb << 20, env)
                problem, report = check_outcome(status, out, err, args.timeout)
                if problem is None and name == "probe":
                    problem = compare_probe_paths(args, env, checks[name], (status, out, err))
                if report is None and not problem and name == "extract" and \
                        os.path.basename(source) in NO_AUDIO_DATA:
                    continue
                if problem or report is None:
                    print(f"damaged_media: undamaged {os.path.basename(source)} fails {name}: "
                          f"{problem or err.decode(errors='replace').strip()}", file=sys.stderr)
                    return 1
        if args.only is None:
            found, outcomes = known_damages(args, sources, work, env)
            for failure in found:
                print("FAIL " + failure, flush=True)
            failures.extend(found)
            for outcome in outcomes:
                tally[outcome] = tally.get(outcome, 0) + 1
        with concurrent.futures.ThreadPoolExecutor(max_workers=args.jobs) as pool:
            futures = [pool.submit(one_file, i, args, sources, work, env) for i in indices]
            for future in concurrent.futures.as_completed(futures):
                found, outcomes = future.result()
                with lock:
                    done += 1
                    for outcome in outcomes:
                        tally[outcome] = tally.get(outcome, 0) + 1
                    for failure in found:
                        print("FAIL " + failure, flush=True)
                    failures.extend(found)
                    if done % 1000 == 0:
                        print(f"... {done} files, {len(failures)} failed runs", flush=True)
    for outcome, count in sorted(tally.items()):
        print(f"  {count:6d}  {outcome}")
    print(f"damaged_media: {len(indices)} files (seed {args.seed}), {sum(tally.values())} runs, "
          f"{len(failures)} failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
