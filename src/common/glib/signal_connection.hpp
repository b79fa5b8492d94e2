#pragma once

// The one signal connection of the Linux adapters: a handler connected to one instance and
// disconnected when this object goes, so no callback reaches an owner that is gone. The instance
// is held weakly: one that GTK destroyed first (a widget, a dialog) takes its handlers with it and
// leaves nothing to disconnect.

#include <glib-object.h>

#include <utility>

namespace corvane::glib {

class SignalConnection {
 public:
  SignalConnection() = default;
  // Connects `callback` to `signal` of `instance` with `data`.
  SignalConnection(gpointer instance, const char* signal, GCallback callback, gpointer data)
      : SignalConnection(instance, g_signal_connect(instance, signal, callback, data)) {}
  // Takes over a handler already connected to `instance`.
  SignalConnection(gpointer instance, gulong handlerId) : handlerId_(handlerId) {
    g_weak_ref_init(&instance_, instance);
  }
  ~SignalConnection() { reset(); }
  SignalConnection(SignalConnection&& other) noexcept { takeFrom(other); }
  SignalConnection& operator=(SignalConnection&& other) noexcept {
    if (this != &other) {
      reset();
      takeFrom(other);
    }
    return *this;
  }
  SignalConnection(const SignalConnection&) = delete;
  SignalConnection& operator=(const SignalConnection&) = delete;

  void reset() noexcept {
    if (handlerId_ == 0) return;
    if (gpointer instance = g_weak_ref_get(&instance_)) {
      if (g_signal_handler_is_connected(instance, handlerId_)) {
        g_signal_handler_disconnect(instance, handlerId_);
      }
      g_object_unref(instance);
    }
    g_weak_ref_clear(&instance_);
    handlerId_ = 0;
  }
  void disconnect() noexcept { reset(); }
  // Disconnects the handler held so far and takes over `handlerId` on `instance`.
  void reset(gpointer instance, gulong handlerId) {
    reset();
    handlerId_ = handlerId;
    g_weak_ref_init(&instance_, instance);
  }

 private:
  // A GWeakRef cannot be copied bytewise: the new one registers itself with the instance.
  void takeFrom(SignalConnection& other) noexcept {
    if (other.handlerId_ == 0) return;
    gpointer instance = g_weak_ref_get(&other.instance_);
    g_weak_ref_init(&instance_, instance);
    if (instance != nullptr) g_object_unref(instance);
    handlerId_ = std::exchange(other.handlerId_, 0);
    g_weak_ref_clear(&other.instance_);
  }

  GWeakRef instance_{};
  gulong handlerId_ = 0;
};

}  // namespace corvane::glib
