"""The Debian package that the `package_build` test made, and what the checks of it share.

Run with Debian's /usr/bin/python3. A check that cannot run here calls `skip_run`, which ends the
process with status 77, which CTest reports as skipped, after saying why.
"""
import glob
import os
import subprocess
import sys

SOURCE_DIR = os.environ["CORVANE_SOURCE_DIR"]
BINARY_DIR = os.environ["CORVANE_BINARY_DIR"]
EXECUTABLE = os.environ["CORVANE_EXECUTABLE"]
PACKAGE_DIR = os.environ["CORVANE_PACKAGE_DIR"]
VERSION = os.environ["CORVANE_PACKAGE_VERSION"]

PACKAGE = "corvane-recorder"
APP_ID = "app.corvane.Recorder"
BUNDLE = "/usr/lib/corvane-recorder/CorvaneRecorder.app"
COMMAND = "/usr/bin/corvane-recorder"
DESKTOP_FILE = f"/usr/share/applications/{APP_ID}.desktop"
METAINFO_FILE = f"/usr/share/metainfo/{APP_ID}.metainfo.xml"
SKIPPED = 77


def skip_run(reason):
    print(f"SKIPPED: {reason}", flush=True)
    sys.exit(SKIPPED)


def deb_path():
    """The one .deb of the fixture, named as Debian names a package file."""
    name = f"{PACKAGE}_{VERSION}_amd64.deb"
    found = glob.glob(os.path.join(PACKAGE_DIR, "*.deb"))
    if [os.path.basename(p) for p in found] != [name]:
        raise AssertionError(f"expected {name} in {PACKAGE_DIR}, found {found}")
    return found[0]


def run(argv, check=True, **kwargs):
    result = subprocess.run(argv, capture_output=True, text=True, timeout=300, **kwargs)
    if check and result.returncode != 0:
        raise AssertionError(f"{' '.join(argv)} ended with {result.returncode}:\n"
                             f"{result.stdout}{result.stderr}")
    return result


def control_field(deb, field):
    return run(["dpkg-deb", "--field", deb, field]).stdout.strip()


def is_elf(path):
    if os.path.islink(path) or not os.path.isfile(path):
        return False
    with open(path, "rb") as source:
        return source.read(4) == b"\x7fELF"


def run_tests(module_name, needs=()):
    """Runs the module's test cases once the programs in `needs` are all there; returns the
    process status."""
    import shutil
    import unittest
    missing = [program for program in needs if shutil.which(program) is None]
    if missing:
        skip_run(f"needs {', '.join(missing)} (scripts/setup.sh installs them)")
    suite = unittest.defaultTestLoader.loadTestsFromModule(sys.modules[module_name])
    result = unittest.TextTestRunner(verbosity=2).run(suite)
    return 0 if result.wasSuccessful() else 1
