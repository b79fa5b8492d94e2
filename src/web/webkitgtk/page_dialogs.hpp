#pragma once

// The page's script dialogs and file inputs while they wait for the application's answer.

#include <webkit2/webkit2.h>

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "web/webkitgtk/gobject_handle.hpp"

namespace corvane::web::webkitgtk {

// A page's alert or confirm waiting for its answer. Closing it lets the page's script go on; if
// the answer is never given, the last owner of this object closes it as dismissed.
//
// WebKit releases the dialog right after its "script-dialog" signal returns and breaks if the
// dialog was closed before that, so an answer given during the signal is carried out only once
// the signal is over (see finishAfterSignal).
class ScriptDialogAnswer {
 public:
  explicit ScriptDialogAnswer(WebKitScriptDialog* dialog)
      : dialog_(webkit_script_dialog_ref(dialog)) {}
  ~ScriptDialogAnswer() {
    if (!answered_) webkit_script_dialog_close(dialog_);
    webkit_script_dialog_unref(dialog_);
  }
  ScriptDialogAnswer(const ScriptDialogAnswer&) = delete;
  ScriptDialogAnswer& operator=(const ScriptDialogAnswer&) = delete;

  void answer(std::optional<bool> confirmed) {
    if (answered_) return;
    answered_ = true;
    confirmed_ = confirmed;
    if (!inSignal_) finish();
  }

  // Called when the signal handler returns: our own reference is dropped, and an answer given
  // meanwhile is carried out, from the main loop, after WebKit has seen the signal return.
  static void finishAfterSignal(std::shared_ptr<ScriptDialogAnswer> answer) {
    answer->inSignal_ = false;
    g_idle_add(
        [](gpointer data) noexcept -> gboolean {
          std::unique_ptr<std::shared_ptr<ScriptDialogAnswer>> held(
              static_cast<std::shared_ptr<ScriptDialogAnswer>*>(data));
          if ((*held)->answered_ && !(*held)->finished_) (*held)->finish();
          return G_SOURCE_REMOVE;
        },
        new std::shared_ptr<ScriptDialogAnswer>(std::move(answer)));
  }

  // The window is going: the page gets the dismissed answer now, and a later answer is ignored.
  void dismissNow() {
    answered_ = true;
    if (!finished_) finish();
  }

 private:
  void finish() {
    finished_ = true;
    if (confirmed_) webkit_script_dialog_confirm_set_confirmed(dialog_, *confirmed_ ? TRUE : FALSE);
    webkit_script_dialog_close(dialog_);
  }

  WebKitScriptDialog* dialog_;
  bool inSignal_ = true;
  bool answered_ = false;
  bool finished_ = false;
  std::optional<bool> confirmed_;
};

// A file input's request waiting for the user's files; never answered means cancelled.
class FileInputAnswer {
 public:
  explicit FileInputAnswer(WebKitFileChooserRequest* request)
      : request_(WEBKIT_FILE_CHOOSER_REQUEST(g_object_ref(request))) {}
  ~FileInputAnswer() {
    if (!answered_) webkit_file_chooser_request_cancel(request_.get());
  }
  FileInputAnswer(const FileInputAnswer&) = delete;
  FileInputAnswer& operator=(const FileInputAnswer&) = delete;

  void answer(const std::optional<std::vector<std::string>>& paths) {
    if (answered_) return;
    answered_ = true;
    if (!paths) {
      webkit_file_chooser_request_cancel(request_.get());
      return;
    }
    std::vector<const gchar*> files;
    files.reserve(paths->size() + 1);
    for (const std::string& path : *paths) files.push_back(path.c_str());
    files.push_back(nullptr);
    webkit_file_chooser_request_select_files(request_.get(), files.data());
  }

 private:
  GObjectPtr<WebKitFileChooserRequest> request_;
  bool answered_ = false;
};

}  // namespace corvane::web::webkitgtk
