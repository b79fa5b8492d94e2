#include "shell/gtk/status_notifier_item.hpp"

#include <gdk/gdk.h>
#include <gio/gio.h>

#ifdef GDK_WINDOWING_WAYLAND
#include <gdk/gdkwayland.h>
#endif
#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#endif

#include <string>
#include <string_view>
#include <utility>

#include "shell/gtk/gobject_ptr.hpp"
#include "shell/gtk/status_menu.hpp"
#include "shell/gtk/status_notifier_host.hpp"

namespace corvane::shell::gtk {

namespace {

constexpr const char* kItemPath = "/StatusNotifierItem";
constexpr const char* kMenuPath = "/StatusNotifierItem/Menu";
constexpr const char* kItemInterface = "org.kde.StatusNotifierItem";
constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";
constexpr const char* kWatcherPath = "/StatusNotifierWatcher";
constexpr const char* kWatcherInterface = "org.kde.StatusNotifierWatcher";
constexpr int kCallTimeoutMs = 5000;

constexpr const char* kCategory = "ApplicationStatus";
// The item is always shown as it is: its icon says the state, nothing asks for attention.
constexpr const char* kStatus = "Active";
// The running time's widest usual text, so the panel keeps the label's width while it counts.
constexpr const char* kLabelGuide = " 00:00:00";

constexpr const char* kItemXml = R"xml(<node>
  <interface name="org.kde.StatusNotifierItem">
    <property name="Category" type="s" access="read"/>
    <property name="Id" type="s" access="read"/>
    <property name="Title" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="WindowId" type="i" access="read"/>
    <property name="IconThemePath" type="s" access="read"/>
    <property name="IconName" type="s" access="read"/>
    <property name="IconPixmap" type="a(iiay)" access="read"/>
    <property name="IconAccessibleDesc" type="s" access="read"/>
    <property name="OverlayIconName" type="s" access="read"/>
    <property name="OverlayIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionIconName" type="s" access="read"/>
    <property name="AttentionIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionAccessibleDesc" type="s" access="read"/>
    <property name="AttentionMovieName" type="s" access="read"/>
    <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
    <property name="ItemIsMenu" type="b" access="read"/>
    <property name="Menu" type="o" access="read"/>
    <property name="XAyatanaLabel" type="s" access="read"/>
    <property name="XAyatanaLabelGuide" type="s" access="read"/>
    <method name="ContextMenu"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Activate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="SecondaryActivate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="XAyatanaSecondaryActivate"><arg name="timestamp" type="u" direction="in"/></method>
    <method name="Scroll"><arg name="delta" type="i" direction="in"/><arg name="orientation" type="s" direction="in"/></method>
    <method name="ProvideXdgActivationToken"><arg name="token" type="s" direction="in"/></method>
    <signal name="NewTitle"/>
    <signal name="NewIcon"/>
    <signal name="NewAttentionIcon"/>
    <signal name="NewOverlayIcon"/>
    <signal name="NewToolTip"/>
    <signal name="NewStatus"><arg name="status" type="s"/></signal>
    <signal name="XAyatanaNewLabel"><arg name="label" type="s"/><arg name="guide" type="s"/></signal>
  </interface>
</node>)xml";

GVariant* noPixmaps() { return g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0); }

// The token makes the next raise of a window (gdk_window_focus, from gtk_window_present) an
// activation the compositor grants: kept on the display as GtkApplication keeps the startup
// token of a second launch, and used up by that raise.
void keepActivationToken(const char* token) {
  GdkDisplay* display = gdk_display_get_default();
  if (display == nullptr || token == nullptr || *token == '\0') return;
#ifdef GDK_WINDOWING_WAYLAND
  if (GDK_IS_WAYLAND_DISPLAY(display)) {
    gdk_wayland_display_set_startup_notification_id(display, token);
    return;
  }
#endif
#ifdef GDK_WINDOWING_X11
  if (GDK_IS_X11_DISPLAY(display)) gdk_x11_display_set_startup_notification_id(display, token);
#endif
}

// What the item shows; compared field by field so that only changes go out as signals.
struct Look {
  std::string iconName;
  std::string title;        // the whole tooltip text, also the item's title
  std::string tooltipText;  // the state line under the tooltip's headline, as markup
  std::string label;        // the running time beside the icon
};

