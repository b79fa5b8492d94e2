#pragma once

// The main window on GTK 3 and WebKitGTK 4.1: a GtkApplicationWindow (its menu bar shows the
// application's GMenu) holding one WebKitWebView with the file-drop handling, the page flag
// script and the message handler. Decides nothing itself: every question goes to the handlers.

#include <gtk/gtk.h>

#include <memory>

#include "web/web_window.hpp"

namespace corvane::web::webkitgtk {

class WebWindowGtk final : public web::WebWindow {
 public:
  WebWindowGtk(GtkApplication* application, const web::WebWindowSpec& windowSpec,
               web::WebWindowHandlers handlers);
  ~WebWindowGtk() override;
  WebWindowGtk(const WebWindowGtk&) = delete;
  WebWindowGtk& operator=(const WebWindowGtk&) = delete;

  void setOnDrop(std::function<void(std::vector<std::string> paths)> onDrop) override;
  void setPageOrigins(const std::vector<std::string>& origins) override;
  void loadHtml(const std::string& html) override;
  void loadUrl(const std::string& url, double timeoutSeconds) override;
  void evaluateScript(const std::string& script) override;
  std::optional<std::string> currentUrl() const override;
  void makeKeyAndOrderFront() override;
  void orderOut() override;
  void miniaturize() override;
  void performClose() override;
  void editCommand(web::EditCommand command) override;
  void runChooser(const web::ChooserRequest& request, bool asSheet,
                  std::function<void(std::optional<std::vector<std::string>> paths)> done) override;
  void runSheetAlert(const std::string& message, const std::vector<std::string>& buttons,
                     std::function<void(int buttonIndex)> done) override;

  // The toplevel, for dialogs that are transient for it. Owned by this object.
  GtkWindow* nativeWindow() const;
  // The WebKitWebView inside it. Owned by this object.
  GtkWidget* webView() const;

 private:
  class Impl;
  std::unique_ptr<Impl> impl_;
};

// Builds the window (hidden; makeKeyAndOrderFront shows it) from the windowSpec, in this order: the
// persistent website data under the user's data and cache folders, the settings, the flag script
// and message handler, the web view with its drop handling, then the window with its saved frame.
std::unique_ptr<web::WebWindow> createWebWindow(GtkApplication* application,
                                                const web::WebWindowSpec& windowSpec,
                                                web::WebWindowHandlers handlers);

// The toplevel of a window made by createWebWindow; null for any other WebWindow.
GtkWindow* nativeWindowOf(web::WebWindow& window);

}  // namespace corvane::web::webkitgtk
