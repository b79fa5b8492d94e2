#pragma once

// Whether a panel on the session bus shows status items: a StatusNotifierWatcher is running and
// reports a StatusNotifierHost registered with it. Without one (stock GNOME without its
// AppIndicator extension, for example) the status item is nowhere to be seen.

#include <gio/gio.h>

namespace corvane::shell::gtk {

class StatusNotifierHostWatch {
 public:
  StatusNotifierHostWatch();
  ~StatusNotifierHostWatch();
  StatusNotifierHostWatch(const StatusNotifierHostWatch&) = delete;
  StatusNotifierHostWatch& operator=(const StatusNotifierHostWatch&) = delete;

  // The watcher's latest answer; false while none is running or it has not answered yet.
  bool hostRegistered() const { return hostRegistered_; }

 private:
  static void onWatcherAppeared(GDBusConnection* connection, const gchar* name, const gchar* owner,
                                gpointer self) noexcept;
  static void onWatcherVanished(GDBusConnection* connection, const gchar* name,
                                gpointer self) noexcept;
  static void onWatcherSignal(GDBusConnection* connection, const gchar* sender, const gchar* path,
                              const gchar* interface, const gchar* signal, GVariant* parameters,
                              gpointer self) noexcept;
  static void onHostProperty(GObject* connection, GAsyncResult* result, gpointer self) noexcept;

  void askWatcher();
  void forgetWatcher();

  guint nameWatch_ = 0;
  GDBusConnection* connection_ = nullptr;  // while the watcher runs; a reference of ours
  gchar* owner_ = nullptr;
  guint signalSubscription_ = 0;
  GCancellable* cancellable_ = nullptr;  // the pending property read; cancelled on the way out
  bool hostRegistered_ = false;
};

}  // namespace corvane::shell::gtk
