#include "service/glib/main_queue_glib.hpp"

#include <glib.h>

#include <cmath>
#include <limits>
#include <utility>

namespace corvane::service::glib {
namespace {

using Block = std::function<void()>;

struct SourceUnref {
  void operator()(GSource* source) const noexcept { g_source_unref(source); }
};
using SourcePtr = std::unique_ptr<GSource, SourceUnref>;

gboolean runOnce(gpointer data) noexcept {
  (*static_cast<Block*>(data))();
  return G_SOURCE_REMOVE;
}

gboolean runRepeating(gpointer data) noexcept {
  (*static_cast<Block*>(data))();
  return G_SOURCE_CONTINUE;
}

void deleteBlock(gpointer data) noexcept { delete static_cast<Block*>(data); }

// Attaches `source` to the default main context with `block` as its callback. Attaching is
// thread-safe and wakes the context. Blocks of one priority run in the order they were attached.
SourcePtr attach(SourcePtr source, GSourceFunc callback, Block block) {
  g_source_set_priority(source.get(), G_PRIORITY_DEFAULT);
  g_source_set_callback(source.get(), callback, new Block(std::move(block)), deleteBlock);
  g_source_attach(source.get(), nullptr);
  return source;
}

// Stops its source when destroyed; destroying it from inside its own tick is safe, GLib keeps the
// running callback alive until it returns.
class GlibRepeatingTimer final : public RepeatingTimer {
 public:
  explicit GlibRepeatingTimer(SourcePtr source) : source_(std::move(source)) {}
  ~GlibRepeatingTimer() override { g_source_destroy(source_.get()); }

 private:
  SourcePtr source_;
};

}  // namespace

unsigned int timeoutMilliseconds(double seconds) {
  constexpr double kLargest = std::numeric_limits<unsigned int>::max();
  if (!(seconds > 0)) return 0;
  const double milliseconds = std::ceil(seconds * 1000.0);
  return milliseconds >= kLargest ? std::numeric_limits<unsigned int>::max()
                                  : static_cast<unsigned int>(milliseconds);
}

void GlibMainQueue::post(std::function<void()> block) {
  // An idle source rather than g_main_context_invoke: invoke runs the block at once when the
  // caller owns the context, and a post must never run inside the call that made it.
  attach(SourcePtr(g_idle_source_new()), runOnce, std::move(block));
}

void GlibMainQueue::postAfter(double delaySeconds, std::function<void()> block) {
  attach(SourcePtr(g_timeout_source_new(timeoutMilliseconds(delaySeconds))), runOnce,
         std::move(block));
}

std::unique_ptr<RepeatingTimer> GlibMainQueue::startRepeating(double intervalSeconds,
                                                              std::function<void()> tick) {
  SourcePtr source = attach(SourcePtr(g_timeout_source_new(timeoutMilliseconds(intervalSeconds))),
                            runRepeating, std::move(tick));
  return std::make_unique<GlibRepeatingTimer>(std::move(source));
}

}  // namespace corvane::service::glib
