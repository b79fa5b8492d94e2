/*
 * Starts child processes and hands each one's output and termination status to a callback on the
 * main context. A successful start puts a Run on the owner's list and gives its raw address to
 * GLib, so the Run has to live until GLib calls back. The callback takes the Run off the list,
 * collects the result, frees the Run and only then calls `done`. If the owner goes first, it
 * detaches and cancels its runs, and each is freed in that same callback.
 */
#include "shell/gtk/process.hpp"

#include <signal.h>

#include "shell/gtk/gobject_ptr.hpp"

namespace corvane::shell::gtk {

namespace {

// In the child between fork and exec: only async-signal-safe calls.
void resetSignals(gpointer) noexcept {
  // Blocked and ignored signals survive exec, so without this the child would inherit them. The
  // loop also passes SIGKILL and SIGSTOP, for which signal() merely fails.
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  for (int number = 1; number < NSIG; ++number) signal(number, SIG_DFL);
}

struct GBytesUnref {
  void operator()(GBytes* bytes) const noexcept {
    if (bytes != nullptr) g_bytes_unref(bytes);
  }
};

}  // namespace

struct ProcessRuns::Run {
  ProcessRuns* owner;  // null once the owner has gone; the run then frees itself
  GObjectPtr<GSubprocess> process;
  GObjectPtr<GCancellable> cancellable;
  std::function<void(ProcessResult)> done;
};

void ProcessRuns::RunDelete::operator()(Run* run) const noexcept { delete run; }

ProcessRuns::~ProcessRuns() {
  for (auto& run : runs_) {
    run->owner = nullptr;
    run->done = nullptr;
    g_cancellable_cancel(run->cancellable.get());
    // Freed by its callback, which GLib still calls with the cancellation.
    static_cast<void>(run.release());
  }
}

void ProcessRuns::run(const std::string& executable, const std::vector<std::string>& arguments,
                      std::function<void(ProcessResult result)> done) {
  // The pointers borrow from `executable` and `arguments`, which outlive the synchronous spawn.
  // Two arguments make four slots: the program, both arguments and the closing null.
  std::vector<const gchar*> argv;
  argv.reserve(arguments.size() + 2);
  argv.push_back(executable.c_str());
  for (const std::string& argument : arguments) argv.push_back(argument.c_str());
  argv.push_back(nullptr);

  GObjectPtr<GSubprocessLauncher> launcher(
      g_subprocess_launcher_new(G_SUBPROCESS_FLAGS_STDOUT_PIPE));
  g_subprocess_launcher_set_child_setup(launcher.get(), resetSignals, nullptr, nullptr);
  GError* error = nullptr;
  GObjectPtr<GSubprocess> process(
      g_subprocess_launcher_spawnv(launcher.get(), argv.data(), &error));
  if (!process) {
    g_clear_error(&error);
    done(ProcessResult{});
    return;
  }
  std::unique_ptr<Run, RunDelete> run(new Run{
      this, std::move(process), GObjectPtr<GCancellable>(g_cancellable_new()), std::move(done)});
  // Reads standard output to its end, then waits for the exit.
  g_subprocess_communicate_async(run->process.get(), nullptr, run->cancellable.get(),
                                 onCommunicated, run.get());
  // Listing the run after the call is in time: GLib delivers the callback from a later turn of the
  // main loop.
  runs_.push_back(std::move(run));
}

void ProcessRuns::onCommunicated(GObject* source, GAsyncResult* result, gpointer data) noexcept {
  auto* run = static_cast<Run*>(data);
  std::unique_ptr<Run, RunDelete> owned;
  if (run->owner != nullptr) {
    auto& runs = run->owner->runs_;
    for (auto it = runs.begin(); it != runs.end(); ++it) {
      if (it->get() == run) {
        owned = std::move(*it);
        runs.erase(it);
        break;
      }
    }
  } else {
    owned.reset(run);
  }
  GBytes* output = nullptr;
  GError* error = nullptr;
  const gboolean read =
      g_subprocess_communicate_finish(G_SUBPROCESS(source), result, &output, nullptr, &error);
  const std::unique_ptr<GBytes, GBytesUnref> outputBytes(output);
  g_clear_error(&error);
  if (!owned || !owned->done) return;  // cancelled with its owner

  ProcessResult answer;
  answer.launched = true;
  if (read && outputBytes) {
    gsize size = 0;
    const auto* bytes = static_cast<const char*>(g_bytes_get_data(outputBytes.get(), &size));
    if (bytes != nullptr) answer.standardOutput.assign(bytes, size);
  }
  GSubprocess* process = owned->process.get();
  // An exit code and a signal number share one field: exit(9) and death by SIGKILL both give 9. A
  // failed read leaves the field at its default.
  if (read && g_subprocess_get_if_exited(process)) {
    answer.terminationStatus = g_subprocess_get_exit_status(process);
  } else if (read && g_subprocess_get_if_signaled(process)) {
    answer.terminationStatus = g_subprocess_get_term_sig(process);
  }
  // Moved out so the run can be freed before `done` is called. `done` may then start another run
  // or destroy the owner, since neither is touched here afterwards.
  auto done = std::move(owned->done);
  owned.reset();
  done(std::move(answer));
}

}  // namespace corvane::shell::gtk
