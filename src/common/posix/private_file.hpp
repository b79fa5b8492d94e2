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

// Appends `text` to the log at the absolute `path`. Missing folders on the way are created 0700
// (folders already there keep their mode), a new file 0600, and the file is opened without
// following a symbolic link, so a link planted in its place makes the write fail instead of
// reaching another file. False when the folders or the file cannot be made or written.
bool appendToPrivateLog(const std::string& path, std::string_view text);

}  // namespace corvane::posix
