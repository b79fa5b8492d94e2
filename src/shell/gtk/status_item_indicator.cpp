/*
 * Shows the status item through an AppIndicator and its GTK menu, and turns clicks and menu
 * openings into calls on the StatusItemHandlers. The constructor builds the menu from the entries,
 * attaches it to the indicator and listens to the exported dbusmenu root. From then on draw()
 * pushes each StatusView into the indicator and the remembered menu items, while a click sends a
 * command and leaves the displayed state to the next draw. GLib signals carry raw pointers to the
 * status item and its bindings, so the destructor disconnects them before it tears anything down.
 */
#include "shell/gtk/status_item_indicator.hpp"

#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>
#include <libdbusmenu-glib/menuitem.h>
#include <libdbusmenu-glib/server.h>

#ifdef GDK_WINDOWING_WAYLAND
#include <gdk/gdkwayland.h>
#endif

#include <optional>
#include <utility>

#include "shell/gtk/gobject_ptr.hpp"
#include "shell/gtk/status_notifier_host.hpp"

namespace corvane::shell::gtk {

namespace {

// The running time's widest usual text, so the panel keeps the label's width while it counts.
constexpr const char* kLabelGuide = " 00:00:00";

// APP_INDICATOR_CATEGORY_APPLICATION_STATUS as the indicator's property takes it.
constexpr const char* kCategory = "ApplicationStatus";

// The indicator's D-Bus properties and objects.
constexpr const char* kMenuServerProperty = "dbus-menu-server";

class IndicatorStatusItem;

// AppIndicator whose GtkStatusIcon fallback (for panels without StatusNotifierItem support) is
// made only on X11: on Wayland nothing can show it, and making it prints GTK criticals.
struct CorvaneIndicator {
  // GObject casts between the two types by address, so the parent instance has to be the first
  // member. The class struct below follows the same rule.
  AppIndicator parent;
};
struct CorvaneIndicatorClass {
  AppIndicatorClass parentClass;
};

// Generates corvane_indicator_get_type() and corvane_indicator_parent_class, through which the
// overrides below reach AppIndicator's own versions.
G_DEFINE_TYPE(CorvaneIndicator, corvane_indicator, APP_INDICATOR_TYPE)

bool hasStatusIconTray() {
#ifdef GDK_WINDOWING_WAYLAND
  // Checked at run time, because a GDK built with Wayland support may still be running on X11.
  if (GDK_IS_WAYLAND_DISPLAY(gdk_display_get_default())) return false;
#endif
  return true;
}

// The fallback icon while it exists (AppIndicator owns it), kept on the indicator.
constexpr const char* kFallbackKey = "corvane-fallback-icon";

// Overrides AppIndicator's fallback hook. Returning null without calling the parent means no icon
// is made; otherwise the parent makes it and its address is noted for reachable(). The note takes
// no reference, so unfallbackIfMade has to clear it.
GtkStatusIcon* fallbackWhereATrayCanShowIt(AppIndicator* indicator) noexcept {
  if (!hasStatusIconTray()) return nullptr;
  GtkStatusIcon* icon = APP_INDICATOR_CLASS(corvane_indicator_parent_class)->fallback(indicator);
  g_object_set_data(G_OBJECT(indicator), kFallbackKey, icon);
  return icon;
}

void unfallbackIfMade(AppIndicator* indicator, GtkStatusIcon* icon) noexcept {
  // Cleared before the parent disposes of the icon, so reachable() cannot pick up a stale pointer.
  // The icon is null when the override above declined to make one.
  g_object_set_data(G_OBJECT(indicator), kFallbackKey, nullptr);
  if (icon != nullptr) {
    APP_INDICATOR_CLASS(corvane_indicator_parent_class)->unfallback(indicator, icon);
  }
}

void corvane_indicator_class_init(CorvaneIndicatorClass* klass) {
  // GObject gives each type its own copy of the parent's class struct, so plain AppIndicator
  // objects keep their behaviour.
  klass->parentClass.fallback = fallbackWhereATrayCanShowIt;
  klass->parentClass.unfallback = unfallbackIfMade;
}

void corvane_indicator_init(CorvaneIndicator*) {}

// What one menu item does when it is activated; owned by the status item.
struct ItemBinding {
  IndicatorStatusItem* owner = nullptr;
  StatusCommand command = StatusCommand::openWindow;
  // Borrowed from the menu; kept so the destructor can disconnect this binding's handler.
  GtkWidget* item = nullptr;
};

class IndicatorStatusItem final : public StatusItem {
 public:
  IndicatorStatusItem(const std::string& indicatorId, const std::string& iconThemePath,
                      const std::vector<StatusMenuEntry>& entries, StatusItemHandlers handlers);
  ~IndicatorStatusItem() override;
  // Signal handlers and bindings hold this object's address, so it must stay where it was built.
  IndicatorStatusItem(const IndicatorStatusItem&) = delete;
  IndicatorStatusItem& operator=(const IndicatorStatusItem&) = delete;

