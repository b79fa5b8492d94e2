#pragma once

#include <string>
#include <vector>

#include "shell/desktop.hpp"

namespace corvane::shell::gtk {

// Runs `executable` (an absolute path, not looked up on PATH) with `arguments` and waits for it:
// its standard output is read through a pipe to the end, then the child is reaped. Standard input,
// standard error and the environment are inherited; the child starts with default signal
// dispositions and an empty signal mask, whatever this process has set. Blocking, thread-safe,
// touches no toolkit state.
ProcessResult runToEnd(const std::string& executable, const std::vector<std::string>& arguments);

}  // namespace corvane::shell::gtk
