"""The build tree's desktop entry for the user (scripts/install-user-entry.sh, which the run
command calls): installed under XDG_DATA_HOME with the build's executable and the application's
icon, valid for the distribution's validator, and nothing written anywhere else."""
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from package import APP_ID, BINARY_DIR, EXECUTABLE, SOURCE_DIR, run, run_tests  # noqa: E402

SCRIPT = os.path.join(SOURCE_DIR, "scripts", "install-user-entry.sh")
BUILD_ENTRY = os.path.join(BINARY_DIR, f"{APP_ID}.desktop")
MARKER = "X-Corvane-Build-Tree"


def entry_keys(path):
    keys = {}
    with open(path) as source:
        for line in source:
            key, sep, value = line.rstrip("\n").partition("=")
            if sep:
                keys[key] = value
    return keys


def files_under(root):
    return sorted(os.path.relpath(os.path.join(folder, name), root)
                  for folder, _, names in os.walk(root) for name in names)


class UserEntry(unittest.TestCase):
    def setUp(self):
        self.root = tempfile.mkdtemp(prefix="corvane-user-entry-")
        self.addCleanup(shutil.rmtree, self.root, True)
        self.home = os.path.join(self.root, "home")
        os.makedirs(self.home)

    def install(self, data_home=None):
        env = {k: v for k, v in os.environ.items() if k != "XDG_DATA_HOME"}
        env["HOME"] = self.home
        if data_home:
            env["XDG_DATA_HOME"] = data_home
        return subprocess.run([SCRIPT, BINARY_DIR], env=env, capture_output=True, text=True,
                              timeout=60, check=True)

    def assertInstalled(self, data_home):
        entry = os.path.join(data_home, "applications", f"{APP_ID}.desktop")
        validated = run(["desktop-file-validate", entry], check=False)
        self.assertEqual(validated.returncode, 0, validated.stdout + validated.stderr)
        keys = entry_keys(entry)
        self.assertEqual(keys["Exec"], f'"{EXECUTABLE}"')
        self.assertEqual(keys["Icon"], APP_ID)
        self.assertEqual(keys[MARKER], os.path.realpath(BINARY_DIR))
        self.assertTrue(os.path.isfile(os.path.join(
            data_home, "icons", "hicolor", "scalable", "apps", f"{APP_ID}.svg")))
        self.assertTrue(os.path.isfile(os.path.join(
            data_home, "icons", "hicolor", "48x48", "apps", f"{APP_ID}.png")))
        return entry

    def test_installs_under_the_data_home_only_and_again_in_place(self):
        with open(BUILD_ENTRY, "rb") as source:
            build_entry = source.read()
        data_home = os.path.join(self.root, "data")
        self.install(data_home)
        entry = self.assertInstalled(data_home)
        self.assertEqual(files_under(self.home), [], "written outside XDG_DATA_HOME")
        # The build's own entry (and with it the package's, made from the same template at
        # install time) stays as it was.
        with open(BUILD_ENTRY, "rb") as source:
            self.assertEqual(source.read(), build_entry)

        # A second run replaces its own entry rather than adding to it.
        installed = files_under(data_home)
        self.install(data_home)
        self.assertEqual(files_under(data_home), installed)
        with open(entry) as source:
            self.assertEqual(source.read().count(MARKER), 1)

    def test_without_a_data_home_the_users_default_is_used(self):
        self.install()
        self.assertInstalled(os.path.join(self.home, ".local", "share"))

    def test_an_entry_of_the_users_own_is_left_alone(self):
        data_home = os.path.join(self.root, "data")
        applications = os.path.join(data_home, "applications")
        os.makedirs(applications)
        own = os.path.join(applications, f"{APP_ID}.desktop")
        with open(own, "w") as out:
            out.write("[Desktop Entry]\nType=Application\nName=Mine\nExec=mine\n")
        result = self.install(data_home)
        with open(own) as source:
            self.assertIn("Name=Mine", source.read())
        self.assertIn("Left", result.stderr)


if __name__ == "__main__":
    sys.exit(run_tests(__name__, needs=("desktop-file-validate",)))
