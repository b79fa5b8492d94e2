"""A private Wayland session for the desktop tests: sway on its headless backend instead of Xvfb,
with the same session bus, StatusNotifierWatcher and test bundles as harness.Desktop.

sway will not run as root, so the compositor, the bus's clients of the session and the
application run as an unprivileged user (nobody); the test itself stays root and reaches them
through the bus, sway's IPC socket and the files they write. Windows are sway containers: their
ids come from `swaymsg -t get_tree`, where floating windows report their size and position.
"""
import glob
import json
import os
import re
import shutil
import subprocess
import tempfile
import time

from harness import BUS_CONFIG, Desktop, HarnessError, wait_for

SESSION_USER = 65534  # nobody / nogroup
APP_ID = "app.corvane.Recorder"

# Any user may connect: the application runs as SESSION_USER, the test as root.
WAYLAND_BUS_CONFIG = BUS_CONFIG.replace(
    '<policy context="default">', '<policy context="default">\n    <allow user="*"/>')

SWAY_CONFIG = """xwayland disable
output HEADLESS-1 resolution 1600x1000 position 0 0
for_window [app_id=".*"] floating enable
default_border none
focus_on_window_activation focus
"""


def have_wayland_session():
    """sway and the tools to run it as the session user (which takes root)."""
    return os.geteuid() == 0 and all(shutil.which(t) for t in ("sway", "swaymsg", "setpriv"))


def _as_session_user(argv):
    return ["setpriv", f"--reuid={SESSION_USER}", f"--regid={SESSION_USER}", "--clear-groups",
            "--", *argv]


class WaylandDesktop(Desktop):
    bus_config = WAYLAND_BUS_CONFIG

    def _start_xvfb(self):
        # sway's IPC socket path must fit a socket address: a short runtime folder of its own.
        self.runtime = tempfile.mkdtemp(prefix="cvw-", dir="/tmp")
        os.chmod(self.runtime, 0o700)
        os.chown(self.runtime, SESSION_USER, SESSION_USER)
        self.env["XDG_RUNTIME_DIR"] = self.runtime
        # The session user owns the session's folders; sway wants its runtime folder private.
        os.chmod(self.root, 0o755)
        for folder, _, _ in os.walk(self.root):
            os.chown(folder, SESSION_USER, SESSION_USER)
        config = os.path.join(self.root, "sway.conf")
        with open(config, "w") as out:
            out.write(SWAY_CONFIG)
        self.env.pop("DISPLAY", None)
        self.env.update({"WLR_BACKENDS": "headless", "WLR_LIBINPUT_NO_DEVICES": "1",
                         "WLR_RENDERER": "pixman", "GDK_BACKEND": "wayland"})
        with open(os.path.join(self.artifacts, "sway.log"), "w") as log:
            # Stored where the base class keeps its display server, which ends it last.
            self.xvfb = subprocess.Popen(_as_session_user(["sway", "-c", config]), env=self.env,
                                         stdout=log, stderr=subprocess.STDOUT,
                                         stdin=subprocess.DEVNULL)

        def ready():
            if self.xvfb.poll() is not None:
                raise HarnessError("sway ended at start:\n" + self._sway_log())
            sockets = glob.glob(os.path.join(self.runtime, "sway-ipc.*.sock"))
            displays = [p for p in glob.glob(os.path.join(self.runtime, "wayland-*"))
                        if not p.endswith(".lock")]
            return (sockets[0], os.path.basename(displays[0])) if sockets and displays else None
        try:
            self.swaysock, display = wait_for(ready, 15, "sway did not start")
        except HarnessError as error:
            raise HarnessError(f"{error}\n{self._sway_log()}")
        self.env["WAYLAND_DISPLAY"] = display
        self.display = display

    def _remove_folders(self):
        super()._remove_folders()
        if not os.environ.get("CORVANE_KEEP_DESKTOP_ARTIFACTS") and self.runtime.startswith("/tmp/cvw-"):
            shutil.rmtree(self.runtime, ignore_errors=True)

    def _sway_log(self):
        try:
            with open(os.path.join(self.artifacts, "sway.log"), errors="replace") as source:
                return source.read()[-3000:]
        except OSError:
            return ""

    # -- processes: the application runs as the session user --

    def popen(self, argv, name, env=None, **kwargs):
        # Files made since the start (test bundles, their state folders) go to the session user.
        for folder, folders, files in os.walk(self.root):
            for entry in [folder] + [os.path.join(folder, f) for f in files]:
                try:
                    if os.lstat(entry).st_uid != SESSION_USER:
                        os.lchown(entry, SESSION_USER, SESSION_USER)
                except OSError:
                    pass
        return super().popen(_as_session_user(argv), name, env=env, **kwargs)

    # -- windows, through sway's IPC --

    def swaymsg(self, *args, check=True):
        result = subprocess.run(["swaymsg", "-s", self.swaysock, *map(str, args)],
                                capture_output=True, text=True, timeout=15)
        if check and result.returncode != 0:
            raise HarnessError(f"swaymsg {' '.join(map(str, args))}: "
                               f"{result.stderr.strip() or result.stdout.strip()}")
        return result.stdout

    def _views(self):
        tree = json.loads(self.swaymsg("-t", "get_tree"))
        found = []

        def walk(node):
            if node.get("app_id") is not None or node.get("pid"):
                found.append(node)
            for child in node.get("nodes", []) + node.get("floating_nodes", []):
                walk(child)
        walk(tree)
        return found

    def visible_windows(self, name=None, pid=None):
        pattern = re.compile(name) if name is not None else None
        pids = None
        if pid is not None:
            pids = {pid, *self.children_of(pid)}
        return [view["id"] for view in self._views()
                if view.get("visible", True)
                and (pattern is None or pattern.search(view.get("name") or ""))
                and (pids is None or view.get("pid") in pids)]

    def view(self, window):
        for view in self._views():
            if view["id"] == window:
                return view
        return None

    def window_name(self, window):
        view = self.view(window)
        return (view or {}).get("name") or ""

    def geometry(self, window):
        """The window's size and position as sway has them (the surface, without borders)."""
        view = self.view(window)
        if view is None:
            raise HarnessError(f"no window {window}")
        rect = view["rect"]
        return {"WIDTH": rect["width"], "HEIGHT": rect["height"], "X": rect["x"], "Y": rect["y"]}

    def app_windows(self):
        return self.visible_windows(pid=self.app.pid)

    def resize(self, window, width, height):
        self.swaymsg(f"[con_id={window}]", "resize", "set", width, height)

    def close_window(self, window):
        """As the window's close button does: the compositor asks the window to close."""
        self.swaymsg(f"[con_id={window}]", "kill")

    def key(self, window, *keys):
        raise HarnessError("no keyboard in the Wayland session: use the menus' actions over D-Bus")

    def screenshot(self, path, window="root"):
        subprocess.run(_as_session_user(["grim", path]), env=self.env, check=True, timeout=30,
                       capture_output=True)
        return path
