#pragma once

// Owning handles for the GLib objects of the WebKitGTK adapter, and signal connections that
// disconnect themselves.

#include <glib-object.h>

#include "common/glib/gobject_ptr.hpp"

#include <memory>
#include <utility>

namespace corvane::web::webkitgtk {

using glib::adopt;
using glib::GCharPtr;
using glib::GErrorPtr;
using glib::GObjectPtr;
using glib::retain;

struct GKeyFileFree {
  void operator()(GKeyFile* file) const noexcept {
    if (file != nullptr) g_key_file_unref(file);
  }
};
using GKeyFilePtr = std::unique_ptr<GKeyFile, GKeyFileFree>;

// One handler connected to one instance; disconnected when this object goes, so no callback can
// reach an owner that is gone. The instance is kept alive for as long as the connection.
class SignalConnection {
 public:
  SignalConnection() = default;
  SignalConnection(gpointer instance, const char* signal, GCallback callback, gpointer data)
      : instance_(G_OBJECT(g_object_ref(instance))),
        id_(g_signal_connect(instance, signal, callback, data)) {}
  ~SignalConnection() { reset(); }
  SignalConnection(SignalConnection&& other) noexcept
      : instance_(std::exchange(other.instance_, nullptr)), id_(std::exchange(other.id_, 0)) {}
  SignalConnection& operator=(SignalConnection&& other) noexcept {
    if (this != &other) {
      reset();
      instance_ = std::exchange(other.instance_, nullptr);
      id_ = std::exchange(other.id_, 0);
    }
    return *this;
  }
  SignalConnection(const SignalConnection&) = delete;
  SignalConnection& operator=(const SignalConnection&) = delete;

  void reset() noexcept {
    if (instance_ != nullptr) {
      if (id_ != 0 && g_signal_handler_is_connected(instance_, id_)) {
        g_signal_handler_disconnect(instance_, id_);
      }
      g_object_unref(instance_);
    }
    instance_ = nullptr;
    id_ = 0;
  }

 private:
  GObject* instance_ = nullptr;
  gulong id_ = 0;
};

// A GLib main-context source (timeout or idle) removed when this object goes.
class SourceHandle {
 public:
  SourceHandle() = default;
  ~SourceHandle() { reset(); }
  SourceHandle(const SourceHandle&) = delete;
  SourceHandle& operator=(const SourceHandle&) = delete;

  void set(guint id) noexcept {
    reset();
    id_ = id;
  }
  // The source ended by itself (its callback returned G_SOURCE_REMOVE).
  void forget() noexcept { id_ = 0; }
  bool active() const noexcept { return id_ != 0; }
  void reset() noexcept {
    if (id_ != 0) g_source_remove(id_);
    id_ = 0;
  }

 private:
  guint id_ = 0;
};

}  // namespace corvane::web::webkitgtk
