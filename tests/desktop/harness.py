"""A private desktop for end-to-end runs of the application: a fresh home with its own XDG
folders, an Xvfb display, a session bus without service activation, a StatusNotifierWatcher of
our own on it (so the tray indicator registers and can be read and driven over D-Bus), and
helpers for windows, keys, screenshots and the processes started under it.

Run with Debian's /usr/bin/python3 (it has the GObject bindings). Every process started here
carries a marker in its environment; `Desktop.close` ends exactly those, by process id.
"""
import json
import os
import re
import shlex
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time
import urllib.request
import uuid

import gi

gi.require_version("Gio", "2.0")
gi.require_version("GLib", "2.0")
from gi.repository import Gio, GLib  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE_DIR = os.environ.get("CORVANE_SOURCE_DIR") or os.path.dirname(os.path.dirname(HERE))
BUNDLE_DIR = os.environ.get("CORVANE_BUNDLE_DIR") or os.path.join(
    SOURCE_DIR, "build", "CorvaneRecorder.app")
MARKER_VARIABLE = "CORVANE_DESKTOP_TEST_SESSION"
WINDOW_TITLE = "Corvane Recorder"

WATCHER_NAME = "org.kde.StatusNotifierWatcher"
WATCHER_PATH = "/StatusNotifierWatcher"
ITEM_INTERFACE = "org.kde.StatusNotifierItem"
MENU_INTERFACE = "com.canonical.dbusmenu"

BUS_CONFIG = """<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <keep_umask/>
  <listen>unix:tmpdir=/tmp</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
"""

WATCHER_XML = """<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg name="service" type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
    <signal name="StatusNotifierItemUnregistered"><arg type="s"/></signal>
    <signal name="StatusNotifierHostRegistered"/>
  </interface>
</node>"""


class HarnessError(AssertionError):
    pass


def _become_subreaper():
    """Orphans of the session (the forked bus, the recorder service the launch script leaves
    behind) are handed to this process instead of to the machine's init, which may never reap
    them; `Desktop.close` reaps them."""
    try:
        import ctypes
        ctypes.CDLL(None, use_errno=True).prctl(36, 1, 0, 0, 0)  # PR_SET_CHILD_SUBREAPER
    except (OSError, AttributeError):
        pass


_become_subreaper()


def wait_for(predicate, timeout, message, interval=0.1):
    """Polls `predicate` until it returns a true value (returned) or `timeout` seconds pass."""
    deadline = time.monotonic() + timeout
    last_error = None
    while True:
        try:
            value = predicate()
            if value:
                return value
        except Exception as error:  # a predicate may fail while things are still coming up
            last_error = error
        if time.monotonic() >= deadline:
            detail = f" (last error: {last_error!r})" if last_error else ""
            raise HarnessError(f"timed out after {timeout:.0f} s: {message}{detail}")
        time.sleep(interval)


def http_json(url, body=None, timeout=3.0):
    """GET (body None) or POST a JSON object; returns the reply parsed, or None."""
    data = None if body is None else json.dumps(body).encode()
    request = urllib.request.Request(url, data=data, method="GET" if body is None else "POST")
    if data is not None:
        request.add_header("Content-Type", "application/json")
    try:
        with urllib.request.urlopen(request, timeout=timeout) as reply:
            return json.loads(reply.read().decode() or "null")
    except Exception:
        return None


# ---------------------------------------------------------------------------------------------
# Desktop services of our own on the session bus, each on its own thread and main context.

class BusServer:
    """Owns `name` on the bus at `address` and serves the first interface of `xml` at `path`;
    subclasses answer in `_method` and `_property`."""

    def __init__(self, address, name, path, xml):
        self._name, self._path, self._xml = name, path, xml
        self._ready = threading.Event()
        self._error = None
        self._context = GLib.MainContext.new()
        self._loop = GLib.MainLoop.new(self._context, False)
        self._thread = threading.Thread(target=self._run, args=(address,), daemon=True)
        self._thread.start()
        if not self._ready.wait(10) or self._error:
            raise HarnessError(f"{name} did not start: {self._error}")

    def _run(self, address):
        self._context.push_thread_default()
        try:
            flags = (Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT
                     | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION)
            self._connection = Gio.DBusConnection.new_for_address_sync(address, flags, None, None)
            info = Gio.DBusNodeInfo.new_for_xml(self._xml).interfaces[0]
            self._connection.register_object(self._path, info, self._method, self._property,
                                             None)
            reply = self._connection.call_sync(
                "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                "RequestName", GLib.Variant("(su)", (self._name, 4)),
                GLib.VariantType("(u)"), Gio.DBusCallFlags.NONE, 5000, None)
            if reply.unpack()[0] != 1:
                raise HarnessError(f"RequestName answered {reply.unpack()[0]}")
        except Exception as error:
            self._error = error
            self._ready.set()
            return
        self._ready.set()
        self._loop.run()
        # The name goes with the connection: a service that stops leaves the bus.
        self._connection.close_sync(None)
        self._context.pop_thread_default()

    def _method(self, connection, sender, path, interface, method, parameters, invocation):
        invocation.return_dbus_error("org.freedesktop.DBus.Error.UnknownMethod", method)

    def _property(self, connection, sender, path, interface, name):
        return None

    def stop(self):
        self._context.invoke_full(GLib.PRIORITY_DEFAULT, self._loop.quit)
        self._thread.join(5)


