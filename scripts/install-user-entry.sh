#!/usr/bin/env bash
# Installs a desktop entry and the application icon for the user, pointing at a build tree's
# bundle: desktops show an application's notifications (and its name and icon in the dash) only
# when an entry with the application's id is installed. Writes under ${XDG_DATA_HOME} only, so
# nothing an installed package owns is touched; an entry of the user's own under the same name
# is left as it is.
#   scripts/install-user-entry.sh [BUILD_DIR]   (default: build)
set -euo pipefail
source_dir="$(cd "$(dirname "$0")/.." && pwd)"
build_dir="$(cd "${1:-$source_dir/build}" && pwd)"
app_id=app.corvane.Recorder
data_home="${XDG_DATA_HOME:-$HOME/.local/share}"
marker="X-Corvane-Build-Tree"

entry="$build_dir/$app_id.desktop"
if [[ ! -f $entry ]]; then
  echo "No $entry: build the application first." >&2
  exit 1
fi

target="$data_home/applications/$app_id.desktop"
if [[ -e $target ]] && ! grep -q "^$marker=" "$target"; then
  echo "Left $target as it is: it is not one this script installed." >&2
else
  mkdir -p "$data_home/applications"
  # The build's entry, marked as this script's so that a later run may replace it.
  {
    cat "$entry"
    echo "$marker=$build_dir"
  } >"$target.tmp"
  mv "$target.tmp" "$target"
fi

icons="$data_home/icons/hicolor"
mkdir -p "$icons/scalable/apps"
cp "$source_dir/src/shell/gtk/resources/icons/hicolor/scalable/apps/$app_id.svg" \
  "$icons/scalable/apps/"
for png in "$build_dir"/src/shell/gtk/icons/*/"$app_id.png"; do
  [[ -f $png ]] || continue
  size="$(basename "$(dirname "$png")")"
  mkdir -p "$icons/$size/apps"
  cp "$png" "$icons/$size/apps/"
done

# Menus and launchers that keep caches see the new entry and icon at once; without the tools
# they look again on their own.
if command -v update-desktop-database >/dev/null; then
  update-desktop-database -q "$data_home/applications" || true
fi
if command -v gtk-update-icon-cache >/dev/null && [[ -f $icons/index.theme ]]; then
  gtk-update-icon-cache -q -t "$icons" || true
fi
