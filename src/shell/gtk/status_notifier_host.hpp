#pragma once

// Whether a panel on the session bus shows status items: a StatusNotifierWatcher is running and
// reports a StatusNotifierHost registered with it. Without one (stock GNOME without its
// AppIndicator extension, for example) the status item is nowhere to be seen.

#include <gio/gio.h>

#include <functional>
#include <string>

#include "common/glib/gobject_ptr.hpp"

namespace corvane::shell::gtk {

class StatusNotifierHostWatch {
 public:
  // `changed` runs whenever hostRegistered() turns, on the main thread.
  explicit StatusNotifierHostWatch(std::function<void()> changed = nullptr);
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
  void setHostRegistered(bool registered);

  guint nameWatch_ = 0;
  glib::GObjectPtr<GDBusConnection> connection_;  // while the watcher runs
  std::string owner_;                             // the watcher's unique bus name
  guint signalSubscription_ = 0;
  // The pending property read; cancelled on the way out.
  glib::GObjectPtr<GCancellable> cancellable_;
  bool hostRegistered_ = false;
  std::function<void()> changed_;
};

}  // namespace corvane::shell::gtk
