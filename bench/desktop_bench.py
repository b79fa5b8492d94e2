#!/usr/bin/python3
"""Desktop application figures under Xvfb with a private session bus (tests/desktop/harness.py):

1. idle CPU of the application (UI process and its WebKit processes) with the demo page and
   polling, over 60 s; goal at most 0.5 % of one core;
2. proportional memory (PSS) of the UI, web and network processes with the demo page (its goal
   is a ratio to a bare WebKitGTK window on the same page: bench/desktop_memory_bench.py);
3. the longest main-loop stall seen in the spacing of the polls that reach the test recorder
   service (1.5 s apart when nothing stalls), idle and while the page reloads;
4. the time from the launch script's exit to the service page's load event; goal at most 0.5 s.

Each figure is printed with its ratio to the goal. Not a test: run it by hand.

Usage: bench/desktop_bench.py [BUNDLE] [--seconds N]   (default: build/CorvaneRecorder.app, 60)
"""
import os
import statistics
import sys
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
args = [a for a in sys.argv[1:]]
SECONDS = 60.0
if "--seconds" in args:
    SECONDS = float(args[args.index("--seconds") + 1])
    del args[args.index("--seconds"):args.index("--seconds") + 2]
if args:
    os.environ["CORVANE_BUNDLE_DIR"] = os.path.abspath(args[0])
sys.path.insert(0, os.path.join(ROOT, "tests", "desktop"))

import harness  # noqa: E402
from harness import (Desktop, TestService, make_test_bundle, poll_spacing,  # noqa: E402
                     wait_prop)
from soak import TICKS, comm, cpu_ticks, rollup  # noqa: E402

CPU_GOAL_PERCENT = 0.5
LOAD_GOAL_S = 0.5



def pss_mb(pid):
    return rollup(pid)[1]


def app_processes(desktop):
    pid = desktop.app.pid
    return [pid] + desktop.children_of(pid)


def poll_stall(service, since):
    """The status poll times since `since`, their spacing and the longest main-loop stall (how
    much the widest gap exceeds the 1.5 s timer)."""
    times = [e["t"] for e in service.requests("/api/status", since=since)]
    spacing = poll_spacing(times)
    return times, spacing, max(spacing) - 1.5


def ratio(value, goal):
    return f"{value / goal:.2f} of the goal"


def bench_cpu_and_memory():
    print(f"== demo service bundle: {harness.BUNDLE_DIR}")
    with Desktop("bench-demo") as desktop:
        desktop.launch()
        desktop.main_window(timeout=30)
        indicator = desktop.indicator()
        wait_prop(indicator, "Title", "Corvane Recorder: Ready to record", timeout=30)
        time.sleep(5.0)  # let the page settle
        pids = app_processes(desktop)
        before = {p: cpu_ticks(p) for p in pids}
        started = time.monotonic()
        samples = []  # total PSS every 5 s: the web process grows and shrinks with its GC
        while time.monotonic() - started < SECONDS:
            time.sleep(min(5.0, max(0.0, SECONDS - (time.monotonic() - started))))
            samples.append(sum(pss_mb(p) for p in app_processes(desktop)))
        elapsed = time.monotonic() - started
        pids = app_processes(desktop)
        print(f"idle CPU over {elapsed:.0f} s (window shown, polling every 1.5 s):")
        total = 0.0
        for p in pids:
            percent = (cpu_ticks(p) - before.get(p, 0)) / TICKS / elapsed * 100
            total += percent
            print(f"  {comm(p):<24} pid {p:<7} {percent:6.3f} % of one core")
        print(f"  {'all':<36} {total:6.3f} %  (goal <= {CPU_GOAL_PERCENT} %: "
              f"{ratio(total, CPU_GOAL_PERCENT)}; the demo page itself polls the service "
              f"every second from script)")
        print("memory with the demo page (PSS shares each shared page among the processes that "
              "map it, so it varies with what else runs; USS counts private pages only):")
        total_mb = total_uss = 0.0
        for p in pids:
            rss, mb, uss, _ = rollup(p)
            total_mb += mb
            total_uss += uss
            print(f"  {comm(p):<24} pid {p:<7} PSS {mb:7.1f} MB   USS {uss:7.1f} MB   "
                  f"RSS {rss:7.1f} MB")
        print(f"  {'all':<36} PSS {total_mb:7.1f} MB   USS {total_uss:7.1f} MB  "
              "(the ratio to a bare web view: bench/desktop_memory_bench.py)")
        print(f"  total PSS sampled every 5 s over the minute: min {min(samples):.1f}, median "
              f"{statistics.median(samples):.1f}, max {max(samples):.1f} MB")
        with open("/proc/loadavg") as source:
            print(f"  load average while measuring: {source.read().split()[0]}")
        return {"cpu_demo_page_percent": total, "pss_demo_page_mb": total_mb,
                "pss_demo_page_median_mb": statistics.median(samples)}


