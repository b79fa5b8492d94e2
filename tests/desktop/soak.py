"""Memory of the application over time with the demo service page: per-process memory figures
from /proc, a driver that takes the demo recorder service through its states (ready, recording,
offline and back) on a schedule, and the growth measures the soak benchmark and the soak test
judge by. Used by bench/desktop_soak.py (30 minutes and more) and test_soak.py (3 minutes)."""
import os
import statistics
import threading
import time

from harness import BUNDLE_DIR, http_json, listening_ports, pid_alive, wait_for, wait_prop

# Process names as /proc/PID/comm gives them (at most 15 characters).
ROLES = {"WebKitWebProces": "web", "WebKitNetworkPr": "network"}


TICKS = os.sysconf("SC_CLK_TCK")
READY_TITLE = "Corvane Recorder: Ready to record"


def cpu_ticks(pid):
    """User and system CPU time of a process so far, in clock ticks (0 once it is gone)."""
    try:
        with open(f"/proc/{pid}/stat") as source:
            fields = source.read().rsplit(")", 1)[1].split()
        return int(fields[11]) + int(fields[12])  # utime + stime
    except OSError:
        return 0


def comm(pid):
    try:
        with open(f"/proc/{pid}/comm") as source:
            return source.read().strip()
    except OSError:
        return "?"


def rollup(pid):
    """Rss, Pss, Uss (private pages only) and Own in MB from /proc/PID/smaps_rollup; zeros for a
    process that is gone. Own counts the anonymous pages and the process's share of shared
    memory: what it allocated itself, which, unlike Pss and Uss, does not change with how many
    other programs on the machine map the same libraries."""
    values = {}
    try:
        with open(f"/proc/{pid}/smaps_rollup") as source:
            for line in source:
                parts = line.split()
                if len(parts) >= 2 and parts[0].endswith(":") and parts[1].isdigit():
                    values[parts[0][:-1]] = int(parts[1]) / 1024.0
    except OSError:
        pass
    uss = values.get("Private_Clean", 0.0) + values.get("Private_Dirty", 0.0)
    own = values.get("Anonymous", 0.0) + values.get("Pss_Shmem", 0.0)
    return values.get("Rss", 0.0), values.get("Pss", 0.0), uss, own


def roles_of(desktop, root_pid):
    """{role: pid} for a process tree: "ui" for `root_pid`, "web" and "network" for its WebKit
    children; anything else under it by its command name."""
    found = {"ui": root_pid}
    for pid in desktop.children_of(root_pid):
        name = comm(pid)
        role = ROLES.get(name, name)
        if role in found:
            role = f"{role}-{pid}"
        found[role] = pid
    return found


def service_pids(desktop, app_pid):
    """Session processes outside the application's tree: the recorder service and its host."""
    tree = {app_pid, *desktop.children_of(app_pid)}
    return [p for p in desktop.session_pids() if p not in tree and pid_alive(p)]


def service_port(desktop, app_pid, timeout=20):
    """The port the recorder service started by the application answers on."""
    def find():
        for port in listening_ports(service_pids(desktop, app_pid)):
            if http_json(f"http://127.0.0.1:{port}/api/status"):
                return port
        return None
    return wait_for(find, timeout, "the recorder service answers on no port")


def launch_until_ready(desktop, bundle=BUNDLE_DIR):
    """Starts the application and waits for its window and a ready status item; the service's
    port, which the desktop then counts as its own."""
    desktop.launch(bundle)
    desktop.main_window(timeout=30)
    wait_prop(desktop.indicator(), "Title", READY_TITLE, timeout=30)
    port = service_port(desktop, desktop.app.pid)
    desktop.service_ports.add(port)
    return port


def slope_mb_per_hour(points):
    """Least-squares slope of (seconds, MB) points, in MB per hour."""
    if len(points) < 2:
        return 0.0
    mean_t = statistics.fmean(t for t, _ in points)
    mean_v = statistics.fmean(v for _, v in points)
    spread = sum((t - mean_t) ** 2 for t, _ in points)
    if spread == 0:
        return 0.0
    return sum((t - mean_t) * (v - mean_v) for t, v in points) / spread * 3600.0


