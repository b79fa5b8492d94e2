#pragma once

// The application's menu bar as Linux applications have it: the recorder's menu first with its
// commands and both ways of quitting, the editing commands for the page, the View menu with the
// page's tabs and reload, the Window menu, and Help with About.

#include <vector>

#include "shell/desktop.hpp"

namespace corvane::shell {

// As it is built: the items that follow the state start with the look of a recorder that is not
// running (mainMenuLooks gives them at once).
std::vector<SubmenuSpec> mainMenu();

// The looks of the items that follow the state, from the status item's view of it.
std::vector<MenuItemLook> mainMenuLooks(const StatusView& view);

}  // namespace corvane::shell
