#include "web/webkitgtk/alert_dialog.hpp"

namespace corvane::web::webkitgtk {

GtkWidget* newAlertDialog(GtkWindow* parent, const std::string& message, const std::string& detail,
                          const std::vector<std::string>& buttons, const AlertStyle& style) {
  GtkWidget* dialog = gtk_message_dialog_new(parent, GTK_DIALOG_MODAL, style.type, GTK_BUTTONS_NONE,
                                             "%s", message.c_str());
  if (!detail.empty()) {
    gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", detail.c_str());
  }
  // Added last to first, so the first (the default) ends up at the right end of the row, where
  // GTK and macOS both put it.
  for (std::size_t index = buttons.size(); index-- > 0;) {
    GtkWidget* button = gtk_button_new_with_mnemonic(buttons[index].c_str());
    if (static_cast<int>(index) == style.destructiveButton) {
      gtk_style_context_add_class(gtk_widget_get_style_context(button),
                                  GTK_STYLE_CLASS_DESTRUCTIVE_ACTION);
    }
    gtk_widget_set_can_default(button, TRUE);
    gtk_widget_show(button);
    gtk_dialog_add_action_widget(GTK_DIALOG(dialog), button, static_cast<gint>(index));
  }
  if (!buttons.empty()) {
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), 0);
    if (GtkWidget* first = gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog), 0)) {
      gtk_widget_grab_focus(first);
    }
  }
  return dialog;
}

}  // namespace corvane::web::webkitgtk
