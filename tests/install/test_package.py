"""The Debian package's contents and metadata, unpacked into a temporary folder: what it holds
and leaves out, its computed dependencies, and the desktop entry, AppStream metadata and the
package itself as the distribution's validators see them."""
import os
import re
import shutil
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from package import (APP_ID, BINARY_DIR, BUNDLE, COMMAND, DESKTOP_FILE,  # noqa: E402
                     METAINFO_FILE, SOURCE_DIR, control_field, deb_path, is_elf, run, run_tests)

# Lintian warnings the package keeps, with the reason. Errors are never kept.
KEPT_LINTIAN_WARNINGS = {}

DEVELOPMENT_FILE = re.compile(r"(\.(h|hh|hpp|a|la|pc|cmake|o)$|^/usr/include/|/pkgconfig/)")
APP_ICON_SIZES = ("16x16", "22x22", "24x24", "32x32", "48x48", "64x64", "128x128", "256x256")
STATUS_ICONS = ("corvane-record-circle-symbolic", "corvane-record-circle-fill",
                "corvane-exclamationmark-circle-symbolic")


class PackageContents(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.deb = deb_path()
        cls.root = tempfile.mkdtemp(prefix="corvane-package-")
        run(["dpkg-deb", "--extract", cls.deb, cls.root])
        cls.files = {}  # path as installed -> path in the unpacked tree
        for folder, _, names in os.walk(cls.root):
            for name in names:
                unpacked = os.path.join(folder, name)
                cls.files["/" + os.path.relpath(unpacked, cls.root)] = unpacked

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.root, ignore_errors=True)

    def unpacked(self, installed):
        return os.path.join(self.root, installed.lstrip("/"))

    def test_layout_the_command_and_the_desktop_files(self):
        link = self.unpacked(COMMAND)
        self.assertTrue(os.path.islink(link), f"{COMMAND} is not a symbolic link")
        self.assertFalse(os.path.isabs(os.readlink(link)), os.readlink(link))
        executable = self.unpacked(f"{BUNDLE}/Contents/MacOS/CorvaneRecorder")
        self.assertEqual(os.path.realpath(link), os.path.realpath(executable))
        expected = [
            f"{BUNDLE}/Contents/Frameworks/libcorvane_media.so",
            f"{BUNDLE}/Contents/Frameworks/libcorvane_desktop.so",
            f"{BUNDLE}/Contents/Resources/launch.sh",
            f"{BUNDLE}/Contents/Resources/app/recorder.py",
            DESKTOP_FILE, METAINFO_FILE,
            "/usr/share/doc/corvane-recorder/copyright",
            "/usr/share/doc/corvane-recorder/changelog.gz",
            f"/usr/share/icons/hicolor/scalable/apps/{APP_ID}.svg",
            *(f"/usr/share/icons/hicolor/{size}/apps/{APP_ID}.png" for size in APP_ICON_SIZES),
            *(f"{BUNDLE}/Contents/Resources/icons/hicolor/scalable/status/{name}.svg"
              for name in STATUS_ICONS),
            *(f"/usr/share/icons/hicolor/scalable/status/{name}.svg" for name in STATUS_ICONS),
        ]
        self.assertEqual([path for path in expected if path not in self.files], [])
        for size in APP_ICON_SIZES:
            with open(self.unpacked(f"/usr/share/icons/hicolor/{size}/apps/{APP_ID}.png"),
                      "rb") as png:
                header = png.read(24)
            width, height = (int.from_bytes(header[at:at + 4], "big") for at in (16, 20))
            self.assertEqual(f"{width}x{height}", size)
        # The demo service's interpreter stays a link to the system's, relative within /usr.
        python = self.unpacked(f"{BUNDLE}/Contents/Resources/python/bin/python3")
        self.assertEqual(os.path.normpath(os.path.join(os.path.dirname(
            f"{BUNDLE}/Contents/Resources/python/bin/python3"), os.readlink(python))),
            "/usr/bin/python3")

    def test_no_build_paths_tests_or_development_files(self):
        self.assertEqual([p for p in self.files if DEVELOPMENT_FILE.search(p)], [])
        self.assertEqual([p for p in self.files if "__pycache__" in p or p.endswith(".pyc")], [])
        elves = sorted(p for p, unpacked in self.files.items() if is_elf(unpacked))
        self.assertEqual(elves, [f"{BUNDLE}/Contents/Frameworks/libcorvane_desktop.so",
                                 f"{BUNDLE}/Contents/Frameworks/libcorvane_media.so",
                                 f"{BUNDLE}/Contents/MacOS/CorvaneRecorder"],
                         "an ELF file other than the executable and its modules (a test program?)")
        for path in elves:
            dynamic = run(["readelf", "--dynamic", self.files[path]]).stdout
            self.assertNotRegex(dynamic, r"\((RPATH|RUNPATH)\)", path)
        trees = {os.path.realpath(p).encode() for p in (SOURCE_DIR, BINARY_DIR)}
        for path, unpacked in self.files.items():
            if os.path.islink(unpacked):
                continue
            with open(unpacked, "rb") as source:
                content = source.read()
            for tree in trees:
                self.assertNotIn(tree, content, f"{path} names the build's folder {tree!r}")

    def test_dependencies_are_computed_plus_the_interpreter(self):
        self.assertEqual(control_field(self.deb, "Package"), "corvane-recorder")
        depends = [d.strip().split(" ")[0] for d in control_field(self.deb, "Depends").split(",")]
        # What dpkg-shlibdeps finds for the executable and the two modules.
        for library in ("libc6", "libstdc++6", "libavformat59", "libgtk-3-0",
                        "libwebkit2gtk-4.1-0", "libdbusmenu-glib4"):
            self.assertIn(library, depends)
        # The status item is our own StatusNotifierItem: no indicator library any more.
        self.assertFalse([d for d in depends if "appindicator" in d], depends)
        self.assertIn("python3", depends)
        self.assertIn("librsvg2-common", depends)  # the SVG icons need the loader

    def test_validators(self):
        desktop = run(["desktop-file-validate", self.unpacked(DESKTOP_FILE)], check=False)
        self.assertEqual((desktop.returncode, desktop.stdout + desktop.stderr), (0, ""))
        # The tree as installed: the metadata, and the desktop entry it launches.
        appstream = run(["appstreamcli", "validate-tree", "--no-net", "--no-color", self.root],
                        check=False)
        self.assertEqual(appstream.returncode, 0, appstream.stdout + appstream.stderr)
        self.assertIn(os.path.basename(METAINFO_FILE), appstream.stdout)
        self.assertNotRegex(appstream.stdout, r"(?m)^\s*[EW]:", appstream.stdout)

    @unittest.skipUnless(shutil.which("lintian"), "lintian is not installed")
    def test_lintian(self):
        report = run(["lintian", "--no-cfg", self.deb], check=False)
        tags = re.findall(r"(?m)^([EW]): corvane-recorder: (\S+)", report.stdout)
        self.assertEqual([t for t in tags if t[0] == "E" or t[1] not in KEPT_LINTIAN_WARNINGS],
                         [], report.stdout)
        self.assertLess(report.returncode, 2, report.stdout + report.stderr)


if __name__ == "__main__":
    sys.exit(run_tests(__name__, needs=("dpkg-deb", "readelf", "desktop-file-validate",
                                        "appstreamcli")))
