"""The README and the manual page against the program they describe.

Every option they name is one the program's usage lists, the manual's synopsis is the usage's,
every failure line they document is one that a run of the program prints (and every failure
line the runs here provoke is documented), and every example run they show, command and output,
is what running it gives today.

Environment: CORVANE_EXECUTABLE (the built program), CORVANE_SOURCE_DIR, CORVANE_MANUAL_PAGE
(the manual as the build fills it in) and CORVANE_VERSION.
"""

import os
import re
import shutil
import subprocess
import tempfile
import unittest
from pathlib import Path

EXECUTABLE = os.environ["CORVANE_EXECUTABLE"]
SOURCE_DIR = Path(os.environ["CORVANE_SOURCE_DIR"])
MANUAL = Path(os.environ["CORVANE_MANUAL_PAGE"])
VERSION = os.environ["CORVANE_VERSION"]
README = SOURCE_DIR / "README.md"
COMMAND = "corvane-recorder"
OPTION = re.compile(r"(?<![\w-])--[a-z][a-z-]*")

# Failure lines whose detail comes from FFmpeg for files that it opens but then cannot analyse,
# or cannot decode from the first packet on; no small file made here does that reliably. The
# program must still hold each line's fixed text.
NOT_PROVOKED = ("can't read this video: ", "can't read the audio: ")


def run(args, cwd=None, env=None):
    return subprocess.run(args, cwd=cwd, env=env, capture_output=True, text=True, timeout=60)


def desktopless_environment(bin_dir):
    """The caller's environment without a display or a session bus, the command on the PATH."""
    env = {k: v for k, v in os.environ.items()
           if k not in ("DISPLAY", "WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS")}
    env["PATH"] = f"{bin_dir}:{env.get('PATH', '/usr/bin:/bin')}"
    env["LC_ALL"] = "C.UTF-8"
    return env


def plain_troff(text):
    """Troff escapes of the manual's source as the reader sees them."""
    text = re.sub(r"\\f[BIRP]", "", text)
    for escape, plain in (("\\-", "-"), ("\\(aq", "'"), ("\\(lq", '"'), ("\\(rq", '"'),
                          ("\\e", "\\"), ("\\&", "")):
        text = text.replace(escape, plain)
    return text


def render_manual():
    """The manual as plain text, one line per paragraph line (no breaks, no hyphenation)."""
    done = run(["groff", "-man", "-Tascii", "-rLL=400n", "-rHY=0", "-P-cbou", str(MANUAL)])
    assert done.returncode == 0, done.stderr
    return done.stdout


def manual_section(rendered, title):
    match = re.search(rf"^{title}\n(.*?)(?=^[A-Z][A-Z ]+\n)", rendered, re.S | re.M)
    assert match, f"no {title} section in the manual"
    return match.group(1)


def troff_arguments(text):
    """A macro's arguments: words split at spaces, double quotes grouping."""
    return [quoted or word for quoted, word in re.findall(r'"([^"]*)"|(\S+)', text)]


def diagnostics():
    """The failure lines in the manual's DIAGNOSTICS, as (text, pattern): each tag line of a .TP
    list, bold words literal and italic words standing for a file name, number or detail."""
    source = MANUAL.read_text()
    section = source.split(".SH DIAGNOSTICS", 1)[1].split("\n.SH ", 1)[0].splitlines()
    entries = []
    for previous, line in zip(section, section[1:]):
        if previous not in (".TP", ".TQ"):
            continue
        macro, _, rest = line.partition(" ")
        words = troff_arguments(rest)
        if macro == ".B":
            parts = [(True, " ".join(words))]
        elif macro == ".BI":
            parts = [(i % 2 == 0, w) for i, w in enumerate(words)]
        else:
            continue
        text = "".join(plain_troff(w) for _, w in parts)
        pattern = "".join(re.escape(plain_troff(w)) if bold else ".+" for bold, w in parts)
        entries.append((text, re.compile(pattern)))
    return entries


def readme_failure_lines():
    """The failure lines of the README's table of them: the first column's code spans."""
    text = README.read_text()
    section = text.split("### Failure lines", 1)[1].split("\n#", 1)[0]
    return re.findall(r"^\| `([^`]+)` \|", section, re.M)


def example_runs(kind, text):
    """(command, expected output) pairs of the example blocks: lines after "$ " are commands, the
    lines up to the next command are what it prints (standard output and error as they come)."""
    if kind == "readme":
        blocks = re.findall(r"^```console\n(.*?)^```", text, re.S | re.M)
    else:
        blocks = [plain_troff(b) for b in re.findall(r"^\.EX\n(.*?)^\.EE", text, re.S | re.M)]
    runs = []
    for block in blocks:
        for line in block.splitlines():
            if line.startswith("$ "):
                runs.append([line[2:], ""])
            elif runs:
                runs[-1][1] += line + "\n"
    return [tuple(r) for r in runs]


