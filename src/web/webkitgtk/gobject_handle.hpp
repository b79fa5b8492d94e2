#pragma once

// Owning handles for the GLib objects of the WebKitGTK adapter.

#include <glib-object.h>

#include <memory>
#include <utility>

#include "common/glib/gobject_ptr.hpp"
#include "common/glib/signal_connection.hpp"

namespace corvane::web::webkitgtk {

using glib::adopt;
using glib::GCharPtr;
using glib::GErrorPtr;
using glib::GObjectPtr;
using glib::retain;
using glib::SignalConnection;

struct GKeyFileFree {
  void operator()(GKeyFile* file) const noexcept {
    if (file != nullptr) g_key_file_unref(file);
  }
};
using GKeyFilePtr = std::unique_ptr<GKeyFile, GKeyFileFree>;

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
