#include "shell/main_menu.hpp"

#include <gtest/gtest.h>

namespace corvane::shell {
namespace {

TEST(MainMenu, SubmenusItemsAndKeyEquivalents) {
  using A = MenuAction;
  struct Row {
    const char* title;
    const char* key;
    std::optional<MenuAction> action;
  };
  struct Menu {
    const char* title;
    bool isWindowsMenu;
    std::vector<Row> rows;
  };
  const Menu expected[] = {
      {"",
       false,
       {{"About Corvane Recorder", "", A::about},
        {"", "", std::nullopt},
        {"Hide Corvane Recorder", "h", A::hide},
        {"", "", std::nullopt},
        {"Stop Recorder and Quit", "", A::stopAndQuit},
        {"Quit Corvane Recorder (keep recording)", "q", A::quit}}},
      {"Edit",
       false,
       {{"Undo", "z", A::undo},
        {"Redo", "Z", A::redo},  // upper case: Shift
        {"", "", std::nullopt},
        {"Cut", "x", A::cut},
        {"Copy", "c", A::copy},
        {"Paste", "v", A::paste},
        {"Select All", "a", A::selectAll}}},
      {"View",
       false,
       {{"Recorder", "1", A::showRecorderTab},
        {"Sync to Video", "2", A::showSyncTab},
        {"", "", std::nullopt},
        {"Reload", "r", A::reloadPage}}},
      {"Window",
       true,
       {{"Minimize", "m", A::minimize},
        {"Close", "w", A::close},
        {"Show Corvane Recorder", "0", A::openWindow}}},
  };
  const std::vector<SubmenuSpec> menu = mainMenu();
  ASSERT_EQ(menu.size(), std::size(expected));
  for (std::size_t m = 0; m < menu.size(); ++m) {
    SCOPED_TRACE(expected[m].title);
    EXPECT_EQ(menu[m].title, expected[m].title);
    EXPECT_EQ(menu[m].isWindowsMenu, expected[m].isWindowsMenu);
    ASSERT_EQ(menu[m].items.size(), expected[m].rows.size());
    for (std::size_t i = 0; i < menu[m].items.size(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(menu[m].items[i].title, expected[m].rows[i].title);
      EXPECT_EQ(menu[m].items[i].keyEquivalent, expected[m].rows[i].key);
      EXPECT_EQ(menu[m].items[i].action, expected[m].rows[i].action);
    }
  }
}

}  // namespace
}  // namespace corvane::shell