class Watcher(BusServer):
    """A StatusNotifierWatcher: the indicator registers with it."""

    def __init__(self, address, host=True):
        self.items = []  # (bus name, object path), in registration order
        self.host = host  # whether a StatusNotifierHost (a panel) is reported as registered
        self._lock = threading.Lock()
        super().__init__(address, WATCHER_NAME, WATCHER_PATH, WATCHER_XML)

    def _method(self, connection, sender, path, interface, method, parameters, invocation):
        if method == "RegisterStatusNotifierItem":
            service = parameters.unpack()[0]
            if service.startswith("/"):
                item = (sender, service)
            else:
                item = (service, "/StatusNotifierItem")
            with self._lock:
                self.items.append(item)
            invocation.return_value(None)
            connection.emit_signal(None, WATCHER_PATH, WATCHER_NAME,
                                   "StatusNotifierItemRegistered",
                                   GLib.Variant("(s)", (item[0] + item[1],)))
        elif method == "RegisterStatusNotifierHost":
            invocation.return_value(None)
        else:
            invocation.return_dbus_error("org.freedesktop.DBus.Error.UnknownMethod", method)

    def _property(self, connection, sender, path, interface, name):
        if name == "RegisteredStatusNotifierItems":
            with self._lock:
                return GLib.Variant("as", [bus + path for bus, path in self.items])
        if name == "IsStatusNotifierHostRegistered":
            return GLib.Variant("b", self.host)
        if name == "ProtocolVersion":
            return GLib.Variant("i", 0)
        return None

    def registered(self):
        with self._lock:
            return list(self.items)

    def announce_host(self):
        """A panel registers as StatusNotifierHost: the property turns true and the signal goes
        out."""
        def announce():
            self.host = True
            self._connection.emit_signal(None, WATCHER_PATH, WATCHER_NAME,
                                         "StatusNotifierHostRegistered", None)
            return False
        self._context.invoke_full(GLib.PRIORITY_DEFAULT, announce)

    def withdraw_host(self):
        """The last panel goes (an extension switched off, a panel that crashed): the property
        turns false and the signal goes out."""
        def withdraw():
            self.host = False
            self._connection.emit_signal(None, WATCHER_PATH, WATCHER_NAME,
                                         "StatusNotifierHostUnregistered", None)
            return False
        self._context.invoke_full(GLib.PRIORITY_DEFAULT, withdraw)


NOTIFICATIONS_NAME = "org.freedesktop.Notifications"
NOTIFICATIONS_PATH = "/org/freedesktop/Notifications"
NOTIFICATIONS_XML = """<node>
  <interface name="org.freedesktop.Notifications">
    <method name="Notify">
      <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
      <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
      <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/>
      <arg type="u" direction="out"/>
    </method>
    <method name="CloseNotification"><arg type="u" direction="in"/></method>
    <method name="GetCapabilities"><arg type="as" direction="out"/></method>
    <method name="GetServerInformation">
      <arg type="s" direction="out"/><arg type="s" direction="out"/>
      <arg type="s" direction="out"/><arg type="s" direction="out"/>
    </method>
    <signal name="ActionInvoked"><arg type="u"/><arg type="s"/></signal>
    <signal name="NotificationClosed"><arg type="u"/><arg type="u"/></signal>
  </interface>
</node>"""


class Notifications(BusServer):
    """A notification server (org.freedesktop.Notifications, as Plasma and most panels run one):
    records each notification and clicks on it as the server would."""

    def __init__(self, address):
        self.notes = []  # dicts: id, app_name, icon, summary, body, actions (name -> label), hints
        self._lock = threading.Lock()
        super().__init__(address, NOTIFICATIONS_NAME, NOTIFICATIONS_PATH, NOTIFICATIONS_XML)

    def _method(self, connection, sender, path, interface, method, parameters, invocation):
        if method == "Notify":
            app, replaces, icon, summary, body, actions, hints, timeout = parameters.unpack()
            with self._lock:
                note_id = replaces or len(self.notes) + 1
                self.notes.append({"id": note_id, "app_name": app, "icon": icon,
                                   "summary": summary, "body": body,
                                   "actions": dict(zip(actions[::2], actions[1::2])),
                                   "hints": hints})
            invocation.return_value(GLib.Variant("(u)", (note_id,)))
        elif method == "GetCapabilities":
            invocation.return_value(GLib.Variant("(as)", (["actions", "body"],)))
        elif method == "GetServerInformation":
            invocation.return_value(GLib.Variant("(ssss)", ("test", "corvane", "1", "1.2")))
        elif method == "CloseNotification":
            invocation.return_value(None)
        else:
            invocation.return_dbus_error("org.freedesktop.DBus.Error.UnknownMethod", method)

    def received(self):
        with self._lock:
            return list(self.notes)

    def invoke(self, note_id, action="default"):
        """The user clicks the notification (the "default" action) or one of its buttons."""
        def click():
            self._connection.emit_signal(None, NOTIFICATIONS_PATH, NOTIFICATIONS_NAME,
                                         "ActionInvoked", GLib.Variant("(us)", (note_id, action)))
            return False
        self._context.invoke_full(GLib.PRIORITY_DEFAULT, click)


