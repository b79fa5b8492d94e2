#pragma once

// The main window's frame (size and position) kept under an autosave name in a key file, so a
// later run opens the window where the user left it.

#include <optional>
#include <string>

namespace corvane::web::webkitgtk {

struct WindowFrame {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
};

// "$XDG_STATE_HOME/corvane-recorder/window-state.ini".
std::string defaultWindowStatePath();

// The frame saved under `name`, or none when the file, the group or a valid size is missing.
std::optional<WindowFrame> loadWindowFrame(const std::string& path, const std::string& name);

// Stores the frame under `name`, keeping the other names' frames; creates the folder. False when
// the file cannot be written.
bool saveWindowFrame(const std::string& path, const std::string& name, const WindowFrame& frame);

}  // namespace corvane::web::webkitgtk
