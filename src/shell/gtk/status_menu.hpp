#pragma once

// The status menu as panels read it over com.canonical.dbusmenu, served by libdbusmenu-glib: the
// entries in order, drawn from the status item's look, their clicks handed back as commands.

#include <libdbusmenu-glib/menuitem.h>
#include <libdbusmenu-glib/server.h>

#include <functional>
#include <memory>
#include <vector>

#include "shell/desktop.hpp"
#include "shell/gtk/gobject_ptr.hpp"

namespace corvane::shell::gtk {

class StatusMenu {
 public:
  // Serves the menu at `objectPath` on the session bus. `command` gets every click; `willOpen`
  // runs when a panel is about to show the menu.
  StatusMenu(const char* objectPath, const std::vector<StatusMenuEntry>& entries,
             std::function<void(StatusCommand command)> command, std::function<void()> willOpen);
  ~StatusMenu();
  StatusMenu(const StatusMenu&) = delete;
  StatusMenu& operator=(const StatusMenu&) = delete;

  // The state line, the record and quit items and the items that come and go.
  void draw(const StatusView& view);

 private:
  struct Binding {
    StatusMenu* owner;
    StatusCommand command;
    DbusmenuMenuitem* item;  // owned by the root
  };

  static void onItemActivated(DbusmenuMenuitem* item, guint timestamp, gpointer data) noexcept;
  static gboolean onAboutToShow(DbusmenuMenuitem* root, gpointer data) noexcept;

  void add(const StatusMenuEntry& entry);

  std::function<void(StatusCommand command)> command_;
  std::function<void()> willOpen_;
  GObjectPtr<DbusmenuMenuitem> root_;
  GObjectPtr<DbusmenuServer> server_;
  std::vector<std::unique_ptr<Binding>> bindings_;
  // Owned by the root.
  DbusmenuMenuitem* stateItem_ = nullptr;
  DbusmenuMenuitem* recordItem_ = nullptr;
  DbusmenuMenuitem* startServiceItem_ = nullptr;
  DbusmenuMenuitem* loginItem_ = nullptr;
  DbusmenuMenuitem* quitItem_ = nullptr;
  DbusmenuMenuitem* stopAndQuitItem_ = nullptr;
};

}  // namespace corvane::shell::gtk