def bench_polls_and_load():
    print("== test recorder service (tests/desktop/service)")
    figures = {}
    with Desktop("bench-test") as desktop:
        bundle, state = make_test_bundle(desktop.root, service_config={"quiet_page": True})
        service = TestService(state)
        loads = []
        for run in range(5):
            since = time.time()
            launched = time.time()
            desktop.launch(bundle)
            desktop.service_ports.add(service.wait_port(30))
            load = service.wait_event("load", since, timeout=30)
            exit_time = service.launch_times()[-1][1]
            loads.append((load["data"]["loadTime"] - exit_time, load["data"]["loadTime"] - launched))
            if run < 4:
                window = desktop.main_window()
                desktop.key(window, "ctrl+q")
                desktop.wait_exit(desktop.app, 15, "Ctrl+Q did not quit")
        after_exit = [a for a, _ in loads]
        after_launch = [b for _, b in loads]
        print("launch script exit -> page load event, 5 launches (service already running from "
              "the 2nd on):")
        print("  " + ", ".join(f"{v:.3f}" for v in after_exit) + " s")
        median = statistics.median(after_exit)
        print(f"  median {median:.3f} s, worst {max(after_exit):.3f} s  (goal <= {LOAD_GOAL_S} s: "
              f"{ratio(median, LOAD_GOAL_S)})")
        print(f"process start -> page load event: median {statistics.median(after_launch):.3f} s")
        figures["load_after_exit_s"] = median

        # the same application with a static page: the application's own idle cost
        time.sleep(3.0)
        pids = app_processes(desktop)
        before = {p: cpu_ticks(p) for p in pids}
        started = time.monotonic()
        since = time.time()
        time.sleep(SECONDS)
        elapsed = time.monotonic() - started
        total = 0.0
        print(f"idle CPU over {elapsed:.0f} s with a static page (polling every 1.5 s):")
        for p in app_processes(desktop):
            percent = (cpu_ticks(p) - before.get(p, 0)) / TICKS / elapsed * 100
            total += percent
            print(f"  {comm(p):<24} pid {p:<7} {percent:6.3f} % of one core")
        print(f"  {'all':<36} {total:6.3f} %  (goal <= {CPU_GOAL_PERCENT} %: "
              f"{ratio(total, CPU_GOAL_PERCENT)})")
        figures["cpu_static_page_percent"] = total
        total_mb = sum(pss_mb(p) for p in app_processes(desktop))
        print(f"proportional memory with the static page: {total_mb:.1f} MB in all")
        figures["pss_static_page_mb"] = total_mb
        times, spacing, stall = poll_stall(service, since)
        print(f"poll spacing over {SECONDS:.0f} s idle: {len(times)} status polls, mean "
              f"{statistics.mean(spacing):.3f} s, max {max(spacing):.3f} s -> longest stall "
              f"{stall * 1000:.0f} ms")
        figures["stall_idle_ms"] = stall * 1000

        window = desktop.main_window()
        since = time.time()
        deadline = time.monotonic() + min(SECONDS, 30)
        reloads = 0
        while time.monotonic() < deadline:
            desktop.key(window, "ctrl+r")
            reloads += 1
            time.sleep(2.0)
        _, spacing, stall = poll_stall(service, since)
        print(f"poll spacing while reloading the page every 2 s ({reloads} reloads): mean "
              f"{statistics.mean(spacing):.3f} s, max {max(spacing):.3f} s -> longest stall "
              f"{stall * 1000:.0f} ms")
        figures["stall_reload_ms"] = stall * 1000
    return figures


def main():
    if not os.path.exists(os.path.join(harness.BUNDLE_DIR, "Contents", "MacOS",
                                       "CorvaneRecorder")):
        sys.exit(f"no bundle at {harness.BUNDLE_DIR}")
    figures = {}
    figures.update(bench_cpu_and_memory())
    figures.update(bench_polls_and_load())
    print("== summary")
    for key, value in figures.items():
        print(f"  {key}: {value:.3f}")


if __name__ == "__main__":
    main()
