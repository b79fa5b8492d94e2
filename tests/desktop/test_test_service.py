"""End-to-end checks of the application against the desktop tests' own recorder service, which
logs every request and hears back from its page: polling, the recorder commands, the page bridge
(flag, choosers, tabs, alert and confirm), the navigation policy, page loading and retries, and
the saved window frame."""
import os
import statistics
import sys
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import harness  # noqa: E402
from harness import (AppCase, fmt, http_json, icon_file_exists, poll_spacing,  # noqa: E402
                     set_launch_env, wait_for, wait_prop)

READY_TITLE = "Corvane Recorder: Ready to record"
OFFLINE_TITLE = "Corvane Recorder: Recorder is not running"


def ticked_on(expected, shown):
    """Whether `shown` is `expected` with its running time (h:mm:ss at the end) as it is or up
    to one second on."""
    def split(text):
        head, _, clock = (text or "").rpartition(" ")
        parts = clock.split(":")
        if len(parts) != 3 or not all(p.isdigit() for p in parts):
            return None, None
        return head, int(parts[0]) * 3600 + int(parts[1]) * 60 + int(parts[2])
    (head, want), (got_head, got) = split(expected), split(shown)
    return want is not None and head == got_head and got is not None and 0 <= got - want <= 1

class PollingAndCommands(AppCase):
    def test_polls_status_and_system_every_one_and_a_half_seconds(self):
        launched = time.time()
        desktop, bundle, service = self.start_test_app()
        first = wait_for(lambda: service.requests("/api/status"), 10, "no status poll")[0]
        self.assertGreaterEqual(first["t"] - launched, 1.4,
                                "the first poll came before the timer's first 1.5 s")
        self.assertLess(first["t"] - launched, 3.5)
        since = time.time()
        wait_for(lambda: len(service.requests("/api/status", since=since)) >= 7, 20,
                 "fewer than 7 status polls in 20 s")
        status = [e["t"] for e in service.requests("/api/status", since=since)]
        system = [e["t"] for e in service.requests("/api/system", since=since)]
        spacing = poll_spacing(status)
        self.assertTrue(all(1.2 <= s <= 1.9 for s in spacing),
                        f"status polls not 1.5 s apart: {fmt(spacing)}")
        self.assertAlmostEqual(statistics.mean(spacing), 1.5, delta=0.1)
        # each poll asks for the system state too, in the same moment
        for t in status[:-1]:
            self.assertTrue(any(abs(s - t) < 0.3 for s in system),
                            f"no /api/system request beside the status poll at {t:.2f}")
        for entry in service.requests(since=since):
            self.assertEqual(entry["method"], "GET", entry)
            self.assertIn(entry["path"], ("/api/status", "/api/system"), entry)

    def test_menu_opening_polls(self):
        desktop, bundle, service = self.start_test_app()
        indicator = desktop.indicator()
        wait_prop(indicator, "Title", READY_TITLE)
        # right after a timer poll, open the menu three times in quick succession
        since = time.time()
        wait_for(lambda: service.requests("/api/status", since=since), 5, "no poll")
        opened = time.time()
        for _ in range(3):
            indicator.about_to_show()
            time.sleep(0.1)
        time.sleep(0.5)
        polls = service.requests("/api/status", since=opened)
        window = [e for e in polls if e["t"] <= opened + 0.8]
        self.assertGreaterEqual(len(window), 3,
                                f"opening the menu 3 times gave {len(window)} status polls")

    def test_start_and_stop_recording(self):
        desktop, bundle, service = self.start_test_app()
        indicator = desktop.indicator()
        wait_prop(indicator, "Title", READY_TITLE)
        idle_icon = indicator.prop("IconName")
        record = indicator.item("Start Recording")
        self.assertTrue(record["enabled"], record)
        since = time.time()
        indicator.click("Start Recording")
        posts = wait_for(lambda: service.requests("/api/record", "POST", since), 10,
                         "no POST /api/record after Start Recording")
        self.assertEqual(len(posts), 1)
        self.assertEqual(posts[0]["body"], {})
        self.assertEqual(posts[0]["contentType"].split(";")[0], "application/json")
        # a poll follows the reply at once, not only on the timer
        polled = wait_for(lambda: service.requests("/api/status", since=posts[0]["t"]), 5,
                          "no poll after the record reply")
        self.assertLess(polled[0]["t"] - posts[0]["t"], 0.5)
        label = wait_prop(indicator, "XAyatanaLabel",
                          lambda v: v is not None and v.startswith(" 0:00:0"))
        self.assertRegex(label, r"^ 0:00:0\d$")
        wait_prop(indicator, "Title", lambda v: v.startswith("Corvane Recorder: Recording  0:00:"))
        recording_icon = indicator.prop("IconName")
        self.assertNotEqual(recording_icon, idle_icon, "the icon does not change for recording")
        theme = indicator.prop("IconThemePath")
        self.assertTrue(theme and theme.startswith(bundle), f"icon theme path {theme!r}")
        for icon in (idle_icon, recording_icon):
            self.assertTrue(icon_file_exists(theme, icon), f"no icon {icon!r} under {theme!r}")
        stop = indicator.item("Stop Recording…")
        self.assertTrue(stop["enabled"], stop)
        self.assertFalse(service.requests("/api/stop"), "stopped without being asked")

        # "Stop Recording…" asks first; Escape keeps recording
        known = desktop.app_windows()
        dialog = desktop.click_for_window(indicator, "Stop Recording…", "the stop confirmation",
                                          known)
        desktop.key(dialog, "Escape")
        desktop.wait_window_closed(dialog, "the confirmation did not close on Escape")
        time.sleep(1.0)
        self.assertFalse(service.requests("/api/stop"), "Escape (keep recording) sent a stop")

        # Return chooses the first button, "Stop Recording"
        dialog = desktop.click_for_window(indicator, "Stop Recording…",
                                          "the stop confirmation", known)
        since = time.time()
        desktop.key(dialog, "Return")
        stops = wait_for(lambda: service.requests("/api/stop", "POST"), 10,
                         "no POST /api/stop after confirming")
        self.assertEqual(stops[0]["body"], {})
        wait_prop(indicator, "Title", READY_TITLE)
        self.assertIn(indicator.prop("XAyatanaLabel"), ("", None))
        self.assertEqual(indicator.prop("IconName"), idle_icon)
        self.assertTrue(indicator.item("Start Recording")["enabled"])

    def test_refused_recording_shows_an_alert(self):
        desktop, bundle, service = self.start_test_app(config={
            "replies": {"/api/record": {"ok": False, "error": "No input device"}},
            "status": {"state": "ready"}})
        indicator = desktop.indicator()
        wait_prop(indicator, "Title", READY_TITLE)
        dialog = desktop.click_for_window(indicator, "Start Recording", "the refusal alert")
        desktop.screenshot(os.path.join(desktop.artifacts, "refusal.png"), dialog)
        self.assertEqual(len(service.requests("/api/record", "POST")), 1)
        desktop.key(dialog, "Return")
        desktop.wait_window_closed(dialog, "the alert did not close on Return")
        wait_prop(indicator, "Title", READY_TITLE)
        self.assertAppAlive(desktop)

    def test_service_going_away_and_restart(self):
        desktop, bundle, service = self.start_test_app()
        indicator = desktop.indicator()
        wait_prop(indicator, "Title", READY_TITLE)
        idle_icon = indicator.prop("IconName")
        self.assertFalse(indicator.item("Start Recorder")["visible"],
                         "Start Recorder shown while the service is online")
        for pid in self.service_pids(desktop):
            os.kill(pid, 9)
        wait_prop(indicator, "Title", OFFLINE_TITLE, timeout=10)
        offline_icon = indicator.prop("IconName")
        self.assertNotEqual(offline_icon, idle_icon)
        theme = indicator.prop("IconThemePath")
        for icon in (idle_icon, offline_icon):
            self.assertTrue(icon_file_exists(theme, icon), f"no icon {icon!r} under {theme!r}")
        self.assertTrue(indicator.item("Start Recorder")["visible"])
        record = indicator.item("Start Recording")
        self.assertFalse(record["enabled"], "Start Recording enabled while offline")
        # starting the recorder again runs the launch script, and the page comes back
        runs = len(service.launch_times())
        since = time.time()
        indicator.click("Start Recorder")
        wait_for(lambda: len(service.launch_times()) > runs, 10, "the launch script did not run")
        wait_prop(indicator, "Title", READY_TITLE, timeout=20)
        desktop.service_ports.add(service.port())
        service.wait_event("load", since=since, timeout=20)
        self.assertFalse(indicator.item("Start Recorder")["visible"])

    def test_quit_keeping_the_recorder(self):
        desktop, bundle, service = self.start_test_app()
        indicator = desktop.indicator()
        wait_prop(indicator, "Title", READY_TITLE)
        since = time.time()
        web_processes = desktop.children_of(desktop.app.pid)
        self.assertTrue(web_processes, "no WebKit processes under the application")
        indicator.click("Quit (keep recorder running)")
        desktop.wait_exit(desktop.app, 10, "the application did not quit")
        wait_for(lambda: not [p for p in web_processes if harness.pid_alive(p)], 10,
                 "WebKit processes outlived the application")
        posts = [e for e in service.requests(since=since) if e["method"] == "POST"]
        self.assertEqual(posts, [], "quitting posted to the service")
        self.assertEqual(http_json(service.url("/api/status")), {"state": "ready"},
                         "the recorder service did not keep running")

    def test_ctrl_q_quits_keeping_the_recorder(self):
        desktop, bundle, service = self.start_test_app()
        window = desktop.main_window()
        since = time.time()
        desktop.key(window, "ctrl+q")
        desktop.wait_exit(desktop.app, 10, "Ctrl+Q did not quit the application")
        self.assertEqual([e for e in service.requests(since=since) if e["method"] == "POST"], [])
        self.assertIsNotNone(http_json(service.url("/api/status")))

    def test_stop_recorder_and_quit(self):
        desktop, bundle, service = self.start_test_app()
        indicator = desktop.indicator()
        wait_prop(indicator, "Title", READY_TITLE)
        known = desktop.app_windows()
        # Cancel first: nothing happens
        dialog = desktop.click_for_window(indicator, "Stop Recorder and Quit\u2026",
                                          "the quit confirmation", known)
        desktop.key(dialog, "Escape")
        desktop.wait_window_closed(dialog, "the confirmation did not close on Escape")
        time.sleep(1.0)
        self.assertAppAlive(desktop)
        self.assertFalse(service.requests("/api/system/quit"))
        dialog = desktop.click_for_window(indicator, "Stop Recorder and Quit\u2026",
                                          "the quit confirmation", known)
        desktop.key(dialog, "Return")
        quits = wait_for(lambda: service.requests("/api/system/quit", "POST"), 10,
                         "no POST /api/system/quit")
        self.assertEqual(quits[0]["body"], {"force": True})
        desktop.wait_exit(desktop.app, 10, "the application did not end after the service quit")
        wait_for(lambda: http_json(service.url("/api/status"), timeout=1) is None, 10,
                 "the recorder service still answers")

    def test_with_the_service_gone_only_quit_is_offered_and_the_folder_says_why(self):
        desktop, bundle, service = self.start_test_app()
        indicator = desktop.indicator()
        wait_prop(indicator, "Title", READY_TITLE)
        self.assertEqual(indicator.item("Quit (keep recorder running)")["enabled"], True)
        for pid in self.service_pids(desktop):
            os.kill(pid, 9)
        wait_prop(indicator, "Title", OFFLINE_TITLE)
        wait_for(lambda: not indicator.item("Stop Recorder and Quit\u2026")["enabled"], 5,
                 "Stop Recorder and Quit\u2026 stayed enabled with no recorder running")
        known = desktop.app_windows()
        indicator.click("Stop Recorder and Quit\u2026")
        time.sleep(1.0)
        self.assertEqual(desktop.app_windows(), known, "a disabled item opened a question")
        # the folder command says why it cannot act, in the application's alert
        dialog = desktop.click_for_window(indicator, "Open Recordings Folder",
                                          "the not-running alert", known)
        desktop.key(dialog, "Return")
        desktop.wait_window_closed(dialog, "the alert did not close")
        indicator.click("Quit")
        desktop.wait_exit(desktop.app, 10, "Quit did not end the application")

    def test_stop_recorder_and_quit_without_an_answer_ends_after_eight_seconds(self):
        desktop, bundle, service = self.start_test_app()
        indicator = desktop.indicator()
        wait_prop(indicator, "Title", READY_TITLE)
        # the service stops answering (it takes the connection and never replies)
        service.configure(hang_posts=True)
        dialog = desktop.click_for_window(indicator, "Stop Recorder and Quit\u2026",
                                          "the quit confirmation")
        confirmed = time.monotonic()
        desktop.key(dialog, "Return")
        desktop.wait_exit(desktop.app, 20, "the application did not end without an answer")
        took = time.monotonic() - confirmed
        self.assertGreater(took, 7.0, f"ended after {took:.1f} s, before the 8 s fallback")
        self.assertLess(took, 12.0, f"ended after {took:.1f} s")


