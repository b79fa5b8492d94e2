#!/usr/bin/python3
"""The application's memory against a bare WebKitGTK window (bench/bare_webview.py) showing the
same demo service page, side by side in one run under Xvfb with a private session bus
(tests/desktop/harness.py).

Both run at the same time on the same display and page (the service the application started),
so a change in what else runs on the machine falls on both alike. Every 5 s, after the page has
settled, the UI, web and network processes of each are read from /proc/PID/smaps_rollup:
  PSS  each page shared by N processes counts 1/N (the two sides share their libraries, so each
       carries about half of them);
  USS  pages mapped by that process only;
  RSS  every page mapped;
  Own  anonymous pages and the share of shared memory: what the processes allocated themselves,
       unaffected by other programs mapping the same libraries.
The ratio of the medians of total PSS is the figure, goal at most 0.85; the others are printed
beside it, with the CPU each side used while sampled.

With --each-setting, the bare window is then measured alone, on a display of its own, with
WebKit's defaults and with each of the settings the application's web view was tried with
(bare_webview.py --tune NAME), each alone and on top of the one that pays most, to show what
each one pays. Own is the figure to judge them by there.

Not a test: run it by hand.

Usage: bench/desktop_memory_bench.py [BUNDLE] [--seconds N] [--each-setting]
       (defaults: build/CorvaneRecorder.app, 120 s)
"""
import os
import statistics
import sys
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
args = sys.argv[1:]
SECONDS = 120.0
if "--seconds" in args:
    at = args.index("--seconds")
    SECONDS = float(args[at + 1])
    del args[at:at + 2]
EACH_SETTING = "--each-setting" in args
if EACH_SETTING:
    args.remove("--each-setting")
if args:
    os.environ["CORVANE_BUNDLE_DIR"] = os.path.abspath(args[0])
sys.path.insert(0, os.path.join(ROOT, "tests", "desktop"))

import harness  # noqa: E402
from harness import Desktop, wait_for, wait_prop  # noqa: E402
from soak import comm, roles_of, rollup, service_port  # noqa: E402

RATIO_GOAL = 0.85
SETTLE_S = 10.0
INTERVAL_S = 5.0
SETTING_SECONDS = 60.0
BARE_SCRIPT = os.path.join(ROOT, "bench", "bare_webview.py")
BARE_TITLE = "bare web view"
COLUMNS = ("RSS", "PSS", "USS", "Own")
TICKS = os.sysconf("SC_CLK_TCK")
# What the application's web view was tried with (bare_webview.py --tune); the first pays most.
SETTINGS = ("no-acceleration", "no-page-cache", "cache-model", "pressure", "network-pressure")


def cpu_ticks(pid):
    try:
        with open(f"/proc/{pid}/stat") as source:
            fields = source.read().rsplit(")", 1)[1].split()
        return int(fields[11]) + int(fields[12])  # utime + stime
    except OSError:
        return 0


class Side:
    """One process tree being sampled: per role and in total."""

    def __init__(self, name, desktop, root_pid):
        self.name = name
        self.desktop = desktop
        self.root_pid = root_pid
        self.per_role = {}
        self.totals = []
        self.ticks = {}
        self.started = None

    def begin(self):
        self.started = time.monotonic()
        self.ticks = {pid: cpu_ticks(pid) for pid in roles_of(self.desktop, self.root_pid).values()}

    def sample(self):
        total = [0.0] * len(COLUMNS)
        for role, pid in roles_of(self.desktop, self.root_pid).items():
            figures = rollup(pid)
            self.per_role.setdefault(f"{role} ({comm(pid)})", []).append(figures)
            total = [a + b for a, b in zip(total, figures)]
        self.totals.append(tuple(total))

    def cpu_percent(self):
        elapsed = time.monotonic() - self.started
        used = sum(cpu_ticks(pid) - self.ticks.get(pid, 0)
                   for pid in roles_of(self.desktop, self.root_pid).values())
        return used / TICKS / elapsed * 100

    def median(self, column, rows=None):
        return statistics.median(row[column] for row in (self.totals if rows is None else rows))

    def report(self, cpu):
        print(f"  {self.name}: {len(self.totals)} samples, CPU {cpu:.2f} % of one core")
        print(f"    {'process':<30}" + "".join(f"{c:>10}" for c in COLUMNS) + "  (MB, medians)")
        for role, rows in sorted(self.per_role.items()):
            print(f"    {role:<30}" + "".join(f"{self.median(i, rows):10.1f}"
                                              for i in range(len(COLUMNS))))
        print(f"    {'all':<30}" + "".join(f"{self.median(i):10.1f}" for i in range(len(COLUMNS)))
              + f"  (PSS {min(t[1] for t in self.totals):.1f}–"
              f"{max(t[1] for t in self.totals):.1f})")


