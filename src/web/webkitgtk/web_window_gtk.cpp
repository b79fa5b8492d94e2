#include "web/webkitgtk/web_window_gtk.hpp"

#include <webkit2/webkit2.h>
#ifdef GDK_WINDOWING_WAYLAND
#include <gdk/gdkwayland.h>
#endif

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/posix/private_file.hpp"
#include "web/webkitgtk/file_drop_target.hpp"
#include "web/webkitgtk/gobject_handle.hpp"
#include "web/webkitgtk/page_dialogs.hpp"
#include "web/webkitgtk/page_origin_scripts.hpp"
#include "web/webkitgtk/web_memory_settings.hpp"
#include "web/webkitgtk/window_frame_store.hpp"
#include "web/webkitgtk/window_panels.hpp"

namespace corvane::web::webkitgtk {
namespace {

constexpr const char* kAppFolder = "corvane-recorder";
// Frames are saved this long after the last move or resize, so a drag does not write per pixel.
constexpr guint kFrameSaveDelayMs = 500;
// Configures of a window shown again that may still report a stale size before it is accepted.
constexpr int kRestoreSizeTries = 3;
// One Ctrl+wheel notch scales the page by this factor, within these limits.
constexpr double kZoomStep = 1.1;
constexpr double kMinimumZoom = 0.25;
constexpr double kMaximumZoom = 5.0;

std::string appFolderUnder(const char* base) {
  GCharPtr path(g_build_filename(base, kAppFolder, nullptr));
  return path.get();
}

NavigationKind navigationKindOf(WebKitNavigationType type) {
  switch (type) {
    case WEBKIT_NAVIGATION_TYPE_LINK_CLICKED:
      return NavigationKind::linkClicked;
    case WEBKIT_NAVIGATION_TYPE_FORM_SUBMITTED:
      return NavigationKind::formSubmitted;
    case WEBKIT_NAVIGATION_TYPE_BACK_FORWARD:
      return NavigationKind::backForward;
    case WEBKIT_NAVIGATION_TYPE_RELOAD:
      return NavigationKind::reload;
    case WEBKIT_NAVIGATION_TYPE_FORM_RESUBMITTED:
      return NavigationKind::formResubmitted;
    case WEBKIT_NAVIGATION_TYPE_OTHER:
      break;
  }
  return NavigationKind::other;
}

const char* editingCommandOf(EditCommand command) {
  switch (command) {
    case EditCommand::undo:
      return WEBKIT_EDITING_COMMAND_UNDO;
    case EditCommand::redo:
      return WEBKIT_EDITING_COMMAND_REDO;
    case EditCommand::cut:
      return WEBKIT_EDITING_COMMAND_CUT;
    case EditCommand::copy:
      return WEBKIT_EDITING_COMMAND_COPY;
    case EditCommand::paste:
      return WEBKIT_EDITING_COMMAND_PASTE;
    case EditCommand::selectAll:
      break;
  }
  return WEBKIT_EDITING_COMMAND_SELECT_ALL;
}

// The body of a script message as JSON; what JSON cannot hold (undefined, functions) is null.
nlohmann::json jsonOf(JSCValue* value) {
  if (value == nullptr) return nullptr;
  GCharPtr text(jsc_value_to_json(value, 0));
  if (text == nullptr) return nullptr;
  nlohmann::json body = nlohmann::json::parse(text.get(), nullptr, /*allow_exceptions=*/false);
  return body.is_discarded() ? nlohmann::json(nullptr) : body;
}

// Whether the windowing system tells a window where it is and lets it be placed: not on Wayland,
// where every window's position reads 0,0 and moves do nothing.
bool windowPositionsKnown(GtkWidget* widget) {
#ifdef GDK_WINDOWING_WAYLAND
  if (GDK_IS_WAYLAND_DISPLAY(gtk_widget_get_display(widget))) return false;
#endif
  return true;
}

// The window's size for a page of `width` by `height` with the menu bar on top: what the window
// asks for when its web view asks for that size.
std::pair<int, int> windowSizeForContent(GtkWidget* window, GtkWidget* view, int width,
                                         int height) {
  // The window builds its menu bar when it is realised.
  gtk_widget_realize(window);
  int minimumWidth = -1, minimumHeight = -1;
  gtk_widget_get_size_request(view, &minimumWidth, &minimumHeight);
  gtk_widget_set_size_request(view, width, height);
  GtkRequisition natural{};
  gtk_widget_get_preferred_size(window, nullptr, &natural);
  gtk_widget_set_size_request(view, minimumWidth, minimumHeight);
  return {std::max(natural.width, width), std::max(natural.height, height)};
}

}  // namespace

class WebWindowGtk::Impl {
 public:
  Impl(GtkApplication* application, const WebWindowSpec& windowSpec, WebWindowHandlers handlers);
  ~Impl();

