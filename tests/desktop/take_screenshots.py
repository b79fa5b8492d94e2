#!/usr/bin/python3
"""Takes the README's screenshots under Xvfb: the main window with the demo service's page
(docs/screenshot-service-page.png) and with the start-failure message page
(docs/screenshot-message-page.png, from a launch script that exits with status 1).

Usage: tests/desktop/take_screenshots.py [BUNDLE] [OUTPUT_DIR]   (default: build's bundle, docs/)
"""
import os
import shutil
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
if len(sys.argv) > 1:
    os.environ["CORVANE_BUNDLE_DIR"] = os.path.abspath(sys.argv[1])
sys.path.insert(0, HERE)

import harness  # noqa: E402
from harness import Desktop, TestService, make_test_bundle, wait_for, wait_prop  # noqa: E402

OUTPUT = os.path.abspath(sys.argv[2]) if len(sys.argv) > 2 else os.path.join(
    harness.SOURCE_DIR, "docs")


def shoot(desktop, window, name):
    path = os.path.join(OUTPUT, name)
    shot = desktop.screenshot(os.path.join(desktop.artifacts, name), window)
    colours = desktop.colour_count(shot)
    if colours < 8:
        raise SystemExit(f"{name}: the window looks blank ({colours} colours)")
    shutil.copyfile(shot, path)
    print(f"{path}: {colours} colours")


def service_page():
    with Desktop("screenshot-service") as desktop:
        desktop.launch()
        window = desktop.main_window(timeout=30)
        wait_prop(desktop.indicator(), "Title", "Corvane Recorder: Ready to record", timeout=30)
        time.sleep(2.0)  # the page's first render and its first data
        shoot(desktop, window, "screenshot-service-page.png")


def message_page():
    with Desktop("screenshot-message") as desktop:
        bundle, state = make_test_bundle(desktop.root, {"LAUNCH_EXIT": "1", "START_SERVICE": "0"})
        service = TestService(state)
        desktop.launch(bundle)
        window = desktop.main_window(timeout=30)
        wait_for(lambda: service.launch_times() and service.launch_times()[-1][1], 20,
                 "the launch script did not run")
        time.sleep(2.0)
        shoot(desktop, window, "screenshot-message-page.png")


if __name__ == "__main__":
    os.makedirs(OUTPUT, exist_ok=True)
    service_page()
    message_page()
