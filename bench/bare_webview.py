#!/usr/bin/python3
"""A bare WebKitGTK 4.1 window showing a page: the floor the application's memory is compared
with. WebKit's own defaults throughout, unless --tune NAME applies one of the settings the
application's web view was tried with, so that each one's effect can be measured alone.

Usage: bench/bare_webview.py URL... [--tune NAME]... [--load-again S] [--pressure-mb N]
                             [--size WIDTHxHEIGHT]
NAME            cache-model (document viewer), no-page-cache, pressure (web process),
                network-pressure, no-acceleration
--load-again S  every S seconds, a new navigation to the next URL in turn (with one URL, the same
                address again, as the application's reload and its retry after a failed load do)
--pressure-mb N the memory limit of "pressure" (default 128; "network-pressure" uses 64)
"""
import sys

import gi

gi.require_version("Gtk", "3.0")
gi.require_version("WebKit2", "4.1")
from gi.repository import GLib, Gtk, WebKit2  # noqa: E402

TUNINGS = ("cache-model", "no-page-cache", "pressure", "network-pressure", "no-acceleration")
TITLE = "bare web view"


def take(args, name, default, kind):
    if name not in args:
        return default
    at = args.index(name)
    value = kind(args[at + 1])
    del args[at:at + 2]
    return value


def main():
    args = sys.argv[1:]
    tunings = set()
    while "--tune" in args:
        name = take(args, "--tune", None, str)
        if name not in TUNINGS:
            sys.exit(f"unknown tuning {name!r}; known: {', '.join(TUNINGS)}")
        tunings.add(name)
    load_again_s = take(args, "--load-again", 0.0, float)
    pressure_mb = take(args, "--pressure-mb", 128, int)
    width, height = take(args, "--size", (1180, 820), lambda v: tuple(map(int, v.split("x"))))
    if not args or any(a.startswith("--") for a in args):
        sys.exit(__doc__)
    urls = args

    if "network-pressure" in tunings:
        network = WebKit2.MemoryPressureSettings.new()
        network.set_memory_limit(64)
        WebKit2.WebsiteDataManager.set_memory_pressure_settings(network)
    properties = {}
    if "pressure" in tunings:
        pressure = WebKit2.MemoryPressureSettings.new()
        pressure.set_memory_limit(pressure_mb)
        properties["memory_pressure_settings"] = pressure
    context = WebKit2.WebContext(**properties)
    if "cache-model" in tunings:
        context.set_cache_model(WebKit2.CacheModel.DOCUMENT_VIEWER)
    settings = WebKit2.Settings()
    if "no-page-cache" in tunings:
        settings.set_enable_page_cache(False)
    if "no-acceleration" in tunings:
        settings.set_hardware_acceleration_policy(WebKit2.HardwareAccelerationPolicy.NEVER)

    view = WebKit2.WebView(web_context=context, settings=settings)
    window = Gtk.Window(title=TITLE)
    window.set_default_size(width, height)
    window.add(view)
    window.connect("destroy", Gtk.main_quit)
    loads = [0]

    def load_next():
        view.load_uri(urls[loads[0] % len(urls)])
        loads[0] += 1
        return True

    load_next()
    if load_again_s > 0:
        GLib.timeout_add(int(load_again_s * 1000), load_next)
    window.show_all()
    Gtk.main()


if __name__ == "__main__":
    main()
