#!/usr/bin/env bash
# Installs every Debian package the project needs to build, run and test. Safe to run again.
set -euo pipefail

packages=(
  # build
  build-essential cmake ninja-build pkg-config git
  # portable logic and tests
  nlohmann-json3-dev libgtest-dev libgmock-dev googletest
  # clang for the fuzz targets (libFuzzer ships with clang's runtime)
  clang libclang-rt-dev
  # media
  libavformat-dev libavcodec-dev libavutil-dev libswresample-dev ffmpeg
  # desktop application
  libglib2.0-dev libgtk-3-dev libwebkit2gtk-4.1-dev libdbusmenu-glib-dev libsoup-3.0-dev
  # the SVG loader GTK draws the bundle's icons with (About, the window, the status icons)
  librsvg2-common
  # the demo recorder service and desktop tests
  python3 python3-gi gir1.2-glib-2.0 gir1.2-gtk-3.0 xvfb xdotool imagemagick dbus xauth
  # a headless Wayland session for the desktop tests, a real panel for the status item, and a
  # compositing window manager under which GTK draws its own title bar and shadow (as on GNOME),
  # which also gives focus in the accessibility tests
  sway xfce4-panel xfwm4
  # the accessibility tree as screen readers read it
  at-spi2-core python3-pyatspi
  # opening folders and addresses on the desktop (xdg-open, gio open) and the XDG user folders
  xdg-utils libglib2.0-bin xdg-user-dirs
  # the Debian package and its checks: icon rendering, CPack's dependency scan, the validators,
  # the installed window's WM_CLASS (xprop)
  librsvg2-bin file dpkg-dev desktop-file-utils appstream lintian x11-utils
  # the manual page's check (groff renders it)
  groff-base
  # benchmarks (and the bare WebKitGTK window the desktop memory is compared with)
  time hyperfine gir1.2-webkit2-4.1
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

sudo_cmd=()
[ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get update
"${sudo_cmd[@]}" apt-get install -y --no-install-recommends "${missing[@]}"
