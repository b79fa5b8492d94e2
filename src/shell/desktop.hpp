#pragma once

// What the application shell needs of the desktop it runs on: the main menu, the status item, the
// main window, modal alerts, the application's activation and end, and child processes. The
// Linux adapter (shell/gtk) implements it on GTK, GDBus with libdbusmenu and WebKitGTK. Nothing
// here blocks or runs a loop of its own: every answer comes later through its callback, on the
// main thread.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "web/web_window.hpp"

namespace corvane::shell {

// ---- Main menu ----

// clang-format off
enum class MenuAction {
  toggleRecording, restartService, revealRecordings, quit, stopAndQuit,  // the recorder's menu
  undo, redo, cut, copy, paste, selectAll,                               // Edit
  showRecorderTab, showSyncTab, reloadPage,                              // View
  minimize, close, openWindow,                                           // Window
  about,                                                                 // Help
};
// clang-format on

// The look of a main menu item that follows the application's state.
struct MenuItemLook {
  MenuAction action;
  std::string title;
  bool enabled = true;
};

// Menu titles mark their access key with an underscore before the letter ("_Edit"; "__" shows
// one underscore). A separator has an empty title and no action. The key equivalent is a single
// character used with the platform's command modifier; an upper-case letter adds Shift. Empty:
// none.
struct MenuItemSpec {
  std::string title;
  std::string keyEquivalent;
  std::optional<MenuAction> action;
};

struct SubmenuSpec {
  std::string title;
  std::vector<MenuItemSpec> items;
  bool isWindowsMenu = false;
};

// ---- Status item ----

enum class StatusIcon { offline, recording, idle };  // exclamation, red filled record, outline record

enum class StatusCommand {
  openWindow, toggleRecording, restartService, revealRecordings, showSyncTab, toggleLogin,
  quitApp, stopAndQuit,
};

// One line of the status menu, top to bottom: the state line, a separator, or a command.
struct StatusMenuEntry {
  enum class Kind { stateLine, separator, command } kind = Kind::separator;
  std::string title;
  std::optional<StatusCommand> command;
};

// Everything the status item shows, derived from the application's state.
struct StatusView {
  StatusIcon icon = StatusIcon::offline;
  bool templateImage = true;  // drawn in the panel's own colour (symbolic)
  bool redTint = false;
  std::string title;          // beside the icon
  std::string tooltip;
  std::string accessibilityDescription;
  std::string stateTitle;     // the first, disabled menu line
  std::string recordTitle;
  bool recordEnabled = false;
  bool startServiceHidden = false;
  bool loginHidden = true;
  bool loginChecked = false;
  std::string quitTitle;            // the quit that keeps the recorder running, or plain "Quit"
  bool stopAndQuitEnabled = false;  // only while the recorder runs
};

class StatusItem {
 public:
  virtual ~StatusItem() = default;
  // Redraws the icon, the title, the tooltip and the kept menu items.
  virtual void draw(const StatusView& view) = 0;
  // Whether a panel shows the item now, so that the user can reach the application through it.
  virtual bool reachable() const = 0;
};

struct StatusItemHandlers {
  std::function<void(StatusCommand command)> command;
  std::function<void()> menuWillOpen;
  // reachable() turned (a panel came or went); main thread.
  std::function<void()> reachabilityChanged;
};

// ---- Alerts ----

// What an alert is, for its icon and for screen readers.
enum class AlertKind { information, question, warning };

// An application-modal alert. With no buttons the platform's single default button ("OK") shows.
// It is answered through its callback; the main loop runs on while it is open.
struct AlertSpec {
  std::string messageText;
  std::string informativeText;
  std::vector<std::string> buttons;  // in order; the first is the default; access keys marked
  AlertKind kind = AlertKind::information;
  // The button whose action cannot be undone (shown as such), if any.
  std::optional<std::size_t> destructiveButton;
};

// ---- Processes ----

struct ProcessResult {
  bool launched = false;
  int terminationStatus = -1;  // exit status, or the number of the signal that ended it
  std::string standardOutput;
};

class Desktop {
 public:
  virtual ~Desktop() = default;

  // The menu bar of the application, with its key equivalents. Every item's action comes back
  // through `perform`, standard actions included.
  virtual void installMainMenu(const std::vector<SubmenuSpec>& menu,
                               std::function<void(MenuAction action)> perform) = 0;
  // Gives a main menu item a new title and says whether it can be chosen.
  virtual void setMainMenuItem(const MenuItemLook& look) = 0;

  virtual std::unique_ptr<web::WebWindow> createWebWindow(const web::WebWindowSpec& windowSpec,
                                                          web::WebWindowHandlers handlers) = 0;

  virtual std::unique_ptr<StatusItem> createStatusItem(const std::vector<StatusMenuEntry>& menu,
                                                       StatusItemHandlers handlers) = 0;

  // Shows an application-modal alert; `done` gets the index of the button pressed (0 = first),
  // or -1 when it was dismissed otherwise. An alert still open when the application ends is
  // closed without an answer.
  virtual void showAlert(const AlertSpec& alert, std::function<void(int buttonIndex)> done) = 0;

  virtual void activateIgnoringOtherApps() = 0;
  virtual void terminate() = 0;  // ends the application's event loop
  virtual void showAboutPanel() = 0;
  // Opens the address with the user's default application for it (the browser).
  virtual void openExternally(const std::string& url) = 0;

  // While set, the desktop is asked not to suspend or end the session (a take is recording).
  virtual void setRecordingInhibited(bool inhibited) = 0;
  // A desktop notification with the application's icon; none while the main window is the
  // active window, where the user sees the news already.
  virtual void notify(const std::string& title, const std::string& body) = 0;

  // Runs a program with its standard output read through a pipe (standard input, error and the
  // environment inherited); `done` gets the result once the output has ended and the program has
  // exited. A run still going when the application ends never answers.
  virtual void runProcess(const std::string& executable, const std::vector<std::string>& arguments,
                          std::function<void(ProcessResult result)> done) = 0;
  // Adds an entry to the end of the recorder service's log (the one the start-failure page
  // names), creating it private to the user when it is missing. Failures are not reported: the
  // page still shows.
  virtual void appendToServiceLog(const std::string& text) = 0;
};

}  // namespace corvane::shell
