/*
 * Pins the main menu as plain data, with no toolkit or display needed. mainMenu() yields the built
 * tree of submenus and items, and mainMenuLooks() turns a StatusView into the titles and enabled
 * flags for items that follow the recorder. Titles carry their access key as an underscore mark,
 * so the tests read the key with accessKeyOf and compare the words after common::withoutAccessKey.
 * The last test starts from statusView(), which lets it hold the main menu and the status menu to
 * the same state, then goes back to the built menu by action to compare keys.
 */
#include "shell/main_menu.hpp"

#include <gtest/gtest.h>

#include <cctype>
#include <set>

#include "common/text.hpp"
#include "shell/status_view.hpp"

namespace corvane::shell {
namespace {

// The letter after a single underscore, or 0 when the label has none.
char accessKeyOf(const std::string& label) {
  // The bound keeps label[i + 1] in range: an empty label skips the loop, and an underscore in
  // last place marks no key.
  for (std::size_t i = 0; i + 1 < label.size(); ++i) {
    if (label[i] != '_') continue;
    // Folded to lower case so that "_Quit" and "re_quest" count as the same key in the sets below.
    if (label[i + 1] != '_') return static_cast<char>(std::tolower(label[i + 1]));
    // A doubled underscore stands for a literal one. Without this step "a__b" would be read again
    // from its second underscore and give 'b' instead of 0.
    ++i;
  }
  return 0;
}

// Every menu and item has an access key, and no two in one menu (nor two menus) share one.
TEST(MainMenu, AccessKeysAreThereAndDistinct) {
  const std::vector<SubmenuSpec> menu = mainMenu();
  std::set<char> menuKeys;
  for (const SubmenuSpec& submenu : menu) {
    SCOPED_TRACE(submenu.title);
    EXPECT_NE(accessKeyOf(submenu.title), 0);
    // insert() reports false in second when the letter is already in the set, which is how a
    // duplicate shows.
    EXPECT_TRUE(menuKeys.insert(accessKeyOf(submenu.title)).second);
    // A new set for each submenu: one letter may serve in two submenus, but not twice in the same
    // one.
    std::set<char> itemKeys;
    for (const MenuItemSpec& item : submenu.items) {
      // Entries without an action are the separators, which have no title to carry a key.
      if (!item.action) continue;
      SCOPED_TRACE(item.title);
      EXPECT_NE(accessKeyOf(item.title), 0);
      EXPECT_TRUE(itemKeys.insert(accessKeyOf(item.title)).second);
    }
  }
}

TEST(MainMenu, SubmenusItemsAndKeyEquivalents) {
  using A = MenuAction;
  struct Row {
    const char* title;
    const char* key;
    // Empty for a separator, whose title and key are empty strings too.
    std::optional<MenuAction> action;
  };
  struct Menu {
    const char* title;
    bool isWindowsMenu;
    std::vector<Row> rows;
  };
  // Rows are compared by position, so a reordered menu fails even when its items are the same.
  const Menu expected[] = {
      // The recorder's commands and both quits first; no Ctrl+H.
      {"Recorder",
       false,
       {{"Start Recording", "", A::toggleRecording},
        {"Start Recorder", "", A::restartService},
        {"Open Recordings Folder", "", A::revealRecordings},
        {"", "", std::nullopt},
        {"Quit", "q", A::quit},
        {"Stop Recorder and Quit\u2026", "", A::stopAndQuit}}},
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
      {"Help", false, {{"About Corvane Recorder", "", A::about}}},
  };
  const std::vector<SubmenuSpec> menu = mainMenu();
  // Must stop the test on a mismatch, because the loop below indexes expected by the menu's own
  // size. The assertion on the items does the same for the rows.
  ASSERT_EQ(menu.size(), std::size(expected));
  for (std::size_t m = 0; m < menu.size(); ++m) {
    SCOPED_TRACE(expected[m].title);
    EXPECT_EQ(common::withoutAccessKey(menu[m].title), expected[m].title);
    EXPECT_EQ(menu[m].isWindowsMenu, expected[m].isWindowsMenu);
    ASSERT_EQ(menu[m].items.size(), expected[m].rows.size());
    for (std::size_t i = 0; i < menu[m].items.size(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(common::withoutAccessKey(menu[m].items[i].title), expected[m].rows[i].title);
      EXPECT_EQ(menu[m].items[i].keyEquivalent, expected[m].rows[i].key);
      EXPECT_EQ(menu[m].items[i].action, expected[m].rows[i].action);
    }
  }
}

// The quit items read the same in both menus, and the recorder's items follow its state.
TEST(MainMenu, LooksFollowTheRecorder) {
  using A = MenuAction;
  struct Case {
    const char* name;
    bool starting, online;
    const char* state;
    // In the order mainMenuLooks() returns them. The checks after the loop rely on it: index 2 is
    // the quit item, index 3 is stop and quit.
    std::vector<MenuItemLook> looks;
  };
  // The first row has the state "ready" while offline: being offline wins, so recording is
  // disabled and starting the recorder is offered.
  const Case cases[] = {
      {"not running",
       false,
       false,
       "ready",
       {{A::toggleRecording, "Start Recording", false},
        {A::restartService, "Start Recorder", true},
        {A::quit, "Quit", true},
        {A::stopAndQuit, "Stop Recorder and Quit\u2026", false}}},
      {"starting",
       true,
       false,
       "starting",
       {{A::toggleRecording, "Start Recording", false},
        {A::restartService, "Start Recorder", false},
        {A::quit, "Quit", true},
        {A::stopAndQuit, "Stop Recorder and Quit\u2026", false}}},
      {"ready",
       false,
       true,
       "ready",
       {{A::toggleRecording, "Start Recording", true},
        {A::restartService, "Start Recorder", false},
        {A::quit, "Quit (keep recorder running)", true},
        {A::stopAndQuit, "Stop Recorder and Quit\u2026", true}}},
      {"recording",
       false,
       true,
       "recording",
       {{A::toggleRecording, "Stop Recording\u2026", true},
        {A::restartService, "Start Recorder", false},
        {A::quit, "Quit (keep recorder running)", true},
        {A::stopAndQuit, "Stop Recorder and Quit\u2026", true}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Elapsed time and both login flags stay fixed, as the rows vary just the starting flag, the
    // online flag and the state.
    const StatusView view = statusView(c.starting, c.online, c.state, 0, false, false);
    const std::vector<MenuItemLook> looks = mainMenuLooks(view);
    ASSERT_EQ(looks.size(), c.looks.size());
    for (std::size_t i = 0; i < looks.size(); ++i) {
      EXPECT_EQ(looks[i].action, c.looks[i].action);
      EXPECT_EQ(common::withoutAccessKey(looks[i].title), c.looks[i].title);
      EXPECT_EQ(looks[i].enabled, c.looks[i].enabled) << looks[i].title;
    }
    EXPECT_EQ(view.quitTitle, c.looks[2].title) << "the status menu's quit reads the same";
    const std::vector<SubmenuSpec> menu = mainMenu();
    for (const MenuItemLook& look : looks) {
      // Index 0 is the submenu with the recorder's commands. Items are matched by action, not
      // position, because it also holds a separator and the recordings folder item, which have no
      // look.
      for (const MenuItemSpec& built : menu[0].items) {
        if (built.action == look.action) {
          EXPECT_EQ(accessKeyOf(built.title), accessKeyOf(look.title))
              << look.title << ": the same key in every title";
        }
      }
    }
    EXPECT_EQ(view.stopAndQuitEnabled, c.looks[3].enabled);
  }
}

}  // namespace
}  // namespace corvane::shell
