#!/bin/bash
# Launch script of the desktop tests' recorder service. Called as: launch.sh BUNDLE --no-open.
# Its settings come from launch.env beside it (written by the test): STATE_DIR, LAUNCH_EXIT,
# LAUNCH_DELAY (seconds before exiting), START_SERVICE (1: start the service through the bundle's
# service host and print its port), LAUNCH_SIGNAL (optional: end by this signal instead). It logs its start and exit times to STATE_DIR/launch.log.
bundle="$1"
resources="$bundle/Contents/Resources"
. "$resources/launch.env"
echo "start $(date +%s.%N) $*" >> "$STATE_DIR/launch.log"
if [ "$START_SERVICE" = 1 ]; then
  running_port=""
  # a service from an earlier run still listening? (a killed one may linger as a zombie, so
  # ask its port, not its process id)
  if [ -s "$STATE_DIR/port" ] && (exec 3<>"/dev/tcp/127.0.0.1/$(cat "$STATE_DIR/port")") 2>/dev/null; then
    running_port="$(cat "$STATE_DIR/port")"
  fi
  if [ -n "$running_port" ]; then
    echo "PORT=$running_port"
  else
    rm -f "$STATE_DIR/port"
    "$bundle/Contents/MacOS/CorvaneRecorder" --service --state-dir "$STATE_DIR" \
      </dev/null >>"$STATE_DIR/service.out" 2>&1 &
    echo $! > "$STATE_DIR/pid"
    for _ in $(seq 1 400); do
      [ -s "$STATE_DIR/port" ] && break
      sleep 0.025
    done
    [ -s "$STATE_DIR/port" ] && echo "PORT=$(cat "$STATE_DIR/port")"
  fi
fi
[ "$LAUNCH_DELAY" != 0 ] && sleep "$LAUNCH_DELAY"
echo "exit $(date +%s.%N) $LAUNCH_EXIT" >> "$STATE_DIR/launch.log"
# LAUNCH_SIGNAL: end by that signal instead of an exit status
[ -n "${LAUNCH_SIGNAL:-}" ] && kill -s "$LAUNCH_SIGNAL" $$
exit "$LAUNCH_EXIT"
