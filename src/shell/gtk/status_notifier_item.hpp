#pragma once

#include <memory>
#include <string>
#include <vector>

#include "shell/desktop.hpp"

namespace corvane::shell::gtk {

// Icon names in our own theme (Contents/Resources/icons), named after the symbols they stand for
// (record.circle, record.circle.fill, exclamationmark.circle): the outline record and the
// exclamation are symbolic, drawn in the panel's colour; the filled record is red in itself.
inline constexpr const char* kIconIdle = "corvane-record-circle-symbolic";
inline constexpr const char* kIconRecording = "corvane-record-circle-fill";
inline constexpr const char* kIconOffline = "corvane-exclamationmark-circle-symbolic";

const char* iconNameFor(StatusIcon icon);

// What identifies the item to the panels.
struct StatusNotifierSpec {
  std::string id;             // the item's Id
  std::string name;           // the tooltip's headline: the application's name
  std::string iconThemePath;  // the folder of our own icon theme
};

// The status item as a StatusNotifierItem of our own on the session bus, registered with the
// StatusNotifierWatcher (again whenever one appears), its menu served over dbusmenu. A click on
// the item (Activate, SecondaryActivate) opens the window; an activation token handed over
// before it (ProvideXdgActivationToken) lets the window come to the front.
std::unique_ptr<StatusItem> createStatusNotifierItem(const StatusNotifierSpec& identity,
                                                     const std::vector<StatusMenuEntry>& menu,
                                                     StatusItemHandlers handlers);

}  // namespace corvane::shell::gtk
