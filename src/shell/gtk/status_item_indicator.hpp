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

// The status item on Ayatana AppIndicator, with its icons looked up in `iconThemePath`. Without a
// StatusNotifierWatcher on the session bus AppIndicator falls back to a GtkStatusIcon by itself.
std::unique_ptr<StatusItem> createIndicatorStatusItem(const std::string& indicatorId,
                                                      const std::string& iconThemePath,
                                                      const std::vector<StatusMenuEntry>& menu,
                                                      StatusItemHandlers handlers);

}  // namespace corvane::shell::gtk
