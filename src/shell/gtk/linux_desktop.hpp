#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "common/glib/gobject_ptr.hpp"
#include "shell/desktop.hpp"
#include "shell/gtk/process.hpp"
#include "web/webkitgtk/window_panels.hpp"

namespace corvane::shell::gtk {

// The application's one identity on the desktop: the GtkApplication's id on the session bus, the
// program name (and so the windows' WM_CLASS), the .desktop file's name and the icon's name.
inline constexpr const char* kApplicationId = "app.corvane.Recorder";
inline constexpr const char* kApplicationName = "Corvane Recorder";

// The desktop on GTK 3: the menu bar as a GMenu with application actions, the status item as a
// StatusNotifierItem, the WebKitGTK main window, GtkMessageDialog alerts answered through their
// response signal, child processes through GSubprocess. Main thread only.
class LinuxDesktop final : public Desktop {
 public:
  // `iconThemePath` is the folder of our own icon theme (Contents/Resources/icons).
  LinuxDesktop(GtkApplication* application, std::string iconThemePath);
  ~LinuxDesktop() override;
  LinuxDesktop(const LinuxDesktop&) = delete;
  LinuxDesktop& operator=(const LinuxDesktop&) = delete;

  void installMainMenu(const std::vector<SubmenuSpec>& menu,
                       std::function<void(MenuAction action)> perform) override;
  void setMainMenuItem(const MenuItemLook& look) override;
  std::unique_ptr<web::WebWindow> createWebWindow(const web::WebWindowSpec& windowSpec,
                                                  web::WebWindowHandlers handlers) override;
  std::unique_ptr<StatusItem> createStatusItem(const std::vector<StatusMenuEntry>& menu,
                                               StatusItemHandlers handlers) override;
  void showAlert(const AlertSpec& alert, std::function<void(int buttonIndex)> done) override;
  void activateIgnoringOtherApps() override;
  void terminate() override;
  void showAboutPanel() override;
  void openExternally(const std::string& url) override;
  void setRecordingInhibited(bool inhibited) override;
  void notify(const std::string& title, const std::string& body) override;
  void runProcess(const std::string& executable, const std::vector<std::string>& arguments,
                  std::function<void(ProcessResult result)> done) override;
  void appendToServiceLog(const std::string& text) override;

 private:
  struct ActionBinding;
  // Where an item sits in the menu bar: its section and index there, and its title now.
  struct MenuPlace {
    glib::GObjectPtr<GMenu> section;
    int index = 0;
    std::string title;
  };
  static void onAction(GSimpleAction* action, GVariant* parameter, gpointer data) noexcept;

  // The main window while it exists (it is held weakly).
  GtkWindow* mainWindow() const;
  void setMainWindow(GtkWindow* window);

  GtkApplication* application_;
  std::string iconThemePath_;
  std::function<void(MenuAction action)> perform_;
  std::vector<std::unique_ptr<ActionBinding>> actions_;
  std::map<MenuAction, MenuPlace> menuPlaces_;
  GtkWindow* mainWindow_ = nullptr;        // cleared by GLib when the window is finalised
  GtkWidget* aboutDialog_ = nullptr;       // cleared when it is destroyed
  guint inhibitCookie_ = 0;
  ProcessRuns processes_;
  web::webkitgtk::WindowPanels alerts_;  // closed without an answer when this object goes
};

}  // namespace corvane::shell::gtk
