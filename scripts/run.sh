#!/usr/bin/env bash
# Sets everything up, builds the application bundle and runs it. When no recorder service is
# installed in the bundle, the build puts the demo service there.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
cmake --preset default
cmake --build --preset default -j "$(nproc)"
exec build/CorvaneRecorder.app/Contents/MacOS/CorvaneRecorder "$@"
