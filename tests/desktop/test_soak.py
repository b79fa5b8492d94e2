"""The application with the demo service page for three minutes while the service goes through
ready, recording, ready, offline and back: no process of the application may grow by more than
20 MB over the last two minutes. Normal use moves each by a few MB; this catches a leak in
polling or redrawing at once. The half-hour figures are bench/desktop_soak.py's."""
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import AppCase, BUNDLE_DIR, wait_prop  # noqa: E402
from soak import (StateDriver, growth_mb, launch_until_ready, roles_of, sample_soak,  # noqa: E402
                  schedule, window_points)

MINUTES = 3.0
WINDOW_S = 120.0
GROWTH_LIMIT_MB = 20.0
INTERVAL_S = 5.0
ROLES = ("ui", "web", "network")


class Soak(AppCase):
    def main_processes(self, desktop):
        roles = roles_of(desktop, desktop.app.pid)
        self.assertTrue(set(ROLES) <= set(roles), roles)
        return {role: roles[role] for role in ROLES}

    def test_memory_stays_flat_over_the_recorder_states(self):
        desktop = self.new_desktop()
        port = launch_until_ready(desktop, BUNDLE_DIR)
        indicator = desktop.indicator()
        first_pids = self.main_processes(desktop)
        with open(f"/proc/{first_pids['web']}/environ", "rb") as source:
            environment = source.read().split(b"\0")
        self.assertIn(b"JSC_useFTLJIT=false", environment, "the web process has its JIT setting")

        steps = schedule(MINUTES, offline_s=20.0, recording_s=40.0, ready_s=30.0)
        self.assertIn("offline", [state for _, state in steps])
        driver = StateDriver(desktop, port, steps).start()
        self.addCleanup(driver.stop)
        series = sample_soak(desktop, desktop.app.pid, MINUTES * 60.0, INTERVAL_S)
        driver.stop()

        self.assertAppAlive(desktop)
        self.assertEqual(self.main_processes(desktop), first_pids,
                         "a process of the application was replaced (a crash?)")
        log = "\n".join(f"{at:6.1f} s  {text}" for at, text in driver.log)
        self.assertTrue(any("service back" in text for _, text in driver.log), log)
        self.assertFalse([text for _, text in driver.log if text.startswith("FAILED")], log)
        figures = {}
        for role in ROLES:
            points = window_points(series[role], WINDOW_S)
            figures[role] = (points[0][1], points[-1][1], growth_mb(points))
        print("\nRSS over the last 2 minutes (first, last, growth in MB): "
              + ", ".join(f"{role} {a:.1f} {b:.1f} {g:+.1f}" for role, (a, b, g)
                          in figures.items()), file=sys.stderr)
        for role, (_, _, growth) in figures.items():
            self.assertLess(growth, GROWTH_LIMIT_MB, f"the {role} process grew by {growth:.1f} "
                            f"MB in 2 minutes: {figures}\n{log}")
        # The status item followed the service back after it was offline.
        self.assertEqual(steps[-1][1], "recording")
        wait_prop(indicator, "Title",
                  lambda title: title.startswith("Corvane Recorder: Recording"), timeout=10)


if __name__ == "__main__":
    unittest.main()
