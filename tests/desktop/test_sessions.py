"""Window and alert behaviour that depends on the windowing system, run once in an X11 session
(Xvfb, no window manager) and once in a Wayland session (sway, headless). What differs between
the two: Wayland tells no window its position, so none is saved or restored there; GTK on
Wayland would bring a hidden window back at its size from before the last resize.
"""
import os
import re
import subprocess
import time
import unittest

from harness import (AppCase, Desktop, activate_action, set_launch_env, wait_for, wait_prop)
from wayland import WaylandDesktop, have_wayland_session

APP_BUS_NAME = "app.corvane.Recorder"
APP_OBJECT_PATH = "/app/corvane/Recorder"
READY_TITLE = "Corvane Recorder: Ready to record"
OFFLINE_TITLE = "Corvane Recorder: Recorder is not running"
MAIN = "^Corvane Recorder$"
# What GTK, GLib and libdbusmenu print when something is used wrongly.
TOOLKIT_COMPLAINT = re.compile(
    r"\b(?:Gtk|Gdk|GLib|GLib-GObject|GLib-GIO|libdbusmenu-glib)"
    r"-(?:CRITICAL|WARNING) \*\*.*")


def saved_frame(desktop):
    """The keys of the main window's saved frame, as a dict of integers."""
    path = os.path.join(desktop.env["XDG_STATE_HOME"], "corvane-recorder", "window-state.ini")
    frame, group = {}, None
    try:
        with open(path) as source:
            for line in source:
                line = line.strip()
                if line.startswith("["):
                    group = line.strip("[]")
                elif group == "CorvaneRecorderMain" and "=" in line:
                    key, _, value = line.partition("=")
                    frame[key] = int(value)
    except OSError:
        pass
    return frame


class FirstSizeBehaviour:
    """The first window's size; a subclass picks the session."""
    app_env = None  # added to the application's environment
    title_bar_outside = False  # the session counts a title bar GTK draws into the window

    def page_size(self, service):
        since = time.time()
        service.page_command(do="size")
        data = service.wait_event("size", since)["data"]
        return data["width"], data["height"]

    def quit(self, desktop):
        activate_action(desktop.connection, APP_BUS_NAME, APP_OBJECT_PATH, "quit")
        desktop.wait_exit(desktop.app, 10, "quit did not end the application")

    def assertQuietToolkit(self, desktop):
        complaints = TOOLKIT_COMPLAINT.findall(desktop.app_log())
        self.assertEqual(complaints, [], desktop.app_log()[-3000:])

    def test_the_first_size_is_saved_and_shown_again_as_it_was(self):
        desktop, bundle, service = self.start_test_app(app_env=self.app_env)
        for run in ("first", "again"):
            window = desktop.main_window()
            self.assertEqual(self.page_size(service), (1180, 820), f"{run}: the page's size")
            shown = desktop.geometry(window)
            self.quit(desktop)
            # Only the menu bar is on top of the page in the saved size: no title bar, no shadow.
            frame = saved_frame(desktop)
            self.assertEqual(frame.get("width"), 1180, frame)
            self.assertTrue(0 < frame.get("height", 0) - 820 < 40, frame)
            if self.title_bar_outside:
                # X11 counts GTK's own title bar into the window.
                self.assertGreater(shown["HEIGHT"], frame["height"], shown)
            else:
                self.assertEqual((shown["WIDTH"], shown["HEIGHT"]),
                                 (frame["width"], frame["height"]), shown)
            if run == "first":
                since = time.time()
                desktop.launch(bundle, env=self.app_env)
                service.wait_event("load", since, timeout=30)
        self.assertQuietToolkit(desktop)


