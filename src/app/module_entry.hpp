#pragma once

// The boundary between the executable and the modules it loads for one mode. Plain C types only,
// so the executable needs nothing of a module but its entry symbol.

extern "C" {

struct CorvaneModuleContext {
  const char* bundlePath;
  const char* resourcePath;
  const char* executablePath;
  int argumentCount;
  const char* const* arguments;  // what the mode receives (see app::modeArguments)
};

// Returns the process's exit status; a module may also end the process itself.
typedef int (*CorvaneModuleEntry)(const CorvaneModuleContext* context);
}

#define CORVANE_MODULE_EXPORT extern "C" __attribute__((visibility("default")))

inline constexpr const char* kMediaModuleFile = "libcorvane_media.so";
inline constexpr const char* kMediaModuleEntry = "corvane_media_main";
inline constexpr const char* kDesktopModuleFile = "libcorvane_desktop.so";
inline constexpr const char* kDesktopModuleEntry = "corvane_desktop_main";
