#!/usr/bin/python3
"""The service host's cost: peak resident memory of the host process itself and the time it adds
to starting the recorder service, side by side with running the interpreter directly.

Usage: bench/service_host_bench.py [BUNDLE]   (default: build/CorvaneRecorder.app)
"""
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BUNDLE = sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, "build", "CorvaneRecorder.app")
RUNS = 40


def make_bundle(folder):
    bundle = os.path.join(folder, "Bench.app")
    macos = os.path.join(bundle, "Contents", "MacOS")
    resources = os.path.join(bundle, "Contents", "Resources")
    os.makedirs(macos)
    os.makedirs(os.path.join(resources, "python", "bin"))
    os.makedirs(os.path.join(resources, "app"))
    shutil.copy2(os.path.join(BUNDLE, "Contents", "MacOS", "CorvaneRecorder"), macos)
    os.symlink("/usr/bin/python3", os.path.join(resources, "python", "bin", "python3"))
    with open(os.path.join(resources, "app", "recorder.py"), "w") as script:
        script.write("import sys, time\nif sys.argv[1:] == ['--hold']:\n    time.sleep(1.0)\n")
    return bundle


def wall_times(command):
    times = []
    for _ in range(RUNS):
        start = time.perf_counter()
        subprocess.run(command, check=True)
        times.append(time.perf_counter() - start)
    return statistics.median(times)


def peak_kib(pid):
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            if line.startswith("VmHWM:"):
                return int(line.split()[1])
    return 0


def main():
    with tempfile.TemporaryDirectory() as folder:
        bundle = make_bundle(folder)
        host = os.path.join(bundle, "Contents", "MacOS", "CorvaneRecorder")
        resources = os.path.join(bundle, "Contents", "Resources")
        script = os.path.join(resources, "app", "recorder.py")

        direct = wall_times(["/usr/bin/python3", script])
        hosted = wall_times([host, "--service"])

        process = subprocess.Popen([host, "--service", "--hold"])
        time.sleep(0.5)
        host_peak = peak_kib(process.pid)
        children = subprocess.run(["pgrep", "-P", str(process.pid)], capture_output=True, text=True)
        child_peak = peak_kib(int(children.stdout.split()[0])) if children.stdout.split() else 0
        process.wait()

    print(f"start-up, median of {RUNS}: interpreter directly {direct * 1000:.1f} ms, "
          f"through the service host {hosted * 1000:.1f} ms "
          f"(ratio {hosted / direct:.2f}, host adds {(hosted - direct) * 1000:.1f} ms)")
    print(f"peak resident memory: service host {host_peak / 1024:.1f} MiB (goal <= 10 MiB), "
          f"its interpreter child {child_peak / 1024:.1f} MiB "
          f"(ratio host/child {host_peak / max(child_peak, 1):.2f})")


if __name__ == "__main__":
    main()
