#include "web/webkitgtk/file_drop_target.hpp"

#include <cstring>
#include <utility>

namespace corvane::web::webkitgtk {
namespace {

constexpr const char* kUriListTarget = "text/uri-list";

GdkAtom uriListAtom() { return gdk_atom_intern_static_string(kUriListTarget); }

bool isThisHost(const char* hostname) {
  return hostname == nullptr || hostname[0] == '\0' || std::strcmp(hostname, "localhost") == 0 ||
         std::strcmp(hostname, g_get_host_name()) == 0;
}

}  // namespace

std::vector<std::string> localPathsFromUriList(const std::string& uriList) {
  std::vector<std::string> paths;
  gchar** uris = g_uri_list_extract_uris(uriList.c_str());
  if (uris == nullptr) return paths;
  for (gchar** uri = uris; *uri != nullptr; ++uri) {
    gchar* hostname = nullptr;
    gchar* path = g_filename_from_uri(*uri, &hostname, nullptr);  // none for non-file: URIs
    if (path != nullptr && isThisHost(hostname)) paths.emplace_back(path);
    g_free(path);
    g_free(hostname);
  }
  g_strfreev(uris);
  return paths;
}

FileDropTarget::FileDropTarget(GtkWidget* view)
    : view_(view), receiver_(retain(gtk_invisible_new())) {
  // Connected before WebKit's own handlers, which it connects "after": returning TRUE from a
  // motion or drop keeps them from running.
  motion_ = SignalConnection(view_, "drag-motion", G_CALLBACK(onDragMotion), this);
  drop_ = SignalConnection(view_, "drag-drop", G_CALLBACK(onDragDrop), this);
  leave_ = SignalConnection(view_, "drag-leave", G_CALLBACK(onDragLeave), this);
  // Our reads land on a widget of our own, never among the reads that WebKit makes for itself.
  received_ =
      SignalConnection(receiver_.get(), "drag-data-received", G_CALLBACK(onDataReceived), this);
}

FileDropTarget::~FileDropTarget() {
  motion_.reset();
  drop_.reset();
  leave_.reset();
  received_.reset();
  // A drop still waiting for its data is refused, so the drag source is not left hanging.
  for (const PendingRead& read : pending_) {
    if (read.phase == Phase::drop) gtk_drag_finish(read.context.get(), FALSE, FALSE, read.time);
  }
  gtk_widget_destroy(receiver_.get());
}

void FileDropTarget::setOnDrop(std::function<void(std::vector<std::string>)> onDrop) {
  onDrop_ = std::move(onDrop);
}

bool FileDropTarget::wantsToRead(GdkDragContext* context) const {
  if (passingOn_ || !onDrop_) return false;
  return g_list_find(gdk_drag_context_list_targets(context), uriListAtom()) != nullptr;
}

void FileDropTarget::requestRead(GdkDragContext* context, Phase phase, int x, int y, guint time) {
  pending_.push_back(PendingRead{retain(context), phase, x, y, time});
  gtk_drag_get_data(receiver_.get(), context, uriListAtom(), time);
}

gboolean FileDropTarget::onDragMotion(GtkWidget*, GdkDragContext* context, gint x, gint y,
                                      guint time, gpointer self) noexcept {
  auto* target = static_cast<FileDropTarget*>(self);
  if (!target->wantsToRead(context)) return FALSE;
  target->requestRead(context, Phase::motion, x, y, time);
  return TRUE;  // answered once the data is in
}

gboolean FileDropTarget::onDragDrop(GtkWidget*, GdkDragContext* context, gint x, gint y, guint time,
                                    gpointer self) noexcept {
  auto* target = static_cast<FileDropTarget*>(self);
  if (!target->wantsToRead(context)) return FALSE;
  target->requestRead(context, Phase::drop, x, y, time);
  return TRUE;
}

void FileDropTarget::onDragLeave(GtkWidget*, GdkDragContext* context, guint,
                                 gpointer self) noexcept {
  auto* target = static_cast<FileDropTarget*>(self);
  for (PendingRead& read : target->pending_) {
    if (read.context.get() == context && read.phase == Phase::motion) read.left = true;
  }
}

void FileDropTarget::onDataReceived(GtkWidget*, GdkDragContext* context, gint, gint,
                                    GtkSelectionData* data, guint, guint, gpointer self) noexcept {
  static_cast<FileDropTarget*>(self)->dataArrived(context, data);
}

void FileDropTarget::dataArrived(GdkDragContext* context, GtkSelectionData* data) {
  // Reads of one drag are answered in the order they were asked.
  auto it = pending_.begin();
  while (it != pending_.end() && it->context.get() != context) ++it;
  if (it == pending_.end()) return;
  PendingRead read = std::move(*it);
  pending_.erase(it);

  std::vector<std::string> paths;
  const gint length = gtk_selection_data_get_length(data);
  if (length > 0) {
    const auto* bytes = reinterpret_cast<const char*>(gtk_selection_data_get_data(data));
    paths = localPathsFromUriList(std::string(bytes, static_cast<std::size_t>(length)));
  }
  const bool take = !paths.empty() && onDrop_;

  if (read.phase == Phase::motion) {
    if (read.left) return;
    if (take) {
      // Copy, whatever actions the source offers: the files stay where they are.
      gdk_drag_status(context, GDK_ACTION_COPY, read.time);
    } else {
      passToWebView(read);
    }
    return;
  }

  if (take) {
    // The callback may replace itself; call a copy.
    auto onDrop = onDrop_;
    onDrop(std::move(paths));
    gtk_drag_finish(context, TRUE, FALSE, read.time);
  } else {
    passToWebView(read);
  }
}

void FileDropTarget::passToWebView(const PendingRead& read) {
  gboolean handled = FALSE;
  passingOn_ = true;
  g_signal_emit_by_name(view_, read.phase == Phase::motion ? "drag-motion" : "drag-drop",
                        read.context.get(), read.x, read.y, read.time, &handled);
  passingOn_ = false;
  if (handled) return;
  // Nobody took it: tell the source, as GTK would have done for an unclaimed event.
  if (read.phase == Phase::motion) {
    gdk_drag_status(read.context.get(), static_cast<GdkDragAction>(0), read.time);
  } else {
    gtk_drag_finish(read.context.get(), FALSE, FALSE, read.time);
  }
}

}  // namespace corvane::web::webkitgtk
