#pragma once

#include <gio/gio.h>

#include <functional>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "shell/desktop.hpp"

namespace corvane::shell::gtk {

// Child processes run on the main context through GSubprocess with an asynchronous communicate:
// nothing blocks and no thread is started. Main thread only.
class ProcessRuns {
 public:
  ProcessRuns() = default;
  // Runs still going are cancelled; their `done` is dropped without being called.
  ~ProcessRuns();
  ProcessRuns(const ProcessRuns&) = delete;
  ProcessRuns& operator=(const ProcessRuns&) = delete;

  // Runs `executable` (an absolute path, not looked up on PATH) with `arguments`; `done` gets
  // its standard output, read through a pipe to the end, and its termination status once it has
  // exited, or `launched` false at once when it cannot be started. Standard input, standard
  // error and the environment are inherited; the child starts with default signal dispositions
  // and an empty signal mask, whatever this process has set.
  void run(const std::string& executable, const std::vector<std::string>& arguments,
           std::function<void(ProcessResult result)> done);

 private:
  struct Run;
  struct RunDelete {
    void operator()(Run* run) const noexcept;
  };
  static void onCommunicated(GObject* source, GAsyncResult* result, gpointer run) noexcept;

  std::list<std::unique_ptr<Run, RunDelete>> runs_;
};

}  // namespace corvane::shell::gtk
