#include "shell/gtk/status_menu.hpp"

#include <libdbusmenu-glib/client.h>

#include <string>
#include <utility>

namespace corvane::shell::gtk {

namespace {

// A dbusmenu label marks its access key with an underscore; ours are plain text (a state line
// may carry the service's own words), so each underscore is doubled to show as itself.
std::string plainLabel(const std::string& text) {
  std::string label;
  label.reserve(text.size());
  for (const char c : text) {
    if (c == '_') label += '_';
    label += c;
  }
  return label;
}

// libdbusmenu sends a property only when its value changes, so an unchanged look costs nothing
// on the bus.
void setLabel(DbusmenuMenuitem* item, const std::string& text) {
  dbusmenu_menuitem_property_set(item, DBUSMENU_MENUITEM_PROP_LABEL, plainLabel(text).c_str());
}

DbusmenuMenuitem* newItem(const std::string& text) {
  DbusmenuMenuitem* item = dbusmenu_menuitem_new();
  setLabel(item, text);
  return item;
}

}  // namespace

StatusMenu::StatusMenu(const char* objectPath, const std::vector<StatusMenuEntry>& entries,
                       std::function<void(StatusCommand command)> command,
                       std::function<void()> willOpen)
    : command_(std::move(command)), willOpen_(std::move(willOpen)) {
  root_.reset(dbusmenu_menuitem_new());
  for (const StatusMenuEntry& entry : entries) add(entry);
  // A panel's AboutToShow (the menu opens) reaches the root: the hook for polling.
  g_signal_connect(root_.get(), DBUSMENU_MENUITEM_SIGNAL_ABOUT_TO_SHOW, G_CALLBACK(onAboutToShow),
                   this);
  server_.reset(dbusmenu_server_new(objectPath));
  dbusmenu_server_set_root(server_.get(), root_.get());
}

StatusMenu::~StatusMenu() {
  // No callback may reach this object once it is gone; the server may outlive it briefly
  // while it leaves the bus.
  g_signal_handlers_disconnect_by_data(root_.get(), this);
  for (const auto& binding : bindings_) {
    g_signal_handlers_disconnect_by_data(binding->item, binding.get());
  }
  server_.reset();
  root_.reset();
}

void StatusMenu::add(const StatusMenuEntry& entry) {
  DbusmenuMenuitem* item = nullptr;
  switch (entry.kind) {
    case StatusMenuEntry::Kind::separator:
      item = dbusmenu_menuitem_new();
      dbusmenu_menuitem_property_set(item, DBUSMENU_MENUITEM_PROP_TYPE,
                                     DBUSMENU_CLIENT_TYPES_SEPARATOR);
      break;
    case StatusMenuEntry::Kind::stateLine:
      item = newItem(entry.title);
      dbusmenu_menuitem_property_set_bool(item, DBUSMENU_MENUITEM_PROP_ENABLED, FALSE);
      stateItem_ = item;
      break;
    case StatusMenuEntry::Kind::command: {
      const StatusCommand command = entry.command.value_or(StatusCommand::openWindow);
      item = newItem(entry.title);
      if (command == StatusCommand::toggleLogin) {
        // The check mark follows the service's answer (drawn), never the click itself.
        dbusmenu_menuitem_property_set(item, DBUSMENU_MENUITEM_PROP_TOGGLE_TYPE,
                                       DBUSMENU_MENUITEM_TOGGLE_CHECK);
        dbusmenu_menuitem_property_set_int(item, DBUSMENU_MENUITEM_PROP_TOGGLE_STATE,
                                           DBUSMENU_MENUITEM_TOGGLE_STATE_UNCHECKED);
        loginItem_ = item;
      }
      if (command == StatusCommand::toggleRecording) recordItem_ = item;
      if (command == StatusCommand::restartService) startServiceItem_ = item;
      if (command == StatusCommand::quitApp) quitItem_ = item;
      if (command == StatusCommand::stopAndQuit) stopAndQuitItem_ = item;
      auto binding = std::make_unique<Binding>(Binding{this, command, item});
      g_signal_connect(item, DBUSMENU_MENUITEM_SIGNAL_ITEM_ACTIVATED, G_CALLBACK(onItemActivated),
                       binding.get());
      bindings_.push_back(std::move(binding));
      break;
    }
  }
  dbusmenu_menuitem_child_append(root_.get(), item);
  g_object_unref(item);  // the root holds it
}

void StatusMenu::draw(const StatusView& view) {
  if (stateItem_ != nullptr) {
    setLabel(stateItem_, view.stateTitle);
  }
  if (recordItem_ != nullptr) {
    setLabel(recordItem_, view.recordTitle);
    dbusmenu_menuitem_property_set_bool(recordItem_, DBUSMENU_MENUITEM_PROP_ENABLED,
                                        view.recordEnabled);
  }
  if (startServiceItem_ != nullptr) {
    dbusmenu_menuitem_property_set_bool(startServiceItem_, DBUSMENU_MENUITEM_PROP_VISIBLE,
                                        !view.startServiceHidden);
  }
  if (loginItem_ != nullptr) {
    dbusmenu_menuitem_property_set_bool(loginItem_, DBUSMENU_MENUITEM_PROP_VISIBLE,
                                        !view.loginHidden);
    dbusmenu_menuitem_property_set_int(loginItem_, DBUSMENU_MENUITEM_PROP_TOGGLE_STATE,
                                       view.loginChecked
                                           ? DBUSMENU_MENUITEM_TOGGLE_STATE_CHECKED
                                           : DBUSMENU_MENUITEM_TOGGLE_STATE_UNCHECKED);
  }
  if (quitItem_ != nullptr) setLabel(quitItem_, view.quitTitle);
  if (stopAndQuitItem_ != nullptr) {
    dbusmenu_menuitem_property_set_bool(stopAndQuitItem_, DBUSMENU_MENUITEM_PROP_ENABLED,
                                        view.stopAndQuitEnabled);
  }
}

void StatusMenu::onItemActivated(DbusmenuMenuitem*, guint, gpointer data) noexcept {
  auto* binding = static_cast<Binding*>(data);
  if (binding->owner->command_) binding->owner->command_(binding->command);
}

gboolean StatusMenu::onAboutToShow(DbusmenuMenuitem*, gpointer data) noexcept {
  auto* self = static_cast<StatusMenu*>(data);
  if (self->willOpen_) self->willOpen_();
  return FALSE;  // the layout is current: nothing for the panel to fetch again
}

}  // namespace corvane::shell::gtk
