#pragma once

#include <string>
#include <vector>

namespace corvane::app::posix {

// The running executable's own path, from /proc/self/exe; empty when it cannot be read.
std::string executablePath();

// The process environment as "NAME=value" entries.
std::vector<std::string> currentEnvironment();

// Loads a module from the bundle's Frameworks folder (or beside the executable) and runs its
// entry with the globals and the mode's arguments. Never returns: ends the process.
[[noreturn]] void runModule(const char* moduleFile, const char* entrySymbol,
                            const std::vector<std::string>& modeArguments);

// The service host: runs the recorder service as a child, forwards SIGTERM, SIGINT and SIGHUP,
// and ends the process with the child's status.
[[noreturn]] void runService(const std::vector<std::string>& serviceArguments);

}  // namespace corvane::app::posix