# ---------------------------------------------------------------------------------------------
# The indicator as a tray host sees it.

class Indicator:
    """One registered StatusNotifierItem: its properties and its dbusmenu."""

    def __init__(self, connection, bus_name, path):
        self.connection = connection
        self.bus_name = bus_name
        self.path = path

    def _call(self, path, interface, method, args, reply_type=None, timeout=5000):
        return self.connection.call_sync(
            self.bus_name, path, interface, method, args,
            GLib.VariantType(reply_type) if reply_type else None,
            Gio.DBusCallFlags.NONE, timeout, None).unpack()

    def properties(self):
        return self._call(self.path, "org.freedesktop.DBus.Properties", "GetAll",
                          GLib.Variant("(s)", (ITEM_INTERFACE,)), "(a{sv})")[0]

    def prop(self, name):
        return self.properties().get(name)

    def menu_path(self):
        return self.prop("Menu")

    def layout(self):
        """The menu's items as a list of dicts (id, label, enabled, visible, type, ...)."""
        revision, root = self._call(self.menu_path(), MENU_INTERFACE, "GetLayout",
                                    GLib.Variant("(iias)", (0, -1, [])), "(u(ia{sv}av))")
        items = []

        def walk(node):
            node_id, props, children = node
            entry = {"id": node_id, "label": props.get("label", ""),
                     "enabled": props.get("enabled", True), "visible": props.get("visible", True),
                     "type": props.get("type", "standard"),
                     "toggle-state": props.get("toggle-state"),
                     "toggle-type": props.get("toggle-type")}
            if node_id != 0:
                items.append(entry)
            for child in children:
                walk(child)

        walk(root)
        return items

    def item(self, label):
        for entry in self.layout():
            if entry["label"].replace("_", "") == label.replace("_", "") or entry["label"] == label:
                return entry
        raise HarnessError(f"no menu item {label!r} in {[e['label'] for e in self.layout()]}")

    def call(self, method, signature, *args):
        """Calls one of the item's methods (Activate, ProvideXdgActivationToken, ...) as a
        panel does."""
        return self._call(self.path, ITEM_INTERFACE, method, GLib.Variant(signature, args))

    def about_to_show(self):
        return self._call(self.menu_path(), MENU_INTERFACE, "AboutToShow",
                          GLib.Variant("(i)", (0,)), "(b)")

    def click(self, label):
        """Sends the "clicked" event to the item with that label, without waiting for a reply:
        the handler may run a modal dialog before the menu server answers."""
        entry = self.item(label)
        message = Gio.DBusMessage.new_method_call(self.bus_name, self.menu_path(), MENU_INTERFACE,
                                                  "Event")
        message.set_body(GLib.Variant("(isvu)", (entry["id"], "clicked", GLib.Variant("i", 0),
                                                 int(time.time()) & 0xFFFFFFFF)))
        message.set_flags(Gio.DBusMessageFlags.NO_REPLY_EXPECTED)
        self.connection.send_message(message, Gio.DBusSendMessageFlags.NONE)
        self.connection.flush_sync(None)
        return entry


def visible_text(label):
    """What a label with access keys shows: "_x" shows as "x", "__" as "_"."""
    return re.sub(r"_(.)", r"\1", label) if label is not None else None


def menu_bar(connection, bus_name, path):
    """The application's exported menu bar (org.gtk.Menus) as a list of (title, entries), each
    entry a (label, action) pair and a separator (None, None) between sections. The labels are
    as they show, without their access keys' marks."""
    groups = connection.call_sync(
        bus_name, path, "org.gtk.Menus", "Start", GLib.Variant("(au)", (list(range(64)),)),
        GLib.VariantType("(a(uuaa{sv}))"), Gio.DBusCallFlags.NONE, 5000, None).unpack()[0]
    menus = {(group, menu): items for group, menu, items in groups}

    def entries(key):
        found = []
        for item in menus.get(key, []):
            if ":section" in item:
                if found:
                    found.append((None, None))
                found.extend(entries(tuple(item[":section"])))
            else:
                found.append((visible_text(item.get("label")), item.get("action")))
        return found

    return [(visible_text(item.get("label")), entries(tuple(item[":submenu"])))
            for item in menus[(0, 0)]]


def activate_action(connection, bus_name, path, action):
    """Activates a GAction of the application (org.gtk.Actions), as its menu item would."""
    message = Gio.DBusMessage.new_method_call(bus_name, path, "org.gtk.Actions", "Activate")
    message.set_body(GLib.Variant("(sava{sv})", (action, [], {})))
    message.set_flags(Gio.DBusMessageFlags.NO_REPLY_EXPECTED)
    connection.send_message(message, Gio.DBusSendMessageFlags.NONE)
    connection.flush_sync(None)


