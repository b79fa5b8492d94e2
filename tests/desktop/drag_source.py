"""A small GTK window at the top-left corner of the screen that offers the files named on its
command line as a text/uri-list drag (or, with --text, a plain text drag), so that a test can drag
them onto the application's window with xdotool (XDND under Xvfb).

Usage: drag_source.py [--text TEXT] [PATH...]
"""
import sys

import gi

gi.require_version("Gtk", "3.0")
gi.require_version("Gdk", "3.0")
from gi.repository import Gdk, GLib, Gtk  # noqa: E402

TEXT = None
args = sys.argv[1:]
if args[:1] == ["--text"]:
    TEXT = args[1]
    args = args[2:]
URIS = [GLib.filename_to_uri(path, None) for path in args]

window = Gtk.Window(title="Drag Source")
window.set_default_size(200, 200)
window.move(0, 0)
box = Gtk.EventBox()
box.add(Gtk.Label(label="drag me"))
window.add(box)
if TEXT is None:
    box.drag_source_set(Gdk.ModifierType.BUTTON1_MASK,
                        [Gtk.TargetEntry.new("text/uri-list", 0, 0)], Gdk.DragAction.COPY)
else:
    box.drag_source_set(Gdk.ModifierType.BUTTON1_MASK, [], Gdk.DragAction.COPY)
    box.drag_source_add_text_targets()


def data_get(widget, context, selection, info, time):
    if TEXT is None:
        selection.set_uris(URIS)
    else:
        selection.set_text(TEXT, -1)


def drag_end(widget, context):
    print("drag-end", flush=True)


box.connect("drag-data-get", data_get)
box.connect("drag-end", drag_end)
window.connect("destroy", Gtk.main_quit)
window.show_all()
print("ready", flush=True)
Gtk.main()
