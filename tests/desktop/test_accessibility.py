"""The application as a screen reader sees it: its accessibility tree (AT-SPI) under Xvfb with a
window manager, read with pyatspi: the application's name, the menus' access keys, the alerts'
roles, buttons and access keys, no stream of events while idle, and the demo page's keyboard
reach and focus ring."""
import json
import re
import os
import subprocess
import sys
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import harness  # noqa: E402
from harness import (AppCase, make_test_bundle, set_launch_env, TestService, wait_for,  # noqa
                     wait_prop)

APP_NAME = "Corvane Recorder"  # not the application id GTK takes by default
READY_TITLE = "Corvane Recorder: Ready to record"
BUS_LAUNCHER = "/usr/libexec/at-spi-bus-launcher"


class AccessibilityTree(AppCase):
    def new_accessible_desktop(self):
        """A desktop whose applications expose their tree: the accessibility bus, a window
        manager that gives focus, and no NO_AT_BRIDGE."""
        desktop = self.new_desktop()
        desktop.env.pop("NO_AT_BRIDGE", None)
        desktop.popen([BUS_LAUNCHER, "--launch-immediately"], "at-spi-bus")
        desktop.popen(["xfwm4", "--compositor=off"], "xfwm4")
        return desktop

    def start_demo(self):
        """The application with the demo recorder service, ready to record."""
        desktop = self.new_accessible_desktop()
        desktop.launch(harness.BUNDLE_DIR)
        wait_prop(desktop.indicator(), "Title", READY_TITLE, timeout=30)
        ports = wait_for(lambda: harness.listening_ports(self.service_pids(desktop)), 10,
                         "the demo recorder service listens on no port")
        desktop.service_ports.update(ports)
        return desktop

    def start_app(self):
        desktop = self.new_accessible_desktop()
        bundle, state = make_test_bundle(desktop.root)
        service = TestService(state)
        desktop.bundle = bundle
        desktop.launch(bundle)
        desktop.service_ports.add(service.wait_port(30))
        service.wait_event("load", timeout=30)
        wait_prop(desktop.indicator(), "Title", READY_TITLE)
        return desktop, service

    def tree(self, desktop, page=False):
        result = subprocess.run(["/usr/bin/python3", os.path.join(HERE, "a11y_tree.py"), APP_NAME,
                                 *(["page"] if page else [])],
                                env=desktop.env, capture_output=True, text=True, timeout=60,
                                check=True)
        return json.loads(result.stdout)

    def wait_tree(self, desktop, have, message, page=False):
        seen = {}

        def read():
            seen.update(self.tree(desktop, page))
            return have(seen["tree"]) or None
        try:
            return wait_for(read, 30, message)
        except Exception:
            print(json.dumps(seen.get("applications")), file=sys.stderr)
            raise

    def test_menus_dialogs_and_name(self):
        desktop, service = self.start_app()
        tree = self.wait_tree(desktop, lambda t: t if any(e["role"] == "menu" for e in t) else None,
                              f"no application named {APP_NAME!r} with a menu bar")
        by_name = {}
        for entry in tree:
            if entry["role"] in ("menu", "menu item"):
                by_name.setdefault(entry["name"], entry)
        # (role, name, its access key as the key binding's mnemonic part shows it)
        cases = [
            ("menu", "Recorder", "r"), ("menu", "Edit", "e"), ("menu", "View", "v"),
            ("menu", "Window", "w"), ("menu", "Help", "h"),
            ("menu item", "Start Recording", "r"), ("menu item", "Open Recordings Folder", "o"),
            ("menu item", "Stop Recorder and Quit\u2026", "a"), ("menu item", "Select All", "a"),
            ("menu item", "Sync to Video", "s"), ("menu item", "Reload", "l"),
            ("menu item", "About Corvane Recorder", "a"),
        ]
        for role, name, key in cases:
            with self.subTest(name=name):
                self.assertIn(name, by_name, "named as it shows, without the underscore")
                entry = by_name[name]
                self.assertEqual(entry["role"], role)
                mnemonic = (entry["keys"] or [""])[0].split(";")[0].lower()
                self.assertTrue(mnemonic.endswith(key), f"{name}: key binding {entry['keys']}")
        # the accelerators stay
        self.assertIn("<control>q", ";".join(by_name["Quit (keep recorder running)"]["keys"])
                      .lower().replace("primary", "control"))

        # The confirmation to stop the recorder: a question alert with access keys on its buttons.
        harness.activate_action(desktop.connection, *self.app_path(desktop), "stop-and-quit")

        def alert(t):
            return t if any(e["role"] == "alert" for e in t) else None
        tree = self.wait_tree(desktop, alert, "no alert in the tree")
        dialog = [e for e in tree if e["role"] == "alert"]
        self.assertTrue(dialog)
        buttons = {e["name"]: e for e in tree if e["role"] == "push button"}
        for name, key in (("Stop and Quit", "s"), ("Cancel", "c")):
            with self.subTest(button=name):
                self.assertIn(name, buttons)
                mnemonic = (buttons[name]["keys"] or [""])[0].split(";")[0].lower()
                self.assertTrue(mnemonic.endswith(key), f"{name}: {buttons[name]['keys']}")
        self.assertIn("focused", buttons["Stop and Quit"]["states"], "the default has the focus")

    def test_no_stream_of_events_while_idle(self):
        """Polling the recorder every 1.5 s redraws nothing that did not change: no accessible
        names or descriptions change, and no menu item is replaced, while the recorder sits
        ready."""
        desktop, service = self.start_app()
        self.wait_tree(desktop, lambda t: t if any(e["role"] == "menu" for e in t) else None,
                       f"no application named {APP_NAME!r} with a menu bar")
        result = subprocess.run(["/usr/bin/python3", os.path.join(HERE, "a11y_tree.py"), APP_NAME,
                                 "--events", "9"], env=desktop.env, capture_output=True,
                                text=True, timeout=60, check=True)
        polls = len(service.requests("/api/status"))
        self.assertGreater(polls, 3)
        self.assertEqual(json.loads(result.stdout)["events"], [])

    def test_demo_page_keyboard(self):
        """The demo page: its file input is in reach of the keyboard, and Record, pressed from
        the keyboard, hands its focus to Stop when it disables itself."""
        desktop = self.start_demo()

        def named(role, name):
            return lambda t: next((e for e in t if e["role"] == role and e["name"] == name), None)
        record = self.wait_tree(desktop, named("push button", "Record"), "no Record button",
                                page=True)
        self.assertIn("enabled", record["states"])
        tree = self.tree(desktop, page=True)["tree"]
        files = [e for e in tree if "File input" in e["name"] and "focusable" in e["states"]]
        self.assertTrue(files, "the file input takes the keyboard's focus")

        pressed = subprocess.run(["/usr/bin/python3", os.path.join(HERE, "a11y_tree.py"), APP_NAME,
                                  "--press", "push button", "Record"], env=desktop.env,
                                 capture_output=True, text=True, timeout=60, check=True)
        self.assertTrue(json.loads(pressed.stdout)["pressed"])

        def stop_has_focus(t):
            stop = named("push button", "Stop")(t)
            return stop if stop and "focused" in stop["states"] else None
        self.wait_tree(desktop, stop_has_focus, "the focus did not go on to Stop", page=True)

    def test_page_has_the_focus(self):
        """The page takes the keyboard's focus when the window first shows, and again after a
        View command that switches its tab (the demo page, which has controls to focus)."""
        desktop = self.start_demo()

        def page_focused(t):
            # WebKit marks the document focused only when an element in it has the focus
            inside = [e for e in t[next((i for i, e in enumerate(t)
                                         if e["role"] == "document web"), len(t)):]]
            return next((e for e in inside if "focused" in e["states"]), None)
        self.wait_tree(desktop, page_focused, "the page has no focus at first", page=True)
        for keys in ("ctrl+2", "ctrl+1"):
            with self.subTest(keys=keys):
                desktop.key(desktop.main_window(), "F10")  # the focus goes to the menu bar
                desktop.key(desktop.main_window(), "Escape")
                desktop.key(desktop.main_window(), keys)
                self.wait_tree(desktop, page_focused, f"no focus in the page after {keys}",
                               page=True)

    def test_failure_page_try_again(self):
        """The page after a failed start: its title is the heading of an alert, and "Try Again"
        has the focus; pressed from the keyboard, it starts the recorder again."""
        desktop = self.new_accessible_desktop()
        bundle, state = make_test_bundle(desktop.root, {"LAUNCH_EXIT": "1", "START_SERVICE": "0"})
        desktop.bundle = bundle
        desktop.launch(bundle)

        def focused_try_again(t):
            button = next((e for e in t if e["role"] == "push button"
                           and e["name"] == "Try Again"), None)
            return button if button and "focused" in button["states"] else None
        self.wait_tree(desktop, focused_try_again, "no focused Try Again button", page=True)
        tree = self.tree(desktop, page=True)["tree"]
        self.assertTrue([e for e in tree if e["role"] == "heading"
                         and e["name"] == "Corvane Recorder didn't start."], "the title")
        # WebKitGTK gives an ARIA alert the notification role, which screen readers announce
        roles = [e["role"] for e in tree]
        self.assertIn("notification", roles, "an alert")
        self.assertLess(roles.index("notification"), roles.index("heading"), "around the title")

        with open(os.path.join(state, "launch.log")) as log:
            self.assertEqual(log.read().count("start "), 1)
        set_launch_env(bundle, LAUNCH_EXIT=0, START_SERVICE=1)
        service = TestService(state)
        desktop.key(desktop.main_window(), "space")
        desktop.service_ports.add(service.wait_port(30))
        service.wait_event("load", timeout=30)
        wait_prop(desktop.indicator(), "Title", READY_TITLE)
        with open(os.path.join(state, "launch.log")) as log:
            self.assertEqual(log.read().count("start "), 2)

    def test_demo_page_focus_ring_contrast(self):
        """The demo page's focus ring stands out 3:1 against the page and its panels."""
        with open(os.path.join(HERE, "..", "..", "demo", "app", "page.html")) as file:
            page = file.read()
        colours = dict(re.findall(r"--(\w+): (#[0-9a-f]{6})", page))

        def luminance(hex_colour):
            channels = [int(hex_colour[i:i + 2], 16) / 255 for i in (1, 3, 5)]
            linear = [c / 12.92 if c <= 0.03928 else ((c + 0.055) / 1.055) ** 2.4
                      for c in channels]
            return 0.2126 * linear[0] + 0.7152 * linear[1] + 0.0722 * linear[2]
        for background in ("bg", "panel"):
            with self.subTest(background=background):
                lighter, darker = sorted((luminance(colours["focus"]),
                                          luminance(colours[background])), reverse=True)
                self.assertGreaterEqual((lighter + 0.05) / (darker + 0.05), 3.0)

    def app_path(self, desktop):
        names = desktop.connection.call_sync(
            "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "ListNames",
            None, None, 0, 5000, None).unpack()[0]
        name = [n for n in names if n.startswith("app.corvane")][0]
        return name, "/" + name.replace(".", "/")


if __name__ == "__main__":
    unittest.main()