# ---------------------------------------------------------------------------------------------
# Test bundle: the built executable and modules with a recorder service of the test's own.

def make_test_bundle(folder, launch_env=None, service_config=None, name="CorvaneRecorder.app"):
    """Copies the built bundle's executable, modules and resources (except the recorder service)
    into `folder` and installs the test service (tests/desktop/service). Returns the bundle path
    and its state folder, where the test service keeps its port, log and config."""
    bundle = os.path.join(folder, name)
    contents = os.path.join(bundle, "Contents")
    source_contents = os.path.join(BUNDLE_DIR, "Contents")
    # real copies: the executable finds its bundle from /proc/self/exe
    shutil.copytree(os.path.join(source_contents, "MacOS"), os.path.join(contents, "MacOS"),
                    symlinks=False)
    shutil.copytree(os.path.join(source_contents, "Frameworks"),
                    os.path.join(contents, "Frameworks"), symlinks=False)
    resources = os.path.join(contents, "Resources")
    os.makedirs(resources)
    source_resources = os.path.join(source_contents, "Resources")
    if os.path.isdir(source_resources):
        for entry in os.listdir(source_resources):
            if entry in ("launch.sh", "app", "python"):
                continue
            path = os.path.join(source_resources, entry)
            if os.path.isdir(path):
                shutil.copytree(path, os.path.join(resources, entry))
            else:
                shutil.copy2(path, os.path.join(resources, entry))
    os.makedirs(os.path.join(resources, "app"))
    os.makedirs(os.path.join(resources, "python", "bin"))
    os.symlink("/usr/bin/python3", os.path.join(resources, "python", "bin", "python3"))
    service_dir = os.path.join(HERE, "service")
    shutil.copy2(os.path.join(service_dir, "recorder.py"), os.path.join(resources, "app"))
    shutil.copy2(os.path.join(service_dir, "launch.sh"), resources)
    state = os.path.join(folder, "state")
    os.makedirs(state, exist_ok=True)
    settings = {"STATE_DIR": state, "LAUNCH_EXIT": "0", "LAUNCH_DELAY": "0",
                "START_SERVICE": "1"}
    settings.update({k: str(v) for k, v in (launch_env or {}).items()})
    with open(os.path.join(resources, "launch.env"), "w") as out:
        for key, value in settings.items():
            out.write(f"{key}={shlex.quote(value)}\n")
    with open(os.path.join(state, "config.json"), "w") as out:
        json.dump(service_config or {}, out)
    return bundle, state


def set_launch_env(bundle, **settings):
    path = os.path.join(bundle, "Contents", "Resources", "launch.env")
    current = {}
    with open(path) as source:
        for line in source:
            key, _, value = line.rstrip("\n").partition("=")
            current[key] = value
    current.update({k: shlex.quote(str(v)) for k, v in settings.items()})
    with open(path, "w") as out:
        for key, value in current.items():
            out.write(f"{key}={value}\n")


class TestService:
    """The test recorder service of a test bundle, seen from the test: its port, the requests it
    logged, and its control endpoints."""

    def __init__(self, state_dir):
        self.state_dir = state_dir

    def port(self):
        try:
            with open(os.path.join(self.state_dir, "port")) as source:
                return int(source.read().strip())
        except (OSError, ValueError):
            return None

    def wait_port(self, timeout=20):
        return wait_for(self.port, timeout, "the test service reported no port")

    def url(self, path):
        return f"http://127.0.0.1:{self.port()}{path}"

    def log(self):
        entries = []
        try:
            with open(os.path.join(self.state_dir, "requests.jsonl")) as source:
                for line in source:
                    if line.endswith("\n"):
                        entries.append(json.loads(line))
        except FileNotFoundError:
            pass
        return entries

    def requests(self, path=None, method=None, since=0.0):
        return [e for e in self.log()
                if e.get("kind") == "request" and (path is None or e["path"] == path)
                and (method is None or e["method"] == method) and e["t"] >= since]

    def events(self, name=None, since=0.0):
        return [e for e in self.log()
                if e.get("kind") == "page" and (name is None or e["event"] == name)
                and e["t"] >= since]

    def wait_event(self, name, since=0.0, timeout=15, where=None):
        def found():
            for entry in self.events(name, since):
                if where is None or where(entry):
                    return entry
            return None
        return wait_for(found, timeout, f"the page posted no {name!r} event")

    def configure(self, **settings):
        if http_json(self.url("/__test/config"), settings) is None:
            raise HarnessError("the test service did not take its configuration")

    def page_command(self, **command):
        """Queues a command for the page (it long-polls /__test/next and runs it)."""
        if http_json(self.url("/__test/command"), command) is None:
            raise HarnessError("the test service did not take the page command")

    def launch_times(self):
        """(start, exit) wall-clock times of each launch script run."""
        runs = []
        try:
            with open(os.path.join(self.state_dir, "launch.log")) as source:
                for line in source:
                    parts = line.split()
                    if parts and parts[0] == "start":
                        runs.append([float(parts[1]), None])
                    elif parts and parts[0] == "exit" and runs:
                        runs[-1][1] = float(parts[1])
        except FileNotFoundError:
            pass
        return runs


