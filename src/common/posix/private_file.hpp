#pragma once

// The product's own folders and files, which nobody else may read or replace.

#include <string>
#include <string_view>

namespace corvane::posix {

// Creates the folder and its missing parents with mode 0700. A folder that is already there must
// be a folder of this user's (not a symbolic link); it is narrowed to 0700. False otherwise.
bool makePrivateFolder(const std::string& path);

// Writes `contents` as the whole of the file at `path`, in its existing folder: into a new file of
// mode 0600 beside it (created afresh, so never through a symbolic link), then renamed into
// place, so a reader sees the old file or the new one and a link planted at `path` is replaced,
// never followed. False on any failure, with the old file left as it was.
bool writePrivateFileAtomically(const std::string& path, std::string_view contents);

}  // namespace corvane::posix
