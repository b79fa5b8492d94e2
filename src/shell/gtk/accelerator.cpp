/*
 * Builds the accelerator in GTK's text form by checking the key, turning upper case into a Shift
 * modifier and asking GDK for the key's name.
 */
#include "shell/gtk/accelerator.hpp"

#include <gdk/gdk.h>
#include <glib.h>

namespace corvane::shell::gtk {

std::optional<std::string> acceleratorFor(std::string_view keyEquivalent) {
  if (keyEquivalent.empty()) return std::nullopt;
  const std::string text(keyEquivalent);
  // Validation runs first because g_utf8_strlen expects valid UTF-8; it counts characters, not
  // bytes, so a two-byte letter passes and "ab" does not.
  if (!g_utf8_validate(text.c_str(), static_cast<gssize>(text.size()), nullptr) ||
      g_utf8_strlen(text.c_str(), static_cast<gssize>(text.size())) != 1) {
    return std::nullopt;
  }
  gunichar character = g_utf8_get_char(text.c_str());
  std::string modifiers = "<Primary>";
  // Only letters with a case carry Shift; "0" or "," are typed as they are.
  if (g_unichar_isupper(character) && g_unichar_tolower(character) != character) {
    modifiers += "<Shift>";
    character = g_unichar_tolower(character);
  }
  const guint keyval = gdk_unicode_to_keyval(character);
  const gchar* name = gdk_keyval_name(keyval);
  if (name == nullptr) return std::nullopt;
  return modifiers + name;
}

}  // namespace corvane::shell::gtk
