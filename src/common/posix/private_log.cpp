/*
 * Appends text to a log in three steps: create the missing parent folders, open or create the
 * file, then write until nothing is left. The descriptor lives only for one call, and text written
 * before a failure stays in the log.
 */
#include "common/posix/private_log.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "common/posix/scoped_fd.hpp"

namespace corvane::posix {

namespace {

constexpr mode_t kPrivateFolder = 0700;
constexpr mode_t kPrivateFile = 0600;

// Creates each missing folder on the way to `folder` (absolute) with mode 0700; folders that are
// there already keep their mode.
bool makeFolders(const std::string& folder) {
  // For "/a/b" this tries "/a" and then "/a/b"; npos marks the last part, the full path.
  for (std::size_t slash = folder.find('/', 1);; slash = folder.find('/', slash + 1)) {
    const std::string part = folder.substr(0, slash);
    if (!part.empty() && mkdir(part.c_str(), kPrivateFolder) != 0 && errno != EEXIST) return false;
    if (slash == std::string::npos) return true;
  }
}

}  // namespace

bool appendToPrivateLog(const std::string& path, std::string_view text) {
  const std::size_t slash = path.rfind('/');
  if (path.empty() || path.front() != '/' || slash == std::string::npos) return false;
  // For "/x.log" the slash is at 0 and the parent is the root, so there is nothing to create.
  if (slash > 0 && !makeFolders(path.substr(0, slash))) return false;
  ScopedFd file(
      open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, kPrivateFile));
  if (file.get() < 0) return false;
  while (!text.empty()) {
    // O_APPEND moves each write to the current end of the file, also when a short write needs
    // another round.
    const ssize_t written = write(file.get(), text.data(), text.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    text.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

}  // namespace corvane::posix