class StatusNotifierItem final : public StatusItem {
 public:
  StatusNotifierItem(const StatusNotifierSpec& identity,
                     const std::vector<StatusMenuEntry>& entries, StatusItemHandlers handlers);
  ~StatusNotifierItem() override;
  StatusNotifierItem(const StatusNotifierItem&) = delete;
  StatusNotifierItem& operator=(const StatusNotifierItem&) = delete;

  void draw(const StatusView& view) override;
  bool reachable() const override { return registered_ && hosts_.hostRegistered(); }

 private:
  static void onBusReady(GObject* source, GAsyncResult* result, gpointer self) noexcept;
  static void onWatcherAppeared(GDBusConnection* connection, const gchar* name, const gchar* owner,
                                gpointer self) noexcept;
  static void onWatcherVanished(GDBusConnection* connection, const gchar* name,
                                gpointer self) noexcept;
  static void onRegistered(GObject* connection, GAsyncResult* result, gpointer self) noexcept;
  static void onMethodCall(GDBusConnection* connection, const gchar* sender, const gchar* path,
                           const gchar* interface, const gchar* method, GVariant* parameters,
                           GDBusMethodInvocation* invocation, gpointer self) noexcept;
  static GVariant* onGetProperty(GDBusConnection* connection, const gchar* sender,
                                 const gchar* path, const gchar* interface, const gchar* name,
                                 GError** error, gpointer self) noexcept;

  static const GDBusInterfaceVTable kVTable;

  void registerWithWatcher();
  void cancelRegistration();
  void emit(const char* signal, GVariant* parameters = nullptr);
  GVariant* property(std::string_view name) const;
  void command(StatusCommand command);
  // Tells the handlers when reachable() turned since they were last told.
  void reachabilityMayHaveChanged();

  StatusNotifierSpec identity_;
  StatusItemHandlers handlers_;
  StatusMenu menu_;
  StatusNotifierHostWatch hosts_;
  Look look_;

  glib::GObjectPtr<GDBusConnection> connection_;  // once the bus is acquired
  guint objectId_ = 0;
  guint watcherWatch_ = 0;
  bool watcherPresent_ = false;
  bool registered_ = false;                     // the running watcher took the item
  bool reportedReachable_ = false;              // what the handlers were last told
  glib::GObjectPtr<GCancellable> connecting_;   // the pending connection to the bus
  glib::GObjectPtr<GCancellable> registering_;  // the pending registration
};

const GDBusInterfaceVTable StatusNotifierItem::kVTable = {onMethodCall, onGetProperty, nullptr, {}};

StatusNotifierItem::StatusNotifierItem(const StatusNotifierSpec& identity,
                                       const std::vector<StatusMenuEntry>& entries,
                                       StatusItemHandlers handlers)
    : identity_(identity),
      handlers_(std::move(handlers)),
      menu_(
          kMenuPath, entries, [this](StatusCommand which) { command(which); },
          [this] {
            if (handlers_.menuWillOpen) handlers_.menuWillOpen();
          }),
      hosts_([this] { reachabilityMayHaveChanged(); }) {
  look_.iconName = kIconOffline;
  connecting_ = glib::adopt(g_cancellable_new());
  g_bus_get(G_BUS_TYPE_SESSION, connecting_.get(), onBusReady, this);
  watcherWatch_ = g_bus_watch_name(G_BUS_TYPE_SESSION, kWatcherName, G_BUS_NAME_WATCHER_FLAGS_NONE,
                                   onWatcherAppeared, onWatcherVanished, this, nullptr);
}

StatusNotifierItem::~StatusNotifierItem() {
  // Neither the bus callbacks nor a pending reply reach this object once it is gone: the
  // replies' callbacks see the cancellation and never touch it.
  g_cancellable_cancel(connecting_.get());
  cancelRegistration();
  if (watcherWatch_ != 0) g_bus_unwatch_name(watcherWatch_);
  if (connection_ && objectId_ != 0) {
    g_dbus_connection_unregister_object(connection_.get(), objectId_);
  }
}

