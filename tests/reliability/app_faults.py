"""The application under faults of its recorder service, on the desktop tests' private desktop
(tests/desktop/harness.py: Xvfb, private bus, tray watcher, test recorder service):

- a launch script that never ends (it starts the service and then holds its output open): the
  application does not freeze, and stays "starting", so a second start is not offered;
- a launch script that floods its output (50 MB) before its port line: the port is still taken
  and the page loads from it;
- the recorder service killed and started again 50 times: each time the status item goes
  offline and comes back, and the page loads again; the application's memory is printed at
  the start and the end (figures, not a pass mark).

Run with Debian's /usr/bin/python3 from this folder:
    CORVANE_BUNDLE_DIR=... /usr/bin/python3 -m unittest -v app_faults
"""
import os
import sys
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(HERE), "desktop"))
from harness import AppCase, make_test_bundle, TestService, wait_for, wait_prop  # noqa: E402

READY_TITLE = "Corvane Recorder: Ready to record"
OFFLINE_TITLE = "Corvane Recorder: Recorder is not running"
STARTING_TITLE = "Corvane Recorder: Starting…"

# Wrappers around the test service's launch script, installed as the bundle's launch.sh.
HANGING_LAUNCH = """#!/bin/bash
# Starts the service and reports its port like the real one, then never ends and keeps its
# standard output open.
bash "$(dirname "$0")/launch.inner.sh" "$@"
echo "still running"
exec sleep 100000
"""

FLOODING_LAUNCH = """#!/bin/bash
# 50 MB of log lines before the port line.
yes "launch: waiting for the audio device, still waiting, still waiting ..." | head -c 52428800
echo
bash "$(dirname "$0")/launch.inner.sh" "$@"
"""


def rss_kib(pid):
    with open(f"/proc/{pid}/status") as source:
        for line in source:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return None


class ServiceFaults(AppCase):
    def start_with_launch_script(self, script, wait_page=True):
        """A test bundle whose launch.sh is `script` wrapped around the test service's own."""
        desktop = self.new_desktop()
        bundle, state = make_test_bundle(desktop.root)
        resources = os.path.join(bundle, "Contents", "Resources")
        os.rename(os.path.join(resources, "launch.sh"), os.path.join(resources, "launch.inner.sh"))
        with open(os.path.join(resources, "launch.sh"), "w") as out:
            out.write(script)
        os.chmod(os.path.join(resources, "launch.sh"), 0o755)
        service = TestService(state)
        desktop.bundle = bundle
        desktop.launch(bundle)
        port = service.wait_port(60)
        desktop.service_ports.add(port)
        if wait_page:
            service.wait_event("load", timeout=60)
        return desktop, service

    def test_hanging_launch_script_neither_freezes_nor_starts_twice(self):
        # The script prints its port and then never ends: the port is taken only from the whole
        # output, so the application never learns it and stays starting, with its event loop
        # free (the script runs on the background worker).
        desktop, service = self.start_with_launch_script(HANGING_LAUNCH, wait_page=False)
        indicator = desktop.indicator()
        wait_prop(indicator, "Title", STARTING_TITLE, timeout=15)
        time.sleep(5)
        self.assertEqual(indicator.prop("Title"), STARTING_TITLE)
        self.assertFalse(indicator.item("Start Recorder")["visible"],
                         "Start Recorder offered while the first start still runs")
        # The status menu and the window still answer: the window comes forward from the menu.
        indicator.click("Open Corvane Recorder")
        desktop.main_window(timeout=10)
        # One run only (the inner script logs it), and the wrapper is still there.
        self.assertEqual(len(service.launch_times()), 1)
        self.assertTrue(desktop.children_of(desktop.app.pid), "the launch script is gone")
        self.assertAppAlive(desktop)

    def test_flooded_launch_output_still_gives_the_port(self):
        desktop, service = self.start_with_launch_script(FLOODING_LAUNCH)
        indicator = desktop.indicator()
        wait_prop(indicator, "Title", READY_TITLE, timeout=20)
        self.assertTrue(service.requests("/", method="GET"), "the page was never asked for")
        self.assertAppAlive(desktop)

    def test_service_killed_and_started_again_fifty_times(self):
        desktop, bundle, service = self.start_test_app()
        indicator = desktop.indicator()
        wait_prop(indicator, "Title", READY_TITLE, timeout=20)
        memory = [rss_kib(desktop.app.pid)]
        for cycle in range(50):
            for pid in self.service_pids(desktop):
                os.kill(pid, 9)
            wait_prop(indicator, "Title", OFFLINE_TITLE, timeout=10)
            self.assertTrue(indicator.item("Start Recorder")["visible"], f"cycle {cycle}")
            runs = len(service.launch_times())
            since = time.time()
            indicator.click("Start Recorder")
            wait_for(lambda: len(service.launch_times()) > runs, 10,
                     f"cycle {cycle}: the launch script did not run")
            try:
                wait_prop(indicator, "Title", READY_TITLE, timeout=20)
            except AssertionError as error:
                with open(os.path.join(service.state_dir, "launch.log")) as log:
                    raise AssertionError(f"cycle {cycle}: {error}\nlaunch log:\n{log.read()}"
                                         f"\nservice pids now: {self.service_pids(desktop)}")
            desktop.service_ports.add(service.port())
            service.wait_event("load", since=since, timeout=20)
            memory.append(rss_kib(desktop.app.pid))
            self.assertAppAlive(desktop)
        print(f"\napplication memory (VmRSS, KiB): start {memory[0]}, after 10 cycles "
              f"{memory[10]}, after 50 cycles {memory[-1]}", file=sys.stderr)


if __name__ == "__main__":
    unittest.main()
