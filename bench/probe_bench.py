#!/usr/bin/python3
"""Cost of "--probe-video": a 3-second camera file, an MXF file (OP1a, with a timecode track)
and a Broadcast WAV (bext and iXML chunks) against `ffprobe -v error -show_streams` on the same
file (goal: at most 0.1x each, the probe's own readers answer them without loading FFmpeg), and
a 20-minute file against the 3-second one (goal: at most 1.2x, the readers read the headers and
one timecode sample whatever the length). The FFmpeg-backed probe (CORVANE_PROBE_WITH_FFMPEG=1)
is timed beside them for comparison. Prints medians and ratios; no pass/fail. Uses hyperfine
when it is installed, repeated runs otherwise.

Usage: bench/probe_bench.py [EXECUTABLE]
       (default: build/CorvaneRecorder.app/Contents/MacOS/CorvaneRecorder)
"""
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
EXECUTABLE = sys.argv[1] if len(sys.argv) > 1 else os.path.join(
    ROOT, "build", "CorvaneRecorder.app", "Contents", "MacOS", "CorvaneRecorder")
RUNS = 30


def camera_like_file(path, seconds, codecs):
    # Video, two audio tracks and a drop-frame timecode track, in the container of `path`.
    subprocess.run(
        ["ffmpeg", "-nostdin", "-v", "error", "-y",
         "-f", "lavfi", "-i", f"testsrc=size=160x90:rate=30000/1001:duration={seconds}",
         "-f", "lavfi", "-i", f"sine=duration={seconds}:sample_rate=48000",
         "-f", "lavfi", "-i", f"sine=f=600:duration={seconds}:sample_rate=48000",
         "-map", "0", "-map", "1", "-map", "2", "-ac:a:0", "2",
         "-timecode", "01:00:00;00", *codecs, path], check=True)


def camera_file(path, seconds):
    # A camera-like QuickTime file.
    camera_like_file(path, seconds, ["-c:v", "mpeg4", "-q:v", "20", "-c:a", "aac", "-b:a", "32k"])


def mxf_file(path, seconds):
    # A camera's OP1a file: MPEG-2 video and PCM sound.
    camera_like_file(path, seconds, ["-c:v", "mpeg2video", "-q:v", "20", "-c:a", "pcm_s16le"])


def broadcast_wav(path, seconds):
    # A field recorder's file: stereo 48 kHz with a time reference and an iXML timecode rate.
    sys.path.insert(0, os.path.join(ROOT, "tests", "media"))
    import media_fixtures
    with open(path, "wb") as f:
        f.write(media_fixtures.bwav(48000, 2, seconds, 2190940753, "24000/1001", "NDF"))


def median_seconds(command, env=None):
    env = dict(os.environ, **(env or {}))
    if shutil.which("hyperfine"):
        with tempfile.NamedTemporaryFile(suffix=".json") as export:
            subprocess.run(["hyperfine", "--warmup", "3", "--runs", str(RUNS), "-N",
                            "--export-json", export.name, "--style", "none",
                            " ".join(f"'{part}'" for part in command)],
                           check=True, stdout=subprocess.DEVNULL, env=env)
            return json.load(open(export.name))["results"][0]["median"]
    times = []
    for _ in range(RUNS):
        start = time.perf_counter()
        subprocess.run(command, check=True, stdout=subprocess.DEVNULL, env=env)
        times.append(time.perf_counter() - start)
    return statistics.median(times)


def main():
    with tempfile.TemporaryDirectory() as folder:
        short = os.path.join(folder, "short.mov")
        long = os.path.join(folder, "long.mov")
        camera_file(short, 3)
        camera_file(long, 1200)
        mxf = os.path.join(folder, "camera.mxf")
        wav = os.path.join(folder, "recorder.wav")
        mxf_file(mxf, 3)
        broadcast_wav(wav, 3)
        probe_short = median_seconds([EXECUTABLE, "--probe-video", short])
        probe_long = median_seconds([EXECUTABLE, "--probe-video", long])
        ffprobe_short = median_seconds(["ffprobe", "-v", "error", "-show_streams", short])
        probe_mxf = median_seconds([EXECUTABLE, "--probe-video", mxf])
        ffprobe_mxf = median_seconds(["ffprobe", "-v", "error", "-show_streams", mxf])
        probe_wav = median_seconds([EXECUTABLE, "--probe-video", wav])
        ffprobe_wav = median_seconds(["ffprobe", "-v", "error", "-show_streams", wav])
        forced = {"CORVANE_PROBE_WITH_FFMPEG": "1"}
        forced_short = median_seconds([EXECUTABLE, "--probe-video", short], forced)
        forced_mxf = median_seconds([EXECUTABLE, "--probe-video", mxf], forced)
        forced_wav = median_seconds([EXECUTABLE, "--probe-video", wav], forced)
        print(f"cores: {len(os.sched_getaffinity(0))} usable of {os.cpu_count()}")
        print(f"files: 3 s {os.path.getsize(short)} bytes, 20 min {os.path.getsize(long)} bytes")
        print(f"probe 3 s file:            {probe_short * 1000:8.2f} ms")
        print(f"ffprobe -show_streams 3 s: {ffprobe_short * 1000:8.2f} ms")
        print(f"probe 20 min file:         {probe_long * 1000:8.2f} ms")
        print(f"probe MXF 3 s:             {probe_mxf * 1000:8.2f} ms")
        print(f"ffprobe -show_streams MXF: {ffprobe_mxf * 1000:8.2f} ms")
        print(f"probe WAV 3 s:             {probe_wav * 1000:8.2f} ms")
        print(f"ffprobe -show_streams WAV: {ffprobe_wav * 1000:8.2f} ms")
        print(f"FFmpeg-backed probe 3 s:   {forced_short * 1000:8.2f} ms")
        print(f"FFmpeg-backed probe MXF:   {forced_mxf * 1000:8.2f} ms")
        print(f"FFmpeg-backed probe WAV:   {forced_wav * 1000:8.2f} ms")
        print(f"ratio probe / ffprobe (goal <= 0.1):       {probe_short / ffprobe_short:.3f}")
        print(f"ratio probe / ffprobe, MXF (goal <= 0.1):  {probe_mxf / ffprobe_mxf:.3f}")
        print(f"ratio probe / ffprobe, WAV (goal <= 0.1):  {probe_wav / ffprobe_wav:.3f}")
        print(f"ratio probe 20 min / 3 s (goal <= 1.2):    {probe_long / probe_short:.2f}")
        print(f"ratio FFmpeg-backed probe / ffprobe:       {forced_short / ffprobe_short:.2f}")
        print(f"ratio FFmpeg-backed probe / ffprobe, MXF:  {forced_mxf / ffprobe_mxf:.2f}")
        print(f"ratio FFmpeg-backed probe / ffprobe, WAV:  {forced_wav / ffprobe_wav:.2f}")


if __name__ == "__main__":
    main()
