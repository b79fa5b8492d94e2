/*
 * Creates folders and files with owner-only modes and reports each failure as false. Both
 * makePrivateFolder and appendToPrivateLog use makeFolders for missing parents, while
 * writePrivateFileAtomically expects the folder to exist. Replacing a file goes through a
 * temporary neighbour and a rename; appending writes straight to the log, so a failure midway can
 * leave part of the text there.
 */
#include "common/posix/private_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <vector>

#include "common/posix/scoped_fd.hpp"

namespace corvane::posix {
namespace {

constexpr mode_t kFolderMode = 0700;
constexpr mode_t kFileMode = 0600;

// Creates each missing folder on the way to `folder` (absolute) with mode 0700; folders that are
// there already keep their mode.
bool makeFolders(const std::string& folder) {
  // For "/a/b" the parts are "/a", then "/a/b". Starting at 1 skips the root slash, and on the
  // last pass npos makes substr take the whole path.
  for (std::size_t slash = folder.find('/', 1);; slash = folder.find('/', slash + 1)) {
    const std::string part = folder.substr(0, slash);
    if (!part.empty() && mkdir(part.c_str(), kFolderMode) != 0 && errno != EEXIST) return false;
    if (slash == std::string::npos) return true;
  }
}

}  // namespace

bool makePrivateFolder(const std::string& path) {
  if (path.empty()) return false;
  // Each missing folder from the top down; the umask cannot widen 0700.
  if (!makeFolders(path)) return false;
  struct stat info {};
  // EEXIST does not tell a folder from a file or a link, so the entry itself is examined; lstat
  // does not follow a final link.
  if (lstat(path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != geteuid()) {
    return false;
  }
  // The mask includes the setuid, setgid and sticky bits, so 01700 also leads to chmod.
  return (info.st_mode & 07777) == kFolderMode || chmod(path.c_str(), kFolderMode) == 0;
}

bool writePrivateFileAtomically(const std::string& path, std::string_view contents) {
  // mkostemp creates the file with O_EXCL and mode 0600, under a name nobody could foresee.
  std::string temporary = path + ".XXXXXX";
  // mkostemp overwrites the X's in place and so needs a writable, NUL-terminated buffer; the real
  // name is read back afterwards for rename and unlink.
  std::vector<char> name(temporary.begin(), temporary.end());
  name.push_back('\0');
  ScopedFd file(mkostemp(name.data(), O_CLOEXEC));
  if (file.get() < 0) return false;
  temporary = name.data();
  bool written = fchmod(file.get(), kFileMode) == 0;
  // A write may take only part of the data, so the view shrinks by what was taken. Empty contents
  // skip the loop and give an empty file.
  while (written && !contents.empty()) {
    const ssize_t n = write(file.get(), contents.data(), contents.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      written = false;
      break;
    }
    contents.remove_prefix(static_cast<std::size_t>(n));
  }
  // The data is flushed before the rename, so that `path` does not come to name a file whose
  // contents have not been synced.
  written = written && fsync(file.get()) == 0;
  file.reset();
  if (!written || std::rename(temporary.c_str(), path.c_str()) != 0) {
    unlink(temporary.c_str());
    return false;
  }
  return true;
}

bool appendToPrivateLog(const std::string& path, std::string_view text) {
  const std::size_t slash = path.rfind('/');
  if (path.empty() || path.front() != '/' || slash == std::string::npos) return false;
  if (slash > 0 && !makeFolders(path.substr(0, slash))) return false;
  ScopedFd file(
      open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, kFileMode));
  if (file.get() < 0) return false;
  while (!text.empty()) {
    const ssize_t written = write(file.get(), text.data(), text.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    text.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

}  // namespace corvane::posix
