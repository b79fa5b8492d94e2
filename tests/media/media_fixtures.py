#!/usr/bin/python3
"""Layouts of media files that the ffmpeg command line does not write, made from its files or
byte by byte, for the probe's tests and the damaged-media runner.

    media_fixtures.py avid-opatom IN.mxf OUT.mxf [START_POSITION TAPE_START RATE]
    media_fixtures.py data-only IN.mxf OUT.mxf
    media_fixtures.py header-only IN.mxf OUT.mxf
    media_fixtures.py bwav OUT.wav SAMPLE_RATE CHANNELS SECONDS [TIME_REFERENCE [RATE [FLAG]]]
                      [--form RIFF|RF64|BW64]
    media_fixtures.py xmp IN.mov OUT.mov TIME_FORMAT TIME_VALUE [--place uuid|udta]
                      [--form attributes|elements]

avid-opatom: an OP-Atom file from ffmpeg's muxer (made with -timecode) relaid as an editor
writes it: no timecode track in the material or the file package; the file package's clip
refers, at START_POSITION (520595), into a tape package whose timecode track starts at
TAPE_START (216) frames at RATE (24). data-only: the sound tracks' data definitions made data.
header-only: the file cut off after its header partition's metadata. bwav: a WAV with a bext
chunk (when TIME_REFERENCE is given) and an iXML chunk with TIMECODE_RATE and TIMECODE_FLAG
(when RATE is given). xmp: an XMP packet with xmpDM:startTimecode in a QuickTime file, as a
top-level 'uuid' box after 'ftyp' or in moov/udta/XMP_.
"""
import struct
import sys

FILL_KEY = bytes.fromhex("060e2b34010101020301021001000000")
SET_PREFIX = bytes.fromhex("060e2b34025301010d01010101")
PARTITION_PREFIX = bytes.fromhex("060e2b34020501010d01020101")
PICTURE = bytes.fromhex("060e2b34040101010103020201000000")
SOUND = bytes.fromhex("060e2b34040101010103020202000000")
TIMECODE = bytes.fromhex("060e2b34040101010103020101000000")
DATA = bytes.fromhex("060e2b34040101010103020203000000")


def ber(length):
    return b"\x83" + length.to_bytes(3, "big")


def read_ber(data, at):
    first = data[at]
    if first < 0x80:
        return first, 1
    count = first & 0x7F
    return int.from_bytes(data[at + 1:at + 1 + count], "big"), 1 + count


def klvs(data, start, end):
    """(key, start, value start, value end) of the packets in data[start:end]."""
    out = []
    while start + 17 <= end:
        key = data[start:start + 16]
        length, size = read_ber(data, start + 16)
        value = start + 16 + size
        out.append((key, start, value, value + length))
        start = value + length
    return out


class Set:
    def __init__(self, kind, items):
        self.kind = kind  # bytes 13 and 14 of the key
        self.items = items  # [tag, bytes] pairs, in order

    @staticmethod
    def parse(key, value):
        items = []
        at = 0
        while at + 4 <= len(value):
            tag, length = struct.unpack(">HH", value[at:at + 4])
            items.append([tag, value[at + 4:at + 4 + length]])
            at += 4 + length
        return Set(key[13:15], items)

    def get(self, tag):
        return next((v for t, v in self.items if t == tag), None)

    def put(self, tag, value):
        for item in self.items:
            if item[0] == tag:
                item[1] = value
                return
        self.items.append([tag, value])

    def encode(self):
        body = b"".join(struct.pack(">HH", t, len(v)) + v for t, v in self.items)
        return SET_PREFIX + self.kind + b"\x00" + ber(len(body)) + body


def refs(value):
    count, size = struct.unpack(">II", value[:8])
    return [value[8 + i * size:8 + i * size + 16] for i in range(count)]


def batch(uids):
    return struct.pack(">II", len(uids), 16) + b"".join(uids)


