#pragma once

// Runs the default GLib main context until `done` holds or a generous bound passes (a hang
// guard, not a speed check), for tests of the toolkit's adapters. Returns whether `done` held.

#include <glib.h>

#include <chrono>
#include <functional>

namespace corvane::testing {

inline bool spinUntil(const std::function<bool()>& done, double seconds = 20.0) {
  const auto deadline = std::chrono::steady_clock::now() +
                        std::chrono::milliseconds(static_cast<int>(seconds * 1000));
  // A ticking source, so that each iteration returns in time to look at `done` again.
  const guint tick = g_timeout_add(
      20, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
  bool held = done();
  while (!held && std::chrono::steady_clock::now() < deadline) {
    g_main_context_iteration(nullptr, TRUE);
    held = done();
  }
  g_source_remove(tick);
  return held;
}

// Runs the main loop for a while, for checks that something did not happen.
inline void spinFor(double seconds) {
  spinUntil([] { return false; }, seconds);
}

}  // namespace corvane::testing
