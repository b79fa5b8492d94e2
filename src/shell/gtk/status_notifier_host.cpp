/*
 * Tracks whether the StatusNotifierWatcher on the session bus reports a registered host, and keeps
 * the answer as one boolean. A name watch drives it: when the watcher appears, its connection and
 * unique name are stored, its signals subscribed to and its property read asynchronously; when it
 * vanishes, all of that is dropped and the answer falls back to false. Later host signals only
 * trigger a fresh read, and each new answer goes through setHostRegistered, which calls the
 * callback on a change.
 */
#include "shell/gtk/status_notifier_host.hpp"

#include <utility>

namespace corvane::shell::gtk {

namespace {

constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";
constexpr const char* kWatcherPath = "/StatusNotifierWatcher";
constexpr const char* kWatcherInterface = "org.kde.StatusNotifierWatcher";
constexpr const char* kHostRegisteredProperty = "IsStatusNotifierHostRegistered";
constexpr int kCallTimeoutMs = 5000;

}  // namespace

StatusNotifierHostWatch::StatusNotifierHostWatch(std::function<void()> changed)
    : changed_(std::move(changed)) {
  nameWatch_ = g_bus_watch_name(G_BUS_TYPE_SESSION, kWatcherName, G_BUS_NAME_WATCHER_FLAGS_NONE,
                                onWatcherAppeared, onWatcherVanished, this, nullptr);
}

StatusNotifierHostWatch::~StatusNotifierHostWatch() {
  if (nameWatch_ != 0) g_bus_unwatch_name(nameWatch_);
  changed_ = nullptr;  // nobody is told on the way out
  forgetWatcher();
}

void StatusNotifierHostWatch::forgetWatcher() {
  if (cancellable_) {
    // The pending reply's callback sees the cancellation and never touches this object.
    g_cancellable_cancel(cancellable_.get());
    cancellable_.reset();
  }
  // Needs the connection, so it comes before the reset below.
  if (connection_ && signalSubscription_ != 0) {
    g_dbus_connection_signal_unsubscribe(connection_.get(), signalSubscription_);
  }
  signalSubscription_ = 0;
  connection_.reset();
  owner_.clear();
  setHostRegistered(false);
}

void StatusNotifierHostWatch::setHostRegistered(bool registered) {
  if (registered == hostRegistered_) return;
  // Stored before the callback runs, so a callback that reads hostRegistered() sees the new value.
  // A repeated answer stops above: true, true, false after a start at false gives two calls.
  hostRegistered_ = registered;
  if (changed_) changed_();
}

// Cancels a read still pending, so an older reply can't overwrite a newer one. The call goes to
// the watcher's unique name, which ties the answer to the instance that appeared.
void StatusNotifierHostWatch::askWatcher() {
  if (cancellable_) g_cancellable_cancel(cancellable_.get());
  cancellable_ = glib::adopt(g_cancellable_new());
  g_dbus_connection_call(
      connection_.get(), owner_.c_str(), kWatcherPath, "org.freedesktop.DBus.Properties", "Get",
      g_variant_new("(ss)", kWatcherInterface, kHostRegisteredProperty), G_VARIANT_TYPE("(v)"),
      G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, cancellable_.get(), onHostProperty, this);
}

void StatusNotifierHostWatch::onWatcherAppeared(GDBusConnection* connection, const gchar*,
                                                const gchar* owner, gpointer self) noexcept {
  auto* watch = static_cast<StatusNotifierHostWatch*>(self);
  watch->forgetWatcher();
  watch->connection_ = glib::retain(connection);
  watch->owner_ = owner;
  // StatusNotifierHostRegistered and, from some watchers, StatusNotifierHostUnregistered: either
  // way the property tells the state.
  watch->signalSubscription_ = g_dbus_connection_signal_subscribe(
      connection, owner, kWatcherInterface, nullptr, kWatcherPath, nullptr,
      G_DBUS_SIGNAL_FLAGS_NONE, onWatcherSignal, watch, nullptr);
  // Asked after subscribing, so a host that registers between the two steps is still noticed.
  watch->askWatcher();
}

void StatusNotifierHostWatch::onWatcherVanished(GDBusConnection*, const gchar*,
                                                gpointer self) noexcept {
  static_cast<StatusNotifierHostWatch*>(self)->forgetWatcher();
}

void StatusNotifierHostWatch::onWatcherSignal(GDBusConnection*, const gchar*, const gchar*,
                                              const gchar*, const gchar* signal, GVariant*,
                                              gpointer self) noexcept {
  // Lets StatusNotifierHostRegistered through, for example, but not StatusNotifierItemRegistered,
  // which says nothing about hosts.
  if (g_str_has_prefix(signal, "StatusNotifierHost")) {
    static_cast<StatusNotifierHostWatch*>(self)->askWatcher();
  }
}

void StatusNotifierHostWatch::onHostProperty(GObject* connection, GAsyncResult* result,
                                             gpointer self) noexcept {
  GError* failure = nullptr;
  const glib::GVariantPtr reply(
      g_dbus_connection_call_finish(G_DBUS_CONNECTION(connection), result, &failure));
  const glib::GErrorPtr error(failure);
  if (!reply) {
    // Cancelled: `self` may be gone.
    if (g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_CANCELLED)) return;
    // Any other failure, such as a timeout or a reply that isn't "(v)", counts as no host.
    static_cast<StatusNotifierHostWatch*>(self)->setHostRegistered(false);
    return;
  }
  auto* watch = static_cast<StatusNotifierHostWatch*>(self);
  GVariant* inner = nullptr;
  g_variant_get(reply.get(), "(v)", &inner);
  const glib::GVariantPtr value(inner);
  // The variant may hold any type, so it is checked before the boolean is read; another type
  // counts as false.
  watch->setHostRegistered(g_variant_is_of_type(value.get(), G_VARIANT_TYPE_BOOLEAN) &&
                           g_variant_get_boolean(value.get()) == TRUE);
}

}  // namespace corvane::shell::gtk