  void draw(const StatusView& view) override;
  bool reachable() const override;

 private:
  static void onActivate(GtkMenuItem* item, gpointer data) noexcept;
  static void onLoginToggled(GtkCheckMenuItem* item, gpointer data) noexcept;
  static void onMenuShow(GtkWidget* menu, gpointer data) noexcept;
  static gboolean onAboutToShow(DbusmenuMenuitem* root, gpointer data) noexcept;
  static void onRootNodeChanged(GObject* server, GParamSpec* pspec, gpointer data) noexcept;

  void addEntry(const StatusMenuEntry& entry);
  void connectRootNode();
  void command(StatusCommand command);
  void menuWillOpen();
  void setLoginChecked(bool checked);

  StatusItemHandlers handlers_;
  StatusNotifierHostWatch hosts_;
  GObjectPtr<GtkWidget> menu_;  // a sunk reference: the menu stays ours while the indicator lives
  GObjectPtr<AppIndicator> indicator_;
  GObjectPtr<DbusmenuServer> menuServer_;
  // Held by pointer so that a binding's address, given to GLib as signal data, stays the same when
  // the vector grows.
  std::vector<std::unique_ptr<ItemBinding>> bindings_;

  // The items draw() updates, owned by the menu. Each stays null if the entries don't include it,
  // and draw() then skips it.
  GtkWidget* stateItem_ = nullptr;
  GtkWidget* recordItem_ = nullptr;
  GtkWidget* startServiceItem_ = nullptr;
  GtkWidget* loginItem_ = nullptr;
  GtkWidget* quitItem_ = nullptr;
  GtkWidget* stopAndQuitItem_ = nullptr;
  // Lets setLoginChecked() silence the toggled handler while it changes the mark.
  gulong loginToggledId_ = 0;
  // The setting last given to draw(), to which a click's change of the mark is reverted.
  bool loginChecked_ = false;

  SignalConnection menuShow_;
  SignalConnection rootNodeChanged_;
  SignalConnection aboutToShow_;

