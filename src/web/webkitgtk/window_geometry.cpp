#include "web/webkitgtk/window_geometry.hpp"

#ifdef GDK_WINDOWING_WAYLAND
#include <gdk/gdkwayland.h>
#endif

#include <utility>

namespace corvane::web::webkitgtk {
namespace {

// Whether the windowing system tells a window where it is and lets it be placed: not on Wayland,
// where every window's position reads 0,0 and moves do nothing.
bool windowPositionsKnown(GtkWidget* widget) {
#ifdef GDK_WINDOWING_WAYLAND
  if (GDK_IS_WAYLAND_DISPLAY(gtk_widget_get_display(widget))) return false;
#endif
  return true;
}

}  // namespace

WindowGeometry::WindowGeometry(GtkWindow* window, std::string statePath, std::string name,
                               int firstWidth, int firstHeight)
    : window_(window),
      statePath_(std::move(statePath)),
      name_(std::move(name)),
      positionsKnown_(windowPositionsKnown(GTK_WIDGET(window))) {
  if (!name_.empty()) frame_ = loadWindowFrame(statePath_, name_);
  if (frame_) {
    gtk_window_set_default_size(window_, frame_->width, frame_->height);
  } else {
    gtk_window_set_default_size(window_, firstWidth, firstHeight);
  }
  // A saved position only where the windowing system has positions.
  if (frame_ && frame_->position && positionsKnown_) {
    gtk_window_move(window_, frame_->position->x, frame_->position->y);
  } else {
    gtk_window_set_position(window_, GTK_WIN_POS_CENTER);
    if (frame_) frame_->position.reset();
  }
  configure_ = SignalConnection(window_, "configure-event", G_CALLBACK(onConfigure), this);
  hidden_ = SignalConnection(window_, "hide", G_CALLBACK(onHide), this);
}

WindowGeometry::~WindowGeometry() {
  configure_.reset();
  hidden_.reset();
  mapped_.reset();
  save();
}

void WindowGeometry::restoreFrame() {
  if (gtk_widget_get_visible(GTK_WIDGET(window_)) || !frame_) return;
  // A window shown again would come back centred (X11) or at its size from before its last
  // resize (GTK 3 on Wayland): it is asked for its last frame instead.
  gtk_window_set_default_size(window_, frame_->width, frame_->height);
  gtk_window_resize(window_, frame_->width, frame_->height);
  if (frame_->position) gtk_window_move(window_, frame_->position->x, frame_->position->y);
}

void WindowGeometry::show() {
  restoreFrame();
  gtk_window_present(window_);
}

void WindowGeometry::minimize() {
  gtk_window_iconify(window_);
  if (gtk_widget_get_visible(GTK_WIDGET(window_))) return;
  // A hidden window is shown first (presenting it would raise it) and minimised once it is on
  // screen: mutter drops a minimise asked for before the surface is mapped.
  restoreFrame();
  mapped_ = SignalConnection(window_, "map-event", G_CALLBACK(onMappedToMinimize), this);
  gtk_widget_show(GTK_WIDGET(window_));
}

gboolean WindowGeometry::onMappedToMinimize(GtkWidget*, GdkEvent*, gpointer data) noexcept {
  auto* self = static_cast<WindowGeometry*>(data);
  gtk_window_iconify(self->window_);
  self->mapped_.reset();
  return FALSE;
}

void WindowGeometry::hide() {
  gtk_widget_hide(GTK_WIDGET(window_));
  // GTK 3 on Wayland maps a hidden window again with its surface's stale size; without a surface
  // it comes back as a new window at the size it is asked for.
  if (!positionsKnown_) gtk_widget_unrealize(GTK_WIDGET(window_));
}

void WindowGeometry::save() const {
  if (frame_ && !name_.empty()) saveWindowFrame(statePath_, name_, *frame_);
}

gboolean WindowGeometry::onConfigure(GtkWidget*, GdkEventConfigure*, gpointer data) noexcept {
  auto* self = static_cast<WindowGeometry*>(data);
  if (!gtk_widget_get_visible(GTK_WIDGET(self->window_))) return FALSE;
  WindowFrame frame;
  gtk_window_get_size(self->window_, &frame.width, &frame.height);
  if (self->positionsKnown_) {
    WindowPosition position;
    gtk_window_get_position(self->window_, &position.x, &position.y);
    frame.position = position;
  }
  self->frame_ = frame;
  return FALSE;
}

void WindowGeometry::onHide(GtkWidget*, gpointer data) noexcept {
  static_cast<WindowGeometry*>(data)->save();
}

}  // namespace corvane::web::webkitgtk
