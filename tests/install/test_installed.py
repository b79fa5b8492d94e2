"""The application installed from its Debian package with apt, as a user gets it: the command
on the PATH answers as the build tree's executable does, the desktop entry's command starts the
application with the demo recorder service and its status item, and purging the package leaves
none of its files behind.

Needs root and apt-get (CI runs as root); skipped with a message otherwise, and also where the
package is already installed, which this test would replace and then purge. One run at a time
on a machine: a lock serialises the apt steps of concurrent runs.
"""
import fcntl
import os
import shlex
import subprocess
import sys
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(os.path.dirname(HERE), "desktop"))
from package import (BUNDLE, COMMAND, DESKTOP_FILE, EXECUTABLE, PACKAGE,  # noqa: E402
                     deb_path, run, run_tests, skip_run)

LOCK_FILE = "/run/lock/corvane-recorder-install-test.lock"
APT_OPTIONS = ["-y", "-q", "--no-install-recommends", "-o", "DPkg::Lock::Timeout=300"]
READY_TITLE = "Corvane Recorder: Ready to record"


def installed_version():
    result = run(["dpkg-query", "-W", "-f=${Status} ${Version}", PACKAGE], check=False)
    fields = result.stdout.split()
    return fields[-1] if result.returncode == 0 and "installed" in fields[:3] else None


def apt_get(*args):
    env = dict(os.environ, DEBIAN_FRONTEND="noninteractive")
    return run(["apt-get", *APT_OPTIONS, *args], env=env)


def desktop_entry_value(desktop_file, key):
    with open(desktop_file) as source:
        line = next(l for l in source if l.startswith(f"{key}="))
    return line[len(key) + 1:].strip()


def exec_argv(desktop_file):
    """The desktop entry's Exec line as an argument list, its field codes dropped."""
    return [word for word in shlex.split(desktop_entry_value(desktop_file, "Exec"))
            if not (len(word) == 2 and word.startswith("%"))]


def owners(paths):
    """The paths among `paths` that some installed package owns."""
    if not paths:
        return set()
    result = run(["dpkg-query", "-S", *paths], check=False)
    owned = set()
    for line in result.stdout.splitlines():
        if ": " in line:
            owned.add(line.split(": ", 1)[1].strip())
    return owned


class InstalledApplication(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.deb = deb_path()
        cls.work = tempfile.mkdtemp(prefix="corvane-installed-")
        os.chmod(cls.work, 0o755)  # apt reads the package file as its own user
        apt_get("install", os.path.abspath(cls.deb))

    @classmethod
    def tearDownClass(cls):
        if installed_version() is not None:
            apt_get("purge", PACKAGE)

    def test_1_command_line_answers_as_the_build_tree(self):
        self.assertEqual(os.path.realpath(COMMAND),
                         f"{BUNDLE}/Contents/MacOS/CorvaneRecorder")
        movie = os.path.join(self.work, "camera.mov")
        run(["ffmpeg", "-nostdin", "-v", "error", "-y",
             "-f", "lavfi", "-i", "testsrc=s=64x48:r=25:d=2",
             "-f", "lavfi", "-i", "sine=f=440:r=48000:d=2",
             "-f", "lavfi", "-i", "sine=f=660:r=48000:d=2",
             "-map", "0:v", "-map", "1:a", "-map", "2:a", "-c:v", "mpeg4", "-c:a", "pcm_s24le",
             "-timecode", "01:00:00:00", movie])
        out = os.path.join(self.work, "track.f32")
        cases = [("probe", ["--probe-video", movie]),
                 ("extract", ["--extract-audio", movie, out, "--rate", "8000", "--track", "1"])]
        for name, args in cases:
            with self.subTest(name):
                results = []
                for program in (EXECUTABLE, "corvane-recorder"):
                    if os.path.exists(out):
                        os.remove(out)
                    result = run([program, *args], check=False,
                                 env=dict(os.environ, PATH="/usr/bin:/bin"))
                    samples = open(out, "rb").read() if os.path.exists(out) else None
                    results.append((result.returncode, result.stdout, result.stderr, samples))
                self.assertEqual(results[0][0], 0, results[0])
                self.assertTrue(results[0][1].endswith("\n"))
                self.assertEqual(results[1], results[0])

    def test_2_desktop_entry_starts_the_application(self):
        from harness import Desktop, icon_file_exists, wait_prop
        argv = exec_argv(DESKTOP_FILE)
        self.assertEqual(argv, [COMMAND])
        with Desktop("installed") as desktop:
            desktop.app = desktop.popen(argv, "app")
            try:
                window = desktop.main_window(timeout=30)
                indicator = desktop.indicator()
                wait_prop(indicator, "Title", READY_TITLE, timeout=30)
            except AssertionError:
                print(desktop.app_log()[-4000:])
                raise
            # Launchers and docks match the window to the entry by its WM_CLASS.
            wm_class = run(["xprop", "-id", str(window), "WM_CLASS"], env=desktop.env).stdout
            self.assertIn(f'"{desktop_entry_value(DESKTOP_FILE, "StartupWMClass")}"', wm_class)
            time.sleep(1.0)
            shot = desktop.screenshot(os.path.join(desktop.artifacts, "installed.png"), window)
            self.assertGreater(desktop.colour_count(shot), 50, "the service page looks blank")
            properties = indicator.properties()
            theme = properties.get("IconThemePath")
            self.assertEqual(theme, f"{BUNDLE}/Contents/Resources/icons")
            self.assertTrue(icon_file_exists(theme, properties["IconName"]),
                            f"no icon {properties['IconName']!r} in {theme}")
            self.assertTrue(indicator.item("Start Recording")["enabled"])
            # The demo service answers from the installed bundle.
            pids = [p for p in desktop.session_pids()
                    if p != desktop.app.pid and p not in desktop.children_of(desktop.app.pid)]
            commands = []
            for pid in pids:
                try:
                    with open(f"/proc/{pid}/cmdline", "rb") as source:
                        commands.append(source.read().replace(b"\0", b" ").decode())
                except OSError:
                    pass
            self.assertTrue(any(f"{BUNDLE}/Contents/Resources/app/recorder.py" in c
                                for c in commands), commands)

    def test_3_purge_leaves_no_file_behind(self):
        listed = run(["dpkg-query", "-L", PACKAGE]).stdout.split("\n")
        paths = sorted({p for p in listed if p.startswith("/")})
        self.assertIn(COMMAND, paths)
        apt_get("purge", PACKAGE)
        self.assertIsNone(installed_version())
        left = [p for p in paths if os.path.lexists(p)]
        # Folders shared with other packages (/usr/bin, the hicolor theme's) stay.
        self.assertEqual(sorted(set(left) - owners(left)), [])
        self.assertFalse(os.path.lexists("/usr/lib/corvane-recorder"))


def main():
    if os.geteuid() != 0:
        skip_run("installs the package with apt-get: needs root (CI runs as root)")
    lock = open(LOCK_FILE, "w")
    fcntl.flock(lock, fcntl.LOCK_EX)
    if installed_version() is not None:
        skip_run(f"{PACKAGE} {installed_version()} is installed on this machine; this test "
                 "would replace and purge it")
    return run_tests(__name__, needs=("apt-get", "dpkg-query", "ffmpeg", "Xvfb", "xdotool",
                                      "xprop", "dbus-daemon"))


if __name__ == "__main__":
    sys.exit(main())
