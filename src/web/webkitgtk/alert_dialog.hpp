#pragma once

// The one layout of every message panel: the application's own alerts and the page's alert and
// confirm panels alike.

#include <gtk/gtk.h>

#include <string>
#include <vector>

namespace corvane::web::webkitgtk {

// A modal message dialog (not yet shown) with the message, the detail below it when not empty,
// and one button per title. Each button's response id is its index; the first is the default:
// it sits at the right end of the row and Return chooses it. Escape and closing answer
// GTK_RESPONSE_DELETE_EVENT. The titles are shown exactly, with no mnemonic underscores.
GtkWidget* newAlertDialog(GtkWindow* parent, const std::string& message, const std::string& detail,
                          const std::vector<std::string>& buttons);

}  // namespace corvane::web::webkitgtk
