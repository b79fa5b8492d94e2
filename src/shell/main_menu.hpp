#pragma once

// The application's menu bar: the application menu with both ways of quitting, the editing
// commands for the page, the View menu with the page's tabs and reload, and the Window menu.

#include <vector>

#include "shell/desktop.hpp"

namespace corvane::shell {

std::vector<SubmenuSpec> mainMenu();

}  // namespace corvane::shell
