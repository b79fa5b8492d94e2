#pragma once

// The main window with its web view, as the application sees it. The platform adapter builds the
// window, the web view (with its drop handling), the page flag script and the "cv" message
// handler from a WebWindowSpec, and reports what happens in it through WebWindowHandlers.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace corvane::web {

enum class NavigationKind { linkClicked, formSubmitted, backForward, reload, formResubmitted, other };
enum class NavigationDecision { allow, cancel };
enum class EditCommand { undo, redo, cut, copy, paste, selectAll };

struct Rgba {
  double red = 0, green = 0, blue = 0, alpha = 1;
};

struct WebWindowSpec {
  std::string title;
  // The page's size at first and at the least; a menu bar drawn in the window comes on top.
  int width = 0;
  int height = 0;
  int minimumWidth = 0;
  int minimumHeight = 0;
  std::string frameAutosaveName;  // the frame is saved under this name and restored at creation
  Rgba background;
  // Both serve only the top frame of a page from one of the page origins (setPageOrigins):
  std::string documentStartScript;  // injected at document start
  std::string messageHandlerName;   // reached as window.webkit.messageHandlers.<name>
  bool mediaPlaybackRequiresUserGesture = false;
  bool allowsMagnification = true;
};

// A native chooser of files or folders.
struct ChooserRequest {
  bool canChooseDirectories = false;
  bool canChooseFiles = true;
  bool allowsMultipleSelection = false;
  bool canCreateDirectories = false;
  bool moviesOnly = false;  // the movie type filter (video files)
  std::string message;
  std::string prompt;                           // the confirm button's title; empty: the default
  std::optional<std::string> startDirectory;    // absolute path; none: where the platform decides
};

// Everything runs on the main thread. Each `done` must be called exactly once.
struct WebWindowHandlers {
  // A message posted to the message handler by the top frame of a page of the page origins; its
  // body as JSON (whatever type the page sent).
  std::function<void(const nlohmann::json& body)> scriptMessage;
  // Every navigation of the web view, main frame or not (new windows included); the url is none
  // when the action has none. `userGesture`: the user started it (a click, a key), not a script.
  std::function<NavigationDecision(const std::optional<std::string>& url, NavigationKind kind,
                                   bool userGesture)>
      decideNavigation;
  // A navigation (committed or provisional) failed, whatever the error.
  std::function<void()> loadFailed;
  // A load of the main frame finished without failing (WebKit's load-finished).
  std::function<void()> loadFinished;
  // The page's alert() and confirm(); `done` answers the page.
  std::function<void(const std::string& message, std::function<void()> done)> scriptAlert;
  std::function<void(const std::string& message, std::function<void(bool)> done)> scriptConfirm;
  // A file input of the page; `done` with nothing leaves the input unchanged.
  std::function<void(bool allowsMultipleSelection,
                     std::function<void(std::optional<std::vector<std::string>> paths)> done)>
      fileInput;
  // The user asks to close the window; returning false keeps it open.
  std::function<bool()> shouldClose;
};

class WebWindow {
 public:
  virtual ~WebWindow() = default;

  // Drops of local files (and folders) go to `onDrop` as absolute paths, in order, instead of to
  // the page; an empty function gives every drag back to the web view.
  virtual void setOnDrop(std::function<void(std::vector<std::string> paths)> onDrop) = 0;

  // The origins ("http://localhost:8080") whose pages, in the top frame only, get the document
  // start script and reach the message handler; no frame of any other page (another origin, an
  // embedded frame, a message page) sees either. None at first. Takes effect from the next load.
  virtual void setPageOrigins(const std::vector<std::string>& origins) = 0;

  virtual void loadHtml(const std::string& html) = 0;
  virtual void loadUrl(const std::string& url, double timeoutSeconds) = 0;
  // Evaluates in the main frame; the result and script errors are ignored.
  virtual void evaluateScript(const std::string& script) = 0;
  // The address the main frame shows now (none before the first load).
  virtual std::optional<std::string> currentUrl() const = 0;

  virtual void makeKeyAndOrderFront() = 0;
  virtual void orderOut() = 0;       // hides the window; it keeps its web view and page
  virtual void miniaturize() = 0;    // a hidden window is shown minimised
  virtual void performClose() = 0;   // as if the user closed it: asks shouldClose
  virtual void editCommand(EditCommand command) = 0;

  // A chooser as a sheet on this window (asSheet) or free-standing; `done` gets the chosen paths
  // in order, or nothing when it was cancelled.
  virtual void runChooser(const ChooserRequest& request, bool asSheet,
                          std::function<void(std::optional<std::vector<std::string>> paths)> done) = 0;

  // A window-modal message panel with the given buttons (the first is the default: Return
  // chooses it); `done` gets the index of the button pressed, or -1 when dismissed otherwise.
  virtual void runSheetAlert(const std::string& message, const std::vector<std::string>& buttons,
                             std::function<void(int buttonIndex)> done) = 0;
};

}  // namespace corvane::web
