#!/bin/bash
# Starts the demo recorder service through the application's service host and reports its port.
# Usage: launch.sh BUNDLE [--no-open]
#
# Prints "PORT=<port>" and exits 0 once the service answers; exits 1 when it does not come up, with
# the reason in $XDG_STATE_HOME/corvane-recorder/recorder.log (~/.local/state/… by default), where
# the service's own output goes too. A service already running (from an earlier run) is reported
# instead of starting a second one. Without --no-open the page is opened in the desktop's browser.
set -u

# Everything the script creates is the user's alone; the service gets the caller's mask back.
caller_umask=$(umask)
umask 077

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
# Never written through a link planted in the log's place.
log() {
  [ -L "$log_file" ] && rm -f "$log_file"
  printf '%s launch: %s\n' "$(date '+%Y-%m-%d %H:%M:%S')" "$*" >>"$log_file"
}
fail() { log "$*"; exit 1; }

resources="$bundle/Contents/Resources"
host="$bundle/Contents/MacOS/CorvaneRecorder"
python="$resources/python/bin/python3"
[ -n "$bundle" ] && [ -x "$host" ] || fail "no application at '$bundle' (usage: launch.sh BUNDLE [--no-open])"
[ -x "$python" ] || fail "no Python interpreter at $python"

# The running service's port and process ids are runtime files: in the session's runtime folder
# when it is the user's own with mode 0700 (as the XDG base directories require), else beside the
# log. Both folders are the user's alone (0700), the log and the lock (0600) regular files, never
# links: anything else in their place is refused or replaced, so nothing planted there is
# written through.
state_dir=$("$python" -I - "$log_dir" "${XDG_RUNTIME_DIR:-}" "$log_file" <<'EOF'
import errno, os, stat, sys

uid = os.geteuid()


def private_folder(path):
    os.makedirs(path, mode=0o700, exist_ok=True)
    info = os.lstat(path)
    if not stat.S_ISDIR(info.st_mode) or info.st_uid != uid:
        sys.exit("%s is not a folder of this user's" % path)
    if stat.S_IMODE(info.st_mode) != 0o700:
        os.chmod(path, 0o700)


def private_file(path):
    flags = os.O_WRONLY | os.O_APPEND | os.O_CREAT | os.O_NOFOLLOW | os.O_NONBLOCK | os.O_CLOEXEC
    try:
        fd = os.open(path, flags, 0o600)
    except OSError as error:
        if error.errno != errno.ELOOP:
            raise
        os.unlink(path)  # a symbolic link in its place
        fd = os.open(path, flags | os.O_EXCL, 0o600)
    try:
        info = os.fstat(fd)
        if not stat.S_ISREG(info.st_mode) or info.st_uid != uid:
            sys.exit("%s is not a file of this user's" % path)
        os.fchmod(fd, 0o600)
    finally:
        os.close(fd)


log_dir, runtime, log_file = sys.argv[1:]
private_folder(log_dir)
private_file(log_file)
state_dir = log_dir
if os.path.isabs(runtime):
    try:
        info = os.stat(runtime)
    except OSError:
        info = None
    if info and stat.S_ISDIR(info.st_mode) and info.st_uid == uid and \
            stat.S_IMODE(info.st_mode) == 0o700:
        state_dir = os.path.join(runtime, "corvane-recorder")
private_folder(state_dir)
private_file(os.path.join(state_dir, "demo-service.lock"))
print(state_dir)
EOF
) || fail "cannot prepare the folders for the service's files (the reason is on standard error)"
state_file="$state_dir/demo-service"
deadline_seconds=10

# One launch at a time. Opened for reading, so no open ever empties it. The lock's descriptor is
# closed for the service, which would hold it.
exec 9<"$state_dir/demo-service.lock"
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
(umask "$caller_umask" && exec setsid "$host" --service --port-file "$port_file" \
  --log-file "$log_file" </dev/null >>"$log_file" 2>&1 9<&-) &
started_pid=$!

deadline=$((SECONDS + deadline_seconds))
port=""
while [ "$SECONDS" -lt "$deadline" ]; do
  if [ -z "$port" ] && [ -s "$port_file" ]; then
    read -r port service_pid host_pid <"$port_file"
  fi
  if [ -n "$port" ] && answers "$port"; then
    rm -f "$port_file"
    # A new file (noclobber creates it exclusively), renamed into place.
    rm -f "$state_file.tmp"
    (set -C && printf '%s %s %s\n' "$port" "$host_pid" "$service_pid" >"$state_file.tmp") &&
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