  // What the indicator shows now, so an unchanged look sends nothing over the bus.
  std::optional<std::string> iconName_;
  // These start unset, which differs from any string, even an empty one, so the first draw sends
  // them all.
  std::optional<std::string> iconDescription_;
  std::optional<std::string> label_;
  std::optional<std::string> title_;
};

IndicatorStatusItem::IndicatorStatusItem(const std::string& indicatorId,
                                         const std::string& iconThemePath,
                                         const std::vector<StatusMenuEntry>& entries,
                                         StatusItemHandlers handlers)
    : handlers_(std::move(handlers)) {
  menu_.reset(GTK_WIDGET(g_object_ref_sink(gtk_menu_new())));
  for (const StatusMenuEntry& entry : entries) addEntry(entry);
  // Opening the menu polls. In the GtkStatusIcon fallback the menu itself pops up; over
  // StatusNotifierItem the host's AboutToShow reaches the dbusmenu root below instead.
  menuShow_.reset(menu_.get(), g_signal_connect(menu_.get(), "show", G_CALLBACK(onMenuShow), this));

  indicator_.reset(
      APP_INDICATOR(g_object_new(corvane_indicator_get_type(), "id", indicatorId.c_str(),
                                 "category", kCategory, "icon-name", kIconOffline, nullptr)));
  app_indicator_set_icon_theme_path(indicator_.get(), iconThemePath.c_str());
  app_indicator_set_menu(indicator_.get(), GTK_MENU(menu_.get()));
  // Activated once the icon path and menu are in place, because an active indicator is one a panel
  // may show.
  app_indicator_set_status(indicator_.get(), APP_INDICATOR_STATUS_ACTIVE);

  DbusmenuServer* server = nullptr;
  // g_object_get returns a new reference, which menuServer_ takes over.
  g_object_get(indicator_.get(), kMenuServerProperty, &server, nullptr);
  menuServer_.reset(server);
  if (menuServer_) {
    rootNodeChanged_.reset(
        menuServer_.get(),
        g_signal_connect(menuServer_.get(), "notify::" DBUSMENU_SERVER_PROP_ROOT_NODE,
                         G_CALLBACK(onRootNodeChanged), this));
    // The notification reports only later changes, so a root that already exists is connected
    // here.
    connectRootNode();
  }
}

IndicatorStatusItem::~IndicatorStatusItem() {
  // No callback may reach this object once it is gone.
  aboutToShow_.disconnect();
  rootNodeChanged_.disconnect();
  menuShow_.disconnect();
  // Done while the menu still holds the items. Each binding is the data of its own handler, so
  // matching by data finds it without a stored id.
  for (const auto& binding : bindings_) {
    g_signal_handlers_disconnect_by_data(binding->item, binding.get());
  }
  if (indicator_) app_indicator_set_status(indicator_.get(), APP_INDICATOR_STATUS_PASSIVE);
  menuServer_.reset();
  indicator_.reset();
  // Destroys the items too and asks other holders to let go, which dropping our reference alone
  // would not do.
  if (menu_) gtk_widget_destroy(menu_.get());
}

void IndicatorStatusItem::addEntry(const StatusMenuEntry& entry) {
  GtkWidget* item = nullptr;
  switch (entry.kind) {
    case StatusMenuEntry::Kind::separator:
      item = gtk_separator_menu_item_new();
      break;
    case StatusMenuEntry::Kind::stateLine:
      item = gtk_menu_item_new_with_label(entry.title.c_str());
      gtk_widget_set_sensitive(item, FALSE);
      stateItem_ = item;
      break;
    case StatusMenuEntry::Kind::command: {
      // A command entry that names no command opens the window.
      const StatusCommand command = entry.command.value_or(StatusCommand::openWindow);
      auto binding = std::make_unique<ItemBinding>(ItemBinding{this, command, nullptr});
      if (command == StatusCommand::toggleLogin) {
        item = gtk_check_menu_item_new_with_label(entry.title.c_str());
        loginItem_ = item;
        // A check item flips its mark on a click and then emits toggled. The signal also fires
        // when code changes the mark, hence the saved id.
        loginToggledId_ =
            g_signal_connect(item, "toggled", G_CALLBACK(onLoginToggled), binding.get());
      } else {
        item = gtk_menu_item_new_with_label(entry.title.c_str());
        g_signal_connect(item, "activate", G_CALLBACK(onActivate), binding.get());
      }
      binding->item = item;
      if (command == StatusCommand::toggleRecording) recordItem_ = item;
      if (command == StatusCommand::restartService) startServiceItem_ = item;
      if (command == StatusCommand::quitApp) quitItem_ = item;
      if (command == StatusCommand::stopAndQuit) stopAndQuitItem_ = item;
      bindings_.push_back(std::move(binding));
      break;
    }
  }
  // GTK 3 widgets start hidden, so each item has to be shown; draw() may hide some again.
  gtk_widget_show(item);
  gtk_menu_shell_append(GTK_MENU_SHELL(menu_.get()), item);
}

void IndicatorStatusItem::connectRootNode() {
  // Dropped first, so an old root cannot go on reporting openings. If there is no new root,
  // nothing is connected until the next change.
  aboutToShow_.disconnect();
  DbusmenuMenuitem* root = nullptr;
  g_object_get(menuServer_.get(), DBUSMENU_SERVER_PROP_ROOT_NODE, &root, nullptr);
  if (root == nullptr) return;
  aboutToShow_.reset(root, g_signal_connect(root, DBUSMENU_MENUITEM_SIGNAL_ABOUT_TO_SHOW,
                                            G_CALLBACK(onAboutToShow), this));
  g_object_unref(root);  // the server keeps it; the connection holds it weakly
}

// When the same view is drawn twice, the first call sends icon, label and title and the second
// sends none of them. If only the tooltip differs, icon and title go out again but the label does
// not. The menu items are set without such a comparison.
void IndicatorStatusItem::draw(const StatusView& view) {
  const std::string iconName = iconNameFor(view.icon);
  // The panel shows no tooltip of an indicator: the tooltip text becomes its title and the
  // icon's accessible description.
  if (iconName_ != iconName || iconDescription_ != view.tooltip) {
    app_indicator_set_icon_full(indicator_.get(), iconName.c_str(), view.tooltip.c_str());
    iconName_ = iconName;
    iconDescription_ = view.tooltip;
  }
  if (label_ != view.title) {
    app_indicator_set_label(indicator_.get(), view.title.c_str(), kLabelGuide);
    label_ = view.title;
  }
  if (title_ != view.tooltip) {
    app_indicator_set_title(indicator_.get(), view.tooltip.c_str());
    title_ = view.tooltip;
  }

  if (stateItem_ != nullptr) {
    gtk_menu_item_set_label(GTK_MENU_ITEM(stateItem_), view.stateTitle.c_str());
    gtk_widget_set_sensitive(stateItem_, FALSE);
  }
  if (recordItem_ != nullptr) {
    gtk_menu_item_set_label(GTK_MENU_ITEM(recordItem_), view.recordTitle.c_str());
    gtk_widget_set_sensitive(recordItem_, view.recordEnabled);
  }
  if (startServiceItem_ != nullptr)
    gtk_widget_set_visible(startServiceItem_, !view.startServiceHidden);
  if (loginItem_ != nullptr) {
    gtk_widget_set_visible(loginItem_, !view.loginHidden);
    // The mark is kept in step even while the item is hidden, so it is right when the item
    // reappears.
    setLoginChecked(view.loginChecked);
  }
  if (quitItem_ != nullptr)
    gtk_menu_item_set_label(GTK_MENU_ITEM(quitItem_), view.quitTitle.c_str());
  if (stopAndQuitItem_ != nullptr)
    gtk_widget_set_sensitive(stopAndQuitItem_, view.stopAndQuitEnabled);
}

bool IndicatorStatusItem::reachable() const {
  // A panel shows the item over StatusNotifierItem, or an X11 tray shows the fallback icon.
  if (hosts_.hostRegistered()) return true;
  // Null if no fallback was made or it has been withdrawn. An icon that exists but sits in no tray
  // does not count as reachable either.
  auto* fallback =
      static_cast<GtkStatusIcon*>(g_object_get_data(G_OBJECT(indicator_.get()), kFallbackKey));
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  return fallback != nullptr && gtk_status_icon_is_embedded(fallback) == TRUE;
  G_GNUC_END_IGNORE_DEPRECATIONS
}

// Sets the mark without sending a command. It needs loginItem_ to exist: draw() checks that, and
// onLoginToggled runs only from the item itself.
void IndicatorStatusItem::setLoginChecked(bool checked) {
  loginChecked_ = checked;
  auto* item = GTK_CHECK_MENU_ITEM(loginItem_);
  if (gtk_check_menu_item_get_active(item) == static_cast<gboolean>(checked)) return;
  // Drawing is not a click: the handler must not see this change.
  g_signal_handler_block(item, loginToggledId_);
  gtk_check_menu_item_set_active(item, checked);
  g_signal_handler_unblock(item, loginToggledId_);
}

void IndicatorStatusItem::command(StatusCommand command) {
  // Without a handler the click has no effect.
  if (handlers_.command) handlers_.command(command);
}

// Both ways of opening the menu end here: the popup's show signal and the dbusmenu root's
// about-to-show.
void IndicatorStatusItem::menuWillOpen() {
  if (handlers_.menuWillOpen) handlers_.menuWillOpen();
}

void IndicatorStatusItem::onActivate(GtkMenuItem*, gpointer data) noexcept {
  auto* binding = static_cast<ItemBinding*>(data);
  binding->owner->command(binding->command);
}

// Say the last drawn setting is off. The click has already turned the mark on, so
// setLoginChecked(false) turns it off again with this handler blocked, and the command goes out
// once. Without the block, the revert would enter this handler again and send a second command.
void IndicatorStatusItem::onLoginToggled(GtkCheckMenuItem*, gpointer data) noexcept {
  auto* binding = static_cast<ItemBinding*>(data);
  IndicatorStatusItem* owner = binding->owner;
  // The check mark follows the service's answer, not the click: put it back until the next
  // reply reports the new setting.
  owner->setLoginChecked(owner->loginChecked_);
  owner->command(binding->command);
}

void IndicatorStatusItem::onMenuShow(GtkWidget*, gpointer data) noexcept {
  static_cast<IndicatorStatusItem*>(data)->menuWillOpen();
}

gboolean IndicatorStatusItem::onAboutToShow(DbusmenuMenuitem*, gpointer data) noexcept {
  static_cast<IndicatorStatusItem*>(data)->menuWillOpen();
  return FALSE;
}

// The handler ignores the notification's arguments and has the current root read back from the
// server.
void IndicatorStatusItem::onRootNodeChanged(GObject*, GParamSpec*, gpointer data) noexcept {
  static_cast<IndicatorStatusItem*>(data)->connectRootNode();
}

}  // namespace

const char* iconNameFor(StatusIcon icon) {
  switch (icon) {
    case StatusIcon::idle:
      return kIconIdle;
    case StatusIcon::recording:
      return kIconRecording;
    case StatusIcon::offline:
      return kIconOffline;
  }
  // Covers a value that matches none of the cases. With no default label in the switch, compilers
  // can still warn about an enumerator left out.
  return kIconOffline;
}

// `menu` is read only during construction, so the caller need not keep it; the handlers are moved
// into the item.
std::unique_ptr<StatusItem> createIndicatorStatusItem(const std::string& indicatorId,
                                                      const std::string& iconThemePath,
                                                      const std::vector<StatusMenuEntry>& menu,
                                                      StatusItemHandlers handlers) {
  return std::make_unique<IndicatorStatusItem>(indicatorId, iconThemePath, menu,
                                               std::move(handlers));
}

}  // namespace corvane::shell::gtk