class SessionBehaviour(FirstSizeBehaviour):
    """The cases; a subclass picks the session."""
    wayland = False

    def close_window(self, desktop, window):
        if self.wayland:
            desktop.close_window(window)
        else:
            desktop.key(window, "ctrl+w")  # the same request as the window's close button

    def resize(self, desktop, window, width, height):
        if self.wayland:
            desktop.resize(window, width, height)
        else:
            desktop.xdotool("windowsize", window, width, height)
        wait_for(lambda: (desktop.geometry(window)["WIDTH"],
                          desktop.geometry(window)["HEIGHT"]) == (width, height), 5,
                 f"the window did not take {width}x{height}")

    def test_window_sizes_and_the_saved_frame(self):
        desktop, bundle, service = self.start_test_app()
        window = desktop.main_window()
        self.assertEqual(self.page_size(service), (1180, 820), "the page has the default size")
        first = desktop.geometry(window)
        self.assertEqual(first["WIDTH"], 1180, first)
        self.assertGreater(first["HEIGHT"], 820, "the menu bar comes on top of the page")
        if not self.wayland:
            self.assertEqual((first["X"], first["Y"]),
                             ((1920 - 1180) // 2, (1080 - first["HEIGHT"]) // 2), first)

        self.resize(desktop, window, 900, 700)
        if not self.wayland:
            desktop.xdotool("windowmove", window, 120, 90)
            wait_for(lambda: desktop.geometry(window)["X"] == 120, 5, "move did not apply")
        time.sleep(0.5)  # the last configure reaches the application

        # hidden and shown again, the window keeps the size (and place) the user gave it
        self.close_window(desktop, window)
        wait_for(lambda: not desktop.visible_windows(name=MAIN), 10, "closing did not hide")
        desktop.indicator().click("Open Corvane Recorder")
        window = desktop.main_window(timeout=10)
        time.sleep(1.0)
        again = desktop.geometry(window)
        self.assertEqual((again["WIDTH"], again["HEIGHT"]), (900, 700), again)
        self.assertEqual(self.page_size(service)[0], 900, "the page is laid out anew")
        if not self.wayland:
            self.assertEqual((again["X"], again["Y"]), (120, 90), again)

        frame = saved_frame(desktop)
        self.assertEqual((frame.get("width"), frame.get("height")), (900, 700), frame)
        if self.wayland:
            self.assertNotIn("x", frame, "a position was saved where there is none")
            self.assertNotIn("y", frame, "a position was saved where there is none")
        else:
            self.assertEqual((frame.get("x"), frame.get("y")), (120, 90), frame)

        self.quit(desktop)
        since = time.time()
        desktop.launch(bundle)
        service.wait_event("load", since, timeout=30)
        window = desktop.main_window()
        restored = desktop.geometry(window)
        self.assertEqual((restored["WIDTH"], restored["HEIGHT"]), (900, 700), restored)
        if not self.wayland:
            self.assertEqual((restored["X"], restored["Y"]), (120, 90), restored)

        # the minimum is the page's
        if self.wayland:
            desktop.resize(window, 300, 200)
        else:
            desktop.xdotool("windowsize", window, 300, 200)
        time.sleep(1.0)
        self.assertEqual(self.page_size(service), (640, 480))
        self.assertQuietToolkit(desktop)

    def test_closing_minimises_while_no_panel_shows_the_status_item(self):
        desktop, bundle, service = self.start_test_app(host=False)
        window = desktop.main_window()
        indicator = desktop.indicator()
        wait_prop(indicator, "Title", READY_TITLE)
        self.close_window(desktop, window)
        time.sleep(1.5)
        self.assertIn(window, desktop.visible_windows(name=MAIN),
                      "hidden with nothing on screen to bring it back")
        self.assertAppAlive(desktop)
        # a panel comes up: closing hides from now on
        desktop.watcher.announce_host()
        time.sleep(0.5)
        self.close_window(desktop, window)
        wait_for(lambda: not desktop.visible_windows(name=MAIN), 10, "closing did not hide")
        indicator.click("Open Corvane Recorder")
        desktop.main_window(timeout=10)
        self.assertQuietToolkit(desktop)

    def test_a_hidden_window_comes_back_minimised_when_the_panel_goes(self):
        desktop, bundle, service = self.start_test_app()
        window = desktop.main_window()
        wait_prop(desktop.indicator(), "Title", READY_TITLE)
        self.close_window(desktop, window)
        wait_for(lambda: not desktop.visible_windows(name=MAIN), 10, "closing did not hide")
        desktop.watcher.withdraw_host()
        # Minimised where the session minimises (neither a bare X server nor sway does): on
        # screen or in the task switcher, reachable without the status item.
        window = desktop.main_window(timeout=10)
        self.assertAppAlive(desktop)
        # a panel comes back: closing hides again
        desktop.watcher.announce_host()
        time.sleep(0.5)
        self.close_window(desktop, window)
        wait_for(lambda: not desktop.visible_windows(name=MAIN), 10, "closing did not hide")
        self.assertQuietToolkit(desktop)

    def test_closing_minimises_without_any_status_notifier_watcher(self):
        desktop, bundle, service = self.start_test_app(watcher=False)
        window = desktop.main_window()
        self.close_window(desktop, window)
        time.sleep(1.5)
        self.assertIn(window, desktop.visible_windows(name=MAIN))
        self.assertAppAlive(desktop)
        self.assertQuietToolkit(desktop)

    def test_open_alerts_leave_the_main_loop_running_and_go_with_the_end(self):
        # The launch script of a restart will say "quit" (status 2) in a few seconds; meanwhile
        # two alerts are open, answered later through their response signal.
        desktop, bundle, service = self.start_test_app()
        indicator = desktop.indicator()
        wait_prop(indicator, "Title", READY_TITLE)
        set_launch_env(bundle, LAUNCH_EXIT=2, LAUNCH_DELAY=6, START_SERVICE=0)
        service.configure(status_failures=True,
                          replies={"/api/system/reveal": {"ok": False, "error": "Folder missing"}},
                          reply_delays={"/api/system/reveal": 1.0})
        wait_prop(indicator, "Title", OFFLINE_TITLE)
        indicator.click("Start Recorder")
        wait_for(lambda: service.launch_times()[1:], 10, "the launch script did not start")
        main = desktop.main_window()
        indicator.click("Open Recordings Folder")
        indicator.click("Open Recordings Folder")
        wait_for(lambda: len([w for w in desktop.app_windows() if w != main]) == 2, 10,
                 "the two alerts did not open")
        # no modal loop holds the application: the poll timer goes on while they are open
        since = time.time()
        wait_for(lambda: service.requests("/api/status", since=since), 5,
                 "nothing was polled while the alerts were open")
        # the script's "quit" ends the application with both alerts still open
        desktop.wait_exit(desktop.app, 15, "the end did not come with the alerts open")
        self.assertEqual(service.requests("/api/system/quit"), [])
        self.assertQuietToolkit(desktop)


class X11Session(SessionBehaviour, AppCase):
    desktop_class = Desktop


@unittest.skipUnless(os.path.exists("/usr/bin/xfwm4"), "xfwm4 is not installed")
class X11ClientSideDecorations(FirstSizeBehaviour, AppCase):
    """GTK draws the title bar itself, as it does on GNOME: the title bar is not part of the
    window's size, neither the first one nor the one saved."""
    desktop_class = Desktop
    app_env = {"GTK_CSD": "1"}
    title_bar_outside = True

    def new_desktop(self, name=None, **options):
        # GTK draws its own title bar and shadow only on a composited screen.
        desktop = super().new_desktop(name, **options)
        desktop.popen(["xfwm4", "--compositor=on"], "xfwm4")
        wait_for(lambda: "window id" in subprocess.run(
            ["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"], env=desktop.env,
            capture_output=True, text=True).stdout, 10, "xfwm4 did not start")
        return desktop


@unittest.skipUnless(have_wayland_session(), "sway, swaymsg, setpriv and root are needed")
class WaylandSession(SessionBehaviour, AppCase):
    desktop_class = WaylandDesktop
    wayland = True


if __name__ == "__main__":
    unittest.main()