def header_region(data):
    """(sets, primer bytes, region start, region end) of the header partition's metadata."""
    pack = klvs(data, 0, len(data))[0]
    if not pack[0].startswith(PARTITION_PREFIX):
        raise ValueError("no header partition at the start")
    header_bytes = struct.unpack(">Q", data[pack[2] + 32:pack[2] + 40])[0]
    # The count starts at the primer pack, after the fill that aligns it.
    start = pack[3]
    for key, begin, _, finish in klvs(data, pack[3], len(data)):
        if key != FILL_KEY:
            start = begin
            break
    end = start + header_bytes
    sets, primer = [], b""
    for key, begin, value, finish in klvs(data, start, end):
        if key.startswith(SET_PREFIX):
            sets.append(Set.parse(key, data[value:finish]))
        elif key[:13] == PARTITION_PREFIX[:13] and key[13] == 0x05:
            primer = data[begin:finish]
    return sets, primer, start, end


def rebuilt(data, sets, primer, start, end):
    """The file with the header metadata region written anew, padded to its old size."""
    body = primer + b"".join(s.encode() for s in sets)
    room = end - start - len(body)
    if room < 20:
        raise ValueError("the new header metadata does not fit")
    return data[:start] + body + FILL_KEY + ber(room - 20) + bytes(room - 20) + data[end:]


def by_uid(sets):
    return {s.get(0x3C0A): s for s in sets}


def timecode_track(sets, track):
    uids = by_uid(sets)
    sequence = uids.get(track.get(0x4803))
    return sequence is not None and sequence.get(0x0201) == TIMECODE


def avid_opatom(data, start_position=520595, tape_start=216, rate=24):
    sets, primer, start, end = header_region(data)
    uids = by_uid(sets)
    material = next(s for s in sets if s.kind == b"\x01\x36")
    file_package = next(s for s in sets if s.kind == b"\x01\x37")
    dropped = set()
    for package in (material, file_package):
        kept = []
        for u in refs(package.get(0x4403)):
            if timecode_track(sets, uids[u]):
                sequence = uids[uids[u].get(0x4803)]
                dropped.update([u, sequence.get(0x3C0A), *refs(sequence.get(0x1001))])
            else:
                kept.append(u)
        package.put(0x4403, batch(kept))
    sets = [s for s in sets if s.get(0x3C0A) not in dropped]
    tape_umid = bytes.fromhex("060a2b340101010501010d0013000000") + b"TAPE-PACKAGE-UID"
    edit_rate = struct.pack(">ii", rate, 1)
    track = uids[refs(file_package.get(0x4403))[0]]
    clip = uids[refs(uids[track.get(0x4803)].get(0x1001))[0]]
    clip.put(0x1201, struct.pack(">q", start_position))
    clip.put(0x1101, tape_umid)
    clip.put(0x1102, struct.pack(">I", 1))

    def uid(n):
        return b"corvane-tape-%03d" % n

    length = struct.pack(">q", 10_000_000)
    new = [
        Set(b"\x01\x37", [[0x3C0A, uid(0)], [0x4401, tape_umid],
                          [0x4403, batch([uid(1), uid(4)])]]),
        Set(b"\x01\x3b", [[0x3C0A, uid(1)], [0x4801, struct.pack(">I", 1)],
                          [0x4804, bytes(4)], [0x4B01, edit_rate], [0x4B02, bytes(8)],
                          [0x4803, uid(2)]]),
        Set(b"\x01\x0f", [[0x3C0A, uid(2)], [0x0201, SOUND], [0x0202, length],
                          [0x1001, batch([uid(3)])]]),
        Set(b"\x01\x11", [[0x3C0A, uid(3)], [0x0201, SOUND], [0x0202, length],
                          [0x1201, bytes(8)], [0x1101, bytes(32)], [0x1102, bytes(4)]]),
        Set(b"\x01\x3b", [[0x3C0A, uid(4)], [0x4801, struct.pack(">I", 2)],
                          [0x4804, bytes(4)], [0x4B01, edit_rate], [0x4B02, bytes(8)],
                          [0x4803, uid(5)]]),
        Set(b"\x01\x0f", [[0x3C0A, uid(5)], [0x0201, TIMECODE], [0x0202, length],
                          [0x1001, batch([uid(6)])]]),
        Set(b"\x01\x14", [[0x3C0A, uid(6)], [0x0201, TIMECODE], [0x0202, length],
                          [0x1501, struct.pack(">q", tape_start)],
                          [0x1502, struct.pack(">H", rate)], [0x1503, b"\x00"]]),
    ]
    storage = next(s for s in sets if s.kind == b"\x01\x18")
    storage.put(0x1901, batch(refs(storage.get(0x1901)) + [uid(0)]))
    return rebuilt(data, sets + new, primer, start, end)