# ---------------------------------------------------------------------------------------------
# The private desktop.

def _read_line_from(fd, timeout):
    deadline = time.monotonic() + timeout
    data = b""
    os.set_blocking(fd, False)
    while not data.endswith(b"\n"):
        if time.monotonic() > deadline:
            raise HarnessError("no reply from a starting helper")
        try:
            chunk = os.read(fd, 4096)
            if not chunk:
                break
            data += chunk
        except BlockingIOError:
            time.sleep(0.02)
    os.close(fd)
    return data.decode().strip()


def process_tree_of_session(marker):
    """Process ids (not ours) whose environment carries the session's marker."""
    pids = []
    needle = f"{MARKER_VARIABLE}={marker}".encode()
    for entry in os.listdir("/proc"):
        if not entry.isdigit() or int(entry) == os.getpid():
            continue
        try:
            with open(f"/proc/{entry}/environ", "rb") as source:
                if needle in source.read().split(b"\0"):
                    pids.append(int(entry))
        except OSError:
            continue
    return pids


def pid_alive(pid):
    try:
        with open(f"/proc/{pid}/stat") as source:
            return source.read().rsplit(")", 1)[1].split()[0] != "Z"
    except OSError:
        return False


class Desktop:
    """Use as a context manager; everything is ended in `close`, also after a failure."""

    bus_config = BUS_CONFIG

    def __init__(self, name="desktop", watcher=True, host=True):
        """`watcher`: a StatusNotifierWatcher runs on the bus; `host`: it reports a panel."""
        if os.path.exists("/.flatpak-info"):
            raise HarnessError("/.flatpak-info exists: GLib programs would act as if in Flatpak "
                               "and stall; remove it before running the desktop tests")
        self.marker = uuid.uuid4().hex
        self.root = tempfile.mkdtemp(prefix=f"corvane-{name}-")
        self.home = os.path.join(self.root, "home")
        self.runtime = os.path.join(self.root, "runtime")
        self.artifacts = os.path.join(self.root, "artifacts")
        for folder in (self.home, self.artifacts):
            os.makedirs(folder)
        os.makedirs(self.runtime, mode=0o700)
        os.chmod(self.runtime, 0o700)
        self.env = {k: v for k, v in os.environ.items()
                    if not k.startswith(("XDG_", "DBUS_", "WAYLAND", "GTK_", "GDK_"))
                    and k not in ("DISPLAY", "SESSION_MANAGER")}
        self.env.update({
            "HOME": self.home,
            "XDG_RUNTIME_DIR": self.runtime,
            "XDG_CACHE_HOME": os.path.join(self.home, ".cache"),
            "XDG_DATA_HOME": os.path.join(self.home, ".local", "share"),
            "XDG_CONFIG_HOME": os.path.join(self.home, ".config"),
            "XDG_STATE_HOME": os.path.join(self.home, ".local", "state"),
            "NO_AT_BRIDGE": "1",
            "GDK_BACKEND": "x11",
            "LANG": "C.UTF-8",
            "GSETTINGS_BACKEND": "memory",
            MARKER_VARIABLE: self.marker,
        })
        for key in ("XDG_CACHE_HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_STATE_HOME"):
            os.makedirs(self.env[key], exist_ok=True)
        self._started = []  # Popen objects of ours
        self.xvfb = None
        self.bus_pid = None
        self.watcher = None
        self.connection = None
        self.app = None
        self.service_ports = set()
        try:
            self._start_xvfb()
            self._start_bus()
            if watcher:
                self.watcher = Watcher(self.bus_address, host)
            flags = (Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT
                     | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION)
            self.connection = Gio.DBusConnection.new_for_address_sync(
                self.bus_address, flags, None, None)
        except BaseException:
            self.close()
            raise

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
        return False

    # -- infrastructure --

    def _start_xvfb(self):
        read_fd, write_fd = os.pipe()
        with open(os.path.join(self.artifacts, "xvfb.log"), "w") as log:
            self.xvfb = subprocess.Popen(
                ["Xvfb", "-displayfd", str(write_fd), "-screen", "0", "1920x1080x24",
                 "-nolisten", "tcp"],
                pass_fds=(write_fd,), env=self.env, stdout=subprocess.DEVNULL, stderr=log)
        os.close(write_fd)
        display = _read_line_from(read_fd, 15)
        if not display.isdigit():
            raise HarnessError(f"Xvfb reported no display (got {display!r})")
        self.display = ":" + display
        self.env["DISPLAY"] = self.display

    def _start_bus(self):
        config = os.path.join(self.root, "session-bus.conf")
        with open(config, "w") as out:
            out.write(self.bus_config)
        address_read, address_write = os.pipe()
        pid_read, pid_write = os.pipe()
        subprocess.run(
            ["dbus-daemon", f"--config-file={config}", "--fork",
             f"--print-address={address_write}", f"--print-pid={pid_write}"],
            pass_fds=(address_write, pid_write), env=self.env, check=True, timeout=15,
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(address_write)
        os.close(pid_write)
        self.bus_address = _read_line_from(address_read, 10)
        self.bus_pid = int(_read_line_from(pid_read, 10))
        self.env["DBUS_SESSION_BUS_ADDRESS"] = self.bus_address

    def session_pids(self):
        """Processes started under this desktop (the app, its web processes, the launch script
        and the recorder service it started), not counting the display and the bus."""
        infrastructure = {self.bus_pid, self.xvfb.pid if self.xvfb else None}
        return [p for p in process_tree_of_session(self.marker) if p not in infrastructure]

    def close(self):
        """Ends everything started under this desktop; each step runs even if one before it
        failed, so the display and the bus never outlive the test."""
        for step in (self._end_session_processes, self._end_watcher, self._end_bus,
                     self._end_display, self._remove_folders):
            try:
                step()
            except Exception as error:  # report, and go on with the next step
                print(f"desktop cleanup: {step.__name__} failed: {error!r}", file=sys.stderr)

    def _end_session_processes(self):
        # the recorder services first, politely, then every process of the session by id
        for port in list(self.service_ports):
            http_json(f"http://127.0.0.1:{port}/api/system/quit", {"force": True}, timeout=2)
        for pid in self.session_pids():
            self._signal(pid, signal.SIGTERM)
        deadline = time.monotonic() + 5
        while time.monotonic() < deadline and any(pid_alive(p) for p in self.session_pids()):
            time.sleep(0.05)
        for pid in self.session_pids():
            self._signal(pid, signal.SIGKILL)
        deadline = time.monotonic() + 5
        while time.monotonic() < deadline and any(pid_alive(p) for p in self.session_pids()):
            time.sleep(0.05)
        for process in self._started:
            try:
                process.wait(5)
            except subprocess.TimeoutExpired:
                pass
        self._reap(set())

    def _end_watcher(self):
        if self.watcher:
            watcher, self.watcher = self.watcher, None
            watcher.stop()
        if self.connection:
            connection, self.connection = self.connection, None
            connection.close_sync(None)

    def _end_bus(self):
        if self.bus_pid:
            pid, self.bus_pid = self.bus_pid, None
            self._signal(pid, signal.SIGTERM)
            self._reap({pid})

    def _orphans(self):
        """Ended children of this process that are not our own Popen objects: orphans of the
        session handed to us as the subreaper."""
        own = {process.pid for process in self._started}
        if self.xvfb:
            own.add(self.xvfb.pid)
        found = set()
        for entry in os.listdir("/proc"):
            if entry.isdigit() and int(entry) not in own:
                try:
                    with open(f"/proc/{entry}/stat") as source:
                        fields = source.read().rsplit(")", 1)[1].split()
                    if int(fields[1]) == os.getpid() and fields[0] == "Z":
                        found.add(int(entry))
                except OSError:
                    pass
        return found

    def _reap(self, pids):
        """Collects the exit of ended orphans handed to us (not those of our own Popen objects,
        which wait for themselves)."""
        own = {process.pid for process in self._started}
        if self.xvfb:
            own.add(self.xvfb.pid)
        deadline = time.monotonic() + 3
        for pid in (set(pids) | self._orphans()) - own:
            while True:
                try:
                    done, _ = os.waitpid(pid, os.WNOHANG)
                except ChildProcessError:
                    break  # not our child: its own parent reaps it
                if done or time.monotonic() > deadline:
                    break
                time.sleep(0.02)

    def _end_display(self):
        if self.xvfb:
            xvfb, self.xvfb = self.xvfb, None
            xvfb.terminate()
            try:
                xvfb.wait(5)
            except subprocess.TimeoutExpired:
                xvfb.kill()
                xvfb.wait()

    def _remove_folders(self):
        if os.environ.get("CORVANE_KEEP_DESKTOP_ARTIFACTS"):
            print(f"desktop artifacts kept in {self.root}")
            return
        for _ in range(3):
            shutil.rmtree(self.root, ignore_errors=True)
            if not os.path.exists(self.root):
                return
            time.sleep(0.5)

    @staticmethod
    def _signal(pid, number):
        try:
            os.kill(pid, number)
        except ProcessLookupError:
            pass

    # -- processes --

    def popen(self, argv, name, env=None, **kwargs):
        with open(os.path.join(self.artifacts, f"{name}.log"), "ab") as log:
            process = subprocess.Popen(argv, env=dict(self.env, **(env or {})), stdout=log,
                                       stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL,
                                       **kwargs)
        self._started.append(process)
        return process

    def launch(self, bundle=BUNDLE_DIR, env=None, name="app"):
        """Starts the bundle's executable in application mode; returns its Popen."""
        executable = os.path.join(bundle, "Contents", "MacOS", "CorvaneRecorder")
        process = self.popen([executable], name, env=env)
        if self.app is None or self.app.poll() is not None:
            self.app = process
        return process

    def app_log(self, name="app"):
        try:
            with open(os.path.join(self.artifacts, f"{name}.log"), errors="replace") as source:
                return source.read()
        except OSError:
            return ""

    def children_of(self, pid):
        """Every descendant of `pid` (the WebKit web and network processes of the app)."""
        parents = {}
        for entry in os.listdir("/proc"):
            if entry.isdigit():
                try:
                    with open(f"/proc/{entry}/stat") as source:
                        parents[int(entry)] = int(source.read().rsplit(")", 1)[1].split()[1])
                except OSError:
                    pass
        found, frontier = [], [pid]
        while frontier:
            current = frontier.pop()
            for child, parent in parents.items():
                if parent == current:
                    found.append(child)
                    frontier.append(child)
        return found

    def wait_exit(self, process, timeout, message):
        try:
            return process.wait(timeout)
        except subprocess.TimeoutExpired:
            raise HarnessError(f"{message}: still running after {timeout:.0f} s")

    # -- X11 --

    def xdotool(self, *args, check=True, timeout=15):
        result = subprocess.run(["xdotool", *map(str, args)], env=self.env, timeout=timeout,
                                capture_output=True, text=True)
        if check and result.returncode != 0 and result.stderr.strip():
            raise HarnessError(f"xdotool {' '.join(map(str, args))}: {result.stderr.strip()}")
        return result.stdout

    def visible_windows(self, name=None, pid=None):
        args = ["search", "--onlyvisible"]
        if pid is not None:
            args += ["--pid", pid]
        if name is not None:
            args += ["--name", name]
        elif pid is None:
            args += ["--name", ""]
        out = self.xdotool(*args, check=False)
        return [int(w) for w in out.split()]

    def main_window(self, timeout=30):
        """The visible main window (title exactly "Corvane Recorder")."""
        def find():
            for window in self.visible_windows(name=f"^{WINDOW_TITLE}$"):
                return window
            return None
        return wait_for(find, timeout, f'no visible window named "{WINDOW_TITLE}"')

    def window_name(self, window):
        return self.xdotool("getwindowname", window, check=False).strip()

    def geometry(self, window):
        out = self.xdotool("getwindowgeometry", "--shell", window)
        values = dict(line.split("=", 1) for line in out.split() if "=" in line)
        return {k: int(v) for k, v in values.items() if v.lstrip("-").isdigit()}

    def focus(self, window):
        try:
            self.xdotool("windowfocus", "--sync", window, check=False, timeout=5)
        except subprocess.TimeoutExpired:
            pass  # the focus did not visibly change; the keys go to it all the same
        time.sleep(0.15)

    def key(self, window, *keys):
        """Gives `window` the input focus and presses the keys there (XTEST)."""
        self.focus(window)
        self.xdotool("key", "--clearmodifiers", *keys)

    def drag(self, start, end, steps=24):
        """Presses the first button at `start`, moves to `end` in steps and lets go (an XDND
        drag when a drag source is under `start`)."""
        self.xdotool("mousemove", *start)
        time.sleep(0.2)
        self.xdotool("mousedown", 1)
        time.sleep(0.2)
        for step in range(1, steps + 1):
            x = start[0] + (end[0] - start[0]) * step // steps
            y = start[1] + (end[1] - start[1]) * step // steps
            self.xdotool("mousemove", x, y)
            time.sleep(0.03)
        time.sleep(0.5)
        self.xdotool("mouseup", 1)

    def new_windows(self, pid, known):
        return [w for w in self.visible_windows(pid=pid) if w not in known]

    def wait_new_window(self, pid, known, timeout=15, what="a dialog window"):
        return wait_for(lambda: (self.new_windows(pid, known) or [None])[0], timeout,
                        f"{what} did not appear")

    def app_windows(self):
        return self.visible_windows(pid=self.app.pid)

    def click_for_window(self, indicator, label, what, known=None):
        """Clicks the status menu item `label` and returns the application window it opens;
        windows in `known` (by default those visible before the click) do not count."""
        if known is None:
            known = self.app_windows()
        indicator.click(label)
        return self.wait_new_window(self.app.pid, known, what=what)

    def wait_window_closed(self, window, message, timeout=10):
        wait_for(lambda: window not in self.app_windows(), timeout, message)

    def screenshot(self, path, window="root"):
        target = "root" if window == "root" else str(window)
        subprocess.run(["import", "-window", target, path], env=self.env, check=True,
                       timeout=30, capture_output=True)
        return path

    def pixel(self, path, x, y):
        out = subprocess.run(["convert", path, "-format", f"%[fx:int(255*p{{{x},{y}}}.r)],"
                              f"%[fx:int(255*p{{{x},{y}}}.g)],%[fx:int(255*p{{{x},{y}}}.b)]",
                              "info:"], capture_output=True, text=True, timeout=30, check=True)
        return tuple(int(v) for v in out.stdout.strip().split(","))

    def colour_count(self, path):
        out = subprocess.run(["identify", "-format", "%k", path], capture_output=True, text=True,
                             timeout=30, check=True).stdout
        return int(out.strip() or 0)

    # -- the indicator --

    def indicator(self, timeout=20):
        registered = wait_for(self.watcher.registered, timeout,
                              "no StatusNotifierItem registered with the watcher")
        bus_name, path = registered[-1]
        return Indicator(self.connection, bus_name, path)


def wait_prop(indicator, name, expected, timeout=10):
    """Waits until the indicator property `name` equals `expected` (or satisfies it, if
    callable); returns the value."""
    last = {}

    def check():
        value = indicator.prop(name)
        last["value"] = value
        return value if (expected(value) if callable(expected) else value == expected) else None
    try:
        return wait_for(check, timeout, "")
    except HarnessError:
        raise HarnessError(f"indicator {name} is {last.get('value')!r}, expected "
                           f"{'a matching value' if callable(expected) else repr(expected)}")


def icon_file_exists(theme_path, name):
    """Whether an icon of that name lies anywhere under the icon theme folder."""
    for _, _, files in os.walk(theme_path or "/nonexistent"):
        if any(os.path.splitext(f)[0] == name for f in files):
            return True
    return False


def poll_spacing(times):
    return [b - a for a, b in zip(times, times[1:])]


def fmt(values):
    return "[" + ", ".join(f"{v:.2f}" for v in values) + "]"


# ---------------------------------------------------------------------------------------------
# Test cases: each test gets its own desktop; everything ends in the cleanups, also on failure.

import unittest  # noqa: E402


def listening_ports(pids):
    """TCP ports in LISTEN state held by any of `pids`."""
    inodes = set()
    for pid in pids:
        try:
            for fd in os.listdir(f"/proc/{pid}/fd"):
                try:
                    target = os.readlink(f"/proc/{pid}/fd/{fd}")
                except OSError:
                    continue
                if target.startswith("socket:["):
                    inodes.add(target[8:-1])
        except OSError:
            continue
    ports = set()
    for table in ("/proc/net/tcp", "/proc/net/tcp6"):
        try:
            with open(table) as source:
                next(source)
                for line in source:
                    fields = line.split()
                    if fields[3] == "0A" and fields[9] in inodes:
                        ports.add(int(fields[1].rsplit(":", 1)[1], 16))
        except OSError:
            continue
    return ports


class AppCase(unittest.TestCase):
    maxDiff = None

    desktop_class = Desktop  # a Wayland session's suites put theirs here

    def new_desktop(self, name=None, **options):
        desktop = self.desktop_class(name or self._testMethodName, **options)
        self.addCleanup(self._dump_logs, desktop)
        self.addCleanup(desktop.close)
        return desktop

    def _dump_logs(self, desktop):
        if os.environ.get("CORVANE_DESKTOP_VERBOSE"):
            print(f"\n--- app log of {self.id()} ---\n{desktop.app_log()[-4000:]}")

    def start_test_app(self, launch_env=None, config=None, wait_page=True, app_env=None,
                       **desktop_options):
        """A desktop with a test bundle whose recorder service is tests/desktop/service; the
        application is launched (with `app_env` added to its environment). Returns (desktop,
        bundle, service)."""
        desktop = self.new_desktop(**desktop_options)
        bundle, state = make_test_bundle(desktop.root, launch_env, config)
        service = TestService(state)
        desktop.bundle = bundle
        desktop.launch(bundle, env=app_env)
        if (launch_env or {}).get("START_SERVICE", "1") == "1":
            port = service.wait_port(30)
            desktop.service_ports.add(port)
            if wait_page:
                service.wait_event("load", timeout=30)
        return desktop, bundle, service

    def service_pids(self, desktop):
        """Session processes outside the application's own tree: the launch script's
        recorder service (with its service host)."""
        app_tree = set()
        if desktop.app is not None:
            app_tree = {desktop.app.pid, *desktop.children_of(desktop.app.pid)}
        return [p for p in desktop.session_pids() if p not in app_tree and pid_alive(p)]

    def close_and_launch_again(self, desktop, window, bundle, settle):
        """Hides the window with Ctrl+W, waits `settle` seconds and launches the bundle a second
        time, which must hand over to the running application and return 0."""
        desktop.key(window, "ctrl+w")
        wait_for(lambda: not desktop.visible_windows(name="^Corvane Recorder$"), 10,
                 "Ctrl+W did not hide the window")
        time.sleep(settle)
        self.assertAppAlive(desktop)
        second = desktop.popen([os.path.join(bundle, "Contents", "MacOS", "CorvaneRecorder")],
                               "second")
        self.assertEqual(desktop.wait_exit(second, 15, "the second launch did not return"), 0)

    def assertAppAlive(self, desktop):
        self.assertIsNone(desktop.app.poll(), "the application ended unexpectedly:\n"
                          + desktop.app_log()[-3000:])