  void requestClose();
  void hide();
  void keep(const std::shared_ptr<ScriptDialogAnswer>& answer) {
    std::erase_if(scriptDialogs_, [](const auto& waiting) { return waiting.expired(); });
    scriptDialogs_.push_back(answer);
  }
  void rememberFrame();
  void saveFrame();
  void installPageScripts();
  bool showsPageOrigin() const;

  static gboolean onDeleteEvent(GtkWidget*, GdkEvent*, gpointer self) noexcept;
  static gboolean onConfigureEvent(GtkWidget*, GdkEventConfigure*, gpointer self) noexcept;
  static void onHide(GtkWidget*, gpointer self) noexcept;
  static gboolean onFrameSaveTimeout(gpointer self) noexcept;
  static gboolean onRestoreSize(gpointer self) noexcept;
  static void onScriptMessage(WebKitUserContentManager*, WebKitJavascriptResult* result,
                              gpointer self) noexcept;
  static gboolean onDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision,
                                 WebKitPolicyDecisionType type, gpointer self) noexcept;
  static gboolean onLoadFailed(WebKitWebView*, WebKitLoadEvent, gchar*, GError*,
                               gpointer self) noexcept;
  static gboolean onScriptDialog(WebKitWebView*, WebKitScriptDialog* dialog,
                                 gpointer self) noexcept;
  static gboolean onRunFileChooser(WebKitWebView*, WebKitFileChooserRequest* request,
                                   gpointer self) noexcept;
  static gboolean onScroll(GtkWidget*, GdkEventScroll* event, gpointer self) noexcept;
  static gboolean onEvent(GtkWidget*, GdkEvent* event, gpointer self) noexcept;

  WebWindowSpec spec_;
  WebWindowHandlers handlers_;
  std::vector<std::string> pageOrigins_;  // normalised as location.origin reads
  std::string statePath_;
  std::optional<WindowFrame> frame_;  // the latest size (and position) seen on screen
  bool positionsKnown_ = true;
  // The size a window shown again must come back at, until its first configure after the map.
  std::optional<std::pair<int, int>> sizeToRestore_;
  int restoreTries_ = 0;

  GObjectPtr<WebKitWebsiteDataManager> dataManager_;
  GObjectPtr<WebKitWebContext> context_;
  GObjectPtr<WebKitUserContentManager> contentManager_;
  GObjectPtr<WebKitSettings> settings_;
  GObjectPtr<GtkWidget> view_;
  GObjectPtr<GtkWidget> window_;
  GObjectPtr<GtkCssProvider> css_;
  std::unique_ptr<FileDropTarget> drops_;
  WindowPanels panels_;
  std::vector<std::weak_ptr<ScriptDialogAnswer>> scriptDialogs_;

  SourceHandle frameSave_;
  SourceHandle restoreSize_;
  // Declared last: disconnected first, before anything they reach goes.
  std::vector<SignalConnection> connections_;
};

