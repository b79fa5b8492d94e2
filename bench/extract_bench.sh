#!/usr/bin/env bash
# Wall time and peak memory of "--extract-audio" against the ffmpeg command line on stereo 48 kHz
# camera-like files, in one run: 24-bit PCM in MOV; AAC in MP4 as FFmpeg's encoder writes it
# (two tones, with its perceptual noise substitution on), without noise substitution
# ("aac-pns0"), and with dense noise substitution ("aac-dense": a tone in one channel, pink noise
# in the other). The extraction runs as its default graph and as the one-thread graph
# (CORVANE_EXTRACT_THREADS=1); both must write the same bytes. Then the same two on 2, 4 and 15
# cores (taskset) and on 4 cores that other processes keep busy, where the default graph must not
# be slower, and the peak memory on files of `long-minutes`, whose growth should be the demuxer's
# index only.
# Usage: bench/extract_bench.sh [path/to/CorvaneRecorder] [minutes] [long-minutes]
set -euo pipefail

exe=${1:-"$(dirname "$0")/../build/CorvaneRecorder.app/Contents/MacOS/CorvaneRecorder"}
minutes=${2:-20}
long=${3:-120}
runs=${RUNS:-5}
rate=${RATE:-16000}
work=${BENCH_DIR:-"${TMPDIR:-/tmp}/corvane-extract-bench"}
mkdir -p "$work"

make_input() {  # name minutes right-channel-source codec-options
  local path="$work/$1" seconds=$(($2 * 60))
  [[ -s "$path" ]] && return
  ffmpeg -nostdin -v error -y -f lavfi -i "sine=f=440:r=48000:d=$seconds" \
    -f lavfi -i "$3:d=$seconds" -filter_complex amerge=inputs=2 $4 "$path"
}
tone="sine=f=660:r=48000"
pink="anoisesrc=c=pink:r=48000:a=0.3"
for m in "$minutes" "$long"; do
  make_input "pcm-${m}min.mov" "$m" "$tone" "-c:a pcm_s24le"
  make_input "aac-${m}min.mp4" "$m" "$tone" "-c:a aac -b:a 192k"
  make_input "aac-pns0-${m}min.mp4" "$m" "$tone" "-c:a aac -aac_pns 0 -b:a 192k"
  make_input "aac-dense-${m}min.mp4" "$m" "$pink" "-c:a aac"
done
kinds=(pcm aac aac-pns0 aac-dense)
input() { echo "$work/$1-$2min.$([[ $1 == pcm ]] && echo mov || echo mp4)"; }

# One run of a command: its wall time in seconds, to the millisecond, and its peak resident set.
run_once() {
  local start=$EPOCHREALTIME end kb
  /usr/bin/time -o "$work/time.txt" -f "%M" "$@" >/dev/null 2>/dev/null
  end=$EPOCHREALTIME
  read -r kb <"$work/time.txt"
  awk -v s="$start" -v e="$end" -v k="$kb" 'BEGIN{printf "%.3f %d\n", e - s, k}'
}
# The commands, each run once on file $1; $cpus (taskset) if set. Each writes a new file: emptying
# the last run's output would wait for the disk to take it first (ext4 writes out a file that
# was emptied and written again when it is closed).
pin() { [[ -n "${cpus:-}" ]] && echo taskset -c "$cpus"; true; }
ours() {
  rm -f "$work/ours.f32"
  run_once $(pin) env -u CORVANE_EXTRACT_THREADS "$exe" --extract-audio "$1" "$work/ours.f32" --rate "$rate" --track 0
}
one_thread() {
  rm -f "$work/one.f32"
  run_once $(pin) env CORVANE_EXTRACT_THREADS=1 "$exe" --extract-audio "$1" "$work/one.f32" --rate "$rate" --track 0
}
cli() {
  rm -f "$work/ffmpeg.f32"
  run_once ffmpeg -nostdin -v error -y -i "$1" -map 0:a:0 -ac 1 -ar "$rate" -f f32le "$work/ffmpeg.f32"
}
# The best wall time and the largest peak of $runs runs of each named command on file $1, the
# commands taken in turn, so that a change in the machine's load falls on all of them alike:
# "wall peak" for each, in the order named.
measure() {
  local file=$1 name wall kb i
  shift
  local -A best=() peak=()
  for ((i = 0; i < runs; i++)); do
    for name in "$@"; do
      read -r wall kb < <("$name" "$file")
      if [[ -z "${best[$name]:-}" ]] || awk "BEGIN{exit !($wall < ${best[$name]})}"; then
        best[$name]=$wall
      fi
      ((kb > ${peak[$name]:-0})) && peak[$name]=$kb
    done
  done
  for name in "$@"; do printf '%s %s ' "${best[$name]}" "${peak[$name]}"; done
  echo
}