def data_only(data):
    sets, primer, start, end = header_region(data)
    for s in sets:
        if s.get(0x0201) == SOUND or s.get(0x0201) == PICTURE:
            s.put(0x0201, DATA)
    return rebuilt(data, sets, primer, start, end)


def header_only(data):
    _, _, _, end = header_region(data)
    return data[:end]


def chunk(kind, body):
    return kind + struct.pack("<I", len(body)) + body + (b"\x00" if len(body) % 2 else b"")


def bwav(sample_rate, channels, seconds, time_reference=None, rate=None, flag=None,
         form="RIFF"):
    """A 16-bit PCM WAV of silence with bext and iXML chunks."""
    frames = int(round(seconds * sample_rate))
    fmt = struct.pack("<HHIIHH", 1, channels, sample_rate, sample_rate * channels * 2,
                      channels * 2, 16)
    chunks = chunk(b"fmt ", fmt)
    if time_reference is not None:
        bext = bytearray(602)
        bext[0:15] = b"corvane fixture"
        struct.pack_into("<Q", bext, 338, time_reference)
        struct.pack_into("<H", bext, 346, 1)
        chunks += chunk(b"bext", bytes(bext))
    if rate is not None:
        speed = f"<TIMECODE_RATE>{rate}</TIMECODE_RATE>"
        if flag is not None:
            speed += f"<TIMECODE_FLAG>{flag}</TIMECODE_FLAG>"
        xml = ('<?xml version="1.0" encoding="UTF-8"?>\n<BWFXML><IXML_VERSION>1.5'
               f'</IXML_VERSION><SPEED>{speed}</SPEED></BWFXML>\n').encode()
        chunks += chunk(b"iXML", xml)
    samples = bytes(frames * channels * 2)
    if form == "RIFF":
        body = b"WAVE" + chunks + chunk(b"data", samples)
        return b"RIFF" + struct.pack("<I", len(body)) + body
    data_header = b"data" + struct.pack("<I", 0xFFFFFFFF)
    ds64_size = 28
    riff_size = 4 + 8 + ds64_size + len(chunks) + 8 + len(samples)
    ds64 = chunk(b"ds64", struct.pack("<QQQI", riff_size, len(samples), frames, 0))
    return (form.encode() + struct.pack("<I", 0xFFFFFFFF) + b"WAVE" + ds64 + chunks +
            data_header + samples)


def xmp_packet(time_format, time_value, form="attributes"):
    if form == "attributes":
        timecode = (f'<xmpDM:startTimecode xmpDM:timeFormat="{time_format}" '
                    f'xmpDM:timeValue="{time_value}"/>')
    else:
        timecode = ('<xmpDM:startTimecode rdf:parseType="Resource">'
                    f'<xmpDM:timeFormat>{time_format}</xmpDM:timeFormat>'
                    f'<xmpDM:timeValue>{time_value}</xmpDM:timeValue>'
                    '</xmpDM:startTimecode>')
    return ('<?xpacket begin="\ufeff" id="W5M0MpCehiHzreSzNTczkc9d"?>'
            '<x:xmpmeta xmlns:x="adobe:ns:meta/"><rdf:RDF '
            'xmlns:rdf="http://www.w3.org/1999/02/22-rdf-syntax-ns#">'
            '<rdf:Description rdf:about="" xmlns:xmpDM="http://ns.adobe.com/xmp/1.0/DynamicMedia/">'
            f'{timecode}</rdf:Description></rdf:RDF></x:xmpmeta><?xpacket end="w"?>').encode()


