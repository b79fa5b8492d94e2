#!/usr/bin/env bash
# Sets everything up, builds the application bundle and runs it. When no recorder service is
# installed in the bundle, the build puts the demo service there.
set -euo pipefail
cd "$(dirname "$0")/.."
# Said at once, not after minutes of set-up ending in a toolkit warning.
if [[ -z ${DISPLAY:-} && -z ${WAYLAND_DISPLAY:-} ]]; then
  echo "Corvane Recorder needs a desktop session (DISPLAY or WAYLAND_DISPLAY is not set)." >&2
  exit 1
fi
scripts/setup.sh
cmake --preset default
cmake --build --preset default -j "$(nproc)"
# A desktop entry for this build, so that the desktop shows its notifications, name and icon.
scripts/install-user-entry.sh build
exec build/CorvaneRecorder.app/Contents/MacOS/CorvaneRecorder "$@"
