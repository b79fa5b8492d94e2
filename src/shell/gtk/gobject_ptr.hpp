#pragma once

#include <glib-object.h>

#include "common/glib/gobject_ptr.hpp"

namespace corvane::shell::gtk {

using glib::GObjectPtr;

// A signal connection that disconnects itself, unless the instance has gone first (it is held
// weakly, so a widget destroyed by GTK does not leave a dangling handler id behind).
class SignalConnection {
 public:
  SignalConnection() = default;
  SignalConnection(gpointer instance, gulong handlerId) : handlerId_(handlerId) {
    g_weak_ref_init(&instance_, instance);
  }
  SignalConnection(const SignalConnection&) = delete;
  SignalConnection& operator=(const SignalConnection&) = delete;
  ~SignalConnection() { disconnect(); }

  void disconnect() {
    if (handlerId_ == 0) return;
    if (gpointer instance = g_weak_ref_get(&instance_)) {
      g_signal_handler_disconnect(instance, handlerId_);
      g_object_unref(instance);
    }
    g_weak_ref_clear(&instance_);
    handlerId_ = 0;
  }
  void reset(gpointer instance, gulong handlerId) {
    disconnect();
    handlerId_ = handlerId;
    g_weak_ref_init(&instance_, instance);
  }

 private:
  GWeakRef instance_{};
  gulong handlerId_ = 0;
};

}  // namespace corvane::shell::gtk