class StatusItemStates(AppCase):
    def test_state_texts_icons_and_record_item(self):
        desktop, bundle, service = self.start_test_app(config={"status": {"state": "ready"}})
        indicator = desktop.indicator()
        wait_prop(indicator, "Title", READY_TITLE)
        idle_icon = indicator.prop("IconName")
        cases = [
            ({"state": "waiting_device"}, "Waiting for Dante Virtual Soundcard", False, ""),
            ({"state": "reconnecting"}, "Reconnecting to Dante…", False, ""),
            ({"state": "not_configured"}, "Setup needed", False, ""),
            ({"state": "error"}, "Input error (open the window)", False, ""),
            ({"state": "calibrating input"}, "Calibrating Input", False, ""),
            ({"state": "Ready"}, "Ready", False, ""),
            ({}, "?", False, ""),
            ({"state": 3}, "?", False, ""),
            ({"state": "recording"}, "Recording  0:00:00", True, " 0:00:00"),
            ({"state": "recording", "take": {"elapsed": 3725.9}}, "Recording  1:02:05", True,
             " 1:02:05"),
            ({"state": "recording", "take": {"elapsed": "12"}}, "Recording  0:00:00", True,
             " 0:00:00"),
            ({"state": "ready"}, "Ready to record", True, ""),
        ]
        for status, text, record_enabled, label in cases:
            with self.subTest(status=status):
                service.configure(status=status)
                recording = status.get("state") == "recording"
                if recording:
                    # the running time ticks on between polls: a second on is as good
                    title = wait_prop(indicator, "Title",
                                      lambda v, t=text: ticked_on("Corvane Recorder: " + t, v))
                    text = title[len("Corvane Recorder: "):]
                    self.assertTrue(ticked_on(label, indicator.prop("XAyatanaLabel") or ""))
                else:
                    wait_prop(indicator, "Title", "Corvane Recorder: " + text)
                    self.assertEqual(indicator.prop("XAyatanaLabel") or "", label)
                if recording:
                    # and may tick on once more before the menu is read
                    entries = indicator.layout()
                    state_line = next((e for e in entries if ticked_on(text, e["label"])), None)
                    self.assertIsNotNone(state_line, [e["label"] for e in entries])
                else:
                    state_line = indicator.item(text)
                self.assertEqual(state_line["enabled"], False, "state line enabled")
                record = indicator.item("Stop Recording…" if recording else "Start Recording")
                self.assertEqual(record["enabled"], record_enabled, record)
                icon = indicator.prop("IconName")
                if recording:
                    self.assertNotEqual(icon, idle_icon)
                else:
                    self.assertEqual(icon, idle_icon)

    def test_replies_that_count_as_offline(self):
        desktop, bundle, service = self.start_test_app(config={"status": {"state": "ready"}})
        indicator = desktop.indicator()
        wait_prop(indicator, "Title", READY_TITLE)
        cases = [
            ({"status": [1, 2]}, OFFLINE_TITLE),
            ({"status": "ready"}, OFFLINE_TITLE),
            ({"status": {"state": "ready"}, "status_code": 500}, READY_TITLE),  # status ignored
            ({"status_delay": 3.0, "status_code": 200}, OFFLINE_TITLE),  # past the 2 s time-out
            ({"status_delay": 0.8}, READY_TITLE),
            ({"status_delay": 0}, READY_TITLE),
        ]
        for settings, title in cases:
            with self.subTest(settings=settings):
                service.configure(**settings)
                wait_prop(indicator, "Title", title, timeout=12)
                # and it stays so over the next polls
                time.sleep(3.2)
                self.assertEqual(indicator.prop("Title"), title)

    def test_starting_while_the_launch_script_runs(self):
        desktop, bundle, service = self.start_test_app(
            launch_env={"START_SERVICE": "0", "LAUNCH_DELAY": "6", "LAUNCH_EXIT": "1"},
            wait_page=False)
        indicator = desktop.indicator()
        wait_prop(indicator, "Title", "Corvane Recorder: Starting…", timeout=10)
        self.assertFalse(indicator.item("Start Recorder")["visible"],
                         "Start Recorder shown while starting")
        wait_prop(indicator, "Title", OFFLINE_TITLE, timeout=15)
        self.assertTrue(indicator.item("Start Recorder")["visible"])

    def test_login_item(self):
        desktop, bundle, service = self.start_test_app(
            config={"system": {"login_item": False, "can_manage_login": False}})
        indicator = desktop.indicator()
        wait_prop(indicator, "Title", READY_TITLE)
        time.sleep(0.5)
        self.assertFalse(indicator.item("Start Recorder at Login")["visible"])
        service.configure(system={"login_item": False, "can_manage_login": True})
        wait_for(lambda: indicator.item("Start Recorder at Login")["visible"], 10,
                 "the login item stays hidden")
        self.assertNotEqual(indicator.item("Start Recorder at Login")["toggle-state"], 1)
        since = time.time()
        indicator.click("Start Recorder at Login")
        posts = wait_for(lambda: service.requests("/api/system/login", "POST", since), 10,
                         "no POST /api/system/login")
        self.assertEqual(posts[0]["body"], {"enabled": True})
        # the check mark follows the service's next answer, not the click
        time.sleep(2.0)
        self.assertNotEqual(indicator.item("Start Recorder at Login")["toggle-state"], 1)
        service.configure(system={"login_item": True, "can_manage_login": True})
        wait_for(lambda: indicator.item("Start Recorder at Login")["toggle-state"] == 1, 10,
                 "no check mark after the service reported start at login")
        since = time.time()
        indicator.click("Start Recorder at Login")
        posts = wait_for(lambda: service.requests("/api/system/login", "POST", since), 10,
                         "no second POST /api/system/login")
        self.assertEqual(posts[0]["body"], {"enabled": False})
        # a failed system request keeps the item's look
        service.configure(system="not an object")
        time.sleep(3.5)
        self.assertTrue(indicator.item("Start Recorder at Login")["visible"])
        self.assertEqual(indicator.item("Start Recorder at Login")["toggle-state"], 1)

    def test_show_recordings(self):
        desktop, bundle, service = self.start_test_app()
        indicator = desktop.indicator()
        wait_prop(indicator, "Title", READY_TITLE)
        known = desktop.app_windows()
        since = time.time()
        indicator.click("Open Recordings Folder")
        posts = wait_for(lambda: service.requests("/api/system/reveal", "POST", since), 10,
                         "no POST /api/system/reveal")
        self.assertEqual(posts[0]["body"], {"which": "main"})
        time.sleep(1.0)
        self.assertEqual(desktop.new_windows(desktop.app.pid, known), [], "an alert without error")
        service.configure(replies={"/api/system/reveal": {"ok": False, "error": "No folder"}})
        dialog = desktop.click_for_window(indicator, "Open Recordings Folder",
                                          "the reveal refusal alert", known)
        desktop.key(dialog, "Return")
        desktop.wait_window_closed(dialog, "the alert did not close")

    def test_open_window_from_the_status_menu(self):
        desktop, bundle, service = self.start_test_app()
        window = desktop.main_window()
        desktop.key(window, "ctrl+w")
        wait_for(lambda: not desktop.visible_windows(name="^Corvane Recorder$"), 10,
                 "Ctrl+W did not hide the window")
        desktop.indicator().click("Open Corvane Recorder")
        self.assertEqual(desktop.main_window(timeout=10), window)


