#pragma once

// How the main window's web view is set up for what it is: one local page kept open all day,
// not a browser. What is set here was measured to lower the resident memory of the web process
// without taking anything from the page (bench/desktop_memory_bench.py --each-setting; the
// JavaScriptCore setting, whose effect shows only after a quarter of an hour, by
// bench/desktop_soak.py).

#include <webkit2/webkit2.h>

namespace corvane::web::webkitgtk {

// Applies the memory settings to the view's WebKitSettings, before the view is created.
void applySinglePageSettings(WebKitSettings* settings);

// Sets what the web process reads from its environment when WebKit starts it: to be called at
// the start of the application, before any other thread runs. A value the user set is kept.
void prepareWebProcessEnvironment();

}  // namespace corvane::web::webkitgtk
