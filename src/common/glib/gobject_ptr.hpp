#pragma once

// Owning handles for GLib objects and memory, shared by the Linux adapters.

#include <glib-object.h>

#include <memory>

namespace corvane::glib {

struct GObjectUnref {
  void operator()(gpointer object) const noexcept {
    if (object != nullptr) g_object_unref(object);
  }
};

// Holds one strong reference to a GObject.
template <typename T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref>;

// Takes over a reference the caller already owns (a "transfer full" result).
template <typename T>
GObjectPtr<T> adopt(T* object) {
  return GObjectPtr<T>(object);
}

// Takes a reference of its own; a floating reference (a new widget) is sunk into it.
template <typename T>
GObjectPtr<T> retain(T* object) {
  if (object != nullptr) g_object_ref_sink(object);
  return GObjectPtr<T>(object);
}

struct GFree {
  void operator()(gpointer memory) const noexcept { g_free(memory); }
};
using GCharPtr = std::unique_ptr<gchar, GFree>;

struct GErrorFree {
  void operator()(GError* error) const noexcept {
    if (error != nullptr) g_error_free(error);
  }
};
using GErrorPtr = std::unique_ptr<GError, GErrorFree>;

struct GVariantUnref {
  void operator()(GVariant* variant) const noexcept {
    if (variant != nullptr) g_variant_unref(variant);
  }
};
using GVariantPtr = std::unique_ptr<GVariant, GVariantUnref>;

}  // namespace corvane::glib
