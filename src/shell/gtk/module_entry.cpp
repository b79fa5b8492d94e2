// The desktop application's module: the executable loads it in application mode only, so the
// command-line modes never map GTK, WebKit, libdbusmenu or libsoup.

#include "app/module_entry.hpp"

#include <gtk/gtk-a11y.h>
#include <gtk/gtk.h>

#include <memory>
#include <string>

#include "service/glib/main_queue_glib.hpp"
#include "service/soup/soup_transport.hpp"
#include "shell/app_delegate.hpp"
#include "shell/gtk/linux_desktop.hpp"
#include "web/webkitgtk/web_memory_settings.hpp"

namespace corvane::shell::gtk {

namespace {

constexpr const char* kIconsFolder = "/icons";

// Everything the application's signal handlers reach, for the life of the run.
struct Application {
  GtkApplication* gtkApplication = nullptr;
  BundlePaths paths;
  // Deliberately never destroyed: a request still in flight at the end completes through both
  // on GLib's context, and neither holds anything but the session.
  service::MainQueue* mainQueue = nullptr;
  service::HttpTransport* transport = nullptr;
  std::unique_ptr<LinuxDesktop> desktop;
  std::shared_ptr<AppDelegate> delegate;
};

const gchar* accessibleApplicationName(AtkObject*) noexcept { return g_get_application_name(); }

// GTK 3 names the accessible application after the program name, which stays the id because the
// windows' WM_CLASS comes from it; screen readers announce the application's own name instead.
void nameAccessibleApplication() {
  auto* toplevel = static_cast<AtkObjectClass*>(g_type_class_ref(GTK_TYPE_TOPLEVEL_ACCESSIBLE));
  toplevel->get_name = accessibleApplicationName;
  g_type_class_unref(toplevel);  // GTK keeps the class for the program's life
}

void onStartup(GApplication* application, gpointer data) noexcept {
  auto* self = static_cast<Application*>(data);
  // The window stays hidden when closed and the status item keeps the application running
  // (it does not end with its last window); only terminate ends it.
  g_application_hold(application);
  const std::string iconThemePath = self->paths.resourcePath + kIconsFolder;
  // Our icons live in the bundle: the window's icon and the about panel's logo are looked up in
  // the default theme (panels find the status icons through the item's icon theme path).
  gtk_icon_theme_append_search_path(gtk_icon_theme_get_default(), iconThemePath.c_str());
  gtk_window_set_default_icon_name(kApplicationId);
  nameAccessibleApplication();
  self->desktop = std::make_unique<LinuxDesktop>(self->gtkApplication, iconThemePath);
}

void onActivate(GApplication*, gpointer data) noexcept {
  auto* self = static_cast<Application*>(data);
  if (self->delegate) {
    // A second launch of the application (or the desktop's launcher) activates this one.
    self->delegate->applicationShouldHandleReopen();
    return;
  }
  self->delegate =
      AppDelegate::create(*self->desktop, *self->mainQueue, *self->transport, self->paths);
  self->delegate->applicationDidFinishLaunching();
}

void onShutdown(GApplication*, gpointer data) noexcept {
  auto* self = static_cast<Application*>(data);
  // The delegate's window and status item go while GTK is still up, then the desktop with the
  // alerts still open and the launch script's run, if one is still going (it holds the
  // delegate until then).
  self->delegate.reset();
  self->desktop.reset();
}

#if GLIB_CHECK_VERSION(2, 74, 0)
constexpr GApplicationFlags kApplicationFlags = G_APPLICATION_DEFAULT_FLAGS;
#else
constexpr GApplicationFlags kApplicationFlags = G_APPLICATION_FLAGS_NONE;
#endif

}  // namespace

int runApplication(const CorvaneModuleContext& context) {
  // Before GTK, GLib or WebKit start threads that read the environment.
  web::webkitgtk::prepareWebProcessEnvironment();
  // The program name gives the windows their WM_CLASS, which the .desktop file matches.
  g_set_prgname(kApplicationId);
  g_set_application_name(kApplicationName);

  Application application;
  application.paths = BundlePaths{context.bundlePath, context.resourcePath};
  application.mainQueue = new service::glib::GlibMainQueue();
  application.transport = new service::soup::SoupTransport();
  application.gtkApplication = gtk_application_new(kApplicationId, kApplicationFlags);
  g_signal_connect(application.gtkApplication, "startup", G_CALLBACK(onStartup), &application);
  g_signal_connect(application.gtkApplication, "activate", G_CALLBACK(onActivate), &application);
  g_signal_connect(application.gtkApplication, "shutdown", G_CALLBACK(onShutdown), &application);
  // The application's arguments are not GTK's: none are handed to GApplication's parser.
  const int status = g_application_run(G_APPLICATION(application.gtkApplication), 0, nullptr);
  g_signal_handlers_disconnect_by_data(application.gtkApplication, &application);
  g_object_unref(application.gtkApplication);
  return status;
}

}  // namespace corvane::shell::gtk

CORVANE_MODULE_EXPORT int corvane_desktop_main(const CorvaneModuleContext* context) {
  return corvane::shell::gtk::runApplication(*context);
}
