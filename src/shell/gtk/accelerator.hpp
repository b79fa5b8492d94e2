#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace corvane::shell::gtk {

// The GTK accelerator for a menu item's key equivalent: the command key becomes Ctrl
// ("<Primary>"), an upper-case letter adds Shift ("Z" gives "<Primary><Shift>z"), other keys keep
// their key name ("0" gives "<Primary>0", "," gives "<Primary>comma"). An empty key equivalent,
// or one that is not a single character, has none.
std::optional<std::string> acceleratorFor(std::string_view keyEquivalent);

}  // namespace corvane::shell::gtk