XMP_UUID = bytes.fromhex("be7acfcb97a942e89c71999491e3afac")


def boxes(data, start, end):
    out = []
    while start + 8 <= end:
        size, kind = struct.unpack(">I4s", data[start:start + 8])
        if size < 8 or start + size > end:
            break
        out.append((kind, start, start + size))
        start += size
    return out


def shifted_chunks(data, moov, delta):
    """The file with every stco chunk offset of the moov box moved by `delta`."""
    data = bytearray(data)
    for trak in (b for b in boxes(data, moov[1] + 8, moov[2]) if b[0] == b"trak"):
        box = trak
        for kind in (b"mdia", b"minf", b"stbl", b"stco"):
            box = next((b for b in boxes(data, box[1] + 8, box[2]) if b[0] == kind), None)
            if box is None:
                break
        if box is None:
            continue
        count = struct.unpack(">I", data[box[1] + 12:box[1] + 16])[0]
        for i in range(count):
            at = box[1] + 16 + 4 * i
            struct.pack_into(">I", data, at, struct.unpack(">I", data[at:at + 4])[0] + delta)
    return bytes(data)


def with_xmp(data, packet, place="uuid"):
    """The QuickTime file (moov before mdat) with the packet added before its media data; the
    chunk offsets move with the media data."""
    top = boxes(data, 0, len(data))
    moov = next(b for b in top if b[0] == b"moov")
    if place == "uuid":
        ftyp = next(b for b in top if b[0] == b"ftyp")
        box = struct.pack(">I4s", 8 + 16 + len(packet), b"uuid") + XMP_UUID + packet
        data = shifted_chunks(data, moov, len(box))
        return data[:ftyp[2]] + box + data[ftyp[2]:]
    item = struct.pack(">I4s", 8 + len(packet), b"XMP_") + packet
    udta = struct.pack(">I4s", 8 + len(item), b"udta") + item
    data = shifted_chunks(data, moov, len(udta))
    size = moov[2] - moov[1] + len(udta)
    return (data[:moov[1]] + struct.pack(">I", size) + data[moov[1] + 4:moov[2]] + udta +
            data[moov[2]:])


def main(argv):
    command = argv[1]
    options = {}
    positional = []
    rest = argv[2:]
    while rest:
        if rest[0].startswith("--"):
            options[rest[0][2:]] = rest[1]
            rest = rest[2:]
        else:
            positional.append(rest.pop(0))
    if command == "bwav":
        out, sample_rate, channels, seconds = positional[:4]
        extra = positional[4:]
        data = bwav(int(sample_rate), int(channels), float(seconds),
                    int(extra[0]) if extra else None, extra[1] if len(extra) > 1 else None,
                    extra[2] if len(extra) > 2 else None, options.get("form", "RIFF"))
    else:
        with open(positional[0], "rb") as f:
            source = f.read()
        out = positional[1]
        if command == "avid-opatom":
            data = avid_opatom(source, *(int(v) for v in positional[2:5]))
        elif command == "data-only":
            data = data_only(source)
        elif command == "header-only":
            data = header_only(source)
        elif command == "xmp":
            data = with_xmp(source, xmp_packet(positional[2], positional[3],
                                               options.get("form", "attributes")),
                            options.get("place", "uuid"))
        else:
            raise SystemExit(f"unknown layout {command}")
    with open(out, "wb") as f:
        f.write(data)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
