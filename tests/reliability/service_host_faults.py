#!/usr/bin/python3
"""The service host under bursts of forwarded signals.

A copy of the executable runs in a temporary bundle whose "interpreter" starts Debian's Python
on a "service script" that counts the signals it gets and acknowledges each one on standard
output (which the host shares with its child). Signals of one number that arrive while one of
them is still pending are merged by the kernel, at the host and again at the child; so
"delivered" can only be counted one by one: each signal is sent once the previous one has been
acknowledged, and then every one of them must arrive. A burst sent without waiting can promise
only that the host survives it, that the last signal of each kind gets through, and that the
host still exits with the child's status.

    CORVANE_EXECUTABLE=PATH /usr/bin/python3 -m unittest service_host_faults
"""
import os
import queue
import shutil
import signal
import subprocess
import tempfile
import textwrap
import threading
import time
import unittest

EXECUTABLE = os.environ.get("CORVANE_EXECUTABLE", "")

INTERPRETER = """#!/bin/bash
exec /usr/bin/python3 "$@"
"""

# Counts SIGTERM, SIGINT and SIGHUP; writes "ack <name> <count of that name> <total>" for each;
# exits with status 77 at the first signal after the file "stop" appeared beside it. The signals
# are blocked and taken with sigwaitinfo: a handler with pause() would lose a signal that comes
# between the interpreter's check for handlers and the call of pause().
COUNTER = textwrap.dedent("""
    import os, signal
    here = os.path.dirname(os.path.abspath(__file__))
    watched = {signal.SIGTERM, signal.SIGINT, signal.SIGHUP}
    signal.pthread_sigmask(signal.SIG_BLOCK, watched)
    counts = {"TERM": 0, "INT": 0, "HUP": 0}
    os.write(1, f"ready {os.getpid()}\\n".encode())
    while True:
        number = signal.sigwaitinfo(watched).si_signo
        name = signal.Signals(number).name[3:]
        counts[name] += 1
        # Looked at before the acknowledgement, which is what lets the test create the file.
        stop = os.path.exists(os.path.join(here, "stop"))
        os.write(1, f"ack {name} {counts[name]} {sum(counts.values())}\\n".encode())
        if stop:
            os.write(1, ("counts " + " ".join(f"{k}={v}" for k, v in counts.items()) + "\\n").encode())
            os._exit(77)
""")

SIGNALS = (signal.SIGTERM, signal.SIGINT, signal.SIGHUP)


class Host:
    """The host process, with its child's standard output read line by line on a thread of its
    own, so that the pipe never fills while signals are sent."""

    def __init__(self, bundle):
        self.process = subprocess.Popen(
            [os.path.join(bundle, "Contents/MacOS/CorvaneRecorder"), "--service"],
            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
            env={"PATH": "/usr/bin:/bin", "ASAN_OPTIONS": os.environ.get("ASAN_OPTIONS", "")})
        self.lines = queue.Queue()
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()
        self.child = None  # the service script's process id, once it said it is ready

    def _read(self):
        for raw in self.process.stdout:
            self.lines.put(raw.decode().rstrip("\n"))
        self.lines.put(None)

    def line(self, timeout=10.0):
        try:
            return self.lines.get(timeout=timeout)
        except queue.Empty:
            return None

    def wait(self, timeout=20.0):
        try:
            status = self.process.wait(timeout)
        except subprocess.TimeoutExpired:
            return None
        return status

    def close(self):
        if self.process.poll() is None:
            self.process.kill()
        self.process.wait()
        # The child is the host's; should it outlive the host, end it by its own process id.
        if self.child is not None:
            try:
                os.kill(self.child, signal.SIGKILL)
            except ProcessLookupError:
                pass
        self.reader.join(5)
        self.process.stdout.close()
        self.process.stderr.close()


@unittest.skipUnless(EXECUTABLE, "CORVANE_EXECUTABLE names the bundle's executable")
class SignalBursts(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="corvane-host-")
        self.bundle = os.path.join(self.dir, "Host.app")
        macos = os.path.join(self.bundle, "Contents/MacOS")
        resources = os.path.join(self.bundle, "Contents/Resources")
        os.makedirs(macos)
        os.makedirs(os.path.join(resources, "python/bin"))
        os.makedirs(os.path.join(resources, "app"))
        shutil.copy(EXECUTABLE, os.path.join(macos, "CorvaneRecorder"))
        interpreter = os.path.join(resources, "python/bin/python3")
        with open(interpreter, "w") as f:
            f.write(INTERPRETER)
        os.chmod(interpreter, 0o755)
        with open(os.path.join(resources, "app/recorder.py"), "w") as f:
            f.write(COUNTER)
        self.stop_file = os.path.join(resources, "app/stop")
        self.host = Host(self.bundle)
        self.addCleanup(shutil.rmtree, self.dir, True)
        self.addCleanup(self.host.close)
        ready = self.host.line()
        self.assertIsNotNone(ready)
        self.assertTrue(ready.startswith("ready "), ready)
        self.host.child = int(ready.split()[1])

    def stop(self):
        """Makes the child exit with 77 at the next signal; the host must exit with that too."""
        with open(self.stop_file, "w"):
            pass
        self.host.process.send_signal(signal.SIGHUP)
        lines = []
        while True:
            line = self.host.line()
            if line is None:
                break
            lines.append(line)
            if line.startswith("counts "):
                break
        self.assertEqual(self.host.wait(), 77)
        self.assertEqual(self.host.process.stderr.read(), b"")
        return lines

    def test_hundred_signals_each_acknowledged_all_arrive(self):
        sent = {"TERM": 0, "INT": 0, "HUP": 0}
        for i in range(100):
            number = SIGNALS[i % 3]
            name = signal.Signals(number).name[3:]
            self.host.process.send_signal(number)
            sent[name] += 1
            self.assertEqual(self.host.line(), f"ack {name} {sent[name]} {i + 1}",
                             f"signal {i + 1} of 100")
        lines = self.stop()
        self.assertEqual(lines[-1], f"counts TERM={sent['TERM']} INT={sent['INT']} "
                                    f"HUP={sent['HUP'] + 1}")

    def test_burst_without_waiting_keeps_the_host_and_the_status(self):
        for i in range(3000):
            self.host.process.send_signal(SIGNALS[i % 3])
        # Whatever was merged on the way, the host is still there and forwards the next one.
        time.sleep(0.5)
        self.assertIsNone(self.host.process.poll())
        while self.host.line(timeout=0.5) is not None:
            pass
        self.host.process.send_signal(signal.SIGINT)
        line = self.host.line()
        self.assertIsNotNone(line)
        self.assertTrue(line.startswith("ack INT "), line)
        counts = dict(part.split("=") for part in self.stop()[-1].split()[1:])
        for name in ("TERM", "INT", "HUP"):
            self.assertGreaterEqual(int(counts[name]), 1, name)
            self.assertLessEqual(int(counts[name]), 1002, name)


if __name__ == "__main__":
    unittest.main()
