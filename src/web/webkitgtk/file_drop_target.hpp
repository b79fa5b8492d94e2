#pragma once

// File drops on the web view. GTK delivers a drag's data only asynchronously, so each motion and
// the drop first read the drag's "text/uri-list" into a private receiver widget; while that read
// is pending the web view's own (later-connected) handlers do not run. A drag carrying local
// files is then answered with the copy action and its drop handed to the callback; any other drag
// is passed on to WebKit by emitting the same motion or drop signal again, so the page sees it
// exactly as it would have without this class.

#include <gtk/gtk.h>

#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "web/webkitgtk/gobject_handle.hpp"

namespace corvane::web::webkitgtk {

// The local file-system paths named by a "text/uri-list" text, in its order: file: URIs of this
// host only, unescaped, without the scheme. Web links, comments and malformed lines are skipped.
std::vector<std::string> localPathsFromUriList(const std::string& uriList);

class FileDropTarget {
 public:
  // `view` is the web view; it must outlive this object.
  explicit FileDropTarget(GtkWidget* view);
  ~FileDropTarget();
  FileDropTarget(const FileDropTarget&) = delete;
  FileDropTarget& operator=(const FileDropTarget&) = delete;

  // An empty function gives every drag back to the web view.
  void setOnDrop(std::function<void(std::vector<std::string> paths)> onDrop);

 private:
  enum class Phase { motion, drop };
  struct PendingRead {
    GObjectPtr<GdkDragContext> context;
    Phase phase;
    int x;
    int y;
    guint time;
    bool left = false;  // the pointer left the view before the data came
  };

  static gboolean onDragMotion(GtkWidget* view, GdkDragContext* context, gint x, gint y, guint time,
                               gpointer self) noexcept;
  static gboolean onDragDrop(GtkWidget* view, GdkDragContext* context, gint x, gint y, guint time,
                             gpointer self) noexcept;
  static void onDragLeave(GtkWidget* view, GdkDragContext* context, guint time,
                          gpointer self) noexcept;
  static void onDataReceived(GtkWidget* receiver, GdkDragContext* context, gint x, gint y,
                             GtkSelectionData* data, guint info, guint time,
                             gpointer self) noexcept;

  bool wantsToRead(GdkDragContext* context) const;
  void requestRead(GdkDragContext* context, Phase phase, int x, int y, guint time);
  void dataArrived(GdkDragContext* context, GtkSelectionData* data);
  void passToWebView(const PendingRead& read);

  GtkWidget* view_;
  GObjectPtr<GtkWidget> receiver_;
  std::function<void(std::vector<std::string>)> onDrop_;
  std::deque<PendingRead> pending_;
  bool passingOn_ = false;  // re-emitting a signal for the web view's own handlers
  SignalConnection motion_, drop_, leave_, received_;
};

}  // namespace corvane::web::webkitgtk