def growth_mb(points, edge=3):
    """How much more the last `edge` samples hold than the first `edge`, by their medians (one
    garbage collection at either end does not count as growth)."""
    if len(points) < 2:
        return 0.0
    edge = max(1, min(edge, len(points) // 2))
    return (statistics.median(v for _, v in points[-edge:])
            - statistics.median(v for _, v in points[:edge]))


def schedule(minutes, offline_s=60.0, recording_s=180.0, ready_s=120.0):
    """The demo service's states over a soak of `minutes`: (start second, state) steps, repeating
    ready, recording, ready, offline until the end; "offline" means the service is stopped and
    later started again on the same port."""
    steps, t, total = [], 0.0, minutes * 60.0
    cycle = (("ready", ready_s), ("recording", recording_s), ("ready", ready_s),
             ("offline", offline_s))
    while t < total:
        for state, seconds in cycle:
            if t >= total:
                break
            steps.append((t, state))
            t += seconds
    return steps


class StateDriver:
    """Takes the demo recorder service through `steps` on its own thread. Offline: the service is
    asked to quit and, at the next step, started again through the bundle's service host on the
    port the application polls."""

    def __init__(self, desktop, port, steps, bundle=BUNDLE_DIR):
        self.desktop = desktop
        self.port = port
        self.steps = steps
        self.bundle = bundle
        self.log = []  # (seconds since start, what happened); failures start with "FAILED"
        self._stop = threading.Event()
        self._thread = threading.Thread(target=self._run, daemon=True)
        self._started = None
        self._restarts = 0

    def start(self):
        self._started = time.monotonic()
        self._thread.start()
        return self

    def stop(self):
        self._stop.set()
        self._thread.join(30)

    def _note(self, text):
        self.log.append((time.monotonic() - self._started, text))

    def _url(self, path):
        return f"http://127.0.0.1:{self.port}{path}"

    def _online(self):
        return http_json(self._url("/api/status"), timeout=2) is not None

    def _bring_back(self):
        self._restarts += 1
        executable = os.path.join(self.bundle, "Contents", "MacOS", "CorvaneRecorder")
        self.desktop.popen([executable, "--service", "--port", str(self.port)],
                           f"service-again-{self._restarts}", start_new_session=True)
        try:
            wait_for(self._online, 15, "the recorder service did not come back")
            self._note(f"service back on port {self.port}")
        except AssertionError as error:
            self._note(f"FAILED: the service did not come back: {error}")

    def _enter(self, state):
        if state == "offline":
            http_json(self._url("/api/system/quit"), {"force": True}, timeout=3)
            wait_for(lambda: not self._online(), 10, "the service did not stop")
            self._note("service stopped")
            return
        if not self._online():
            self._bring_back()
        reply = http_json(self._url("/api/demo/state"), {"state": state}, timeout=3)
        if reply and reply.get("ok"):
            self._note(f"state {state}")
        else:
            self._note(f"FAILED: state {state}: the service answered {reply!r}")

    def _run(self):
        for at, state in self.steps:
            if self._stop.wait(max(0.0, at - (time.monotonic() - self._started))):
                return
            try:
                self._enter(state)
            except Exception as error:  # the soak goes on; the log tells what went wrong
                self._note(f"FAILED: state {state}: {error!r}")


def sample_soak(desktop, app_pid, seconds, interval=10.0, on_sample=None):
    """Samples the RSS, PSS, USS and Own of every process of the application's tree every
    `interval` seconds for `seconds`. Returns {role: [(t, rss, pss, uss, own)]}, t in seconds from the start."""
    series = {}
    started = time.monotonic()
    next_at = started
    while True:
        now = time.monotonic()
        if now - started > seconds:
            break
        t = now - started
        for role, pid in roles_of(desktop, app_pid).items():
            figures = rollup(pid)
            if figures[0] > 0:
                series.setdefault(role, []).append((t, *figures))
        if on_sample:
            on_sample(t, series)
        next_at += interval
        time.sleep(max(0.0, next_at - time.monotonic()))
    return series


def window_points(samples, last_seconds, column=1):
    """The (t, value) points of the last `last_seconds` of a role's samples; column 1 is RSS,
    2 PSS, 3 USS, 4 Own."""
    if not samples:
        return []
    end = samples[-1][0]
    return [(s[0], s[column]) for s in samples if s[0] >= end - last_seconds]