void StatusNotifierItem::onBusReady(GObject*, GAsyncResult* result, gpointer self) noexcept {
  GError* failure = nullptr;
  glib::GObjectPtr<GDBusConnection> connection(g_bus_get_finish(result, &failure));
  const glib::GErrorPtr error(failure);
  if (g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_CANCELLED)) return;  // `self` may be gone
  if (!connection) return;  // no session bus: no panel to show the item either
  auto* item = static_cast<StatusNotifierItem*>(self);
  GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kItemXml, nullptr);
  if (node == nullptr) return;
  item->objectId_ = g_dbus_connection_register_object(
      connection.get(), kItemPath, node->interfaces[0], &kVTable, item, nullptr, nullptr);
  g_dbus_node_info_unref(node);
  item->connection_ = std::move(connection);
  item->registerWithWatcher();
}

void StatusNotifierItem::onWatcherAppeared(GDBusConnection*, const gchar*, const gchar*,
                                           gpointer self) noexcept {
  auto* item = static_cast<StatusNotifierItem*>(self);
  // A watcher that starts (again, after a panel restarted) knows no items: register anew.
  item->watcherPresent_ = true;
  item->registered_ = false;
  item->reachabilityMayHaveChanged();
  item->registerWithWatcher();
}

void StatusNotifierItem::onWatcherVanished(GDBusConnection*, const gchar*, gpointer self) noexcept {
  auto* item = static_cast<StatusNotifierItem*>(self);
  item->watcherPresent_ = false;
  item->cancelRegistration();
  item->registered_ = false;
  item->reachabilityMayHaveChanged();
}

void StatusNotifierItem::reachabilityMayHaveChanged() {
  const bool now = reachable();
  if (now == reportedReachable_) return;
  reportedReachable_ = now;
  if (handlers_.reachabilityChanged) handlers_.reachabilityChanged();
}

void StatusNotifierItem::registerWithWatcher() {
  if (!connection_ || objectId_ == 0 || !watcherPresent_) return;
  // By its object path, as Ayatana's items register: every watcher pairs it with our unique
  // name, and GNOME's AppIndicator extension of Debian 12 fails on an item registered by a
  // well-known name of its own.
  cancelRegistration();
  registering_ = glib::adopt(g_cancellable_new());
  g_dbus_connection_call(connection_.get(), kWatcherName, kWatcherPath, kWatcherInterface,
                         "RegisterStatusNotifierItem", g_variant_new("(s)", kItemPath), nullptr,
                         G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, registering_.get(), onRegistered,
                         this);
}

void StatusNotifierItem::cancelRegistration() {
  if (!registering_) return;
  // The pending reply's callback sees the cancellation and never touches this object.
  g_cancellable_cancel(registering_.get());
  registering_.reset();
}

void StatusNotifierItem::onRegistered(GObject* connection, GAsyncResult* result,
                                      gpointer self) noexcept {
  GError* failure = nullptr;
  const glib::GVariantPtr reply(
      g_dbus_connection_call_finish(G_DBUS_CONNECTION(connection), result, &failure));
  const glib::GErrorPtr error(failure);
  if (g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_CANCELLED)) return;  // `self` may be gone
  auto* item = static_cast<StatusNotifierItem*>(self);
  item->registering_.reset();
  // A refusal leaves the item unseen; the next watcher to appear gets asked again.
  item->registered_ = reply != nullptr;
  item->reachabilityMayHaveChanged();
}

void StatusNotifierItem::emit(const char* signal, GVariant* parameters) {
  if (!connection_ || objectId_ == 0) {
    if (parameters != nullptr) g_variant_unref(g_variant_ref_sink(parameters));
    return;
  }
  g_dbus_connection_emit_signal(connection_.get(), nullptr, kItemPath, kItemInterface, signal,
                                parameters, nullptr);
}

