/*
 * Builds the menu bar as plain data, in which an item pairs a label with a shortcut and a
 * MenuAction, and works out fresh labels and enabled flags for the items that follow the state.
 * Both paths take their labels through labelFor, so an item keeps its access key when its title
 * changes. Nothing is stored here: mainMenu gives the starting look, and mainMenuLooks turns a
 * StatusView into updates tagged with the action they belong to.
 */
#include "shell/main_menu.hpp"

#include <string_view>

#include "common/platform_texts.hpp"
#include "common/text.hpp"
#include "shell/status_view.hpp"

namespace corvane::shell {

namespace {

constexpr std::string_view kRecorderMenu = "Recorder";
constexpr std::string_view kEdit = "Edit";
constexpr std::string_view kUndo = "Undo";
constexpr std::string_view kRedo = "Redo";
constexpr std::string_view kCut = "Cut";
constexpr std::string_view kCopy = "Copy";
constexpr std::string_view kPaste = "Paste";
constexpr std::string_view kSelectAll = "Select All";
constexpr std::string_view kView = "View";
constexpr std::string_view kRecorderTab = "Recorder";
constexpr std::string_view kSyncTab = "Sync to Video";  // no ellipsis here, unlike the status menu
constexpr std::string_view kReload = "Reload";
constexpr std::string_view kWindow = "Window";
constexpr std::string_view kMinimize = "Minimize";
constexpr std::string_view kClose = "Close";
constexpr std::string_view kShowWindow = "Show Corvane Recorder";
constexpr std::string_view kHelp = "Help";
constexpr std::string_view kAbout = "About Corvane Recorder";

// Each label carries its access key (Alt with the letter on the menu bar, the letter alone in an
// open menu); within one menu no two share a letter. The key of an item whose title follows the
// state is the same letter in all its titles.
char accessKey(MenuAction action) {
  using A = MenuAction;
  // Letters may repeat across menus, as 'r' does for toggleRecording, redo and showRecorderTab. A
  // new item needs a letter that is free in its own menu: Edit already uses u, r, t, c, p and a.
  switch (action) {
    case A::toggleRecording:
      // An 's' would clash with restartService in the same menu; 'r' occurs in both "Start
      // Recording" and "Stop Recording".
      return 'r';
    case A::restartService:
      return 's';
    case A::revealRecordings:
      return 'o';
    case A::quit:
      return 'q';
    case A::stopAndQuit:
      // Taken from "and", because s, o, r and q already belong to other items of this menu.
      return 'a';
    case A::undo:
      return 'u';
    case A::redo:
      return 'r';
    case A::cut:
      return 't';
    case A::copy:
      return 'c';
    case A::paste:
      return 'p';
    case A::selectAll:
      return 'a';
    case A::showRecorderTab:
      return 'r';
    case A::showSyncTab:
      return 's';
    case A::reloadPage:
      return 'l';
    case A::minimize:
      return 'm';
    case A::close:
      return 'c';
    case A::openWindow:
      return 's';
    case A::about:
      return 'a';
  }
  return '\0';
}

// The letter is looked up by action and not by title, so the label built at the start and a later
// one with another title get the same key.
std::string labelFor(MenuAction action, std::string_view title) {
  return common::withAccessKey(title, accessKey(action));
}

// An empty key means the item has no shortcut. The case of the letter counts: mainMenu gives "z"
// to undo and "Z" to redo.
MenuItemSpec item(std::string_view title, std::string_view key, MenuAction action) {
  return MenuItemSpec{labelFor(action, title), std::string(key), action};
}

// A submenu has no action to look a letter up by, so its title's first letter serves. The title
// must not be empty, since front() on an empty view is undefined. The titles used here give R, E,
// V, W and H, which all differ.
std::string menuLabel(std::string_view title) {
  return common::withAccessKey(title, title.front());
}

// Skips labelFor, as a separator has no action to take a letter from; it is the spec with its
// fields left at their defaults.
MenuItemSpec separator() { return MenuItemSpec{}; }

}  // namespace

// An item whose title or enabled flag changes later also needs an entry in mainMenuLooks under the
// same action, because the titles set here are fixed.
std::vector<SubmenuSpec> mainMenu() {
  using A = MenuAction;
  // No Ctrl+H: closing the window hides it on Linux, and the desktops keep Ctrl+H for their own.
  return {
      SubmenuSpec{
          menuLabel(kRecorderMenu),
          {item(kMenuStartRecording, "", A::toggleRecording),
           item(kMenuStartService, "", A::restartService),
           item(common::platformTexts().menuRevealRecordings, "", A::revealRecordings), separator(),
           item(kMenuQuit, "q", A::quit), item(kMenuStopAndQuit, "", A::stopAndQuit)},
          false},
      SubmenuSpec{menuLabel(kEdit),
                  {item(kUndo, "z", A::undo), item(kRedo, "Z", A::redo), separator(),
                   item(kCut, "x", A::cut), item(kCopy, "c", A::copy), item(kPaste, "v", A::paste),
                   item(kSelectAll, "a", A::selectAll)},
                  false},
      SubmenuSpec{menuLabel(kView),
                  {item(kRecorderTab, "1", A::showRecorderTab), item(kSyncTab, "2", A::showSyncTab),
                   separator(), item(kReload, "r", A::reloadPage)},
                  false},
      SubmenuSpec{menuLabel(kWindow),
                  {item(kMinimize, "m", A::minimize), item(kClose, "w", A::close),
                   item(kShowWindow, "0", A::openWindow)},
                  true},
      SubmenuSpec{menuLabel(kHelp), {item(kAbout, "", A::about)}, false},
  };
}

// An item that is not listed here gets no update. What the status menu hides is only disabled
// here: startServiceHidden turns into a restartService item that is not enabled.
std::vector<MenuItemLook> mainMenuLooks(const StatusView& view) {
  using A = MenuAction;
  // While recording, this gives "Stop Recording" enabled, "Start Recorder" disabled and both ways
  // of quitting enabled. With the service neither online nor starting, only "Start Recorder" and
  // "Quit" are enabled.
  return {
      MenuItemLook{A::toggleRecording, labelFor(A::toggleRecording, view.recordTitle),
                   view.recordEnabled},
      MenuItemLook{A::restartService, labelFor(A::restartService, kMenuStartService),
                   !view.startServiceHidden},
      MenuItemLook{A::quit, labelFor(A::quit, view.quitTitle), true},
      MenuItemLook{A::stopAndQuit, labelFor(A::stopAndQuit, kMenuStopAndQuit),
                   view.stopAndQuitEnabled},
  };
}

}  // namespace corvane::shell