class MainMenu(AppCase):
    def application_name(self, desktop):
        def find():
            names = desktop.connection.call_sync(
                "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                "ListNames", None, None, 0, 5000, None).unpack()[0]
            mine = [n for n in names if not n.startswith((":", "org.freedesktop", "org.kde"))]
            return mine[0] if mine else None
        name = wait_for(find, 10, "the application owns no name on the session bus")
        return name, "/" + name.replace(".", "/")

    def test_menu_bar_layout(self):
        desktop, bundle, service = self.start_test_app()
        wait_prop(desktop.indicator(), "Title", READY_TITLE)
        name, path = self.application_name(desktop)
        menus = harness.menu_bar(desktop.connection, name, path + "/menus/menubar")
        titles = [(title, [label for label, _ in entries]) for title, entries in menus]
        self.assertEqual(titles, [
            ("Recorder", ["Start Recording", "Start Recorder", "Open Recordings Folder", None,
                          "Quit (keep recorder running)", "Stop Recorder and Quit\u2026"]),
            ("Edit", ["Undo", "Redo", None, "Cut", "Copy", "Paste", "Select All"]),
            ("View", ["Recorder", "Sync to Video", None, "Reload"]),
            ("Window", ["Minimize", "Close", "Show Corvane Recorder"]),
            ("Help", ["About Corvane Recorder"]),
        ])
        for title, entries in menus:
            for label, action in entries:
                if label is not None:
                    self.assertTrue(action, f"{title} / {label} has no action")

    def test_menu_commands(self):
        desktop, bundle, service = self.start_test_app()
        indicator = desktop.indicator()
        wait_prop(indicator, "Title", READY_TITLE)
        name, path = self.application_name(desktop)
        actions = {label: action for _, entries in
                   harness.menu_bar(desktop.connection, name, path + "/menus/menubar")
                   for label, action in entries if label}

        def activate(label):
            group, _, action = actions[label].partition(".")
            target = path if group == "app" else path + "/window/1"
            harness.activate_action(desktop.connection, name, target, action)

        for label, tab in (("Recorder", "rec"), ("Sync to Video", "sync")):
            since = time.time()
            activate(label)
            self.assertEqual(service.wait_event("tab", since)["data"]["tab"], tab, label)
        since = time.time()
        activate("Reload")
        service.wait_event("load", since)
        known = desktop.app_windows()
        activate("About Corvane Recorder")
        about = desktop.wait_new_window(desktop.app.pid, known, what="the about panel")
        desktop.key(about, "Escape")
        desktop.wait_window_closed(about, "the about panel did not close")
        activate("Close")
        wait_for(lambda: not desktop.visible_windows(name="^Corvane Recorder$"), 10,
                 "Close did not hide the window")
        activate("Show Corvane Recorder")
        desktop.main_window(timeout=10)
        activate("Stop Recorder and Quit\u2026")
        dialog = desktop.wait_new_window(desktop.app.pid, known, what="the quit confirmation")
        desktop.key(dialog, "Escape")
        desktop.wait_window_closed(dialog, "the confirmation did not close")
        time.sleep(0.5)
        self.assertAppAlive(desktop)
        since = time.time()
        activate("Quit (keep recorder running)")
        desktop.wait_exit(desktop.app, 10, "Quit did not end the application")
        self.assertEqual([e for e in service.requests(since=since) if e["method"] == "POST"], [])

    def test_editing_keys_reach_the_page(self):
        desktop, bundle, service = self.start_test_app()
        window = desktop.main_window()
        since = time.time()
        service.page_command(**{"do": "textfield", "value": "take"})
        service.wait_event("textfield-ready", since)

        def value():
            since = time.time()
            service.page_command(**{"do": "fieldvalue"})
            return service.wait_event("fieldvalue", since)["data"]["value"]

        for keys, expected in ((["ctrl+a", "ctrl+c", "End", "ctrl+v"], "taketake"),
                               (["ctrl+a", "ctrl+x"], ""),
                               (["ctrl+v"], "taketake"),
                               (["ctrl+z"], ""),
                               (["ctrl+shift+z"], "taketake")):
            with self.subTest(keys=keys):
                for key in keys:
                    desktop.key(window, key)
                self.assertEqual(value(), expected)


class PageBridge(AppCase):
    def test_flag_is_set_at_document_start(self):
        desktop, bundle, service = self.start_test_app()
        start = service.wait_event("start")
        self.assertIs(start["data"]["flag"], True, start)
        self.assertEqual(start["data"]["flagType"], "boolean")
        page = service.requests("/")[0]
        self.assertTrue(start["data"]["href"].startswith("http://localhost:"), start)
        self.assertTrue(desktop.app.poll() is None)
        self.assertTrue(page)

    def test_tab_commands_reach_the_page(self):
        desktop, bundle, service = self.start_test_app()
        window = desktop.main_window()
        since = time.time()
        desktop.key(window, "ctrl+1")
        self.assertEqual(service.wait_event("tab", since)["data"]["tab"], "rec")
        since = time.time()
        desktop.key(window, "ctrl+2")
        self.assertEqual(service.wait_event("tab", since)["data"]["tab"], "sync")
        since = time.time()
        desktop.indicator().click("Sync to Video…")
        self.assertEqual(service.wait_event("tab", since)["data"]["tab"], "sync")

    def test_cancelled_choosers_answer_with_an_empty_list(self):
        desktop, bundle, service = self.start_test_app()
        desktop.main_window()
        known = desktop.app_windows()
        cases = [
            ({"cmd": "pick", "id": 7, "kind": "folder"}, 7),
            ({"cmd": "pick"}, 0),
            ({"cmd": "pick", "id": "7", "kind": "audio"}, 0),
            ({"cmd": "pick", "id": 2.5, "dir": "~"}, 0),
        ]
        for message, answered_id in cases:
            with self.subTest(message=message):
                since = time.time()
                service.page_command(**{"do": "pick", "message": message})
                chooser = desktop.wait_new_window(desktop.app.pid, known, what="a chooser")
                name = desktop.window_name(chooser)
                self.assertTrue(name, "the chooser window has no title")
                desktop.key(chooser, "Escape")
                picked = service.wait_event("picked", since)
                self.assertEqual(picked["data"], {"id": answered_id, "paths": []})
                desktop.wait_window_closed(chooser, "the chooser did not close")

    def test_dropped_files_reach_the_page(self):
        desktop, bundle, service = self.start_test_app()
        window = desktop.main_window()
        paths = [os.path.join(desktop.home, "clip one.mov"), os.path.join(desktop.home, "Takes")]
        with open(paths[0], "wb") as out:
            out.write(b"\0" * 64)
        os.makedirs(paths[1])
        desktop.popen(["/usr/bin/python3", os.path.join(HERE, "drag_source.py"), *paths],
                      "drag-source")
        source = wait_for(lambda: desktop.visible_windows(name="^Drag Source$"), 15,
                          "the drag source window did not appear")[0]
        time.sleep(0.5)
        at, to = desktop.geometry(source), desktop.geometry(window)
        since = time.time()
        desktop.drag((at["X"] + 100, at["Y"] + 100),
                     (to["X"] + to["WIDTH"] // 2, to["Y"] + to["HEIGHT"] // 2))
        dropped = service.wait_event("dropped", since, timeout=10)
        self.assertEqual(dropped["data"], {"id": 0, "paths": paths})
        self.assertEqual(service.events("start", since), [], "the drop navigated the page")

    def test_text_drags_go_to_the_page(self):
        desktop, bundle, service = self.start_test_app()
        window = desktop.main_window()
        desktop.popen(["/usr/bin/python3", os.path.join(HERE, "drag_source.py"), "--text",
                       "just some text"], "drag-source")
        source = wait_for(lambda: desktop.visible_windows(name="^Drag Source$"), 15,
                          "the drag source window did not appear")[0]
        time.sleep(0.5)
        at, to = desktop.geometry(source), desktop.geometry(window)
        since = time.time()
        desktop.drag((at["X"] + 100, at["Y"] + 100),
                     (to["X"] + to["WIDTH"] // 2, to["Y"] + to["HEIGHT"] // 2))
        drop = service.wait_event("page-drop", since, timeout=10)
        self.assertEqual(drop["data"]["text"], "just some text")
        time.sleep(0.5)
        self.assertEqual(service.events("dropped", since), [])

    def test_file_input_chooser_cancelled_leaves_the_input(self):
        desktop, bundle, service = self.start_test_app()
        window = desktop.main_window()
        since = time.time()
        service.page_command(**{"do": "fileinput", "multiple": True})
        service.wait_event("fileinput-ready", since)
        time.sleep(0.3)
        known = desktop.app_windows()
        at = desktop.geometry(window)
        # a real click on the input (the menu bar sits above the web view)
        desktop.xdotool("mousemove", at["X"] + 200, at["Y"] + 120)
        desktop.xdotool("click", 1)
        chooser = desktop.wait_new_window(desktop.app.pid, known, what="the file input's chooser")
        desktop.key(chooser, "Escape")
        desktop.wait_window_closed(chooser, "the chooser did not close")
        since = time.time()
        service.page_command(**{"do": "files"})
        self.assertEqual(service.wait_event("files", since)["data"], {"count": 0})
        self.assertEqual(service.events("file-change"), [])
        # the page goes on working: a second click opens the chooser again
        desktop.xdotool("mousemove", at["X"] + 200, at["Y"] + 120)
        desktop.xdotool("click", 1)
        chooser = desktop.wait_new_window(desktop.app.pid, known, what="a second chooser")
        desktop.key(chooser, "Escape")

    def test_choosers_answer_with_the_chosen_paths(self):
        desktop, bundle, service = self.start_test_app()
        desktop.main_window()
        clips = os.path.join(desktop.home, "Clips")
        takes = os.path.join(desktop.home, "Takes")
        os.makedirs(os.path.join(takes, "take1"))
        os.makedirs(clips)
        with open(os.path.join(clips, "clip.mov"), "wb") as out:
            out.write(b"\0" * 64)
        known = desktop.app_windows()
        cases = [
            ({"cmd": "pick", "id": 5, "dir": "~/Clips"}, "clip.mov",
             [os.path.join(clips, "clip.mov")]),
            ({"cmd": "pick", "id": 7, "kind": "folder", "dir": "~/Takes"}, "take1",
             [os.path.join(takes, "take1")]),
        ]
        for message, typed, expected in cases:
            with self.subTest(message=message):
                since = time.time()
                service.page_command(**{"do": "pick", "message": message})
                chooser = desktop.wait_new_window(desktop.app.pid, known, what="a chooser")
                time.sleep(1.0)  # the starting folder's listing
                # the name typed in the location entry is taken relative to the starting folder
                desktop.key(chooser, "ctrl+l")
                time.sleep(0.3)
                desktop.xdotool("type", "--delay", "20", typed)
                time.sleep(0.5)
                desktop.xdotool("key", "Return")
                picked = service.wait_event("picked", since)
                self.assertEqual(picked["data"], {"id": message["id"], "paths": expected})
                desktop.wait_window_closed(chooser, "the chooser did not close")

    def test_two_choosers_at_once_are_answered_each(self):
        desktop, bundle, service = self.start_test_app()
        desktop.main_window()
        known = desktop.app_windows()
        since = time.time()
        service.page_command(**{"do": "pick", "message": {"cmd": "pick", "id": 1}})
        first = desktop.wait_new_window(desktop.app.pid, known, what="the first chooser")
        service.page_command(**{"do": "pick", "message": {"cmd": "pick", "id": 2,
                                                          "kind": "folder"}})
        second = desktop.wait_new_window(desktop.app.pid, known + [first],
                                         what="the second chooser")
        desktop.key(second, "Escape")
        self.assertEqual(service.wait_event("picked", since)["data"], {"id": 2, "paths": []})
        desktop.key(first, "Escape")
        wait_for(lambda: len(service.events("picked", since)) == 2, 10,
                 "the first chooser was not answered")
        self.assertEqual(service.events("picked", since)[1]["data"], {"id": 1, "paths": []})

    def test_ignored_messages_open_nothing(self):
        desktop, bundle, service = self.start_test_app()
        desktop.main_window()
        known = desktop.app_windows()
        since = time.time()
        for message in ({"cmd": "open"}, {"id": 3}, "pick", ["pick"], {"cmd": 1}):
            service.page_command(**{"do": "post", "message": message})
        token = "after-ignored"
        service.page_command(**{"do": "ping", "token": token})
        service.wait_event("pong", since)
        time.sleep(1.5)
        self.assertEqual(desktop.new_windows(desktop.app.pid, known), [])
        self.assertEqual(service.events("picked", since), [])

    def test_alert_and_confirm_answers(self):
        desktop, bundle, service = self.start_test_app()
        desktop.main_window()
        known = desktop.app_windows()
        for command, key, event, expected in (
                ({"do": "alert", "text": "Hello from the page"}, "Return", "alert-done", {}),
                ({"do": "confirm", "text": "Really?"}, "Return", "confirm-result",
                 {"value": True}),
                ({"do": "confirm", "text": "Really?"}, "Escape", "confirm-result",
                 {"value": False})):
            with self.subTest(command=command, key=key):
                since = time.time()
                service.page_command(**command)
                dialog = desktop.wait_new_window(desktop.app.pid, known, what="the page's panel")
                time.sleep(0.3)
                self.assertEqual(service.events(event, since), [],
                                 "the page went on before the panel was answered")
                desktop.key(dialog, key)
                self.assertEqual(service.wait_event(event, since)["data"], expected)


class PageLoading(AppCase):
    def test_links_to_other_hosts_stay_out_of_the_window(self):
        desktop, bundle, service = self.start_test_app()
        with open(os.path.join(service.state_dir, "foreign_port")) as source:
            foreign = int(source.read())
        port = service.port()
        since = time.time()
        service.page_command(**{"do": "link", "href": f"http://127.0.0.2:{foreign}/foreign"})
        service.wait_event("link-clicked", since)
        service.page_command(**{"do": "ping", "token": "still-here"})
        service.wait_event("pong", since)
        time.sleep(1.5)
        self.assertEqual([e for e in service.log() if e["kind"] == "foreign"], [],
                         "the link to another host was loaded in the window")
        self.assertEqual(service.events("start", since), [], "the page was replaced")
        # the same in a new window: no window, nothing loaded
        known = desktop.app_windows()
        service.page_command(**{"do": "link", "target": "_blank",
                                "href": f"http://127.0.0.2:{foreign}/blank"})
        service.page_command(**{"do": "ping", "token": "after-blank"})
        service.wait_event("pong", time.time() - 0.5)
        time.sleep(1.5)
        self.assertEqual([e for e in service.log() if e["kind"] == "foreign"], [])
        self.assertEqual(desktop.new_windows(desktop.app.pid, known), [])
        # in a subframe too; and the page flag is not set there
        since = time.time()
        service.page_command(**{"do": "iframe", "href": f"http://127.0.0.2:{foreign}/framed"})
        self.assertEqual(service.wait_event("iframe-flag", since)["data"], {"flag": "undefined"})
        service.wait_event("iframe-link-clicked", since)
        time.sleep(1.5)
        self.assertEqual([e for e in service.log() if e["kind"] == "foreign"], [],
                         "a link in a subframe to another host was loaded")
        since = time.time()
        service.page_command(**{"do": "iframe", "href": f"http://127.0.0.1:{port}/frame-next"})
        wait_for(lambda: service.requests("/frame-next", since=since), 10,
                 "a link in a subframe to the local service was not followed")
        # a link to the local service on the numeric address is followed in the window
        since = time.time()
        service.page_command(**{"do": "link", "href": f"http://127.0.0.1:{port}/other"})
        other = service.wait_event("start", since)
        self.assertEqual(other["data"]["path"], "/other")
        # a script navigation (no link click) to another host is dropped as well
        since = time.time()
        service.page_command(**{"do": "assign", "href": f"http://127.0.0.2:{foreign}/assigned"})
        service.page_command(**{"do": "ping", "token": "after-assign"})
        service.wait_event("pong", since)
        time.sleep(1.5)
        self.assertEqual([e for e in service.log() if e["kind"] == "foreign"], [],
                         "a script navigation to another host was loaded in the window")
        self.assertEqual(service.events("start", since), [], "the page was replaced")

    def test_failed_loads_are_retried_every_two_seconds_while_online(self):
        desktop, bundle, service = self.start_test_app(config={"page_failures": 3},
                                                       wait_page=False)
        service.wait_event("load", timeout=30)
        pages = service.requests("/")
        dropped = [e["t"] for e in pages if e["dropped"]]
        self.assertEqual(len(dropped), 3, pages)
        served = [e for e in pages if not e["dropped"]]
        self.assertEqual(len(served), 1, f"{len(served)} page loads after the failures")
        spacing = poll_spacing(dropped + [served[0]["t"]])
        # the first failure may come before the first poll set `online`; later ones are 2 s apart
        self.assertTrue(all(1.8 <= s <= 3.6 for s in spacing[1:]), fmt(spacing))
        self.assertTrue(all(1.8 <= s <= 4.0 for s in spacing), fmt(spacing))

    def test_a_failed_navigation_brings_back_the_service_page(self):
        desktop, bundle, service = self.start_test_app()
        wait_prop(desktop.indicator(), "Title", READY_TITLE)
        service.configure(page_failures=1)
        since = time.time()
        service.page_command(**{"do": "link", "href": f"http://127.0.0.1:{service.port()}/other"})
        failed = wait_for(lambda: service.requests("/other", since=since), 10, "no /other")[0]
        self.assertTrue(failed["dropped"])
        start = service.wait_event("start", since, timeout=10)
        self.assertEqual(start["data"]["path"], "/", "the retry did not load the service page")
        retried = service.requests("/", since=since)[0]["t"] - failed["t"]
        self.assertTrue(1.8 <= retried <= 3.5, f"retried after {retried:.2f} s")

    def test_failed_load_is_not_retried_while_offline(self):
        desktop, bundle, service = self.start_test_app(
            config={"page_failures": 100, "status_failures": True}, wait_page=False)
        wait_for(lambda: service.requests("/"), 20, "no page request")
        indicator = desktop.indicator()
        wait_prop(indicator, "Title", OFFLINE_TITLE)
        time.sleep(7)
        pages = service.requests("/")
        self.assertEqual(len(pages), 1, f"{len(pages)} page requests while offline")
        # the service answers again: the service page was meant to be shown all along, so the
        # poll loads nothing by itself; Reload (online now) loads it
        service.configure(status_failures=False, page_failures=0)
        wait_prop(indicator, "Title", READY_TITLE)
        time.sleep(3)
        self.assertEqual(len(service.requests("/")), 1)
        since = time.time()
        desktop.key(desktop.main_window(), "ctrl+r")
        service.wait_event("load", since, timeout=15)

    def test_reload_while_offline_starts_the_service_once(self):
        desktop, bundle, service = self.start_test_app(launch_env={"LAUNCH_DELAY": "4"},
                                                       wait_page=False)
        window = desktop.main_window()
        # while the launch script runs (4 s), Reload starts nothing more
        time.sleep(0.5)
        desktop.key(window, "ctrl+r")
        time.sleep(1.5)
        desktop.key(window, "ctrl+r")
        self.assertIsNone(service.launch_times()[0][1], "the launch script ended too early")
        indicator = desktop.indicator()
        wait_prop(indicator, "Title", READY_TITLE, timeout=20)
        self.assertEqual(len(service.launch_times()), 1, "Reload while starting ran the script")
        # the service stops answering: Reload runs the launch script again
        service.configure(status_failures=True)
        wait_prop(indicator, "Title", OFFLINE_TITLE)
        desktop.key(window, "ctrl+r")
        wait_for(lambda: len(service.launch_times()) == 2, 10,
                 "Reload while offline did not start the service")

    def test_reload_while_online_reloads(self):
        desktop, bundle, service = self.start_test_app()
        window = desktop.main_window()
        wait_prop(desktop.indicator(), "Title", READY_TITLE)
        since = time.time()
        runs = len(service.launch_times())
        desktop.key(window, "ctrl+r")
        service.wait_event("load", since)
        self.assertEqual(len(service.launch_times()), runs, "reload ran the launch script")

    def test_launch_script_failure_shows_the_message_page_and_polls_on(self):
        desktop, bundle, service = self.start_test_app(
            launch_env={"LAUNCH_EXIT": "1", "START_SERVICE": "0"}, wait_page=False)
        window = desktop.main_window()
        wait_for(lambda: service.launch_times() and service.launch_times()[0][1], 20,
                 "the launch script did not run")
        indicator = desktop.indicator()
        wait_prop(indicator, "Title", OFFLINE_TITLE, timeout=10)
        self.assertTrue(indicator.item("Start Recorder")["visible"])
        self.assertAppAlive(desktop)
        shot = desktop.screenshot(os.path.join(desktop.artifacts, "failure.png"), window)
        self.assertGreater(desktop.colour_count(shot), 8, "the message page looks blank")
        corner = desktop.pixel(shot, 40, desktop.geometry(window)["HEIGHT"] - 40)
        self.assertEqual(corner, (0x0e, 0x0f, 0x12), "the message page's background")
        # the log the page names exists, private, and says what the script did
        log = os.path.join(desktop.env["XDG_STATE_HOME"], "corvane-recorder", "recorder.log")
        with open(log) as entries:
            self.assertIn("Corvane Recorder: the launch script ended with status 1", entries.read())
        self.assertEqual(os.stat(log).st_mode & 0o777, 0o600)
        self.assertEqual(os.stat(os.path.dirname(log)).st_mode & 0o777, 0o700)
        # the service comes up later (Start Recorder): the page loads
        set_launch_env(bundle, LAUNCH_EXIT=0, START_SERVICE=1)
        indicator.click("Start Recorder")
        desktop.service_ports.add(service.wait_port(20))
        service.wait_event("load", timeout=20)
        wait_prop(indicator, "Title", READY_TITLE)

    def test_port_printed_by_a_failing_script_is_used(self):
        desktop, bundle, service = self.start_test_app(
            launch_env={"LAUNCH_EXIT": "1", "START_SERVICE": "1"}, wait_page=False)
        # the failure page first, then the polls on the printed port find the service online
        # and load its page
        service.wait_event("load", timeout=30)
        self.assertTrue(service.requests("/api/status"))

    def test_launch_script_status_2_quits(self):
        # the status is the exit status, or the number of the signal that ended the script
        for settings, quits in (({"LAUNCH_EXIT": "2"}, True),
                                ({"LAUNCH_SIGNAL": "INT"}, True),
                                ({"LAUNCH_SIGNAL": "TERM"}, False),
                                ({"LAUNCH_EXIT": "3"}, False)):
            with self.subTest(settings=settings):
                desktop, bundle, service = self.start_test_app(
                    launch_env=dict(settings, START_SERVICE="0"), wait_page=False)
                wait_for(lambda: service.launch_times() and service.launch_times()[0][1], 20,
                         "the launch script did not run")
                if quits:
                    desktop.wait_exit(desktop.app, 20, "the application did not quit")
                else:
                    time.sleep(2.0)
                    self.assertAppAlive(desktop)
                desktop.close()


class WindowBehaviour(AppCase):
    def test_window_opens_at_its_default_size_and_restores_its_frame(self):
        desktop, bundle, service = self.start_test_app()
        window = desktop.main_window()
        self.assertEqual(desktop.window_name(window), "Corvane Recorder")
        first = desktop.geometry(window)
        # 1180 by 820 is the page's size; the menu bar comes on top (test_sessions checks both)
        self.assertEqual(first["WIDTH"], 1180, first)
        self.assertGreater(first["HEIGHT"], 820, first)
        self.assertEqual((first["X"], first["Y"]),
                         ((1920 - 1180) // 2, (1080 - first["HEIGHT"]) // 2),
                         f"not centred: {first}")
        desktop.xdotool("windowsize", window, 900, 700)
        desktop.xdotool("windowmove", window, 120, 90)
        wait_for(lambda: desktop.geometry(window)["WIDTH"] == 900, 5, "resize did not apply")
        time.sleep(1.0)
        desktop.key(window, "ctrl+q")
        desktop.wait_exit(desktop.app, 10, "Ctrl+Q did not quit")
        since = time.time()
        desktop.launch(bundle)
        service.wait_event("load", since, timeout=30)
        window = desktop.main_window()
        again = desktop.geometry(window)
        self.assertEqual((again["WIDTH"], again["HEIGHT"]), (900, 700), again)
        self.assertEqual((again["X"], again["Y"]), (120, 90), again)
        # the frame is kept under its autosave name, in the session's state folder
        state = desktop.env["XDG_STATE_HOME"]
        saved = [os.path.join(folder, name) for folder, _, files in os.walk(state)
                 for name in files]
        self.assertTrue(saved, f"nothing saved under {state}")
        texts = []
        for path in saved:
            with open(path, errors="replace") as source:
                texts.append(source.read())
        self.assertTrue(any("CorvaneRecorderMain" in text for text in texts),
                        f"no frame under the name CorvaneRecorderMain in {saved}")
        # and the application wrote nothing outside the session's XDG folders
        xdg = tuple(desktop.env[k] + os.sep for k in (
            "XDG_CACHE_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME", "XDG_CONFIG_HOME"))
        stray = [os.path.join(folder, name) for folder, _, files in os.walk(desktop.home)
                 for name in files if not os.path.join(folder, name).startswith(xdg)]
        self.assertEqual(stray, [])

    def test_website_data_survives_a_restart(self):
        desktop, bundle, service = self.start_test_app()
        self.assertIsNone(service.wait_event("start")["data"]["stored"])
        since = time.time()
        service.page_command(**{"do": "store", "value": "kept"})
        service.wait_event("stored", since)
        desktop.key(desktop.main_window(), "ctrl+q")
        desktop.wait_exit(desktop.app, 10, "Ctrl+Q did not quit")
        since = time.time()
        desktop.launch(bundle)
        start = service.wait_event("start", since, timeout=30)
        self.assertEqual(start["data"]["stored"], "kept", "local storage did not survive")
        # and it lives under the session's own XDG folders
        data = os.path.join(desktop.env["XDG_DATA_HOME"])
        self.assertTrue(any(files for _, _, files in os.walk(data)),
                        f"no website data under {data}")

    def test_window_has_a_minimum_size(self):
        desktop, bundle, service = self.start_test_app()
        window = desktop.main_window()
        desktop.xdotool("windowsize", window, 300, 200)
        time.sleep(1.0)
        size = desktop.geometry(window)
        self.assertGreaterEqual(size["WIDTH"], 640, size)
        self.assertGreaterEqual(size["HEIGHT"], 480, size)

    def test_close_hides_and_a_second_launch_shows_again(self):
        desktop, bundle, service = self.start_test_app()
        window = desktop.main_window()
        page_loads = len(service.events("start"))
        self.close_and_launch_again(desktop, window, bundle, settle=2.0)
        wait_for(lambda: desktop.visible_windows(name="^Corvane Recorder$"), 10,
                 "the second launch did not bring the window back")
        self.assertEqual(len(service.events("start")), page_loads,
                         "the page was reloaded instead of shown again")
        self.assertEqual(len(service.launch_times()), 1, "the second launch ran the launch script")


if __name__ == "__main__":
    unittest.main()
