#pragma once

#include <glib-object.h>

#include "common/glib/gobject_ptr.hpp"
#include "common/glib/signal_connection.hpp"

namespace corvane::shell::gtk {

using glib::GObjectPtr;

using glib::SignalConnection;

}  // namespace corvane::shell::gtk
