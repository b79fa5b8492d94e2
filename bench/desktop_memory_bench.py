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
each one pays. Own is the figure to judge them by there. --load-again S makes the bare window
load its page again every S seconds meanwhile (a new navigation each time, as the application's
reload and its retry after a failed load do). Two pages of a small site of the benchmark's own
then show what the caches hold where the demo page cannot: documents the page moves between
(the back-forward cache) and a page showing large pictures loaded again (the memory cache).

Not a test: run it by hand.

Usage: bench/desktop_memory_bench.py [BUNDLE] [--seconds N] [--each-setting [--load-again S]]
       (defaults: build/CorvaneRecorder.app, 120 s)
"""
import os
import signal
import statistics
import subprocess
import sys
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
args = sys.argv[1:]
SECONDS = 120.0
if "--seconds" in args:
    at = args.index("--seconds")
    SECONDS = float(args[at + 1])
    del args[at:at + 2]
LOAD_AGAIN_S = None
if "--load-again" in args:
    at = args.index("--load-again")
    LOAD_AGAIN_S = args[at + 1]
    del args[at:at + 2]
EACH_SETTING = "--each-setting" in args
if EACH_SETTING:
    args.remove("--each-setting")
if args:
    os.environ["CORVANE_BUNDLE_DIR"] = os.path.abspath(args[0])
sys.path.insert(0, os.path.join(ROOT, "tests", "desktop"))

import harness  # noqa: E402
from harness import Desktop, listening_ports, wait_for  # noqa: E402
from soak import TICKS, comm, cpu_ticks, launch_until_ready, roles_of, rollup  # noqa: E402

RATIO_GOAL = 0.85
SETTLE_S = 10.0
INTERVAL_S = 5.0
SETTING_SECONDS = 60.0
SITE_SECONDS = 30.0
BARE_SCRIPT = os.path.join(ROOT, "bench", "bare_webview.py")
BARE_TITLE = "bare web view"
COLUMNS = ("RSS", "PSS", "USS", "Own")
# What the application's web view was tried with (bare_webview.py --tune); the first pays most.
SETTINGS = ("no-acceleration", "no-page-cache", "cache-model", "pressure", "network-pressure")
KEPT = ("no-acceleration", "no-page-cache")  # what src/web/webkitgtk/web_memory_settings.cpp sets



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


def start_bare(desktop, urls, tunings=(), load_again=None):
    argv = ["/usr/bin/python3", BARE_SCRIPT, *urls]
    if load_again:
        argv += ["--load-again", load_again]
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
        port = launch_until_ready(desktop)
        bare = start_bare(desktop, [f"http://localhost:{port}/"])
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


def bare_alone(tunings, urls=None, load_again=None, seconds=SETTING_SECONDS):
    """The bare window alone on a display of its own, on the demo service page (started through
    the application, which is then ended: its window would share pages with the bare one) or on
    `urls` of the site below."""
    with Desktop("bench-setting") as desktop:
        if urls is None:
            port = launch_until_ready(desktop)
            os.kill(desktop.app.pid, signal.SIGTERM)
            desktop.wait_exit(desktop.app, 15, "the application did not end")
            urls = [f"http://localhost:{port}/"]
        else:
            port = serve_site(desktop)
            urls = [f"http://localhost:{port}/{name}" for name in urls]
        bare = start_bare(desktop, urls, tunings, load_again)
        time.sleep(SETTLE_S)
        side = Side("+".join(tunings) or "WebKit's defaults", desktop, bare.pid)
        cpu = sample_sides([side], seconds)[0]
        return side, cpu


# A small site of our own for what the caches hold: documents the page moves between, and a page
# that shows one of two large pictures in turn.
DOCUMENT = """<!doctype html><html><body><h1>{name}</h1><div id="rows"></div><script>
window.items = [];
for (let i = 0; i < 200000; i++) window.items.push({{i, text: "item " + i + " of {name}"}});
const rows = document.getElementById("rows");
for (let i = 0; i < 3000; i++) rows.appendChild(document.createElement("p")).textContent = i;
</script></body></html>
"""
PICTURES = """<!doctype html><html><body><img id="picture" width="600" height="600"><script>
const next = (Number(localStorage.picture || 0) + 1) % 2;
localStorage.picture = next;
document.getElementById("picture").src = "picture" + next + ".png";
</script></body></html>
"""
DOCUMENTS = [f"{name}.html" for name in "abcd"]


def serve_site(desktop):
    site = os.path.join(desktop.root, "site")
    os.makedirs(site)
    for name in DOCUMENTS:
        with open(os.path.join(site, name), "w") as out:
            out.write(DOCUMENT.format(name=name))
    with open(os.path.join(site, "pictures.html"), "w") as out:
        out.write(PICTURES)
    for number in range(2):
        subprocess.run(["convert", "-size", "2500x2500", "xc:", "+noise", "Random",
                        os.path.join(site, f"picture{number}.png")], check=True, timeout=120)
    server = desktop.popen(["/usr/bin/python3", "-m", "http.server", "0", "--bind", "127.0.0.1",
                            "--directory", site], "site")
    return wait_for(lambda: next(iter(listening_ports([server.pid])), None), 15,
                    "the site server listens on no port")


def print_setting(side, base, cpu):
    line = f"  {side.name:<34}"
    for column in (3, 1):
        value = side.median(column)
        line += f" {COLUMNS[column]} {value:6.1f} ({value - base.median(column):+6.1f})"
    print(line + f"   CPU {cpu:.2f} %", flush=True)


def each_setting():
    again = f", loading the page again every {LOAD_AGAIN_S} s" if LOAD_AGAIN_S else ""
    print(f"== the bare window alone on the demo page{again}, {SETTING_SECONDS:.0f} s each: "
          f"WebKit's defaults, each setting alone, then each on top of {SETTINGS[0]} (medians of "
          f"the totals, MB; difference to the line's base)")
    runs = [()] + [(name,) for name in SETTINGS] + [(SETTINGS[0], name) for name in SETTINGS[1:]]
    results = {}
    for tunings in runs:
        side, cpu = bare_alone(tunings, load_again=LOAD_AGAIN_S)
        results[tunings] = side
        print_setting(side, results[()] if len(tunings) <= 1 else results[(SETTINGS[0],)], cpu)

    for what, urls, tried in (
            ("four documents of a site, the next one every 2 s", DOCUMENTS, "no-page-cache"),
            ("a page showing one of two large pictures, loaded again every 2 s",
             ["pictures.html"], "cache-model")):
        base_tunings = tuple(name for name in KEPT if name != tried)
        print(f"== the bare window on {what}, {SITE_SECONDS:.0f} s each: without and with "
              f"{tried}, on top of {'+'.join(base_tunings)}")
        base, cpu = bare_alone(base_tunings, urls, "2", SITE_SECONDS)
        print_setting(base, base, cpu)
        side, cpu = bare_alone(base_tunings + (tried,), urls, "2", SITE_SECONDS)
        print_setting(side, base, cpu)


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
