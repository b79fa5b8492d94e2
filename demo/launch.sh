#!/bin/bash
# Starts the demo recorder service through the application's service host and reports its port.
# Usage: launch.sh BUNDLE [--no-open]
#
# Prints "PORT=<port>" and exits 0 once the service answers; exits 1 when it does not come up, with
# the reason in $XDG_STATE_HOME/corvane-recorder/recorder.log (~/.local/state/… by default), where
# the service's own output goes too. A service already running (from an earlier run) is reported
# instead of starting a second one. Without --no-open the page is opened in the desktop's browser.
set -u

bundle="${1:-}"
open_page=1
for argument in "${@:2}"; do
  [ "$argument" = "--no-open" ] && open_page=0
done

# XDG base directories: a value that is empty or not absolute counts as unset.
state_home="${XDG_STATE_HOME:-}"
[[ "$state_home" == /* ]] || state_home="$HOME/.local/state"
log_dir="$state_home/corvane-recorder"
log_file="$log_dir/recorder.log"
mkdir -p "$log_dir"
log() { printf '%s launch: %s\n' "$(date '+%Y-%m-%d %H:%M:%S')" "$*" >>"$log_file"; }
fail() { log "$*"; exit 1; }

resources="$bundle/Contents/Resources"
host="$bundle/Contents/MacOS/CorvaneRecorder"
python="$resources/python/bin/python3"
[ -n "$bundle" ] && [ -x "$host" ] || fail "no application at '$bundle' (usage: launch.sh BUNDLE [--no-open])"
[ -x "$python" ] || fail "no Python interpreter at $python"

# The running service's port and process ids are runtime files: the session's runtime folder,
# else beside the log.
if [ -n "${XDG_RUNTIME_DIR:-}" ] && [ -d "$XDG_RUNTIME_DIR" ] && [ -w "$XDG_RUNTIME_DIR" ]; then
  state_dir="$XDG_RUNTIME_DIR/corvane-recorder"
else
  state_dir="$log_dir"
fi
mkdir -p "$state_dir" || fail "cannot create $state_dir"
state_file="$state_dir/demo-service"
deadline_seconds=10

# One launch at a time. The lock's descriptor is closed for the service, which would hold it.
exec 9>"$state_dir/demo-service.lock"
flock -w 30 9 || fail "another launch is still running"

# Whether a recorder service answers /api/status on port $1 with a JSON object.
answers() {
  "$python" -I - "$1" <<'EOF' 2>/dev/null
import json, sys, urllib.request
with urllib.request.urlopen("http://127.0.0.1:%s/api/status" % sys.argv[1], timeout=1) as reply:
    sys.exit(0 if isinstance(json.load(reply), dict) else 1)
EOF
}

alive() { [ -n "$1" ] && kill -0 "$1" 2>/dev/null; }

# The desktop's opener for an address: xdg-open (xdg-utils), else GIO's (libglib2.0-bin).
open_url() {
  if command -v xdg-open >/dev/null; then
    setsid xdg-open "$1" </dev/null >/dev/null 2>&1 9>&- &
  elif command -v gio >/dev/null; then
    setsid gio open "$1" </dev/null >/dev/null 2>&1 9>&- &
  else
    log "no xdg-open or gio to open $1"
  fi
}

report() {
  echo "PORT=$1"
  [ "$open_page" = 1 ] && open_url "http://localhost:$1/"
  exit 0
}

# A service from an earlier run? Its own process and its port decide, not its host's: a service
# that answers is running, whatever became of the host.
if [ -s "$state_file" ]; then
  read -r port host_pid service_pid <"$state_file"
  if alive "${service_pid:-}" && answers "${port:-}"; then
    log "service already running on port $port (pid $service_pid)"
    report "$port"
  fi
  rm -f "$state_file"
fi

port_file="$state_dir/demo-service.port.$$"
rm -f "$port_file"
log "starting the service: $host --service"
# Detached in its own session, its output to the log, nothing of ours held open: the caller reads
# our standard output to its end.
setsid "$host" --service --port-file "$port_file" </dev/null >>"$log_file" 2>&1 9>&- &
started_pid=$!

deadline=$((SECONDS + deadline_seconds))
port=""
while [ "$SECONDS" -lt "$deadline" ]; do
  if [ -z "$port" ] && [ -s "$port_file" ]; then
    read -r port service_pid host_pid <"$port_file"
  fi
  if [ -n "$port" ] && answers "$port"; then
    rm -f "$port_file"
    printf '%s %s %s\n' "$port" "$host_pid" "$service_pid" >"$state_file.tmp"
    mv -f "$state_file.tmp" "$state_file"
    log "service up on port $port (service pid $service_pid, host pid $host_pid)"
    report "$port"
  fi
  if ! alive "$started_pid"; then
    wait "$started_pid" 2>/dev/null
    status=$?
    rm -f "$port_file"
    fail "the service ended before it answered (exit status $status)"
  fi
  sleep 0.1
done

rm -f "$port_file"
kill -TERM "$started_pid" 2>/dev/null
fail "the service did not answer within $deadline_seconds seconds; stopped it"
