#include "shell/main_menu.hpp"

#include <string_view>

#include "common/platform_texts.hpp"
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

MenuItemSpec item(std::string_view title, std::string_view key, MenuAction action) {
  return MenuItemSpec{std::string(title), std::string(key), action};
}

MenuItemSpec separator() { return MenuItemSpec{}; }

}  // namespace

std::vector<SubmenuSpec> mainMenu() {
  using A = MenuAction;
  // No Ctrl+H: closing the window hides it on Linux, and the desktops keep Ctrl+H for their own.
  return {
      SubmenuSpec{
          std::string(kRecorderMenu),
          {item(kMenuStartRecording, "", A::toggleRecording),
           item(kMenuStartService, "", A::restartService),
           item(common::platformTexts().menuRevealRecordings, "", A::revealRecordings), separator(),
           item(kMenuQuit, "q", A::quit), item(kMenuStopAndQuit, "", A::stopAndQuit)},
          false},
      SubmenuSpec{std::string(kEdit),
                  {item(kUndo, "z", A::undo), item(kRedo, "Z", A::redo), separator(),
                   item(kCut, "x", A::cut), item(kCopy, "c", A::copy), item(kPaste, "v", A::paste),
                   item(kSelectAll, "a", A::selectAll)},
                  false},
      SubmenuSpec{std::string(kView),
                  {item(kRecorderTab, "1", A::showRecorderTab), item(kSyncTab, "2", A::showSyncTab),
                   separator(), item(kReload, "r", A::reloadPage)},
                  false},
      SubmenuSpec{std::string(kWindow),
                  {item(kMinimize, "m", A::minimize), item(kClose, "w", A::close),
                   item(kShowWindow, "0", A::openWindow)},
                  true},
      SubmenuSpec{std::string(kHelp), {item(kAbout, "", A::about)}, false},
  };
}

std::vector<MenuItemLook> mainMenuLooks(const StatusView& view) {
  using A = MenuAction;
  return {
      MenuItemLook{A::toggleRecording, view.recordTitle, view.recordEnabled},
      MenuItemLook{A::restartService, std::string(kMenuStartService), !view.startServiceHidden},
      MenuItemLook{A::quit, view.quitTitle, true},
      MenuItemLook{A::stopAndQuit, std::string(kMenuStopAndQuit), view.stopAndQuitEnabled},
  };
}

}  // namespace corvane::shell