WebWindowGtk::Impl::Impl(GtkApplication* application, const WebWindowSpec& windowSpec,
                         WebWindowHandlers handlers)
    : spec_(windowSpec), handlers_(std::move(handlers)), statePath_(defaultWindowStatePath()) {
  // Cookies and local storage persist across runs, under the application's own folders.
  const std::string dataFolder = appFolderUnder(g_get_user_data_dir());
  const std::string cacheFolder = appFolderUnder(g_get_user_cache_dir());
  // The user's alone, before WebKit fills them; it goes on without them if they cannot be made.
  posix::makePrivateFolder(dataFolder);
  posix::makePrivateFolder(cacheFolder);
  dataManager_ =
      adopt(webkit_website_data_manager_new("base-data-directory", dataFolder.c_str(),
                                            "base-cache-directory", cacheFolder.c_str(), nullptr));
  context_ = adopt(webkit_web_context_new_with_website_data_manager(dataManager_.get()));

  settings_ = adopt(webkit_settings_new());
  applySinglePageSettings(settings_.get());
  webkit_settings_set_media_playback_requires_user_gesture(
      settings_.get(), spec_.mediaPlaybackRequiresUserGesture ? TRUE : FALSE);
  webkit_settings_set_zoom_text_only(settings_.get(), FALSE);

  contentManager_ = adopt(webkit_user_content_manager_new());
  if (!spec_.messageHandlerName.empty()) {
    const std::string signal = "script-message-received::" + spec_.messageHandlerName;
    connections_.emplace_back(contentManager_.get(), signal.c_str(), G_CALLBACK(onScriptMessage),
                              this);
    webkit_user_content_manager_register_script_message_handler_in_world(
        contentManager_.get(), spec_.messageHandlerName.c_str(), kBridgeWorld);
  }

  view_ = retain(GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_.get(),
                                         "user-content-manager", contentManager_.get(), "settings",
                                         settings_.get(), nullptr)));
  auto* view = WEBKIT_WEB_VIEW(view_.get());
  const GdkRGBA background{spec_.background.red, spec_.background.green, spec_.background.blue,
                           spec_.background.alpha};
  webkit_web_view_set_background_color(view, &background);
  // The window cannot be made smaller than the page's minimum.
  gtk_widget_set_size_request(view_.get(), std::max(spec_.minimumWidth, -1),
                              std::max(spec_.minimumHeight, -1));
  drops_ = std::make_unique<FileDropTarget>(view_.get());

  connections_.emplace_back(view, "decide-policy", G_CALLBACK(onDecidePolicy), this);
  connections_.emplace_back(view, "load-failed", G_CALLBACK(onLoadFailed), this);
  connections_.emplace_back(view, "script-dialog", G_CALLBACK(onScriptDialog), this);
  connections_.emplace_back(view, "run-file-chooser", G_CALLBACK(onRunFileChooser), this);
  connections_.emplace_back(view, "scroll-event", G_CALLBACK(onScroll), this);
  connections_.emplace_back(view, "event", G_CALLBACK(onEvent), this);

  window_ = retain(gtk_application_window_new(application));
  auto* window = GTK_WINDOW(window_.get());
  // The application's menu bar (a GMenu set on the application) is drawn inside this window.
  gtk_application_window_set_show_menubar(GTK_APPLICATION_WINDOW(window), TRUE);
  gtk_window_set_title(window, spec_.title.c_str());

  // The page and the window are dark; the menu bar drawn above the page and the panels over it
  // follow with the theme's dark variant, or the light theme's dark labels would sit on the
  // window's dark background.
  g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", TRUE, nullptr);
  css_ = adopt(gtk_css_provider_new());
  GCharPtr colour(gdk_rgba_to_string(&background));
  const std::string css = std::string("window { background-color: ") + colour.get() + "; }";
  gtk_css_provider_load_from_data(css_.get(), css.c_str(), -1, nullptr);
  gtk_style_context_add_provider(gtk_widget_get_style_context(window_.get()),
                                 GTK_STYLE_PROVIDER(css_.get()),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);

  gtk_container_add(GTK_CONTAINER(window), view_.get());
  gtk_widget_show(view_.get());

  // The page gets the default size (and the minimum, its size request above); the menu bar
  // comes on top. Centred the first time; a frame saved under the autosave name by an earlier
  // run wins, its position only where the windowing system has positions.
  positionsKnown_ = windowPositionsKnown(window_.get());
  frame_ = loadWindowFrame(statePath_, spec_.frameAutosaveName);
  if (frame_) {
    gtk_window_set_default_size(window, frame_->width, frame_->height);
  } else {
    const auto [width, height] =
        windowSizeForContent(window_.get(), view_.get(), spec_.width, spec_.height);
    gtk_window_set_default_size(window, width, height);
  }
  if (frame_ && frame_->position && positionsKnown_) {
    gtk_window_move(window, frame_->position->x, frame_->position->y);
  } else {
    gtk_window_set_position(window, GTK_WIN_POS_CENTER);
  }

  connections_.emplace_back(window, "delete-event", G_CALLBACK(onDeleteEvent), this);
  connections_.emplace_back(window, "configure-event", G_CALLBACK(onConfigureEvent), this);
  connections_.emplace_back(window, "hide", G_CALLBACK(onHide), this);
}