echo "cores: $(nproc), load average: $(cut -d' ' -f1-3 /proc/loadavg), rate: $rate Hz"
echo "(default graph: AAC decodes on one thread per core up to 4 and converts on up to 2; PCM mixes"
echo " on one per four cores up to 2 and converts on one per two cores and one more, up to 5)"
printf '%-10s %8s %8s %8s %7s %7s %9s %9s\n' input ours_s one_s ffmpeg_s ratio one_r ours_MiB one_MiB
for kind in "${kinds[@]}"; do
  in=$(input "$kind" "$minutes")
  read -r t_ours kb_ours t_one kb_one t_cli _ < <(measure "$in" ours one_thread cli)
  awk -v n="$kind" -v o="$t_ours" -v p="$t_one" -v f="$t_cli" -v ok="$kb_ours" -v pk="$kb_one" \
    'BEGIN{printf "%-10s %8.3f %8.3f %8.3f %7.2f %7.2f %9.1f %9.1f\n",
      n, o, p, f, o/f, p/f, ok/1024, pk/1024}'
  cmp -s "$work/ours.f32" "$work/one.f32" ||
    echo "  note: the default graph's output differs from the one-thread graph's"
  [[ $(stat -c %s "$work/ours.f32") == $(stat -c %s "$work/ffmpeg.f32") ]] ||
    echo "  note: sample counts differ from ffmpeg's ($(stat -c %s "$work/ours.f32") vs $(stat -c %s "$work/ffmpeg.f32") bytes)"
done
echo "ratio = ours / ffmpeg -ac 1 -ar $rate (goals: pcm <= 0.20, aac <= 0.35); one_r = the"
echo "one-thread graph / the same"

printf '\n%-10s %6s %8s %8s %7s\n' input cores ours_s one_s ours/one
for n in 2 4 15; do
  cpus="0-$((n - 1))"
  for kind in "${kinds[@]}"; do
    in=$(input "$kind" "$minutes")
    read -r t_ours _ t_one _ < <(measure "$in" ours one_thread)
    awk -v k="$kind" -v n="$n" -v o="$t_ours" -v p="$t_one" \
      'BEGIN{printf "%-10s %6d %8.3f %8.3f %7.2f%s\n", k, n, o, p, o/p, (o > p * 1.05 ? "  slower" : "")}'
  done
done
# The same on 4 cores that as many other processes keep busy (one spinning loop per core).
cpus="0-3"
spinners=()
for ((i = 0; i < 4; ++i)); do
  taskset -c "$cpus" bash -c 'while :; do :; done' &
  spinners+=($!)
done
for kind in "${kinds[@]}"; do
  in=$(input "$kind" "$minutes")
  read -r t_ours _ t_one _ < <(measure "$in" ours one_thread)
  awk -v k="$kind" -v o="$t_ours" -v p="$t_one" \
    'BEGIN{printf "%-10s %6s %8.3f %8.3f %7.2f%s\n", k, "4 busy", o, p, o/p, (o > p * 1.05 ? "  slower" : "")}'
done
kill "${spinners[@]}"
wait "${spinners[@]}" 2>/dev/null || true
unset cpus
echo "goal: ours/one <= 1 on every core count (taskset -c 0-N), and on 4 cores kept busy by"
echo "four other processes"

printf '\n%-10s %10s %10s %10s %12s\n' input "${minutes}min_MiB" "${long}min_MiB" growth index_MiB
for kind in "${kinds[@]}"; do
  short_in=$(input "$kind" "$minutes") long_in=$(input "$kind" "$long")
  read -r _ kb_short < <(measure "$short_in" ours)
  read -r _ kb_long < <(measure "$long_in" ours)
  # The demuxer keeps one index entry (24 bytes) per packet of the track.
  packets_short=$(ffprobe -v error -select_streams a:0 -count_packets -show_entries stream=nb_read_packets -of csv=p=0 "$short_in")
  packets_long=$(ffprobe -v error -select_streams a:0 -count_packets -show_entries stream=nb_read_packets -of csv=p=0 "$long_in")
  awk -v n="$kind" -v s="$kb_short" -v l="$kb_long" -v ps="$packets_short" -v pl="$packets_long" \
    'BEGIN{printf "%-10s %10.1f %10.1f %10.1f %12.1f\n", n, s/1024, l/1024, (l-s)/1024, (pl-ps)*24/1048576}'
done
echo "goal: peak <= 48 MiB at ${minutes} and ${long} min; growth about the index's (index_MiB)"
