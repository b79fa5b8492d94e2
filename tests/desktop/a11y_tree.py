"""Prints, as JSON, the accessibility tree of the application with the given accessible name:
one entry per object with its role, name, states and its actions' key bindings. Run with the
session's environment (the private bus and display), by Debian's /usr/bin/python3."""
import json
import sys

import pyatspi

SKIP_BELOW = {"document web", "html container"}  # the page's tree is read on its own


def walk(node, out, depth=0):
    try:
        role = node.getRoleName()
        entry = {
            "role": role,
            "name": node.name or "",
            "states": sorted(pyatspi.stateToString(s) for s in node.getState().getStates()),
            "keys": [],
        }
        try:
            action = node.queryAction()
            entry["keys"] = [action.getKeyBinding(i) for i in range(action.nActions)]
        except NotImplementedError:
            pass
        out.append(entry)
        if role in SKIP_BELOW and "page" not in sys.argv[2:]:
            return
        for child in node:
            if child is not None and depth < 40:
                walk(child, out, depth + 1)
    except Exception:  # an object gone while it was read
        pass


def count_events(wanted, seconds):
    """The accessible name and description changes the application sends in `seconds`, and the
    objects it adds or removes (a menu item whose title changes is replaced)."""
    import threading
    events = []

    def heard(event):
        try:
            if event.host_application.name == wanted:
                events.append((event.type, event.source.getRoleName(), event.source.name))
        except Exception:
            pass
    for kind in ("object:property-change:accessible-name",
                 "object:property-change:accessible-description", "object:children-changed"):
        pyatspi.Registry.registerEventListener(heard, kind)
    threading.Timer(seconds, pyatspi.Registry.stop).start()
    pyatspi.Registry.start()
    json.dump({"events": [list(e) for e in events]}, sys.stdout)


def press(node, role, name, depth=0):
    """Gives the object with that role and name the focus and does its first action."""
    if node is None or depth > 40:
        return False
    if node.getRoleName() == role and node.name == name:
        node.queryComponent().grabFocus()
        node.queryAction().doAction(0)
        return True
    return any(press(child, role, name, depth + 1) for child in node)


def main():
    wanted = sys.argv[1]
    if "--press" in sys.argv:
        at = sys.argv.index("--press")
        apps = [app for app in pyatspi.Registry.getDesktop(0) if app is not None]
        found = any(press(app, sys.argv[at + 1], sys.argv[at + 2])
                    for app in apps if app.name == wanted)
        return json.dump({"pressed": found}, sys.stdout)
    if "--events" in sys.argv:
        return count_events(wanted, float(sys.argv[sys.argv.index("--events") + 1]))
    desktop = pyatspi.Registry.getDesktop(0)
    apps = [app for app in desktop if app is not None]
    names = [app.name for app in apps]
    found = [app for app in apps if app.name == wanted]
    out = []
    if found:
        walk(found[0], out)
    json.dump({"applications": names, "tree": out}, sys.stdout)


main()