class DocsMatchProgram(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.scratch = tempfile.TemporaryDirectory(prefix="corvane-docs-")
        cls.dir = Path(cls.scratch.name)
        bin_dir = cls.dir / "bin"
        bin_dir.mkdir()
        (bin_dir / COMMAND).symlink_to(EXECUTABLE)
        cls.env = desktopless_environment(bin_dir)
        cls.work = cls.dir / "work"
        cls.work.mkdir()
        help_run = run([COMMAND, "--help"], env=cls.env)
        cls.help = help_run
        cls.rendered = render_manual()

    @classmethod
    def tearDownClass(cls):
        cls.scratch.cleanup()

    def program(self, *args):
        return run([COMMAND, *args], cwd=self.work, env=self.env)

    def test_help_and_version_need_no_display(self):
        self.assertEqual(self.help.returncode, 0, self.help.stderr)
        self.assertEqual(self.help.stderr, "")
        self.assertTrue(self.help.stdout.startswith("Usage:\n"), self.help.stdout)
        version = self.program("--version")
        self.assertEqual((version.returncode, version.stdout, version.stderr),
                         (0, f"Corvane Recorder {VERSION}\n", ""))
        title = next(l for l in MANUAL.read_text().splitlines() if l.startswith(".TH "))
        self.assertIn(f'"Corvane Recorder {VERSION}"', title)

    def test_manual_renders_without_warnings(self):
        done = run(["groff", "-man", "-ww", "-z", "-Tutf8", str(MANUAL)])
        self.assertEqual((done.returncode, done.stderr), (0, ""))
        if shutil.which("lexgrog"):  # what man-db's whatis and lintian read of the NAME line
            done = run(["lexgrog", str(MANUAL)])
            self.assertEqual(done.returncode, 0, done.stdout + done.stderr)

    def test_synopsis_is_the_usage(self):
        usage = self.help.stdout.split("\n\n", 1)[0].splitlines()[1:]
        synopsis = [line for line in manual_section(self.rendered, "SYNOPSIS").splitlines()
                    if line.strip()]
        self.assertEqual([" ".join(l.split()) for l in synopsis],
                         [" ".join(l.split()) for l in usage])

    def test_documented_options_are_the_programs(self):
        usage_options = set(OPTION.findall(self.help.stdout))
        self.assertEqual(set(OPTION.findall(manual_section(self.rendered, "OPTIONS"))),
                         usage_options)
        # Everywhere else in the manual, and in the README's command lines and code spans that
        # start with an option, only the program's own options (and the launch script's).
        others = {"--no-open"}
        self.assertLessEqual(set(OPTION.findall(self.rendered)), usage_options | others)
        readme = README.read_text()
        named = set()
        for line in readme.splitlines():
            words = line.lstrip("$ ").split()
            if words and Path(words[0]).name in (COMMAND, "CorvaneRecorder"):
                named |= set(OPTION.findall(line))
        for span in re.findall(r"`(--[^`]*)`", readme):
            named |= set(OPTION.findall(span))
        self.assertLessEqual(named, usage_options | others)

    def test_help_figures_are_the_manuals(self):
        # Defaults, ranges and exit statuses: a figure that changes in one must change in both.
        def figures(text):
            return set(re.findall(r"(?<![\w.])\d+(?:\.\d+)?(?!\w|\.\d)", text))
        self.assertLessEqual(figures(self.help.stdout.split("\n\n", 1)[1]),
                             figures(self.rendered))

    def test_documented_files_are_the_programs(self):
        # Each file or folder named under the application's own folders is one the program, the
        # demo service or the build names.
        documents = README.read_text() + plain_troff(MANUAL.read_text())
        names = set(re.findall(r"corvane-recorder/([A-Za-z][\w.-]*\w)", documents))
        self.assertGreaterEqual(len(names), 3)
        sources = [p for folder in ("src", "demo", "cmake")
                   for p in (SOURCE_DIR / folder).rglob("*")
                   if p.is_file() and p.suffix in (".cpp", ".hpp", ".py", ".sh", ".cmake")]
        program = "".join(p.read_text(errors="replace") for p in sources)
        for name in sorted(names):
            self.assertIn(name, program)
        # So is each of the program's own environment variables, or else a build setting (a
        # CMake cache variable) or a setting of the scripts.
        build = "".join(p.read_text(errors="replace") for p in SOURCE_DIR.rglob("CMakeLists.txt")
                        if "build" not in p.relative_to(SOURCE_DIR).parts[0])
        scripts = "".join(p.read_text() for p in (SOURCE_DIR / "scripts").glob("*.sh"))
        for variable in sorted(set(re.findall(r"\bCORVANE_[A-Z_]+\b", documents))):
            known = (f'"{variable}"' in program or re.search(rf"set\({variable} .*CACHE", build)
                     or f"${{{variable}:-" in scripts)
            self.assertTrue(known, variable)

    def failure_runs(self):
        """Runs that each end in one failure line, on files made here."""
        d = self.work / "failures"
        d.mkdir(exist_ok=True)
        ffmpeg = ["ffmpeg", "-nostdin", "-v", "error", "-y"]
        audio, video = d / "audio.mov", d / "video.mp4"
        for args in (["-f", "lavfi", "-i", "sine=f=440:r=48000:d=1", "-c:a", "pcm_s16le", audio],
                     ["-f", "lavfi", "-i", "testsrc=d=1:s=64x48", "-c:v", "mpeg4", video]):
            subprocess.run(ffmpeg + args, check=True)
        # An audio codec nobody knows: the sample description's format renamed.
        (d / "unknown.mov").write_bytes(audio.read_bytes().replace(b"sowt", b"zzzz"))
        # Audio that the edit list starts 100 s in, in a file that says it lasts 0.5 s.
        late = d / "late.mov"
        subprocess.run(ffmpeg + ["-itsoffset", "100", "-f", "lavfi", "-i",
                                 "sine=f=440:r=48000:d=0.5", "-c:a", "pcm_s16le", late],
                       check=True)
        data = bytearray(late.read_bytes())
        for atom, offset in ((b"mvhd", 20), (b"tkhd", 24)):
            at = data.find(atom) + offset
            data[at:at + 4] = (500).to_bytes(4, "big")
        late.write_bytes(bytes(data))
        (d / "notes.txt").write_text("not a video\n")
        out = str(d / "out.f32")
        return [
            ["--probe-video"],
            ["--extract-audio", str(audio)],
            ["--probe-video", str(d / "missing.mov")],
            ["--probe-video", str(d / "notes.txt")],
            ["--extract-audio", str(audio), out, "--track", "1"],
            ["--extract-audio", str(video), out],
            ["--extract-audio", str(d / "unknown.mov"), out],
            ["--extract-audio", str(audio), str(d)],
            ["--extract-audio", str(late), out],
        ]

    def test_documented_failure_lines_are_printed(self):
        documented = diagnostics()
        self.assertGreaterEqual(len(documented), 10)
        printed = []
        for args in self.failure_runs():
            done = self.program(*args)
            self.assertEqual((done.returncode, done.stdout), (1, ""), args)
            self.assertTrue(done.stderr.endswith("\n") and done.stderr.count("\n") == 1, args)
            line = done.stderr[:-1]
            self.assertTrue(any(p.fullmatch(line) for _, p in documented),
                            f"undocumented failure line: {line!r}")
            printed.append(line)
        program_text = "".join(p.read_text() for p in (SOURCE_DIR / "src").rglob("*.[ch]pp"))
        for text, pattern in documented:
            if any(text.startswith(prefix) for prefix in NOT_PROVOKED):
                fixed = text.split(":", 1)[0] + ": "
                self.assertIn(f'"{fixed}"', program_text, text)
                continue
            self.assertTrue(any(pattern.fullmatch(line) for line in printed),
                            f"no run prints the documented line {text!r}")
        # The README's list of failure lines is the manual's.
        self.assertEqual(readme_failure_lines(), [text for text, _ in documented])

    def test_example_runs_print_what_the_documents_show(self):
        # The README's examples make the clip; the manual's run in a folder of their own on it.
        readme_dir, manual_dir = self.work / "readme-examples", self.work / "manual-examples"
        readme_dir.mkdir()
        manual_dir.mkdir()
        for kind, text, folder in (("readme", README.read_text(), readme_dir),
                                   ("manual", MANUAL.read_text(), manual_dir)):
            runs = example_runs(kind, text)
            self.assertGreaterEqual(len(runs), 3, kind)
            if kind == "manual":
                shutil.copy(readme_dir / "clip.mov", manual_dir)
            for command, expected in runs:
                done = subprocess.run(["bash", "-c", "exec 2>&1; " + command], cwd=folder,
                                      env=self.env, stdin=subprocess.DEVNULL,
                                      capture_output=True, text=True, timeout=120)
                self.assertEqual(done.stdout, expected, f"{kind}: {command}")

if __name__ == "__main__":
    unittest.main()
