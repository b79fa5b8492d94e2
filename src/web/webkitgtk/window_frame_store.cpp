/*
 * Turns a window's size and optional position into integers in a key file, one group per window
 * name, and back. Nothing is held between calls: loading and saving each parse the file afresh
 * through the same helper. A save changes only its own group in the parsed copy, then writes the
 * whole text back.
 */
#include "web/webkitgtk/window_frame_store.hpp"

#include <glib.h>
#include <glib/gstdio.h>

#include "common/posix/private_file.hpp"
#include "web/webkitgtk/gobject_handle.hpp"

namespace corvane::web::webkitgtk {
namespace {

constexpr const char* kAppFolder = "corvane-recorder";
constexpr const char* kFileName = "window-state.ini";
constexpr const char* kKeyX = "x";
constexpr const char* kKeyY = "y";
constexpr const char* kKeyWidth = "width";
constexpr const char* kKeyHeight = "height";

GKeyFilePtr readKeyFile(const std::string& path) {
  GKeyFilePtr file(g_key_file_new());
  // A missing or unreadable file is an empty one.
  g_key_file_load_from_file(file.get(), path.c_str(), G_KEY_FILE_KEEP_COMMENTS, nullptr);
  return file;
}

// Absence is told by the error, not the value: GLib returns 0 on failure, and 0 is also a real
// coordinate at the screen's edge.
std::optional<int> readInteger(GKeyFile* file, const std::string& group, const char* key) {
  GError* error = nullptr;
  const int value = g_key_file_get_integer(file, group.c_str(), key, &error);
  if (error != nullptr) {
    g_error_free(error);
    return std::nullopt;
  }
  return value;
}

}  // namespace

std::string defaultWindowStatePath() {
  GCharPtr path(g_build_filename(g_get_user_state_dir(), kAppFolder, kFileName, nullptr));
  return path.get();
}

std::optional<WindowFrame> loadWindowFrame(const std::string& path, const std::string& name) {
  if (name.empty()) return std::nullopt;
  GKeyFilePtr file = readKeyFile(path);
  const auto width = readInteger(file.get(), name, kKeyWidth);
  const auto height = readInteger(file.get(), name, kKeyHeight);
  // A size is needed in full, so width 800 with height 0 or no height gives no frame at all,
  // whatever the position says.
  if (!width || !height || *width <= 0 || *height <= 0) return std::nullopt;
  WindowFrame frame;
  frame.width = *width;
  frame.height = *height;
  const auto x = readInteger(file.get(), name, kKeyX);
  const auto y = readInteger(file.get(), name, kKeyY);
  if (x && y) frame.position = WindowPosition{*x, *y};
  return frame;
}

bool saveWindowFrame(const std::string& path, const std::string& name, const WindowFrame& frame) {
  if (name.empty()) return false;
  GCharPtr folder(g_path_get_dirname(path.c_str()));
  if (!posix::makePrivateFolder(folder.get())) return false;
  // Starting from the file's present content is what carries the other groups into the rewrite.
  GKeyFilePtr file = readKeyFile(path);
  if (frame.position) {
    g_key_file_set_integer(file.get(), name.c_str(), kKeyX, frame.position->x);
    g_key_file_set_integer(file.get(), name.c_str(), kKeyY, frame.position->y);
  } else {
    // On a first save there is no such key or group yet; the null error argument lets that pass.
    g_key_file_remove_key(file.get(), name.c_str(), kKeyX, nullptr);
    g_key_file_remove_key(file.get(), name.c_str(), kKeyY, nullptr);
  }
  g_key_file_set_integer(file.get(), name.c_str(), kKeyWidth, frame.width);
  g_key_file_set_integer(file.get(), name.c_str(), kKeyHeight, frame.height);
  gsize length = 0;
  GCharPtr text(g_key_file_to_data(file.get(), &length, nullptr));
  // Only the user's, and through a new file renamed into place: a crash never leaves half a file.
  return text != nullptr &&
         posix::writePrivateFileAtomically(path, std::string_view(text.get(), length));
}

}  // namespace corvane::web::webkitgtk
