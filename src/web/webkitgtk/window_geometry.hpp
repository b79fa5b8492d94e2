#pragma once

// The main window's geometry, remembered in one place: the size it last had on screen (and the
// position, where the session reports one). The window opens at the frame saved under its
// autosave name by an earlier run (centred at the first size otherwise), comes back at its last
// frame each time it is shown again, and its frame is saved when it is hidden and when this
// object goes at the application's end.

#include <gtk/gtk.h>

#include <optional>
#include <string>

#include "web/webkitgtk/gobject_handle.hpp"
#include "web/webkitgtk/window_frame_store.hpp"

namespace corvane::web::webkitgtk {

class WindowGeometry {
 public:
  // Places `window` (not yet shown) at the frame saved under `name` in `statePath`, or centred
  // at `firstWidth` by `firstHeight`. An empty name remembers nothing across runs.
  WindowGeometry(GtkWindow* window, std::string statePath, std::string name, int firstWidth,
                 int firstHeight);
  ~WindowGeometry();
  WindowGeometry(const WindowGeometry&) = delete;
  WindowGeometry& operator=(const WindowGeometry&) = delete;

  // Shows the window, at its last frame when it was hidden.
  void show();
  // Minimises the window; a hidden one is shown minimised, at its last frame.
  void minimize();
  // Hides the window; the frame it had is saved.
  void hide();

 private:
  static gboolean onConfigure(GtkWidget*, GdkEventConfigure*, gpointer self) noexcept;
  static void onHide(GtkWidget*, gpointer self) noexcept;
  static gboolean onMappedToMinimize(GtkWidget*, GdkEvent*, gpointer self) noexcept;
  void save() const;
  // Asks a hidden window for its last frame before it is shown again.
  void restoreFrame();

  GtkWindow* window_;  // owned by the window adapter, which outlives this object
  std::string statePath_;
  std::string name_;
  bool positionsKnown_;
  std::optional<WindowFrame> frame_;  // the latest size (and position) seen on screen
  SignalConnection configure_;
  SignalConnection hidden_;
  SignalConnection mapped_;  // while a window shown to be minimised is not on screen yet
};

}  // namespace corvane::web::webkitgtk
