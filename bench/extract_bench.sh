#!/usr/bin/env bash
# Wall time and peak memory of "--extract-audio" against the ffmpeg command line on stereo 48 kHz
# camera-like files (24-bit PCM in MOV; AAC in MP4 as FFmpeg's encoder writes it, with perceptual
# noise substitution, and without it, as "aac-pns0"), in one run: the parallel pipeline, the
# one-pass pipeline (CORVANE_EXTRACT_THREADS=1) beside it, and for AAC also ffmpeg decoding alone
# (-f null, one core's decode). Then the peak memory on files three times as long, whose growth
# should be the demuxer's index only. The segments of AAC that draw substituted noise are decoded
# again by one decoder in order (the noise depends on all the noise drawn before it); in "aac"
# they are the first few.
# Usage: bench/extract_bench.sh [path/to/CorvaneRecorder] [minutes] [long-minutes]
set -euo pipefail

exe=${1:-"$(dirname "$0")/../build/CorvaneRecorder.app/Contents/MacOS/CorvaneRecorder"}
minutes=${2:-20}
long=${3:-$((minutes * 3))}
runs=${RUNS:-3}
work=${BENCH_DIR:-"${TMPDIR:-/tmp}/corvane-extract-bench"}
mkdir -p "$work"

make_input() {  # name minutes codec-options
  local path="$work/$1" seconds=$(($2 * 60))
  [[ -s "$path" ]] && return
  ffmpeg -nostdin -v error -y -f lavfi -i "sine=f=440:r=48000:d=$seconds" \
    -f lavfi -i "sine=f=660:r=48000:d=$seconds" -filter_complex amerge=inputs=2 $3 "$path"
}
for m in "$minutes" "$long"; do
  make_input "pcm-${m}min.mov" "$m" "-c:a pcm_s24le"
  make_input "aac-${m}min.mp4" "$m" "-c:a aac -b:a 192k"
  make_input "aac-pns0-${m}min.mp4" "$m" "-c:a aac -aac_pns 0 -b:a 192k"
done

# Best wall time of $runs runs and the largest peak resident set of them, of a command.
measure() {
  local best="" rss=0 wall kb
  for ((i = 0; i < runs; i++)); do
    /usr/bin/time -o "$work/time.txt" -f "%e %M" "$@" >/dev/null 2>/dev/null
    read -r wall kb <"$work/time.txt"
    if [[ -z "$best" ]] || awk "BEGIN{exit !($wall < $best)}"; then best=$wall; fi
    ((kb > rss)) && rss=$kb
  done
  echo "$best $rss"
}
# The commands, each given the input file last but for its output.
ours() { measure env -u CORVANE_EXTRACT_THREADS "$exe" --extract-audio "$1" "$work/ours.f32" --rate 8000 --track 0; }
one_pass() { measure env CORVANE_EXTRACT_THREADS=1 "$exe" --extract-audio "$1" "$work/one.f32" --rate 8000 --track 0; }
cli() { measure ffmpeg -nostdin -v error -y -i "$1" -map 0:a:0 -ac 1 -ar 8000 -f f32le "$work/ffmpeg.f32"; }
decode_only() { measure ffmpeg -nostdin -v error -i "$1" -map 0:a:0 -f null -; }

echo "cores: $(nproc) (decoding threads: up to 5, 4 for PCM; rate conversion: as many more for PCM, up to 2 for AAC)"
printf '%-8s %8s %8s %8s %8s %7s %7s %7s %9s %9s\n' \
  input ours_s one_s ffmpeg_s decode_s ratio one_r vs_dec ours_MiB one_MiB
for kind in pcm aac aac-pns0; do
  in="$work/$kind-${minutes}min.$([[ $kind == pcm ]] && echo mov || echo mp4)"
  read -r t_ours kb_ours < <(ours "$in")
  read -r t_one kb_one < <(one_pass "$in")
  read -r t_cli _ < <(cli "$in")
  t_dec=0
  [[ $kind == aac* ]] && read -r t_dec _ < <(decode_only "$in")
  awk -v n="$kind" -v o="$t_ours" -v p="$t_one" -v f="$t_cli" -v d="$t_dec" -v ok="$kb_ours" \
    -v pk="$kb_one" 'BEGIN{printf "%-8s %8.3f %8.3f %8.3f %8.3f %7.2f %7.2f %7s %9.1f %9.1f\n",
      n, o, p, f, d, o/f, p/f, (d > 0 ? sprintf("%.2f", o/d) : "-"), ok/1024, pk/1024}'
  # The same samples in the same places, within rounding (the rate is converted in chunks).
  python3 - "$work/ours.f32" "$work/one.f32" <<'PY'
import array, sys
a, b = array.array("f"), array.array("f")
a.frombytes(open(sys.argv[1], "rb").read())
b.frombytes(open(sys.argv[2], "rb").read())
if len(a) != len(b):
    print(f"  note: the parallel output has {len(a)} samples, the one-pass output {len(b)}")
else:
    worst = max((abs(x - y) for x, y in zip(a, b)), default=0.0)
    if worst > 1e-4:
        print(f"  note: the parallel output differs from the one-pass output by up to {worst:.2g}")
PY
  [[ $(stat -c %s "$work/ours.f32") == $(stat -c %s "$work/ffmpeg.f32") ]] ||
    echo "  note: sample counts differ from ffmpeg's ($(stat -c %s "$work/ours.f32") vs $(stat -c %s "$work/ffmpeg.f32") bytes)"
done
echo "ratio = ours / ffmpeg -ac 1 -ar 8000 (goals: pcm <= 0.20, aac <= 0.35); one_r = the one-pass"
echo "pipeline / the same; vs_dec = ours / ffmpeg -f null (AAC decoding alone on one core)"

printf '\n%-8s %10s %10s %10s %12s\n' input "${minutes}min_MiB" "${long}min_MiB" growth index_MiB
for kind in pcm aac aac-pns0; do
  ext=$([[ $kind == pcm ]] && echo mov || echo mp4)
  short_in="$work/$kind-${minutes}min.$ext" long_in="$work/$kind-${long}min.$ext"
  read -r _ kb_short < <(ours "$short_in")
  read -r _ kb_long < <(ours "$long_in")
  # The demuxer keeps one index entry (24 bytes) per packet of the track.
  packets_short=$(ffprobe -v error -select_streams a:0 -count_packets -show_entries stream=nb_read_packets -of csv=p=0 "$short_in")
  packets_long=$(ffprobe -v error -select_streams a:0 -count_packets -show_entries stream=nb_read_packets -of csv=p=0 "$long_in")
  awk -v n="$kind" -v s="$kb_short" -v l="$kb_long" -v ps="$packets_short" -v pl="$packets_long" \
    'BEGIN{printf "%-8s %10.1f %10.1f %10.1f %12.1f\n", n, s/1024, l/1024, (l-s)/1024, (pl-ps)*24/1048576}'
done
echo "goal: peak <= 48 MiB at ${minutes} min; growth to ${long} min about the index's (index_MiB)"
