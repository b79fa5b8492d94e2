"""The status item in a real panel: xfce's panel with its notification area under Xvfb, which
runs its own StatusNotifierWatcher and host. The panel draws the item's icon, a left or middle
click on it shows the hidden window, a right click opens the status menu (which polls)."""
import glob
import os
import subprocess
import sys
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import gi  # noqa: E402

gi.require_version("Gio", "2.0")
gi.require_version("GLib", "2.0")
from gi.repository import Gio, GLib  # noqa: E402

from harness import (WATCHER_NAME, WATCHER_PATH, AppCase, TestService,  # noqa: E402
                     make_test_bundle, wait_for)

MAIN = "^Corvane Recorder$"
XFCONFD = (glob.glob("/usr/lib/*/xfce4/xfconf/xfconfd") or [None])[0]
# One panel along the top of the screen, 30 pixels high, holding the notification area only.
PANEL_CONFIG = """<?xml version="1.0" encoding="UTF-8"?>
<channel name="xfce4-panel" version="1.0">
  <property name="configver" type="int" value="2"/>
  <property name="panels" type="array">
    <value type="int" value="1"/>
    <property name="panel-1" type="empty">
      <property name="position" type="string" value="p=6;x=0;y=0"/>
      <property name="length" type="uint" value="100"/>
      <property name="position-locked" type="bool" value="true"/>
      <property name="size" type="uint" value="30"/>
      <property name="plugin-ids" type="array"><value type="int" value="1"/></property>
    </property>
  </property>
  <property name="plugins" type="empty">
    <property name="plugin-1" type="string" value="systray"/>
  </property>
</channel>
"""
# The first item of the notification area, at the panel's left end.
ICON_SPOT = (11, 15)


def red_pixels(path, width, height):
    """How many strongly red pixels the image's top-left corner holds."""
    out = subprocess.run(["convert", path, "-crop", f"{width}x{height}+0+0", "-depth", "8",
                          "txt:-"], capture_output=True, text=True, timeout=30, check=True).stdout
    count = 0
    for line in out.splitlines()[1:]:
        values = line.split("(", 1)[1].split(")", 1)[0].split(",")[:3]
        red, green, blue = (float(v) for v in values)
        count += red > 150 and green < 100 and blue < 100
    return count


def have_xfce_panel():
    return bool(XFCONFD) and os.path.exists("/usr/bin/xfce4-panel")


@unittest.skipUnless(have_xfce_panel(), "xfce4-panel is not installed")
class XfcePanel(AppCase):
    def start_panel(self, desktop):
        folder = os.path.join(desktop.env["XDG_CONFIG_HOME"], "xfce4", "xfconf",
                              "xfce-perchannel-xml")
        os.makedirs(folder)
        with open(os.path.join(folder, "xfce4-panel.xml"), "w") as out:
            out.write(PANEL_CONFIG)
        # Settings daemon and panel, started by hand: the bus activates nothing.
        desktop.popen([XFCONFD], "xfconfd")
        wait_for(lambda: self.has_owner(desktop, "org.xfce.Xfconf"), 10, "xfconfd did not start")
        # No window manager runs: the panel's check for one would wait for it.
        desktop.popen(["xfce4-panel", "--disable-wm-check"], "panel")
        wait_for(lambda: self.has_owner(desktop, WATCHER_NAME), 15,
                 "the panel's notification area did not start its StatusNotifierWatcher")

    def has_owner(self, desktop, name):
        return desktop.connection.call_sync(
            "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
            "NameHasOwner", GLib.Variant("(s)", (name,)), GLib.VariantType("(b)"),
            Gio.DBusCallFlags.NONE, 3000, None).unpack()[0]

    def registered_items(self, desktop):
        return desktop.connection.call_sync(
            WATCHER_NAME, WATCHER_PATH, "org.freedesktop.DBus.Properties", "Get",
            GLib.Variant("(ss)", (WATCHER_NAME, "RegisteredStatusNotifierItems")),
            GLib.VariantType("(v)"), Gio.DBusCallFlags.NONE, 3000, None).unpack()[0]

    def click_icon(self, desktop, button):
        desktop.xdotool("mousemove", *ICON_SPOT)
        time.sleep(0.2)
        desktop.xdotool("click", button)

    def test_the_panel_shows_the_item_and_a_click_opens_the_window(self):
        desktop = self.new_desktop(watcher=False)
        self.start_panel(desktop)
        bundle, state = make_test_bundle(
            desktop.root, service_config={"status": {"state": "recording", "take": {"elapsed": 16}}})
        service = TestService(state)
        desktop.launch(bundle)
        desktop.service_ports.add(service.wait_port(30))
        service.wait_event("load", timeout=30)
        wait_for(lambda: self.registered_items(desktop), 15,
                 "the item did not register with the panel's watcher")
        window = desktop.main_window()

        # the red filled record icon of a recording take comes into the panel
        shot = os.path.join(desktop.artifacts, "panel.png")
        wait_for(lambda: red_pixels(desktop.screenshot(shot), 30, 30) > 50, 15,
                 "no red record icon in the panel")

        for button, name in ((1, "left"), (2, "middle")):
            with self.subTest(click=name):
                desktop.key(window, "ctrl+w")
                wait_for(lambda: not desktop.visible_windows(name=MAIN), 10,
                         "Ctrl+W did not hide the window: the panel does not count as showing "
                         "the item")
                self.click_icon(desktop, button)
                self.assertEqual(desktop.main_window(timeout=10), window)

        # the right button opens the status menu, and opening it polls: right after a timer's
        # poll, the next one within a second is the menu's
        known = desktop.visible_windows()
        timer = time.time()
        wait_for(lambda: service.requests("/api/status", since=timer), 5, "no poll")
        since = time.time()
        self.click_icon(desktop, 3)
        wait_for(lambda: [w for w in desktop.visible_windows() if w not in known], 10,
                 "the right click opened no menu")
        polls = wait_for(lambda: service.requests("/api/status", since=since), 5, "no poll")
        self.assertLess(polls[0]["t"] - since, 1.0, "the menu's opening did not poll at once")
        desktop.xdotool("key", "Escape")
        self.assertIsNone(desktop.app.poll())


if __name__ == "__main__":
    unittest.main()
