#pragma once

// The one layout of every message panel: the application's own alerts and the page's alert and
// confirm panels alike.

#include <gtk/gtk.h>

#include <string>
#include <vector>

namespace corvane::web::webkitgtk {

// What the dialog is (its icon, and its role for screen readers) and the button, by index, whose
// action cannot be undone (drawn with the desktop's destructive look); -1: none.
struct AlertStyle {
  GtkMessageType type = GTK_MESSAGE_INFO;
  int destructiveButton = -1;
};

// A modal message dialog (not yet shown) with the message, the detail below it when not empty,
// and one button per title. Each button's response id is its index; the first is the default:
// it sits at the right end of the row and Return chooses it. Escape and closing answer
// GTK_RESPONSE_DELETE_EVENT. An underscore in a title marks its access key ("_Cancel").
GtkWidget* newAlertDialog(GtkWindow* parent, const std::string& message, const std::string& detail,
                          const std::vector<std::string>& buttons, const AlertStyle& style);

}  // namespace corvane::web::webkitgtk
