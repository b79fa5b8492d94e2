"""End-to-end checks of the built bundle as it ships, with the demo recorder service: the window
with the service page, the status item's look over the recorder's states, the recorder
commands from the status menu, the service going away, hiding and reopening the window, and the
two ways of quitting, the notification of a take that ended by itself."""
import os
import shutil
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import (BUNDLE_DIR, AppCase, Notifications, http_json,  # noqa: E402
                     icon_file_exists, listening_ports, wait_for, wait_prop)

READY_TITLE = "Corvane Recorder: Ready to record"
OFFLINE_TITLE = "Corvane Recorder: Recorder is not running"
RECORDING_TITLE_START = "Corvane Recorder: Recording  "

class DemoService(AppCase):
    def start_demo(self, notifications=False, env=None):
        desktop = self.new_desktop()
        if notifications:
            self.daemon = Notifications(desktop.bus_address)
            self.addCleanup(self.daemon.stop)
        desktop.launch(BUNDLE_DIR, env=env)
        window = desktop.main_window(timeout=30)
        indicator = desktop.indicator()
        wait_prop(indicator, "Title", READY_TITLE, timeout=30)
        ports = wait_for(lambda: listening_ports(self.service_pids(desktop)), 10,
                         "the demo recorder service listens on no port")
        desktop.service_ports.update(ports)
        self.port = next(p for p in ports if http_json(f"http://127.0.0.1:{p}/api/status"))
        return desktop, window, indicator

    def status(self):
        return http_json(f"http://127.0.0.1:{self.port}/api/status")

    def test_page_status_item_and_recording(self):
        desktop, window, indicator = self.start_demo()
        self.assertEqual(desktop.window_name(window), "Corvane Recorder")
        self.assertEqual(self.status().get("state"), "ready")
        time.sleep(1.0)
        shot = desktop.screenshot(os.path.join(desktop.artifacts, "demo.png"), window)
        self.assertGreater(desktop.colour_count(shot), 50, "the service page looks blank")

        properties = indicator.properties()
        idle_icon = properties["IconName"]
        theme = properties.get("IconThemePath")
        self.assertTrue(theme and theme.startswith(BUNDLE_DIR), f"icon theme path {theme!r}")
        self.assertTrue(icon_file_exists(theme, idle_icon), f"no icon {idle_icon!r} in {theme}")
        self.assertIn(properties.get("XAyatanaLabel"), ("", None))
        self.assertEqual(indicator.item("Ready to record")["enabled"], False)
        self.assertTrue(indicator.item("Start Recording")["enabled"])
        self.assertFalse(indicator.item("Start Recorder")["visible"])

        # start recording from the status menu: red icon and the running time beside it
        indicator.click("Start Recording")
        wait_for(lambda: self.status().get("state") == "recording", 10,
                 "the demo service did not start recording")
        label = wait_prop(indicator, "XAyatanaLabel",
                          lambda v: bool(v) and v.startswith(" 0:00:0"), timeout=10)
        self.assertRegex(label, r"^ 0:00:0\d$")
        recording_icon = indicator.prop("IconName")
        self.assertNotEqual(recording_icon, idle_icon)
        self.assertTrue(icon_file_exists(theme, recording_icon), recording_icon)
        wait_prop(indicator, "Title",
                  lambda v: v.startswith("Corvane Recorder: Recording  0:00:0"))
        self.assertTrue(indicator.item("Stop Recording…")["enabled"])

        # stop asks first; Return chooses "Stop Recording"
        dialog = desktop.click_for_window(indicator, "Stop Recording…", "the stop confirmation")
        desktop.key(dialog, "Return")
        wait_for(lambda: self.status().get("state") == "ready", 10,
                 "the demo service did not stop recording")
        wait_prop(indicator, "Title", READY_TITLE, timeout=10)
        self.assertEqual(indicator.prop("IconName"), idle_icon)
        self.assertIn(indicator.prop("XAyatanaLabel"), ("", None))

        # the service goes away: exclamation icon, not running, Start Recorder offered
        for pid in self.service_pids(desktop):
            os.kill(pid, 9)
        wait_prop(indicator, "Title", OFFLINE_TITLE, timeout=10)
        offline_icon = indicator.prop("IconName")
        self.assertNotEqual(offline_icon, idle_icon)
        self.assertTrue(icon_file_exists(theme, offline_icon), offline_icon)
        self.assertTrue(indicator.item("Start Recorder")["visible"])
        self.assertFalse(indicator.item("Start Recording")["enabled"])

    def test_a_take_that_ends_by_itself_is_notified_unless_the_window_is_active(self):
        desktop, window, indicator = self.start_demo(notifications=True)
        api = f"http://127.0.0.1:{self.port}"

        def take_ends_by_itself():
            # as the page's own Stop button would: not through the application's commands
            self.assertEqual(http_json(api + "/api/record", {}).get("ok"), True)
            wait_prop(indicator, "Title", lambda v: v.startswith(RECORDING_TITLE_START))
            self.assertEqual(http_json(api + "/api/stop", {}).get("ok"), True)
            wait_prop(indicator, "Title", READY_TITLE)
            time.sleep(1.0)  # a notification would have been sent by now

        # the user looks at the window: nothing
        desktop.focus(window)
        take_ends_by_itself()
        self.assertEqual(self.daemon.received(), [])

        # the window is hidden: the notification, with the application's icon
        desktop.key(window, "ctrl+w")
        wait_for(lambda: not desktop.visible_windows(name="^Corvane Recorder$"), 10,
                 "Ctrl+W did not hide the window")
        take_ends_by_itself()
        notes = wait_for(self.daemon.received, 5, "no notification reached the daemon")
        self.assertEqual(len(notes), 1, notes)
        note = notes[0]
        self.assertEqual(note["summary"], "Recording stopped")
        self.assertEqual(note["body"],
                         "The take ended without being stopped from Corvane Recorder.")
        self.assertEqual(note["hints"].get("desktop-entry"), "app.corvane.Recorder")
        image = note["hints"].get("image-path") or note["icon"]
        self.assertTrue(image and os.path.isfile(image), f"no icon file: {note!r}")
        self.assertEqual(os.path.basename(image), "app.corvane.Recorder.svg")
        self.assertTrue(image.startswith(BUNDLE_DIR), image)

    def test_open_recordings_folder_runs_the_desktops_opener(self):
        # an xdg-open of the test's own first on the PATH, which the application hands to the
        # launch script and so to the service
        bin_dir = tempfile.mkdtemp(prefix="corvane-opener-")
        self.addCleanup(shutil.rmtree, bin_dir, True)
        opened = os.path.join(bin_dir, "opened")
        with open(os.path.join(bin_dir, "xdg-open"), "w") as script:
            script.write(f'#!/bin/sh\necho "$*" >> "{opened}"\n')
        os.chmod(os.path.join(bin_dir, "xdg-open"), 0o755)
        desktop, window, indicator = self.start_demo(
            env={"PATH": bin_dir + os.pathsep + os.environ.get("PATH", "/usr/bin:/bin")})
        indicator.click("Open Recordings Folder")
        def opened_folder():
            if not os.path.isfile(opened):
                return None
            with open(opened) as source:
                return source.read().strip()
        folder = wait_for(opened_folder, 10, "the service ran no opener")
        recordings = http_json(f"http://127.0.0.1:{self.port}/api/system")["recordings"]
        self.assertEqual(folder, recordings)
        self.assertTrue(os.path.isdir(recordings), recordings)
        self.assertTrue(recordings.startswith(desktop.home), recordings)
        time.sleep(0.5)
        self.assertEqual(len(desktop.app_windows()), 1, "an alert opened: the request failed")

    def test_close_hides_and_second_launch_reopens(self):
        desktop, window, indicator = self.start_demo()
        self.close_and_launch_again(desktop, window, BUNDLE_DIR, settle=1.5)
        wait_for(lambda: desktop.visible_windows(name="^Corvane Recorder$"), 10,
                 "the second launch did not show the window again")
        self.assertAppAlive(desktop)

    def test_quit_keeps_the_recorder_running(self):
        desktop, window, indicator = self.start_demo()
        indicator.click("Quit (keep recorder running)")
        desktop.wait_exit(desktop.app, 10, "the application did not quit")
        time.sleep(0.5)
        self.assertEqual(self.status().get("state"), "ready",
                         "the demo service did not keep running")

    def test_stop_recorder_and_quit(self):
        desktop, window, indicator = self.start_demo()
        dialog = desktop.click_for_window(indicator, "Stop Recorder and Quit\u2026",
                                          "the quit confirmation")
        desktop.key(dialog, "Return")
        desktop.wait_exit(desktop.app, 12, "the application did not end")
        wait_for(lambda: self.status() is None, 10, "the demo service still answers")
        wait_for(lambda: not self.service_pids(desktop), 10, "the demo service still runs")


if __name__ == "__main__":
    unittest.main()
