#include "web/webkitgtk/web_window_gtk.hpp"

#include <webkit2/webkit2.h>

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
#include "web/webkitgtk/window_geometry.hpp"
#include "web/webkitgtk/window_panels.hpp"

namespace corvane::web::webkitgtk {
namespace {

constexpr const char* kAppFolder = "corvane-recorder";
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

// The menu bar GtkApplicationWindow draws above its child once realised; none where the session
// shows the application's menu itself.
GtkWidget* menuBarOf(GtkWidget* window) {
  GtkWidget* menuBar = nullptr;
  gtk_container_forall(
      GTK_CONTAINER(window),
      [](GtkWidget* child, gpointer found) noexcept {
        if (GTK_IS_MENU_BAR(child) && gtk_widget_get_visible(child)) {
          *static_cast<GtkWidget**>(found) = child;
        }
      },
      &menuBar);
  return menuBar;
}

// The window's size for a page of `width` by `height` with the menu bar on top, as GTK counts a
// window's size (gtk_window_set_default_size, gtk_window_get_size): the content alone. The
// window's own preferred size would also count a client-side title bar and shadow, which GTK then
// adds a second time around the default size.
std::pair<int, int> windowSizeForContent(GtkWidget* window, int width, int height) {
  // The window builds its menu bar when it is realised.
  gtk_widget_realize(window);
  GtkWidget* menuBar = menuBarOf(window);
  if (!menuBar) return {width, height};
  GtkRequisition natural{};
  gtk_widget_get_preferred_size(menuBar, nullptr, &natural);
  return {std::max(natural.width, width), height + natural.height};
}

}  // namespace

class WebWindowGtk::Impl {
 public:
  Impl(GtkApplication* application, const WebWindowSpec& windowSpec, WebWindowHandlers handlers);
  ~Impl();

  void requestClose();
  void keep(const std::shared_ptr<ScriptDialogAnswer>& answer) {
    std::erase_if(scriptDialogs_, [](const auto& waiting) { return waiting.expired(); });
    scriptDialogs_.push_back(answer);
  }
  void installPageScripts();
  bool showsPageOrigin() const;

  static gboolean onDeleteEvent(GtkWidget*, GdkEvent*, gpointer self) noexcept;
  static void onScriptMessage(WebKitUserContentManager*, WebKitJavascriptResult* result,
                              gpointer self) noexcept;
  static gboolean onDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision,
                                 WebKitPolicyDecisionType type, gpointer self) noexcept;
  static gboolean onLoadFailed(WebKitWebView*, WebKitLoadEvent, gchar*, GError*,
                               gpointer self) noexcept;
  static void onLoadChanged(WebKitWebView*, WebKitLoadEvent event, gpointer self) noexcept;
  static gboolean onScriptDialog(WebKitWebView*, WebKitScriptDialog* dialog,
                                 gpointer self) noexcept;
  static gboolean onRunFileChooser(WebKitWebView*, WebKitFileChooserRequest* request,
                                   gpointer self) noexcept;
  static gboolean onScroll(GtkWidget*, GdkEventScroll* event, gpointer self) noexcept;
  static gboolean onEvent(GtkWidget*, GdkEvent* event, gpointer self) noexcept;

  WebWindowSpec spec_;
  WebWindowHandlers handlers_;
  // The load under way failed: WebKit then loads its error page, which finishes like any page.
  // Cleared by the next load asked for, by the application or by a navigation of the page.
  bool loadFailed_ = false;
  std::vector<std::string> pageOrigins_;  // normalised as location.origin reads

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
  std::unique_ptr<WindowGeometry> geometry_;
  // Declared last: disconnected first, before anything they reach goes.
  std::vector<SignalConnection> connections_;
};

WebWindowGtk::Impl::Impl(GtkApplication* application, const WebWindowSpec& windowSpec,
                         WebWindowHandlers handlers)
    : spec_(windowSpec), handlers_(std::move(handlers)) {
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
  connections_.emplace_back(view, "load-changed", G_CALLBACK(onLoadChanged), this);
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
  // comes on top. A frame saved under the autosave name by an earlier run wins.
  const auto [width, height] = windowSizeForContent(window_.get(), spec_.width, spec_.height);
  geometry_ = std::make_unique<WindowGeometry>(window, defaultWindowStatePath(),
                                               spec_.frameAutosaveName, width, height);

  connections_.emplace_back(window, "delete-event", G_CALLBACK(onDeleteEvent), this);
}

WebWindowGtk::Impl::~Impl() {
  // A page dialog still waiting must be closed while its web view exists.
  for (const auto& waiting : scriptDialogs_) {
    if (auto answer = waiting.lock()) answer->dismissNow();
  }
  geometry_.reset();  // saves the frame at the application's end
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
  if (close) geometry_->hide();
}

gboolean WebWindowGtk::Impl::onDeleteEvent(GtkWidget*, GdkEvent*, gpointer self) noexcept {
  static_cast<Impl*>(self)->requestClose();
  return TRUE;  // never destroyed by a close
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
  // A new page: whatever failed before is behind it. Only navigation actions get here, the
  // error page WebKit shows for a failed load is none.
  impl->loadFailed_ = false;
  webkit_policy_decision_use(decision);
  return TRUE;
}

gboolean WebWindowGtk::Impl::onLoadFailed(WebKitWebView*, WebKitLoadEvent, gchar*, GError*,
                                          gpointer self) noexcept {
  auto* impl = static_cast<Impl*>(self);
  impl->loadFailed_ = true;
  if (impl->handlers_.loadFailed) impl->handlers_.loadFailed();
  return FALSE;  // WebKit still shows its own error page
}

void WebWindowGtk::Impl::onLoadChanged(WebKitWebView*, WebKitLoadEvent event,
                                       gpointer self) noexcept {
  auto* impl = static_cast<Impl*>(self);
  if (event == WEBKIT_LOAD_FINISHED && !impl->loadFailed_ && impl->handlers_.loadFinished) {
    impl->handlers_.loadFinished();
  }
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
  impl_->loadFailed_ = false;
  webkit_web_view_load_html(WEBKIT_WEB_VIEW(impl_->view_.get()), html.c_str(), nullptr);
}

void WebWindowGtk::loadUrl(const std::string& url, double /*timeoutSeconds*/) {
  // WebKitGTK has no time-out per request; a server that never answers leaves the load to the
  // network stack's own time-outs, after which load-failed arrives as for any other failure.
  impl_->loadFailed_ = false;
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
  impl_->geometry_->show();
  // The page takes the keys at once, not after a Tab: the window's focus goes to the web view
  // whenever it is brought forward (a View command that switches the page's tab does so too).
  gtk_widget_grab_focus(impl_->view_.get());
}

void WebWindowGtk::orderOut() { impl_->geometry_->hide(); }

void WebWindowGtk::miniaturize() { impl_->geometry_->minimize(); }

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
  // The page's alert informs; its confirm (more than one button) asks.
  const AlertStyle style{buttons.size() > 1 ? GTK_MESSAGE_QUESTION : GTK_MESSAGE_INFO, -1};
  impl_->panels_.runAlert(nativeWindow(), message, "", buttons, style, std::move(done));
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
