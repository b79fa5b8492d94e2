#!/usr/bin/python3
"""The application left running with the demo service page for half an hour (or --minutes N),
under Xvfb with a private session bus (tests/desktop/harness.py), while the demo service goes
through its states again and again: ready, recording for a few minutes, ready, offline for a
minute (stopped, then started again on the same port), back.

The RSS (with PSS, USS and Own beside it) of the UI, web and network processes is sampled every
10 s. The figure per process is the least-squares slope of its RSS over the last 20 minutes
(the last two thirds of a shorter run): goal at most 1 MB per hour each.

Not a test (tests/desktop/test_soak.py is the 3-minute version CI runs): run it by hand.

Usage: bench/desktop_soak.py [BUNDLE] [--minutes N] [--interval S] [--csv PATH]
       (defaults: build/CorvaneRecorder.app, 30 minutes, 10 s; --csv writes every sample)
"""
import os
import sys
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
args = sys.argv[1:]


def option(name, default):
    if name not in args:
        return default
    at = args.index(name)
    value = float(args[at + 1])
    del args[at:at + 2]
    return value


CSV_PATH = None
if "--csv" in args:
    CSV_PATH = args[args.index("--csv") + 1]
    del args[args.index("--csv"):args.index("--csv") + 2]
MINUTES = option("--minutes", 30.0)
INTERVAL_S = option("--interval", 10.0)
if args:
    os.environ["CORVANE_BUNDLE_DIR"] = os.path.abspath(args[0])
sys.path.insert(0, os.path.join(ROOT, "tests", "desktop"))

import harness  # noqa: E402
from harness import Desktop  # noqa: E402
from soak import (StateDriver, growth_mb, launch_until_ready, roles_of, sample_soak,  # noqa: E402
                  schedule, slope_mb_per_hour, window_points)

SLOPE_GOAL_MB_PER_HOUR = 1.0
WINDOW_S = 20 * 60.0
COLUMNS = ("RSS", "PSS", "USS", "Own")


def main():
    if not os.path.exists(os.path.join(harness.BUNDLE_DIR, "Contents", "MacOS",
                                       "CorvaneRecorder")):
        sys.exit(f"no bundle at {harness.BUNDLE_DIR}")
    seconds = MINUTES * 60.0
    window_s = min(WINDOW_S, seconds * 2 / 3)
    steps = schedule(MINUTES)
    print(f"== soak of {MINUTES:.0f} min with the demo page, bundle {harness.BUNDLE_DIR}; "
          f"samples every {INTERVAL_S:.0f} s; states: "
          + ", ".join(f"{state} at {at / 60:.0f} min" for at, state in steps), flush=True)
    with Desktop("soak") as desktop:
        port = launch_until_ready(desktop)
        first_pids = roles_of(desktop, desktop.app.pid)
        driver = StateDriver(desktop, port, steps).start()
        last_print = [0.0]

        def progress(t, series):
            if t - last_print[0] >= 300 or t == 0:
                last_print[0] = t
                print(f"  {t / 60:5.1f} min  " + "   ".join(
                    f"{role} RSS {rows[-1][1]:.1f}" for role, rows in sorted(series.items())
                    if rows), flush=True)

        try:
            series = sample_soak(desktop, desktop.app.pid, seconds, INTERVAL_S, progress)
        finally:
            driver.stop()
        alive = desktop.app.poll() is None
        last_pids = roles_of(desktop, desktop.app.pid) if alive else {}

    if CSV_PATH:
        with open(CSV_PATH, "w") as out:
            out.write("role,seconds," + ",".join(name.lower() for name in COLUMNS) + "\n")
            for role, rows in sorted(series.items()):
                for row in rows:
                    out.write(f"{role}," + ",".join(f"{value:.2f}" for value in row) + "\n")
    print("== the demo service's steps")
    for at, text in driver.log:
        print(f"  {at / 60:5.1f} min  {text}")
    print(f"== memory per process (MB); slope of RSS over the last {window_s / 60:.0f} min, "
          f"goal <= {SLOPE_GOAL_MB_PER_HOUR} MB/hour each")
    met = alive
    for role, rows in sorted(series.items()):
        points = window_points(rows, window_s)
        slope = slope_mb_per_hour(points)
        ok = slope <= SLOPE_GOAL_MB_PER_HOUR
        met = met and ok
        first, last = rows[0], rows[-1]
        print(f"  {role:<8} RSS {first[1]:6.1f} -> {last[1]:6.1f} (min {min(r[1] for r in rows):.1f}"
              f", max {max(r[1] for r in rows):.1f}); over the window: slope {slope:+6.2f} MB/h "
              f"({'met' if ok else 'NOT met'}), growth {growth_mb(points):+5.1f} MB")
        print(f"  {'':<8} " + "   ".join(
            f"{name} {first[i + 1]:.1f} -> {last[i + 1]:.1f} "
            f"(slope {slope_mb_per_hour(window_points(rows, window_s, i + 1)):+.2f} MB/h)"
            for i, name in enumerate(COLUMNS) if name != "RSS"))
    if not alive:
        print("  the application ended during the soak")
    replaced = {role for role, pid in first_pids.items() if last_pids.get(role) not in (None, pid)}
    if replaced:
        met = False
        print(f"  replaced during the soak (a crash?): {', '.join(sorted(replaced))}")
    print(f"== {'all slopes within the goal' if met else 'goal NOT met'}")


if __name__ == "__main__":
    started = time.time()
    main()
    print(f"finished after {(time.time() - started) / 60:.1f} min")
