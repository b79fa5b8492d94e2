// Key equivalents of the main menu as GTK accelerators: the command key becomes Ctrl, an
// upper-case letter adds Shift, and GTK's own parser must read each result back.

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <optional>
#include <string>
#include <string_view>

#include "shell/gtk/accelerator.hpp"

namespace corvane::shell::gtk {
namespace {

TEST(AcceleratorTest, TranslatesKeyEquivalents) {
  struct Case {
    const char* keyEquivalent;
    std::optional<std::string> accelerator;
    guint keyval;
    GdkModifierType modifiers;
  };
  const auto ctrl = GDK_CONTROL_MASK;
  const auto ctrlShift = static_cast<GdkModifierType>(GDK_CONTROL_MASK | GDK_SHIFT_MASK);
  const Case cases[] = {
      {"z", "<Primary>z", GDK_KEY_z, ctrl},
      {"Z", "<Primary><Shift>z", GDK_KEY_z, ctrlShift},
      {"q", "<Primary>q", GDK_KEY_q, ctrl},
      {"0", "<Primary>0", GDK_KEY_0, ctrl},
      {"1", "<Primary>1", GDK_KEY_1, ctrl},
      {",", "<Primary>comma", GDK_KEY_comma, ctrl},
      {"", std::nullopt, 0, GdkModifierType(0)},
      {"ab", std::nullopt, 0, GdkModifierType(0)},
      {"\xff", std::nullopt, 0, GdkModifierType(0)},
  };
  for (const Case& each : cases) {
    SCOPED_TRACE(each.keyEquivalent);
    const std::optional<std::string> accelerator = acceleratorFor(each.keyEquivalent);
    EXPECT_EQ(accelerator, each.accelerator);
    if (!accelerator) continue;
    // "<Primary>" needs a display's keymap to resolve; on Linux it stands for Ctrl.
    std::string parsable = *accelerator;
    parsable.replace(0, std::string_view("<Primary>").size(), "<Control>");
    guint keyval = 0;
    GdkModifierType modifiers{};
    gtk_accelerator_parse(parsable.c_str(), &keyval, &modifiers);
    EXPECT_EQ(keyval, each.keyval);
    EXPECT_EQ(modifiers, each.modifiers);
  }
}

}  // namespace
}  // namespace corvane::shell::gtk