WebWindowGtk::Impl::~Impl() {
  // A page dialog still waiting must be closed while its web view exists.
  for (const auto& waiting : scriptDialogs_) {
    if (auto answer = waiting.lock()) answer->dismissNow();
  }
  if (frameSave_.active()) saveFrame();
  frameSave_.reset();
  restoreSize_.reset();
  connections_.clear();
  drops_.reset();
  // Panels still open are closed without answering, before the window takes its own with it.
  panels_.closeAll();
  if (!spec_.messageHandlerName.empty()) {
    webkit_user_content_manager_unregister_script_message_handler_in_world(
        contentManager_.get(), spec_.messageHandlerName.c_str(), kBridgeWorld);
  }
  gtk_widget_destroy(window_.get());
}

void WebWindowGtk::Impl::installPageScripts() {
  installOriginScripts(contentManager_.get(), spec_, pageOrigins_);
}

bool WebWindowGtk::Impl::showsPageOrigin() const {
  const std::optional<std::string> origin =
      originOf(webkit_web_view_get_uri(WEBKIT_WEB_VIEW(view_.get())));
  return origin &&
         std::find(pageOrigins_.begin(), pageOrigins_.end(), *origin) != pageOrigins_.end();
}

void WebWindowGtk::Impl::requestClose() {
  const bool close = handlers_.shouldClose ? handlers_.shouldClose() : true;
  // Closing hides: the window and its page live as long as this object.
  if (close) hide();
}

void WebWindowGtk::Impl::hide() {
  gtk_widget_hide(window_.get());
  // GTK 3 on Wayland (the one system where positions are unknown) maps a hidden window again
  // with the surface's stale size; without its surface it comes back as a new window at the
  // size it is asked for.
  if (!positionsKnown_) gtk_widget_unrealize(window_.get());
}

void WebWindowGtk::Impl::rememberFrame() {
  auto* window = GTK_WINDOW(window_.get());
  if (!gtk_widget_get_visible(window_.get())) return;
  WindowFrame frame;
  gtk_window_get_size(window, &frame.width, &frame.height);
  if (positionsKnown_) {
    WindowPosition position;
    gtk_window_get_position(window, &position.x, &position.y);
    frame.position = position;
  }
  frame_ = frame;
}

void WebWindowGtk::Impl::saveFrame() {
  frameSave_.reset();
  if (frame_ && !spec_.frameAutosaveName.empty()) {
    saveWindowFrame(statePath_, spec_.frameAutosaveName, *frame_);
  }
}

gboolean WebWindowGtk::Impl::onDeleteEvent(GtkWidget*, GdkEvent*, gpointer self) noexcept {
  static_cast<Impl*>(self)->requestClose();
  return TRUE;  // never destroyed by a close
}

