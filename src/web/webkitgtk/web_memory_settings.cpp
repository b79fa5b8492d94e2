#include "web/webkitgtk/web_memory_settings.hpp"

// Tried and left at WebKit's defaults, as they paid nothing or cost memory: the document-viewer
// cache model (no gain on the service page; a page that loads large pictures again kept several
// times as much in the web process), and memory-pressure limits for the web and network
// processes (no gain: what they release is not what the processes hold).

#include <glib.h>

namespace corvane::web::webkitgtk {

void applySinglePageSettings(WebKitSettings* settings) {
  // The page is painted by the CPU into memory shared with the UI process, not composited
  // through GL in the web process; without a GPU (software GL) that compositor's buffers and
  // state were most of the web process. WebGL still works: a page that asks for it gets its own
  // context.
  webkit_settings_set_hardware_acceleration_policy(settings,
                                                   WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  // No back-forward cache: a document the page leaves for another one is dropped, not kept in
  // memory, and going back loads it again. Reloads of the same address never used it.
  webkit_settings_set_enable_page_cache(settings, FALSE);
}

void prepareWebProcessEnvironment() {
  // No optimising (FTL) tier in JavaScriptCore: the page's polling and redrawing are light, and
  // the first function hot enough for that tier, 12 to 16 minutes after the start, paged 1.5 MB
  // of its compiler into the web process for good. The interpreter and the two lower tiers of
  // the JIT stay.
  g_setenv("JSC_useFTLJIT", "false", /*overwrite=*/FALSE);
}

}  // namespace corvane::web::webkitgtk
