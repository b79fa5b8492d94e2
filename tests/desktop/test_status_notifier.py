"""The status item as a panel (Plasma's tray, GNOME's AppIndicator extension, waybar, xfce's
panel) sees it over D-Bus: a click on the item opens the window, the activation token the panel
hands over before it is used to bring the window forward, the tooltip carries the state with the
running time and changes (with its signal) only when the state does, and the end-of-take
notification opens the window when it is clicked. Run in an X11 session and in a Wayland one."""
import os
import re
import subprocess
import sys
import threading
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import gi  # noqa: E402

gi.require_version("Gio", "2.0")
gi.require_version("GLib", "2.0")
from gi.repository import Gio, GLib  # noqa: E402

from harness import (ITEM_INTERFACE, AppCase, Desktop, Notifications, Watcher,  # noqa: E402
                     wait_for, wait_prop)
from wayland import WaylandDesktop, have_wayland_session  # noqa: E402

MAIN = "^Corvane Recorder$"
READY_TITLE = "Corvane Recorder: Ready to record"
IDLE_ICON = "corvane-record-circle-symbolic"
RECORDING_ICON = "corvane-record-circle-fill"


def recording(seconds):
    return {"state": "recording", "take": {"elapsed": seconds}}


def xprop(desktop, window, name):
    return subprocess.run(["xprop", "-id", str(window), name], env=desktop.env, timeout=10,
                          capture_output=True, text=True).stdout.strip()


class ItemSignals:
    """Records the item's signals (name, arguments) on a connection and thread of its own."""

    def __init__(self, address, bus_name, path):
        self.seen = []
        self._lock = threading.Lock()
        self._ready = threading.Event()
        self._context = GLib.MainContext.new()
        self._loop = GLib.MainLoop.new(self._context, False)
        self._thread = threading.Thread(target=self._run, args=(address, bus_name, path),
                                        daemon=True)
        self._thread.start()
        self._ready.wait(10)

    def _run(self, address, bus_name, path):
        self._context.push_thread_default()
        flags = (Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT
                 | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION)
        connection = Gio.DBusConnection.new_for_address_sync(address, flags, None, None)
        connection.signal_subscribe(None, ITEM_INTERFACE, None, path, None,
                                    Gio.DBusSignalFlags.NONE, self._signal)
        self._ready.set()
        self._loop.run()
        connection.close_sync(None)
        self._context.pop_thread_default()

    def _signal(self, connection, sender, path, interface, name, parameters):
        with self._lock:
            self.seen.append((time.monotonic(), name, parameters.unpack()))

    def names(self, since=0.0):
        with self._lock:
            return [name for t, name, _ in self.seen if t >= since]

    def stop(self):
        self._context.invoke_full(GLib.PRIORITY_DEFAULT, self._loop.quit)
        self._thread.join(5)