void StatusNotifierItem::draw(const StatusView& view) {
  Look next;
  next.iconName = iconNameFor(view.icon);
  next.title = view.tooltip;
  // The tooltip's text is markup to the panels (Plasma, xfce, waybar), the service's own words
  // are not.
  const glib::GCharPtr escaped(g_markup_escape_text(view.stateTitle.c_str(), -1));
  next.tooltipText = escaped.get();
  next.label = view.title;
  const bool iconChanged = next.iconName != look_.iconName;
  const bool titleChanged = next.title != look_.title;
  // The tooltip shows the icon too.
  const bool tooltipChanged = iconChanged || next.tooltipText != look_.tooltipText;
  const bool labelChanged = next.label != look_.label;
  look_ = std::move(next);
  // Hosts read the properties again on these signals; an unchanged look sends nothing.
  if (iconChanged) {
    emit("NewIcon");
    emit("NewAttentionIcon");
  }
  if (titleChanged) emit("NewTitle");
  if (tooltipChanged) emit("NewToolTip");
  if (labelChanged) {
    emit("XAyatanaNewLabel", g_variant_new("(ss)", look_.label.c_str(), kLabelGuide));
  }
  menu_.draw(view);
}

GVariant* StatusNotifierItem::property(std::string_view name) const {
  if (name == "Category") return g_variant_new_string(kCategory);
  if (name == "Id") return g_variant_new_string(identity_.id.c_str());
  if (name == "Title") return g_variant_new_string(look_.title.c_str());
  if (name == "Status") return g_variant_new_string(kStatus);
  if (name == "WindowId") return g_variant_new_int32(0);
  if (name == "IconThemePath") return g_variant_new_string(identity_.iconThemePath.c_str());
  // The attention icon is the same: a host that shows it shows the state all the same.
  if (name == "IconName" || name == "AttentionIconName") {
    return g_variant_new_string(look_.iconName.c_str());
  }
  if (name == "IconAccessibleDesc" || name == "AttentionAccessibleDesc") {
    return g_variant_new_string(look_.title.c_str());
  }
  if (name == "IconPixmap" || name == "OverlayIconPixmap" || name == "AttentionIconPixmap") {
    return noPixmaps();
  }
  if (name == "OverlayIconName" || name == "AttentionMovieName") return g_variant_new_string("");
  if (name == "ToolTip") {
    return g_variant_new("(s@a(iiay)ss)", look_.iconName.c_str(), noPixmaps(),
                         identity_.name.c_str(), look_.tooltipText.c_str());
  }
  // Not a menu only: a click on the item is Activate, the menu stays on the other button.
  if (name == "ItemIsMenu") return g_variant_new_boolean(FALSE);
  if (name == "Menu") return g_variant_new_object_path(kMenuPath);
  if (name == "XAyatanaLabel") return g_variant_new_string(look_.label.c_str());
  if (name == "XAyatanaLabelGuide") return g_variant_new_string(kLabelGuide);
  return nullptr;
}

GVariant* StatusNotifierItem::onGetProperty(GDBusConnection*, const gchar*, const gchar*,
                                            const gchar*, const gchar* name, GError** error,
                                            gpointer self) noexcept {
  GVariant* value = static_cast<const StatusNotifierItem*>(self)->property(name);
  if (value == nullptr) {
    g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "No property %s", name);
  }
  return value;
}

void StatusNotifierItem::onMethodCall(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                      const gchar* method, GVariant* parameters,
                                      GDBusMethodInvocation* invocation, gpointer self) noexcept {
  auto* item = static_cast<StatusNotifierItem*>(self);
  const std::string_view name = method;
  if (name == "ProvideXdgActivationToken") {
    const gchar* token = nullptr;
    g_variant_get(parameters, "(&s)", &token);
    keepActivationToken(token);
    g_dbus_method_invocation_return_value(invocation, nullptr);
    return;
  }
  // The host's call is answered first: what the click does may take its time.
  g_dbus_method_invocation_return_value(invocation, nullptr);
  // Left and middle click alike open the window; the menu is the host's to show (Menu), and
  // scrolling means nothing here.
  if (name == "Activate" || name == "SecondaryActivate" || name == "XAyatanaSecondaryActivate") {
    item->command(StatusCommand::openWindow);
  }
}

void StatusNotifierItem::command(StatusCommand command) {
  if (handlers_.command) handlers_.command(command);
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
  return kIconOffline;
}

std::unique_ptr<StatusItem> createStatusNotifierItem(const StatusNotifierSpec& identity,
                                                     const std::vector<StatusMenuEntry>& menu,
                                                     StatusItemHandlers handlers) {
  return std::make_unique<StatusNotifierItem>(identity, menu, std::move(handlers));
}

}  // namespace corvane::shell::gtk