def sample_sides(sides, seconds):
    for side in sides:
        side.begin()
    started = time.monotonic()
    while True:
        for side in sides:
            side.sample()
        if time.monotonic() - started + INTERVAL_S > seconds:
            break
        time.sleep(INTERVAL_S)
    return [side.cpu_percent() for side in sides]


def start_bare(desktop, port, tunings=()):
    argv = ["/usr/bin/python3", BARE_SCRIPT, f"http://localhost:{port}/"]
    for name in tunings:
        argv += ["--tune", name]
    process = desktop.popen(argv, "bare")
    wait_for(lambda: desktop.visible_windows(name=f"^{BARE_TITLE}$"), 30,
             "the bare web view window did not appear")
    wait_for(lambda: len(roles_of(desktop, process.pid)) >= 3, 30,
             "the bare web view has no web and network process")
    return process


def side_by_side():
    with Desktop("bench-memory") as desktop:
        desktop.launch()
        desktop.main_window(timeout=30)
        wait_prop(desktop.indicator(), "Title", "Corvane Recorder: Ready to record", timeout=30)
        port = service_port(desktop, desktop.app.pid)
        desktop.service_ports.add(port)
        bare = start_bare(desktop, port)
        time.sleep(SETTLE_S)
        sides = [Side("bare WebKitGTK window", desktop, bare.pid),
                 Side("Corvane Recorder", desktop, desktop.app.pid)]
        cpu = sample_sides(sides, SECONDS)
        for side, percent in zip(sides, cpu):
            side.report(percent)
        bare_side, app_side = sides
        print("== application / bare window (medians of the totals)")
        for column, name in enumerate(COLUMNS):
            app, floor = app_side.median(column), bare_side.median(column)
            goal = ""
            if name == "PSS":
                goal = (f"   goal <= {RATIO_GOAL}: "
                        f"{'met' if app / floor <= RATIO_GOAL else 'NOT met'}")
            print(f"  {name}: {app:7.1f} MB / {floor:7.1f} MB = {app / floor:.3f}{goal}")


def bare_alone(tunings):
    with Desktop("bench-setting") as desktop:
        desktop.launch()
        wait_prop(desktop.indicator(), "Title", "Corvane Recorder: Ready to record", timeout=30)
        port = service_port(desktop, desktop.app.pid)
        desktop.service_ports.add(port)
        # Only the service stays: the application's window would share pages with the bare one.
        os.kill(desktop.app.pid, 15)
        desktop.wait_exit(desktop.app, 15, "the application did not end")
        bare = start_bare(desktop, port, tunings)
        time.sleep(SETTLE_S)
        side = Side("+".join(tunings) or "WebKit's defaults", desktop, bare.pid)
        cpu = sample_sides([side], SETTING_SECONDS)[0]
        return side, cpu


def each_setting():
    print(f"== the bare window alone, {SETTING_SECONDS:.0f} s each: WebKit's defaults, each "
          f"setting alone, then each on top of {SETTINGS[0]} (medians of the totals, MB; "
          f"difference to the line's base)")
    runs = [()] + [(name,) for name in SETTINGS] + [(SETTINGS[0], name) for name in SETTINGS[1:]]
    results = {}
    for tunings in runs:
        side, cpu = bare_alone(tunings)
        results[tunings] = side
        base = results[()] if len(tunings) <= 1 else results[(SETTINGS[0],)]
        line = f"  {side.name:<34}"
        for column in (3, 1):
            value = side.median(column)
            line += f" {COLUMNS[column]} {value:6.1f} ({value - base.median(column):+6.1f})"
        print(line + f"   CPU {cpu:.2f} %", flush=True)


def main():
    if not os.path.exists(os.path.join(harness.BUNDLE_DIR, "Contents", "MacOS",
                                       "CorvaneRecorder")):
        sys.exit(f"no bundle at {harness.BUNDLE_DIR}")
    print(f"== bundle {harness.BUNDLE_DIR}: the application and a bare window side by side, "
          f"{SECONDS:.0f} s, samples every {INTERVAL_S:.0f} s")
    side_by_side()
    if EACH_SETTING:
        each_setting()
    with open("/proc/loadavg") as source:
        print(f"load average at the end: {source.read().split()[0]}")


if __name__ == "__main__":
    main()
