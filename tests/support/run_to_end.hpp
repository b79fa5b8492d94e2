#pragma once

// The asynchronous process run driven to its end by a test: the test, not the application, runs
// the main context until the answer has come.

#include <glib.h>

#include <optional>
#include <string>
#include <vector>

#include "shell/gtk/process.hpp"

namespace corvane::testing {

inline shell::ProcessResult runToEnd(const std::string& executable,
                                     const std::vector<std::string>& arguments) {
  shell::gtk::ProcessRuns runs;
  std::optional<shell::ProcessResult> result;
  runs.run(executable, arguments, [&](shell::ProcessResult answer) { result = std::move(answer); });
  while (!result) g_main_context_iteration(nullptr, TRUE);
  return *result;
}

}  // namespace corvane::testing