gboolean WebWindowGtk::Impl::onConfigureEvent(GtkWidget*, GdkEventConfigure*,
                                              gpointer self) noexcept {
  auto* impl = static_cast<Impl*>(self);
  if (impl->sizeToRestore_) {
    int width = 0, height = 0;
    gtk_window_get_size(GTK_WINDOW(impl->window_.get()), &width, &height);
    if (std::pair(width, height) != *impl->sizeToRestore_ && impl->restoreTries_-- > 0) {
      // Mapped again at a stale size (GTK 3 on Wayland picks its own when the compositor leaves
      // the size to it): not the user's, so it is not saved. Asked for again once GTK is done
      // with this configure; a compositor that keeps its own size (tiling) wins after a few.
      impl->restoreSize_.set(g_idle_add(onRestoreSize, impl));
      return FALSE;
    }
    impl->sizeToRestore_.reset();
  }
  impl->rememberFrame();
  impl->frameSave_.set(g_timeout_add(kFrameSaveDelayMs, onFrameSaveTimeout, impl));
  return FALSE;
}

gboolean WebWindowGtk::Impl::onRestoreSize(gpointer self) noexcept {
  auto* impl = static_cast<Impl*>(self);
  impl->restoreSize_.forget();
  if (impl->sizeToRestore_) {
    gtk_window_resize(GTK_WINDOW(impl->window_.get()), impl->sizeToRestore_->first,
                      impl->sizeToRestore_->second);
  }
  return G_SOURCE_REMOVE;
}

gboolean WebWindowGtk::Impl::onFrameSaveTimeout(gpointer self) noexcept {
  auto* impl = static_cast<Impl*>(self);
  impl->frameSave_.forget();
  impl->saveFrame();
  return G_SOURCE_REMOVE;
}

void WebWindowGtk::Impl::onHide(GtkWidget*, gpointer self) noexcept {
  auto* impl = static_cast<Impl*>(self);
  impl->saveFrame();
}

void WebWindowGtk::Impl::onScriptMessage(WebKitUserContentManager*, WebKitJavascriptResult* result,
                                         gpointer self) noexcept {
  auto* impl = static_cast<Impl*>(self);
  // The relay runs only in a page of the page origins; a message that comes while the main frame
  // shows something else was sent by a page that is gone.
  if (!impl->handlers_.scriptMessage || !impl->showsPageOrigin()) return;
  impl->handlers_.scriptMessage(jsonOf(webkit_javascript_result_get_js_value(result)));
}

gboolean WebWindowGtk::Impl::onDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision,
                                            WebKitPolicyDecisionType type, gpointer self) noexcept {
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
      type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    return FALSE;  // responses: WebKit's own rules
  }
  auto* impl = static_cast<Impl*>(self);
  if (!impl->handlers_.decideNavigation) return FALSE;
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
      WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  std::optional<std::string> url;
  if (WebKitURIRequest* request = webkit_navigation_action_get_request(action)) {
    if (const gchar* uri = webkit_uri_request_get_uri(request)) url = uri;
  }
  const NavigationKind kind =
      navigationKindOf(webkit_navigation_action_get_navigation_type(action));
  const bool userGesture = webkit_navigation_action_is_user_gesture(action) == TRUE;
  const NavigationDecision answer = impl->handlers_.decideNavigation(url, kind, userGesture);
  if (answer == NavigationDecision::cancel) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    // WebKit's default for a new window: no window is created, as no "create" handler exists.
    return FALSE;
  }
  webkit_policy_decision_use(decision);
  return TRUE;
}

gboolean WebWindowGtk::Impl::onLoadFailed(WebKitWebView*, WebKitLoadEvent, gchar*, GError*,
                                          gpointer self) noexcept {
  auto* impl = static_cast<Impl*>(self);
  if (impl->handlers_.loadFailed) impl->handlers_.loadFailed();
  return FALSE;  // WebKit still shows its own error page
}

