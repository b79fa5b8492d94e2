#include <dlfcn.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "app/bundle.hpp"
#include "app/globals.hpp"
#include "app/module_entry.hpp"
#include "app/posix/posix.hpp"

namespace corvane::app::posix {
namespace {

std::string executableDir() {
  const std::string& path = globals().executablePath;
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

void* openModule(const char* moduleFile) {
  // Inside the bundle the modules sit in Contents/Frameworks, beside Contents/MacOS.
  const std::string candidates[] = {
      executableDir() + "/../Frameworks/" + moduleFile,
      executableDir() + "/" + moduleFile,
  };
  for (const std::string& candidate : candidates) {
    if (access(candidate.c_str(), F_OK) != 0) continue;
    // Lazy binding: a mode resolves only the functions it calls, not all of a large
    // library stack's (the media module pulls in FFmpeg and its codecs' libraries).
    return dlopen(candidate.c_str(), RTLD_LAZY | RTLD_LOCAL);
  }
  return nullptr;
}

}  // namespace

void runModule(const char* moduleFile, const char* entrySymbol,
               const std::vector<std::string>& modeArguments) {
  void* module = openModule(moduleFile);
  auto entry = module ? reinterpret_cast<CorvaneModuleEntry>(dlsym(module, entrySymbol)) : nullptr;
  if (entry == nullptr) {
    const char* reason = dlerror();
    std::fprintf(stderr, "Corvane Recorder: cannot load %s: %s\n", moduleFile,
                 reason ? reason : "not found in the application bundle");
    std::exit(1);
  }
  std::vector<const char*> arguments;
  arguments.reserve(modeArguments.size() + 1);
  for (const std::string& argument : modeArguments) arguments.push_back(argument.c_str());
  arguments.push_back(nullptr);
  const ProcessGlobals& process = globals();
  const CorvaneModuleContext context{process.bundlePath.c_str(), process.resourcePath.c_str(),
                                     process.executablePath.c_str(),
                                     static_cast<int>(modeArguments.size()), arguments.data()};
  std::exit(entry(&context));
}

}  // namespace corvane::app::posix
