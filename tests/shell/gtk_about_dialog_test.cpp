// The About dialog of the GTK desktop, drawn under Xvfb: what it shows, and that its first page
// is filled (GTK keeps room for the credits and licence pages, which stays empty when the first
// page has no more than the name and the version).

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <string>

#include "shell/gtk/linux_desktop.hpp"
#include "support/spin_until.hpp"
#include "support/xvfb_session.hpp"

namespace corvane::shell::gtk {
namespace {

using testing::spinFor;
using testing::spinUntil;

std::string text(const char* value) { return value != nullptr ? value : ""; }

GtkAboutDialog* shownAboutDialog() {
  GtkAboutDialog* found = nullptr;
  GList* toplevels = gtk_window_list_toplevels();
  for (GList* each = toplevels; each != nullptr; each = each->next) {
    if (GTK_IS_ABOUT_DIALOG(each->data) && gtk_widget_get_mapped(GTK_WIDGET(each->data))) {
      found = GTK_ABOUT_DIALOG(each->data);
    }
  }
  g_list_free(toplevels);
  return found;
}

// The visible page of the dialog's stack (its first page, with the name and the lines under it).
GtkWidget* visiblePage(GtkWidget* widget) {
  if (GTK_IS_STACK(widget)) return gtk_stack_get_visible_child(GTK_STACK(widget));
  if (!GTK_IS_CONTAINER(widget)) return nullptr;
  GtkWidget* found = nullptr;
  GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
  for (GList* each = children; each != nullptr && found == nullptr; each = each->next) {
    found = visiblePage(GTK_WIDGET(each->data));
  }
  g_list_free(children);
  return found;
}

TEST(GtkAboutDialog, ShowsWhatAGnomeAboutDialogShowsWithoutEmptyRoom) {
  testing::XvfbSession session;
  ASSERT_EQ(session.error(), "");
  GtkApplication* application =
      gtk_application_new("org.corvane.AboutDialogTest", G_APPLICATION_NON_UNIQUE);
  GError* error = nullptr;
  ASSERT_TRUE(g_application_register(G_APPLICATION(application), nullptr, &error))
      << (error != nullptr ? error->message : "");
  const std::string icons = std::string(CORVANE_BUNDLE_DIR) + "/Contents/Resources/icons";
  gtk_icon_theme_append_search_path(gtk_icon_theme_get_default(), icons.c_str());
  {
    LinuxDesktop desktop(application, icons);
    desktop.showAboutPanel();
    GtkAboutDialog* about = nullptr;
    ASSERT_TRUE(spinUntil([&] { return (about = shownAboutDialog()) != nullptr; }));
    spinFor(0.3);  // its first allocation

    EXPECT_EQ(text(gtk_about_dialog_get_program_name(about)), "Corvane Recorder");
    EXPECT_NE(text(gtk_about_dialog_get_version(about)), "");
    EXPECT_EQ(text(gtk_about_dialog_get_comments(about)),
              "Record multitrack audio and sync it to camera video");
    // A web address only when the build was given one (none by default): nothing invented.
    EXPECT_EQ(text(gtk_about_dialog_get_website(about)), CORVANE_WEBSITE_URL);
    EXPECT_NE(text(gtk_about_dialog_get_copyright(about)), "");  // the licence line
    EXPECT_EQ(text(gtk_about_dialog_get_logo_icon_name(about)), kApplicationId);
    EXPECT_TRUE(gtk_icon_theme_has_icon(gtk_icon_theme_get_default(), kApplicationId));
    // Drawn, not the missing-image icon: the SVG loader is there.
    GError* iconError = nullptr;
    GdkPixbuf* logo = gtk_icon_theme_load_icon(gtk_icon_theme_get_default(), kApplicationId, 128,
                                               GTK_ICON_LOOKUP_FORCE_SIZE, &iconError);
    EXPECT_NE(logo, nullptr) << (iconError != nullptr ? iconError->message : "");
    g_clear_error(&iconError);
    if (logo != nullptr) g_object_unref(logo);

    GtkWidget* page = visiblePage(GTK_WIDGET(about));
    ASSERT_NE(page, nullptr);
    int natural = 0;
    gtk_widget_get_preferred_height(page, nullptr, &natural);
    const int allocated = gtk_widget_get_allocated_height(page);
    EXPECT_GE(natural * 10, allocated * 7)
        << "the first page uses " << natural << " of its " << allocated << " pixels";
  }
  g_object_unref(application);
}

}  // namespace
}  // namespace corvane::shell::gtk