gboolean WebWindowGtk::Impl::onScriptDialog(WebKitWebView*, WebKitScriptDialog* dialog,
                                            gpointer self) noexcept {
  auto* impl = static_cast<Impl*>(self);
  const std::string message = webkit_script_dialog_get_message(dialog);
  switch (webkit_script_dialog_get_dialog_type(dialog)) {
    case WEBKIT_SCRIPT_DIALOG_ALERT: {
      if (!impl->handlers_.scriptAlert) return FALSE;
      auto answer = std::make_shared<ScriptDialogAnswer>(dialog);
      impl->handlers_.scriptAlert(message, [answer] { answer->answer(std::nullopt); });
      impl->keep(answer);
      ScriptDialogAnswer::finishAfterSignal(std::move(answer));
      return TRUE;
    }
    case WEBKIT_SCRIPT_DIALOG_CONFIRM: {
      if (!impl->handlers_.scriptConfirm) return FALSE;
      auto answer = std::make_shared<ScriptDialogAnswer>(dialog);
      impl->handlers_.scriptConfirm(message,
                                    [answer](bool confirmed) { answer->answer(confirmed); });
      impl->keep(answer);
      ScriptDialogAnswer::finishAfterSignal(std::move(answer));
      return TRUE;
    }
    case WEBKIT_SCRIPT_DIALOG_PROMPT:
      // No panel: prompt() answers null at once. WebKit closes the unanswered dialog when the
      // signal returns, with no text set.
      return TRUE;
    case WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM:
      // No panel either: the page may always be left.
      webkit_script_dialog_confirm_set_confirmed(dialog, TRUE);
      return TRUE;
  }
  return FALSE;
}

gboolean WebWindowGtk::Impl::onRunFileChooser(WebKitWebView*, WebKitFileChooserRequest* request,
                                              gpointer self) noexcept {
  auto* impl = static_cast<Impl*>(self);
  if (!impl->handlers_.fileInput) return FALSE;
  auto answer = std::make_shared<FileInputAnswer>(request);
  impl->handlers_.fileInput(
      webkit_file_chooser_request_get_select_multiple(request) == TRUE,
      [answer](std::optional<std::vector<std::string>> paths) { answer->answer(paths); });
  return TRUE;
}

gboolean WebWindowGtk::Impl::onScroll(GtkWidget* widget, GdkEventScroll* event,
                                      gpointer self) noexcept {
  auto* impl = static_cast<Impl*>(self);
  // Ctrl+wheel scales the page, as a pinch does; without magnification it scrolls as usual.
  if ((event->state & GDK_CONTROL_MASK) == 0 || !impl->spec_.allowsMagnification) return FALSE;
  double notches = 0;
  switch (event->direction) {
    case GDK_SCROLL_UP:
      notches = 1;
      break;
    case GDK_SCROLL_DOWN:
      notches = -1;
      break;
    case GDK_SCROLL_SMOOTH:
      notches = -event->delta_y;
      break;
    default:
      return FALSE;
  }
  auto* view = WEBKIT_WEB_VIEW(widget);
  const double zoom = webkit_web_view_get_zoom_level(view) * std::pow(kZoomStep, notches);
  webkit_web_view_set_zoom_level(view, std::clamp(zoom, kMinimumZoom, kMaximumZoom));
  return TRUE;
}

gboolean WebWindowGtk::Impl::onEvent(GtkWidget*, GdkEvent* event, gpointer self) noexcept {
  // WebKit scales the page on a touchpad pinch by itself; when magnification is off the pinch
  // never reaches it.
  auto* impl = static_cast<Impl*>(self);
  return event->type == GDK_TOUCHPAD_PINCH && !impl->spec_.allowsMagnification;
}

// ---- WebWindowGtk ----

WebWindowGtk::WebWindowGtk(GtkApplication* application, const WebWindowSpec& windowSpec,
                           WebWindowHandlers handlers)
    : impl_(std::make_unique<Impl>(application, windowSpec, std::move(handlers))) {}

WebWindowGtk::~WebWindowGtk() = default;

void WebWindowGtk::setOnDrop(std::function<void(std::vector<std::string> paths)> onDrop) {
  impl_->drops_->setOnDrop(std::move(onDrop));
}

