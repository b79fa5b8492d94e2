#pragma once

#include <functional>
#include <memory>

#include "service/main_queue.hpp"

namespace corvane::service::glib {

// The main queue on GLib's default main context: whoever runs that context (the application's
// GMainLoop or gtk_main) is the main thread. post and postAfter are safe from any thread.
class GlibMainQueue final : public MainQueue {
 public:
  void post(std::function<void()> block) override;
  void postAfter(double delaySeconds, std::function<void()> block) override;
  std::unique_ptr<RepeatingTimer> startRepeating(double intervalSeconds,
                                                 std::function<void()> tick) override;
};

// Milliseconds for a GLib timeout: rounded up, so a block never runs before its time; negative
// and not-a-number delays count as zero, huge ones are capped.
unsigned int timeoutMilliseconds(double seconds);

}  // namespace corvane::service::glib
