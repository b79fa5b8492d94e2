#include "shell/main_menu.hpp"

#include <string_view>

namespace corvane::shell {

namespace {

constexpr std::string_view kAbout = "About Corvane Recorder";
constexpr std::string_view kHide = "Hide Corvane Recorder";
constexpr std::string_view kStopAndQuit = "Stop Recorder and Quit";
constexpr std::string_view kQuit = "Quit Corvane Recorder (keep recording)";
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

MenuItemSpec item(std::string_view title, std::string_view key, MenuAction action) {
  return MenuItemSpec{std::string(title), std::string(key), action};
}

MenuItemSpec separator() { return MenuItemSpec{}; }

}  // namespace

std::vector<SubmenuSpec> mainMenu() {
  using A = MenuAction;
  return {
      SubmenuSpec{"",
                  {item(kAbout, "", A::about), separator(), item(kHide, "h", A::hide), separator(),
                   item(kStopAndQuit, "", A::stopAndQuit), item(kQuit, "q", A::quit)},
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
  };
}

}  // namespace corvane::shell