void WebWindowGtk::setPageOrigins(const std::vector<std::string>& origins) {
  std::vector<std::string> normalised;
  for (const std::string& origin : origins) {
    if (std::optional<std::string> parsed = originOf(origin.c_str())) {
      normalised.push_back(std::move(*parsed));
    }
  }
  if (normalised == impl_->pageOrigins_) return;
  impl_->pageOrigins_ = std::move(normalised);
  impl_->installPageScripts();
}

void WebWindowGtk::loadHtml(const std::string& html) {
  webkit_web_view_load_html(WEBKIT_WEB_VIEW(impl_->view_.get()), html.c_str(), nullptr);
}

void WebWindowGtk::loadUrl(const std::string& url, double /*timeoutSeconds*/) {
  // WebKitGTK has no time-out per request; a server that never answers leaves the load to the
  // network stack's own time-outs, after which load-failed arrives as for any other failure.
  GObjectPtr<WebKitURIRequest> request = adopt(webkit_uri_request_new(url.c_str()));
  webkit_web_view_load_request(WEBKIT_WEB_VIEW(impl_->view_.get()), request.get());
}

void WebWindowGtk::evaluateScript(const std::string& script) {
  webkit_web_view_evaluate_javascript(WEBKIT_WEB_VIEW(impl_->view_.get()), script.c_str(),
                                      static_cast<gssize>(script.size()), nullptr, nullptr, nullptr,
                                      nullptr, nullptr);
}

std::optional<std::string> WebWindowGtk::currentUrl() const {
  const gchar* uri = webkit_web_view_get_uri(WEBKIT_WEB_VIEW(impl_->view_.get()));
  if (uri == nullptr) return std::nullopt;
  return std::string(uri);
}

void WebWindowGtk::makeKeyAndOrderFront() {
  // A hidden window comes back with the frame it last had on screen: GTK on Wayland would map
  // it at the size from before its last resize, and on X11 centre it again.
  const auto& frame = impl_->frame_;
  if (!gtk_widget_get_visible(impl_->window_.get()) && frame) {
    gtk_window_resize(nativeWindow(), frame->width, frame->height);
    if (frame->position) gtk_window_move(nativeWindow(), frame->position->x, frame->position->y);
    impl_->sizeToRestore_ = std::pair(frame->width, frame->height);
    impl_->restoreTries_ = kRestoreSizeTries;
  }
  gtk_window_present(nativeWindow());
}

void WebWindowGtk::orderOut() { impl_->hide(); }

void WebWindowGtk::miniaturize() { gtk_window_iconify(nativeWindow()); }

void WebWindowGtk::performClose() { impl_->requestClose(); }

void WebWindowGtk::editCommand(EditCommand command) {
  webkit_web_view_execute_editing_command(WEBKIT_WEB_VIEW(impl_->view_.get()),
                                          editingCommandOf(command));
}

void WebWindowGtk::runChooser(const ChooserRequest& request, bool asSheet,
                              std::function<void(std::optional<std::vector<std::string>>)> done) {
  impl_->panels_.runChooser(asSheet ? nativeWindow() : nullptr, request, std::move(done));
}

void WebWindowGtk::runSheetAlert(const std::string& message,
                                 const std::vector<std::string>& buttons,
                                 std::function<void(int)> done) {
  impl_->panels_.runAlert(nativeWindow(), message, buttons, std::move(done));
}

GtkWindow* WebWindowGtk::nativeWindow() const { return GTK_WINDOW(impl_->window_.get()); }

GtkWidget* WebWindowGtk::webView() const { return impl_->view_.get(); }

std::unique_ptr<web::WebWindow> createWebWindow(GtkApplication* application,
                                                const web::WebWindowSpec& windowSpec,
                                                web::WebWindowHandlers handlers) {
  return std::make_unique<WebWindowGtk>(application, windowSpec, std::move(handlers));
}

GtkWindow* nativeWindowOf(web::WebWindow& window) {
  auto* gtkWindow = dynamic_cast<WebWindowGtk*>(&window);
  return gtkWindow != nullptr ? gtkWindow->nativeWindow() : nullptr;
}

}  // namespace corvane::web::webkitgtk
