#pragma once

// Appending to a log that only its user may read: missing folders are created 0700, a new file
// 0600, and the file itself is opened without following a symbolic link, so a link planted in its
// place makes the write fail instead of reaching another file.

#include <string>
#include <string_view>

namespace corvane::posix {

// Appends `text` to the file at the absolute `path`. False when the folders or the file cannot be
// made or written.
bool appendToPrivateLog(const std::string& path, std::string_view text);

}  // namespace corvane::posix
