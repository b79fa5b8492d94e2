#pragma once

// The panels a window opens for the application: window-modal message panels and native file
// choosers. Each answers its `done` once; panels still open when closeAll runs (or this object
// goes) are closed without an answer.

#include <gtk/gtk.h>

#include <functional>
#include <list>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "web/web_window.hpp"
#include "web/webkitgtk/alert_dialog.hpp"
#include "web/webkitgtk/gobject_handle.hpp"

namespace corvane::web::webkitgtk {

class WindowPanels {
 public:
  WindowPanels() = default;
  ~WindowPanels() { closeAll(); }
  WindowPanels(const WindowPanels&) = delete;
  WindowPanels& operator=(const WindowPanels&) = delete;

  // A message panel (with its detail below when not empty) over `parent`, in the application's
  // alert layout, going with its parent; centred on the screen without one. Answered from its
  // response signal: `done` gets the index of the button pressed, or -1 when dismissed otherwise.
  void runAlert(GtkWindow* parent, const std::string& message, const std::string& detail,
                const std::vector<std::string>& buttons, const AlertStyle& style,
                std::function<void(int)> done);
  // A chooser, modal for `parent` (a sheet) or free-standing when it is null. `done` gets the
  // chosen paths in order, or nothing when it was cancelled.
  void runChooser(GtkWindow* parent, const ChooserRequest& request,
                  std::function<void(std::optional<std::vector<std::string>>)> done);
  void closeAll();

 private:
  struct OpenAlert {
    WindowPanels* owner;
    GtkWidget* dialog;
    std::function<void(int)> done;
  };
  struct OpenChooser {
    WindowPanels* owner;
    GObjectPtr<GtkFileChooserNative> chooser;
    std::function<void(std::optional<std::vector<std::string>>)> done;
  };

  static void onAlertResponse(GtkDialog*, gint response, gpointer alert) noexcept;
  static void onAlertDestroy(GtkWidget*, gpointer alert) noexcept;
  static void onChooserResponse(GtkNativeDialog*, gint response, gpointer chooser) noexcept;

  std::list<std::unique_ptr<OpenAlert>> alerts_;
  std::list<std::unique_ptr<OpenChooser>> choosers_;
};

}  // namespace corvane::web::webkitgtk