class StatusNotifierBehaviour:
    """The cases; a subclass picks the session."""
    wayland = False

    def hide(self, desktop, window):
        if self.wayland:
            desktop.close_window(window)
        else:
            desktop.key(window, "ctrl+w")
        wait_for(lambda: not desktop.visible_windows(name=MAIN), 10, "the window did not hide")

    def shown_again(self, desktop, window):
        """The main window once it shows again: on X11 the same window, on Wayland a new
        toplevel (sway gives it a new id)."""
        shown = desktop.main_window(timeout=10)
        if not self.wayland:
            self.assertEqual(shown, window)
        return shown

    def test_what_the_item_exports(self):
        desktop, bundle, service = self.start_test_app(config={"status": {"state": "ready"}})
        indicator = desktop.indicator()
        wait_prop(indicator, "Title", READY_TITLE)
        properties = indicator.properties()
        theme = properties.pop("IconThemePath")
        self.assertEqual(theme, os.path.join(bundle, "Contents", "Resources", "icons"))
        self.assertEqual(properties, {
            "Category": "ApplicationStatus", "Id": "app.corvane.Recorder",
            "Title": READY_TITLE, "Status": "Active", "WindowId": 0,
            "IconName": IDLE_ICON, "IconPixmap": [], "IconAccessibleDesc": READY_TITLE,
            "OverlayIconName": "", "OverlayIconPixmap": [],
            "AttentionIconName": IDLE_ICON, "AttentionIconPixmap": [],
            "AttentionAccessibleDesc": READY_TITLE, "AttentionMovieName": "",
            "ToolTip": (IDLE_ICON, [], "Corvane Recorder", "Ready to record"),
            "ItemIsMenu": False, "Menu": "/StatusNotifierItem/Menu",
            "XAyatanaLabel": "", "XAyatanaLabelGuide": " 00:00:00"})
        # registered by its path, the watcher pairing it with the application's unique name
        self.assertEqual((indicator.bus_name[0], indicator.path), (":", "/StatusNotifierItem"))
        self.assertEqual(indicator.layout()[0]["label"], "Ready to record")
        # the service's own words show as they are: menu labels mark access keys with "_",
        # the tooltip's text is markup
        service.configure(status={"state": "warming_up <b>&</b>"})
        wait_prop(indicator, "Title", "Corvane Recorder: Warming_up <b>&</b>")
        self.assertEqual(indicator.layout()[0]["label"], "Warming__up <b>&</b>")
        self.assertEqual(indicator.prop("ToolTip")[3], "Warming_up &lt;b&gt;&amp;&lt;/b&gt;")

    def test_the_item_registers_with_every_watcher_that_appears(self):
        # no panel at the start; one comes up later, goes away and comes back (a restart)
        desktop, bundle, service = self.start_test_app(watcher=False)
        window = desktop.main_window()
        for turn in ("first", "again"):
            with self.subTest(watcher=turn):
                desktop.watcher = Watcher(desktop.bus_address)
                indicator = desktop.indicator(timeout=10)
                self.assertEqual(indicator.path, "/StatusNotifierItem")
                wait_prop(indicator, "Title", READY_TITLE)
                # a panel shows the item again: closing the window hides it
                self.hide(desktop, window)
                indicator.call("Activate", "(ii)", 0, 0)
                window = self.shown_again(desktop, window)
                desktop.watcher.stop()
        self.assertIsNone(desktop.app.poll())

    def test_a_click_on_the_item_shows_the_hidden_window(self):
        desktop, bundle, service = self.start_test_app()
        indicator = desktop.indicator()
        window = desktop.main_window()
        # left click, middle click, and Ayatana's middle click (GNOME's extension)
        for method, signature, args in (("Activate", "(ii)", (10, 20)),
                                        ("SecondaryActivate", "(ii)", (10, 20)),
                                        ("XAyatanaSecondaryActivate", "(u)", (0,))):
            with self.subTest(method=method):
                self.hide(desktop, window)
                indicator.call(method, signature, *args)
                window = self.shown_again(desktop, window)
        # on a showing window the click changes nothing but the stacking: it stays open
        indicator.call("Activate", "(ii)", 0, 0)
        time.sleep(0.5)
        self.assertEqual(desktop.visible_windows(name=MAIN), [window])
        # the menu is the host's to show; asking for it opens nothing of ours
        known = desktop.app_windows()
        indicator.call("ContextMenu", "(ii)", 0, 0)
        indicator.call("Scroll", "(is)", 1, "vertical")
        time.sleep(0.5)
        self.assertEqual(desktop.app_windows(), known)
        self.assertIsNone(desktop.app.poll())

    def test_the_tooltip_follows_the_state_and_signals_only_changes(self):
        desktop, bundle, service = self.start_test_app(config={"status": {"state": "ready"}})
        indicator = desktop.indicator()
        wait_prop(indicator, "Title", READY_TITLE)
        signals = ItemSignals(desktop.bus_address, indicator.bus_name, indicator.path)
        self.addCleanup(signals.stop)

        # three polls of the same state: nothing to tell the panel
        steady = time.monotonic()
        time.sleep(4.6)
        self.assertEqual(signals.names(steady), [])

        service.configure(status=recording(16))
        wait_prop(indicator, "ToolTip", (RECORDING_ICON, [], "Corvane Recorder",
                                         "Recording  0:00:16"))
        self.assertEqual(indicator.prop("Title"), "Corvane Recorder: Recording  0:00:16",
                         "the whole text stays the item's title")
        self.assertEqual(indicator.prop("XAyatanaLabel"), " 0:00:16")
        time.sleep(3.2)
        names = signals.names(steady)
        for name in ("NewIcon", "NewAttentionIcon"):
            self.assertEqual(names.count(name), 1, f"{name} in {names}")
        self.assertNotIn("NewStatus", names)
        # the running time ticks once a second between polls: the title, the tooltip and the
        # label follow it, one signal for each second shown
        for name in ("NewTitle", "NewToolTip", "XAyatanaNewLabel"):
            self.assertTrue(3 <= names.count(name) <= 6, f"{name} in {names}")

        # each poll's running time wins: the tooltip and the label change, the icon does not
        counted = time.monotonic()
        service.configure(status=recording(100))
        wait_prop(indicator, "ToolTip", (RECORDING_ICON, [], "Corvane Recorder",
                                         "Recording  0:01:40"))
        time.sleep(3.2)
        self.assertEqual(set(signals.names(counted)),
                         {"NewTitle", "NewToolTip", "XAyatanaNewLabel"})

        # offline: the icon and the tooltip say so
        service.configure(status_failures=True)
        wait_prop(indicator, "ToolTip", ("corvane-exclamationmark-circle-symbolic", [],
                                         "Corvane Recorder", "Recorder is not running"))

    def test_the_activation_token_is_used_when_the_window_comes_forward(self):
        app_env = {"WAYLAND_DEBUG": "client"} if self.wayland else None
        desktop, bundle, service = self.start_test_app(app_env=app_env)
        indicator = desktop.indicator()
        window = desktop.main_window()
        for case, hidden in (("hidden", True), ("showing", False)):
            with self.subTest(window=case):
                token = f"corvane-test-token-{case}"
                if hidden:
                    self.hide(desktop, window)
                # Plasma hands over a token, then calls Activate
                self.assertEqual(indicator.call("ProvideXdgActivationToken", "(s)", token), ())
                indicator.call("Activate", "(ii)", 0, 0)
                window = self.shown_again(desktop, window)
                if self.wayland:
                    # the window's surface is activated with exactly that token
                    pattern = re.compile(r'xdg_activation_v1@\d+\.activate\("' + token + '"')
                    wait_for(lambda: pattern.search(desktop.app_log()), 10,
                             f"the token {token!r} was not used to activate the window")
                else:
                    # GDK takes it as the startup id of the application's windows
                    wait_for(lambda: token in self.startup_id(desktop, window), 10,
                             f"the token {token!r} did not become the startup id")

    def startup_id(self, desktop, window):
        leader = xprop(desktop, window, "WM_CLIENT_LEADER").rsplit(" ", 1)[-1]
        return xprop(desktop, leader, "_NET_STARTUP_ID")

    def test_a_click_on_the_end_of_take_notification_shows_the_window(self):
        desktop, bundle, service = self.start_test_app(config={"status": recording(5)})
        notifications = Notifications(desktop.bus_address)
        self.addCleanup(notifications.stop)
        indicator = desktop.indicator()
        window = desktop.main_window()
        wait_prop(indicator, "Title", "Corvane Recorder: Recording  0:00:05")
        self.hide(desktop, window)
        # the take ends without a stop from here: the news goes out as a notification
        service.configure(status={"state": "ready"})
        note = wait_for(notifications.received, 10, "no notification")[0]
        self.assertEqual((note["summary"], note["body"]),
                         ("Recording stopped",
                          "The take ended without being stopped from Corvane Recorder."))
        self.assertIn("default", note["actions"], note)
        self.assertEqual(desktop.visible_windows(name=MAIN), [])
        notifications.invoke(note["id"], "default")
        self.shown_again(desktop, window)
        self.assertIsNone(desktop.app.poll())


class X11Session(StatusNotifierBehaviour, AppCase):
    desktop_class = Desktop


@unittest.skipUnless(have_wayland_session(), "sway, swaymsg, setpriv and root are needed")
class WaylandSession(StatusNotifierBehaviour, AppCase):
    desktop_class = WaylandDesktop
    wayland = True


if __name__ == "__main__":
    unittest.main()
