#!/usr/bin/env bash
# Wall time and peak memory of "--extract-audio" against the ffmpeg command line on 20-minute
# stereo 48 kHz camera-like files (24-bit PCM in MOV, AAC in MP4), in one run.
# Usage: bench/extract_bench.sh [path/to/CorvaneRecorder] [minutes]
set -euo pipefail

exe=${1:-"$(dirname "$0")/../build/CorvaneRecorder.app/Contents/MacOS/CorvaneRecorder"}
minutes=${2:-20}
runs=${RUNS:-3}
work=${BENCH_DIR:-"${TMPDIR:-/tmp}/corvane-extract-bench"}
mkdir -p "$work"
seconds=$((minutes * 60))

make_input() {  # name codec-options
  local path="$work/$1"
  [[ -s "$path" ]] && return
  ffmpeg -nostdin -v error -y -f lavfi -i "sine=f=440:r=48000:d=$seconds" \
    -f lavfi -i "sine=f=660:r=48000:d=$seconds" -filter_complex amerge=inputs=2 $2 "$path"
}
make_input "pcm-${minutes}min.mov" "-c:a pcm_s24le"
make_input "aac-${minutes}min.mp4" "-c:a aac -b:a 192k"

# Best wall time of $runs runs, and the peak resident set of the last, of a command.
measure() {
  local best="" rss=0 out
  for ((i = 0; i < runs; i++)); do
    /usr/bin/time -o "$work/time.txt" -f "%e %M" "$@" >/dev/null 2>/dev/null
    read -r wall kb <"$work/time.txt"
    if [[ -z "$best" ]] || awk "BEGIN{exit !($wall < $best)}"; then best=$wall; fi
    rss=$kb
  done
  echo "$best $rss"
}

printf '%-6s %10s %10s %10s %8s %8s %10s %10s\n' input ours_s ffmpeg_s floor_s ratio floor_r ours_MiB ffmpeg_MiB
for input in "pcm-${minutes}min.mov" "aac-${minutes}min.mp4"; do
  in="$work/$input"
  read -r ours ours_kb < <(measure "$exe" --extract-audio "$in" "$work/ours.f32" --rate 8000 --track 0)
  read -r ff ff_kb < <(measure ffmpeg -nostdin -v error -y -i "$in" -map 0:a:0 -ac 1 -ar 8000 -f f32le "$work/ffmpeg.f32")
  read -r floor _ < <(measure ffmpeg -nostdin -v error -y -i "$in" -map 0:a:0 -f null -)
  awk -v n="${input%%-*}" -v o="$ours" -v f="$ff" -v fl="$floor" -v ok="$ours_kb" -v fk="$ff_kb" \
    'BEGIN{printf "%-6s %10.3f %10.3f %10.3f %8.2f %8.2f %10.1f %10.1f\n", n, o, f, fl, o/f, fl/f, ok/1024, fk/1024}'
  cmp -s <(stat -c %s "$work/ours.f32") <(stat -c %s "$work/ffmpeg.f32") ||
    echo "  note: sample counts differ ($(stat -c %s "$work/ours.f32") vs $(stat -c %s "$work/ffmpeg.f32") bytes)"
done
echo "ratio = ours / ffmpeg -ac 1 -ar 8000 (goals: pcm <= 0.60, aac <= 0.85); floor_r = ffmpeg -f null / the same"
