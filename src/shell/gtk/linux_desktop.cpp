#include "shell/gtk/linux_desktop.hpp"

#include <optional>
#include <string_view>
#include <utility>

#include "common/platform_texts.hpp"
#include "common/posix/private_file.hpp"
#include "shell/gtk/accelerator.hpp"
#include "shell/gtk/gobject_ptr.hpp"
#include "shell/gtk/status_notifier_item.hpp"
#include "web/webkitgtk/web_window_gtk.hpp"

#ifndef CORVANE_VERSION
#define CORVANE_VERSION ""
#endif
// The product's web address as the build was configured with it; empty: none is shown.
#ifndef CORVANE_WEBSITE_URL
#define CORVANE_WEBSITE_URL ""
#endif

namespace corvane::shell::gtk {

namespace {

constexpr const char* kOkButton = "_OK";
// The About dialog's lines besides the name and the version.
constexpr const char* kAboutDescription = "Record multitrack audio and sync it to camera video";
constexpr std::string_view kAboutWebsite = CORVANE_WEBSITE_URL;
constexpr const char* kAboutLicence =
    "\u00a9 2026 Corvane Recorder maintainers\nProprietary software. All rights reserved.";
// The application's icon in the bundle's own icon theme, which notification daemons do not search.
constexpr const char* kApplicationIconRelative = "/hicolor/scalable/apps/app.corvane.Recorder.svg";
constexpr const char* kInhibitReason = "Recording in progress";
// One notification id: a newer report of the recording replaces the older one.
constexpr const char* kRecordingNotificationId = "recording";

// The GAction behind each menu command, on the application ("app." in menu models).
const char* actionName(MenuAction action) {
  switch (action) {
    case MenuAction::about:
      return "about";
    case MenuAction::toggleRecording:
      return "toggle-recording";
    case MenuAction::restartService:
      return "start-recorder";
    case MenuAction::revealRecordings:
      return "open-recordings-folder";
    case MenuAction::stopAndQuit:
      return "stop-and-quit";
    case MenuAction::quit:
      return "quit";
    case MenuAction::undo:
      return "undo";
    case MenuAction::redo:
      return "redo";
    case MenuAction::cut:
      return "cut";
    case MenuAction::copy:
      return "copy";
    case MenuAction::paste:
      return "paste";
    case MenuAction::selectAll:
      return "select-all";
    case MenuAction::showRecorderTab:
      return "show-recorder-tab";
    case MenuAction::showSyncTab:
      return "show-sync-tab";
    case MenuAction::reloadPage:
      return "reload";
    case MenuAction::minimize:
      return "minimize";
    case MenuAction::close:
      return "close";
    case MenuAction::openWindow:
      return "show-window";
  }
  return "unknown";
}

GtkMessageType messageType(AlertKind kind) {
  switch (kind) {
    case AlertKind::question:
      return GTK_MESSAGE_QUESTION;
    case AlertKind::warning:
      return GTK_MESSAGE_WARNING;
    case AlertKind::information:
      break;
  }
  return GTK_MESSAGE_INFO;
}

bool isShowing(GtkWindow* window) {
  return window != nullptr && gtk_widget_get_visible(GTK_WIDGET(window));
}

void onAboutResponse(GtkDialog* dialog, gint, gpointer) noexcept {
  gtk_widget_hide(GTK_WIDGET(dialog));
}

void onLaunchedForUri(GObject*, GAsyncResult* result, gpointer) noexcept {
  GError* error = nullptr;
  // Like a browser link that goes nowhere: nothing to report to the user.
  if (!g_app_info_launch_default_for_uri_finish(result, &error)) g_clear_error(&error);
}

}  // namespace

struct LinuxDesktop::ActionBinding {
  LinuxDesktop* owner;
  MenuAction action;
};

LinuxDesktop::LinuxDesktop(GtkApplication* application, std::string iconThemePath)
    : application_(application), iconThemePath_(std::move(iconThemePath)) {}

LinuxDesktop::~LinuxDesktop() {
  for (const auto& binding : actions_) {
    g_action_map_remove_action(G_ACTION_MAP(application_), actionName(binding->action));
  }
  if (inhibitCookie_ != 0) gtk_application_uninhibit(application_, inhibitCookie_);
  if (aboutDialog_ != nullptr) gtk_widget_destroy(aboutDialog_);
  setMainWindow(nullptr);
}

// ---- Main menu ----

void LinuxDesktop::installMainMenu(const std::vector<SubmenuSpec>& menu,
                                   std::function<void(MenuAction action)> perform) {
  perform_ = std::move(perform);
  GObjectPtr<GMenu> bar(g_menu_new());
  for (const SubmenuSpec& submenuSpec : menu) {
    GObjectPtr<GMenu> submenu(g_menu_new());
    // A separator ends one section of a GMenu and starts the next; GTK draws the lines.
    GObjectPtr<GMenu> section(g_menu_new());
    auto closeSection = [&] {
      if (g_menu_model_get_n_items(G_MENU_MODEL(section.get())) > 0) {
        g_menu_append_section(submenu.get(), nullptr, G_MENU_MODEL(section.get()));
      }
      section.reset(g_menu_new());
    };
    for (const MenuItemSpec& item : submenuSpec.items) {
      if (!item.action) {
        closeSection();
        continue;
      }
      const char* name = actionName(*item.action);
      if (g_action_map_lookup_action(G_ACTION_MAP(application_), name) == nullptr) {
        auto binding = std::make_unique<ActionBinding>(ActionBinding{this, *item.action});
        GObjectPtr<GSimpleAction> action(g_simple_action_new(name, nullptr));
        g_signal_connect(action.get(), "activate", G_CALLBACK(onAction), binding.get());
        g_action_map_add_action(G_ACTION_MAP(application_), G_ACTION(action.get()));
        actions_.push_back(std::move(binding));
      }
      const std::string detailedName = std::string("app.") + name;
      menuPlaces_[*item.action] =
          MenuPlace{glib::retain(section.get()),
                    g_menu_model_get_n_items(G_MENU_MODEL(section.get())), item.title};
      g_menu_append(section.get(), item.title.c_str(), detailedName.c_str());
      if (const std::optional<std::string> accelerator = acceleratorFor(item.keyEquivalent)) {
        const gchar* accelerators[] = {accelerator->c_str(), nullptr};
        gtk_application_set_accels_for_action(application_, detailedName.c_str(), accelerators);
      }
    }
    closeSection();
    // The window list of a Windows menu has no GTK counterpart.
    g_menu_append_submenu(bar.get(), submenuSpec.title.c_str(), G_MENU_MODEL(submenu.get()));
  }
  gtk_application_set_menubar(application_, G_MENU_MODEL(bar.get()));
}

void LinuxDesktop::setMainMenuItem(const MenuItemLook& look) {
  if (auto* action = G_SIMPLE_ACTION(
          g_action_map_lookup_action(G_ACTION_MAP(application_), actionName(look.action)))) {
    g_simple_action_set_enabled(action, look.enabled ? TRUE : FALSE);
  }
  const auto place = menuPlaces_.find(look.action);
  if (place == menuPlaces_.end() || place->second.title == look.title) return;
  // A GMenu item's label cannot change in place: the item is replaced at the same index.
  MenuPlace& item = place->second;
  const std::string detailedName = std::string("app.") + actionName(look.action);
  g_menu_remove(item.section.get(), item.index);
  g_menu_insert(item.section.get(), item.index, look.title.c_str(), detailedName.c_str());
  item.title = look.title;
}

void LinuxDesktop::onAction(GSimpleAction*, GVariant*, gpointer data) noexcept {
  auto* binding = static_cast<ActionBinding*>(data);
  if (binding->owner->perform_) binding->owner->perform_(binding->action);
}

// ---- Windows ----

std::unique_ptr<web::WebWindow> LinuxDesktop::createWebWindow(const web::WebWindowSpec& windowSpec,
                                                              web::WebWindowHandlers handlers) {
  std::unique_ptr<web::WebWindow> window =
      web::webkitgtk::createWebWindow(application_, windowSpec, std::move(handlers));
  if (window) setMainWindow(web::webkitgtk::nativeWindowOf(*window));
  return window;
}

GtkWindow* LinuxDesktop::mainWindow() const { return mainWindow_; }

void LinuxDesktop::setMainWindow(GtkWindow* window) {
  if (mainWindow_ != nullptr) {
    g_object_remove_weak_pointer(G_OBJECT(mainWindow_), reinterpret_cast<gpointer*>(&mainWindow_));
  }
  mainWindow_ = window;
  if (mainWindow_ != nullptr) {
    g_object_add_weak_pointer(G_OBJECT(mainWindow_), reinterpret_cast<gpointer*>(&mainWindow_));
  }
}

std::unique_ptr<StatusItem> LinuxDesktop::createStatusItem(const std::vector<StatusMenuEntry>& menu,
                                                           StatusItemHandlers handlers) {
  return createStatusNotifierItem({kApplicationId, kApplicationName, iconThemePath_}, menu,
                                  std::move(handlers));
}

// ---- Alerts ----

void LinuxDesktop::showAlert(const AlertSpec& alert, std::function<void(int buttonIndex)> done) {
  // Application-modal: a modal dialog takes the input of all our windows. It sits over the main
  // window when that is showing, else in the middle of the screen.
  GtkWindow* parent = isShowing(mainWindow()) ? mainWindow() : nullptr;
  const std::vector<std::string> buttons =
      alert.buttons.empty() ? std::vector<std::string>{kOkButton} : alert.buttons;
  const web::webkitgtk::AlertStyle style{
      messageType(alert.kind),
      alert.destructiveButton ? static_cast<int>(*alert.destructiveButton) : -1};
  alerts_.runAlert(parent, alert.messageText, alert.informativeText, buttons, style,
                   std::move(done));
}

// ---- Application ----

void LinuxDesktop::activateIgnoringOtherApps() {
  // Activating brings the windows that are showing to the front; a hidden main window stays
  // hidden (showWindow shows it first).
  if (isShowing(mainWindow())) {
    gtk_window_present_with_time(mainWindow(), gtk_get_current_event_time());
  }
}

void LinuxDesktop::terminate() {
  // Alerts still open go when this object does, unanswered.
  g_application_quit(G_APPLICATION(application_));
}

void LinuxDesktop::showAboutPanel() {
  if (aboutDialog_ == nullptr) {
    aboutDialog_ = gtk_about_dialog_new();
    g_object_add_weak_pointer(G_OBJECT(aboutDialog_), reinterpret_cast<gpointer*>(&aboutDialog_));
    GtkAboutDialog* about = GTK_ABOUT_DIALOG(aboutDialog_);
    gtk_about_dialog_set_program_name(about, kApplicationName);
    gtk_about_dialog_set_version(about, CORVANE_VERSION);
    gtk_about_dialog_set_logo_icon_name(about, kApplicationId);
    gtk_about_dialog_set_comments(about, kAboutDescription);
    if (!kAboutWebsite.empty()) gtk_about_dialog_set_website(about, kAboutWebsite.data());
    // Shown on the dialog's first page, under the address (a custom licence text would only be
    // behind a button of its own).
    gtk_about_dialog_set_copyright(about, kAboutLicence);
    g_signal_connect(aboutDialog_, "response", G_CALLBACK(onAboutResponse), nullptr);
    g_signal_connect(aboutDialog_, "delete-event", G_CALLBACK(gtk_widget_hide_on_delete), nullptr);
  }
  gtk_window_set_transient_for(GTK_WINDOW(aboutDialog_),
                               isShowing(mainWindow()) ? mainWindow() : nullptr);
  gtk_window_present(GTK_WINDOW(aboutDialog_));
}

void LinuxDesktop::openExternally(const std::string& url) {
  GObjectPtr<GdkAppLaunchContext> context(
      gdk_display_get_app_launch_context(gdk_display_get_default()));
  g_app_info_launch_default_for_uri_async(url.c_str(), G_APP_LAUNCH_CONTEXT(context.get()), nullptr,
                                          onLaunchedForUri, nullptr);
}

void LinuxDesktop::setRecordingInhibited(bool inhibited) {
  if (inhibited && inhibitCookie_ == 0) {
    // 0 when no session manager answers; then there is nothing to undo either.
    inhibitCookie_ = gtk_application_inhibit(
        application_, mainWindow(),
        static_cast<GtkApplicationInhibitFlags>(GTK_APPLICATION_INHIBIT_SUSPEND |
                                                GTK_APPLICATION_INHIBIT_LOGOUT),
        kInhibitReason);
  } else if (!inhibited && inhibitCookie_ != 0) {
    gtk_application_uninhibit(application_, inhibitCookie_);
    inhibitCookie_ = 0;
  }
}

void LinuxDesktop::notify(const std::string& title, const std::string& body) {
  // The user is looking at the application: its window shows the same already.
  if (isShowing(mainWindow()) && gtk_window_is_active(mainWindow())) return;
  GObjectPtr<GNotification> notification(g_notification_new(title.c_str()));
  g_notification_set_body(notification.get(), body.c_str());
  const std::string iconPath = iconThemePath_ + kApplicationIconRelative;
  GObjectPtr<GFile> iconFile(g_file_new_for_path(iconPath.c_str()));
  GObjectPtr<GIcon> icon(g_file_icon_new(iconFile.get()));
  g_notification_set_icon(notification.get(), icon.get());
  // A click on the notification brings the window (the application action of "Open Corvane
  // Recorder"); without a default action a notification server offers nothing to click.
  const std::string showWindow = std::string("app.") + actionName(MenuAction::openWindow);
  g_notification_set_default_action(notification.get(), showWindow.c_str());
  g_application_send_notification(G_APPLICATION(application_), kRecordingNotificationId,
                                  notification.get());
}

// ---- Processes ----

void LinuxDesktop::runProcess(const std::string& executable,
                              const std::vector<std::string>& arguments,
                              std::function<void(ProcessResult result)> done) {
  processes_.run(executable, arguments, std::move(done));
}

void LinuxDesktop::appendToServiceLog(const std::string& text) {
  static_cast<void>(
      posix::appendToPrivateLog(common::serviceLogPath(common::processEnvironment), text));
}

}  // namespace corvane::shell::gtk
