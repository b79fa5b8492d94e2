#!/usr/bin/python3
"""A bare WebKitGTK 4.1 window showing one page: the floor the application's memory is compared
with. By default WebKit's own defaults throughout; each --tune NAME applies one of the settings
the application's web view uses, so their effect can be measured one by one.

Usage: bench/bare_webview.py URL [--tune NAME]... [--pressure-mb N] [--size WIDTHxHEIGHT]
NAME: cache-model, no-page-cache, pressure, network-pressure, no-acceleration
--pressure-mb: the web process's memory limit for "pressure" (default 128)
"""
import sys

import gi

gi.require_version("Gtk", "3.0")
gi.require_version("WebKit2", "4.1")
from gi.repository import Gtk, WebKit2  # noqa: E402

TUNINGS = ("cache-model", "no-page-cache", "pressure", "network-pressure", "no-acceleration")


def main():
    args = sys.argv[1:]
    tunings, width, height = set(), 1180, 820
    while "--tune" in args:
        at = args.index("--tune")
        name = args[at + 1]
        if name not in TUNINGS:
            sys.exit(f"unknown tuning {name!r}; known: {', '.join(TUNINGS)}")
        tunings.add(name)
        del args[at:at + 2]
    pressure_mb = 128
    if "--pressure-mb" in args:
        at = args.index("--pressure-mb")
        pressure_mb = int(args[at + 1])
        del args[at:at + 2]
    if "--size" in args:
        at = args.index("--size")
        width, height = (int(v) for v in args[at + 1].split("x"))
        del args[at:at + 2]
    if len(args) != 1:
        sys.exit(__doc__)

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
    window = Gtk.Window(title="bare web view")
    window.set_default_size(width, height)
    window.add(view)
    window.connect("destroy", Gtk.main_quit)
    view.load_uri(args[0])
    window.show_all()
    Gtk.main()


if __name__ == "__main__":
    main()
