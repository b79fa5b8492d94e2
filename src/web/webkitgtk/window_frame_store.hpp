#pragma once

// The main window's frame (size and position) kept under an autosave name in a key file, so a
// later run opens the window where the user left it.

#include <optional>
#include <string>

namespace corvane::web::webkitgtk {

struct WindowPosition {
  int x = 0;
  int y = 0;
  bool operator==(const WindowPosition&) const = default;
};

struct WindowFrame {
  int width = 0;
  int height = 0;
  // None where the windowing system tells no window its position (Wayland): such a frame keeps
  // no position, so a later session that has positions centres the window instead.
  std::optional<WindowPosition> position;
};

// "$XDG_STATE_HOME/corvane-recorder/window-state.ini".
std::string defaultWindowStatePath();

// The frame saved under `name`, or none when the file, the group or a valid size is missing; the
// position only when both of its coordinates were saved.
std::optional<WindowFrame> loadWindowFrame(const std::string& path, const std::string& name);

// Stores the frame under `name`, keeping the other names' frames; a frame without a position
// removes the one saved before. Creates the folder. False when the file cannot be written.
bool saveWindowFrame(const std::string& path, const std::string& name, const WindowFrame& frame);

}  // namespace corvane::web::webkitgtk
