/*
 * Opens alerts and native file choosers without blocking and hands each result to a callback. An
 * open panel has an entry in a list of its WindowPanels, and its GTK signals carry a pointer to
 * that entry. When a panel ends by itself, its handler moves the callback out, has the entry
 * removed and calls the callback last, so the callback may open another panel or even destroy the
 * WindowPanels. closeAll cuts the signals first, so panels it ends give no answer.
 */
#include "web/webkitgtk/window_panels.hpp"

#include <string>
#include <utility>

#include "common/platform_texts.hpp"
#include "web/webkitgtk/alert_dialog.hpp"

namespace corvane::web::webkitgtk {
namespace {

constexpr const char* kMovieMimeType = "video/*";
// MXF files are typed application/mxf, not as video; a file system without types gives only
// the name to go by.
constexpr const char* kMxfMimeType = "application/mxf";
// File filter patterns tell upper case from lower, so both forms of each letter are listed:
// clip.mxf and clip.MXF both match.
constexpr const char* kMxfPattern = "*.[mM][xX][fF]";

// Takes over the list and its strings from GTK: the names are copied before both are freed. A null
// list gives no paths.
std::vector<std::string> takeFilenames(GSList* names) {
  std::vector<std::string> paths;
  for (GSList* item = names; item != nullptr; item = item->next) {
    paths.emplace_back(static_cast<const char*>(item->data));
  }
  g_slist_free_full(names, g_free);
  return paths;
}

}  // namespace

void WindowPanels::runAlert(GtkWindow* parent, const std::string& message,
                            const std::string& detail, const std::vector<std::string>& buttons,
                            const AlertStyle& style, std::function<void(int)> done) {
  GtkWidget* dialog = newAlertDialog(parent, message, detail, buttons, style);
  gtk_window_set_destroy_with_parent(GTK_WINDOW(dialog), TRUE);
  if (parent == nullptr) gtk_window_set_position(GTK_WINDOW(dialog), GTK_WIN_POS_CENTER);
  // On the heap, so the address given to the signals below stays valid when the pointer moves into
  // the list.
  auto open = std::make_unique<OpenAlert>(OpenAlert{this, dialog, std::move(done)});
  g_signal_connect(dialog, "response", G_CALLBACK(onAlertResponse), open.get());
  g_signal_connect(dialog, "destroy", G_CALLBACK(onAlertDestroy), open.get());
  alerts_.push_back(std::move(open));
  // Answered from the "response" signal: the main loop keeps running while the panel is open.
  gtk_window_present(GTK_WINDOW(dialog));
}

void WindowPanels::runChooser(GtkWindow* parent, const ChooserRequest& request,
                              std::function<void(std::optional<std::vector<std::string>>)> done) {
  // Folder mode is for folders alone. A request that allows both files and folders, or neither,
  // gets the ordinary open mode.
  const bool folders = request.canChooseDirectories && !request.canChooseFiles;
  GtkFileChooserNative* native = gtk_file_chooser_native_new(
      request.message.c_str(), parent,
      folders ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN,
      request.prompt.empty() ? nullptr : request.prompt.c_str(), nullptr);
  auto open = std::make_unique<OpenChooser>(OpenChooser{this, adopt(native), std::move(done)});
  auto* chooser = GTK_FILE_CHOOSER(native);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(native), parent != nullptr ? TRUE : FALSE);
  gtk_file_chooser_set_select_multiple(chooser, request.allowsMultipleSelection ? TRUE : FALSE);
  gtk_file_chooser_set_create_folders(chooser, request.canCreateDirectories ? TRUE : FALSE);
  // The answer is read as file names, which a remote location without a local path cannot give.
  gtk_file_chooser_set_local_only(chooser, TRUE);
  if (request.moviesOnly) {
    GtkFileFilter* filter = gtk_file_filter_new();  // floating; the chooser takes it
    gtk_file_filter_set_name(filter, std::string(common::platformTexts().videoFilterName).c_str());
    gtk_file_filter_add_mime_type(filter, kMovieMimeType);
    gtk_file_filter_add_mime_type(filter, kMxfMimeType);
    gtk_file_filter_add_pattern(filter, kMxfPattern);
    gtk_file_chooser_add_filter(chooser, filter);
  }
  if (request.startDirectory) {
    gtk_file_chooser_set_current_folder(chooser, request.startDirectory->c_str());
  }
  g_signal_connect(native, "response", G_CALLBACK(onChooserResponse), open.get());
  choosers_.push_back(std::move(open));
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(native));
}

void WindowPanels::closeAll() {
  for (auto& alert : alerts_) {
    alert->done = nullptr;
    // Without this, destroying the dialog would run onAlertDestroy, which removes the entry from
    // the list this loop is walking.
    g_signal_handlers_disconnect_by_data(alert->dialog, alert.get());
    gtk_widget_destroy(alert->dialog);
  }
  alerts_.clear();
  for (auto& chooser : choosers_) {
    g_signal_handlers_disconnect_by_data(chooser->chooser.get(), chooser.get());
    gtk_native_dialog_destroy(GTK_NATIVE_DIALOG(chooser->chooser.get()));
  }
  choosers_.clear();
}

void WindowPanels::onAlertResponse(GtkDialog* dialog, gint response, gpointer data) noexcept {
  auto* alert = static_cast<OpenAlert*>(data);
  // Button responses are their indexes; Escape, closing and the like are negative.
  const int index = response >= 0 ? response : -1;
  auto done = std::move(alert->done);
  // A moved-from std::function may still hold something; emptied, it keeps onAlertDestroy from
  // answering a second time with -1.
  alert->done = nullptr;
  gtk_widget_destroy(GTK_WIDGET(dialog));  // runs onAlertDestroy, which frees `alert`
  if (done) done(index);
}

void WindowPanels::onAlertDestroy(GtkWidget*, gpointer data) noexcept {
  auto* alert = static_cast<OpenAlert*>(data);
  auto done = std::move(alert->done);
  WindowPanels* owner = alert->owner;
  // Frees `alert`, so the callback and the owner were copied out first; the lambda compares the
  // pointer and does not follow it.
  owner->alerts_.remove_if([alert](const auto& open) { return open.get() == alert; });
  // Destroyed without a response (for example with its parent): dismissed.
  if (done) done(-1);
}

void WindowPanels::onChooserResponse(GtkNativeDialog*, gint response, gpointer data) noexcept {
  auto* chooser = static_cast<OpenChooser*>(data);
  std::optional<std::vector<std::string>> paths;
  if (response == GTK_RESPONSE_ACCEPT) {
    // Read while the chooser still exists. Any response but accept leaves `paths` without a value,
    // which tells a cancel from an empty list.
    paths = takeFilenames(gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(chooser->chooser.get())));
  }
  auto done = std::move(chooser->done);
  WindowPanels* owner = chooser->owner;
  g_signal_handlers_disconnect_by_data(chooser->chooser.get(), chooser);
  gtk_native_dialog_destroy(GTK_NATIVE_DIALOG(chooser->chooser.get()));
  // Drops the entry along with its hold on the chooser; nothing after this may use `chooser`.
  owner->choosers_.remove_if([chooser](const auto& open) { return open.get() == chooser; });
  if (done) done(std::move(paths));
}

}  // namespace corvane::web::webkitgtk
