#include "shell/gtk/status_notifier_host.hpp"

namespace corvane::shell::gtk {

namespace {

constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";
constexpr const char* kWatcherPath = "/StatusNotifierWatcher";
constexpr const char* kWatcherInterface = "org.kde.StatusNotifierWatcher";
constexpr const char* kHostRegisteredProperty = "IsStatusNotifierHostRegistered";
constexpr int kCallTimeoutMs = 5000;

}  // namespace

StatusNotifierHostWatch::StatusNotifierHostWatch() {
  nameWatch_ = g_bus_watch_name(G_BUS_TYPE_SESSION, kWatcherName, G_BUS_NAME_WATCHER_FLAGS_NONE,
                                onWatcherAppeared, onWatcherVanished, this, nullptr);
}

StatusNotifierHostWatch::~StatusNotifierHostWatch() {
  if (nameWatch_ != 0) g_bus_unwatch_name(nameWatch_);
  forgetWatcher();
}

void StatusNotifierHostWatch::forgetWatcher() {
  if (cancellable_ != nullptr) {
    // The pending reply's callback sees the cancellation and never touches this object.
    g_cancellable_cancel(cancellable_);
    g_object_unref(cancellable_);
    cancellable_ = nullptr;
  }
  if (connection_ != nullptr) {
    if (signalSubscription_ != 0)
      g_dbus_connection_signal_unsubscribe(connection_, signalSubscription_);
    g_object_unref(connection_);
    connection_ = nullptr;
  }
  signalSubscription_ = 0;
  g_free(owner_);
  owner_ = nullptr;
  hostRegistered_ = false;
}

void StatusNotifierHostWatch::askWatcher() {
  if (cancellable_ != nullptr) {
    g_cancellable_cancel(cancellable_);
    g_object_unref(cancellable_);
  }
  cancellable_ = g_cancellable_new();
  g_dbus_connection_call(connection_, owner_, kWatcherPath, "org.freedesktop.DBus.Properties",
                         "Get", g_variant_new("(ss)", kWatcherInterface, kHostRegisteredProperty),
                         G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs,
                         cancellable_, onHostProperty, this);
}

void StatusNotifierHostWatch::onWatcherAppeared(GDBusConnection* connection, const gchar*,
                                                const gchar* owner, gpointer self) noexcept {
  auto* watch = static_cast<StatusNotifierHostWatch*>(self);
  watch->forgetWatcher();
  watch->connection_ = G_DBUS_CONNECTION(g_object_ref(connection));
  watch->owner_ = g_strdup(owner);
  // StatusNotifierHostRegistered and, from some watchers, StatusNotifierHostUnregistered: either
  // way the property tells the state.
  watch->signalSubscription_ = g_dbus_connection_signal_subscribe(
      connection, owner, kWatcherInterface, nullptr, kWatcherPath, nullptr,
      G_DBUS_SIGNAL_FLAGS_NONE, onWatcherSignal, watch, nullptr);
  watch->askWatcher();
}

void StatusNotifierHostWatch::onWatcherVanished(GDBusConnection*, const gchar*,
                                                gpointer self) noexcept {
  static_cast<StatusNotifierHostWatch*>(self)->forgetWatcher();
}

void StatusNotifierHostWatch::onWatcherSignal(GDBusConnection*, const gchar*, const gchar*,
                                              const gchar*, const gchar* signal, GVariant*,
                                              gpointer self) noexcept {
  if (g_str_has_prefix(signal, "StatusNotifierHost")) {
    static_cast<StatusNotifierHostWatch*>(self)->askWatcher();
  }
}

void StatusNotifierHostWatch::onHostProperty(GObject* connection, GAsyncResult* result,
                                             gpointer self) noexcept {
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(connection), result, &error);
  if (reply == nullptr) {
    const bool cancelled = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
    g_error_free(error);
    if (cancelled) return;  // `self` may be gone
    static_cast<StatusNotifierHostWatch*>(self)->hostRegistered_ = false;
    return;
  }
  auto* watch = static_cast<StatusNotifierHostWatch*>(self);
  GVariant* value = nullptr;
  g_variant_get(reply, "(v)", &value);
  watch->hostRegistered_ =
      g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN) && g_variant_get_boolean(value) == TRUE;
  g_variant_unref(value);
  g_variant_unref(reply);
}

}  // namespace corvane::shell::gtk
