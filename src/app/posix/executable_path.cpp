/*
 * Copies the running executable's path and the process environment into strings that the caller
 * owns.
 */
#include <unistd.h>

#include <climits>

#include "app/posix/posix.hpp"

extern char** environ;

namespace corvane::app::posix {

std::string executablePath() {
  std::string buffer(PATH_MAX, '\0');
  const ssize_t length = readlink("/proc/self/exe", buffer.data(), buffer.size());
  // readlink cuts a long path silently, so a result that fills the whole buffer counts as a
  // failure.
  if (length <= 0 || static_cast<std::size_t>(length) >= buffer.size()) return {};
  buffer.resize(static_cast<std::size_t>(length));
  return buffer;
}

std::vector<std::string> currentEnvironment() {
  std::vector<std::string> entries;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    entries.emplace_back(*entry);
  }
  return entries;
}

}  // namespace corvane::app::posix
