"""Demo recorder service of Corvane Recorder: a stand-in that keeps the recorder service's HTTP
JSON API and serves a page that tries the application's page bridge. It records nothing.

Usage: recorder.py [--port N] [--port-file PATH] [--log-file PATH]

--port N         the port to try first (0 or none: any free port); when it is taken, any free port
--port-file PATH once listening, "PORT PID HOST_PID" is written there (HOST_PID: the parent, the
                 application's service host)
--log-file PATH  the log, which also takes standard output and error; at 1 MiB it is moved to
                 PATH.1 (replacing the one before) and begun anew

Listens on 127.0.0.1 only and answers only requests addressed to it by its own name and port
(localhost or 127.0.0.1), so that a web site cannot reach it through a name of its own (DNS
rebinding); a POST sent by another site's page (its Origin header) is refused. Recordings go to a
folder in the XDG music folder. Logs changes of state and requests that change something (not
the polls) to standard error, or the log file. Holds under a burst: each connection is dropped
after 10 s without a whole request, at most 64 are served at once (more get 503 at once), and a
chunked request body is answered 501. Files are the user's alone (0600) and never written
through a symbolic link. Python standard library only.
"""
import errno
import json
import os
import shutil
import signal
import stat
import subprocess
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

APP_DIR = os.path.dirname(os.path.abspath(__file__))
PAGE_PATH = os.path.join(APP_DIR, "page.html")
MAX_BODY_BYTES = 1 << 20
PROBE_TIMEOUT_SECONDS = 60
OPENER_WAIT_SECONDS = 3
KNOWN_STATES = ("ready", "recording", "waiting_device", "reconnecting", "not_configured", "error")
MAX_STATE_LENGTH = 64
CONNECTION_TIMEOUT_SECONDS = 10
MAX_CONNECTIONS = 64
LISTEN_BACKLOG = 128
LOG_LIMIT_BYTES = 1 << 20
PRIVATE_FLAGS = os.O_WRONLY | os.O_CREAT | os.O_NOFOLLOW | os.O_CLOEXEC


class Log:
    """Lines to standard error; with a log file, standard output and error are that file, which
    is rotated once it reaches LOG_LIMIT_BYTES."""

    def __init__(self):
        self.lock = threading.Lock()
        self.path = None

    def open_file(self, path):
        fd = os.open(path, PRIVATE_FLAGS | os.O_APPEND | os.O_NONBLOCK, 0o600)
        try:
            if not stat.S_ISREG(os.fstat(fd).st_mode):
                raise OSError(errno.EINVAL, "not a regular file", path)
            os.fchmod(fd, 0o600)
            sys.stderr.flush()
            sys.stdout.flush()
            os.dup2(fd, 1)
            os.dup2(fd, 2)
        finally:
            os.close(fd)

    def use_file(self, path):
        with self.lock:
            self.open_file(path)
            self.path = path

    def write(self, message):
        line = "%s recorder: %s\n" % (time.strftime("%Y-%m-%d %H:%M:%S"), message)
        with self.lock:
            if self.path:
                try:
                    if os.fstat(2).st_size + len(line) > LOG_LIMIT_BYTES:
                        os.replace(self.path, self.path + ".1")
                        self.open_file(self.path)
                except OSError:
                    pass  # logging goes on in the file there is
            sys.stderr.write(line)
            sys.stderr.flush()


LOG = Log()


def log(message):
    LOG.write(message)


def xdg_base(variable, default):
    """An XDG base directory; an empty or relative value counts as unset."""
    value = os.environ.get(variable, "")
    return value if os.path.isabs(value) else os.path.join(os.path.expanduser("~"), default)


def xdg_user_dir(name):
    """The user's folder of that kind (MUSIC, VIDEOS) by xdg-user-dir, or None when there is none:
    no such program, or the folder is the home folder itself, which means it is switched off."""
    program = shutil.which("xdg-user-dir")
    if not program:
        return None
    try:
        done = subprocess.run([program, name], stdin=subprocess.DEVNULL, capture_output=True,
                              timeout=5)
    except (OSError, subprocess.TimeoutExpired):
        return None
    folder = done.stdout.decode("utf-8", "replace").strip()
    home = os.path.expanduser("~")
    if done.returncode != 0 or not os.path.isabs(folder) or \
            os.path.normpath(folder) == os.path.normpath(home):
        return None
    return folder


_FOLDERS = {}


def folder_of(kind):
    """Asked once: xdg-user-dir is a program, and /api/system is polled every 1.5 s."""
    if kind not in _FOLDERS:
        _FOLDERS[kind] = xdg_user_dir(kind)
    return _FOLDERS[kind]


def recordings_folder():
    folder = os.environ.get("CV_DEMO_RECORDINGS")
    if folder:
        return folder
    music = folder_of("MUSIC")
    if music:
        return os.path.join(music, "Corvane Recorder")
    return os.path.join(xdg_base("XDG_DATA_HOME", ".local/share"), "corvane-recorder",
                        "recordings")


# Start at login: an XDG autostart entry that runs what the installed desktop entry runs.
APP_ID = "app.corvane.Recorder"
DESKTOP_FILE_NAME = APP_ID + ".desktop"


def autostart_path():
    return os.path.join(xdg_base("XDG_CONFIG_HOME", ".config"), "autostart", DESKTOP_FILE_NAME)


def desktop_entry_exec(path):
    """The Exec value of the [Desktop Entry] group of a desktop file, or None."""
    try:
        with open(path, encoding="utf-8") as entry:
            group = None
            for line in entry:
                line = line.strip()
                if line.startswith("["):
                    group = line
                elif group == "[Desktop Entry]" and line.startswith("Exec="):
                    return line[len("Exec="):] or None
    except (OSError, UnicodeDecodeError):
        return None
    return None


def login_command():
    """The command of the installed desktop entry (the user's data folder first, then the
    system's, as the desktop looks them up), else the application's own executable; None when
    neither is known."""
    folders = [xdg_base("XDG_DATA_HOME", ".local/share")]
    folders += [d for d in (os.environ.get("XDG_DATA_DIRS") or "/usr/local/share:/usr/share")
                .split(":") if os.path.isabs(d)]
    for folder in folders:
        command = desktop_entry_exec(os.path.join(folder, "applications", DESKTOP_FILE_NAME))
        if command:
            return command
    executable = os.environ.get("CV_EXTRACTOR", "")
    if not os.path.isabs(executable):
        return None
    # Quoted as the desktop entry rules want it.
    escaped = "".join("\\" + c if c in '"`$\\' else c for c in executable)
    return '"%s"' % escaped


def login_item_on():
    """What is on disk: whether the autostart entry is there."""
    return os.path.isfile(autostart_path())


def set_login_item(enabled):
    """Writes or removes the autostart entry; None, or the reason it could not be done."""
    path = autostart_path()
    if not enabled:
        try:
            os.remove(path)
        except FileNotFoundError:
            pass
        except OSError as error:
            return "Couldn't remove %s: %s" % (path, error.strerror)
        return None
    command = login_command()
    if command is None:
        return "No command that starts Corvane Recorder was found."
    entry = ("[Desktop Entry]\nType=Application\nName=Corvane Recorder\n"
             "Comment=Starts the recorder at login\nExec=%s\nIcon=%s\nTerminal=false\n"
             "X-GNOME-Autostart-enabled=true\n" % (command, APP_ID))
    try:
        os.makedirs(os.path.dirname(path), mode=0o700, exist_ok=True)
        partial = path + ".partial"
        with open(partial, "w", encoding="utf-8") as out:
            out.write(entry)
        os.replace(partial, path)
    except OSError as error:
        return "Couldn't write %s: %s" % (path, error.strerror)
    return None


def videos_folder():
    return folder_of("VIDEOS") or os.path.expanduser("~")


class Recorder:
    """The recorder's state, shared by the request threads."""

    def __init__(self):
        self.lock = threading.Lock()
        self.state = "ready"
        self.take_started = None  # time.monotonic() of the record request
        self.take_number = 0

    def status(self):
        with self.lock:
            reply = {"state": self.state}
            if self.state == "recording" and self.take_started is not None:
                reply["take"] = {
                    "name": "Take %03d" % self.take_number,
                    "elapsed": round(time.monotonic() - self.take_started, 3),
                }
            return reply

    def set_state(self, state):
        with self.lock:
            if state == "recording" and self.state != "recording":
                self.take_number += 1
                self.take_started = time.monotonic()
            elif state != "recording":
                self.take_started = None
            changed = state != self.state
            previous, self.state = self.state, state
        if changed:
            log("state %s -> %s" % (previous, state))

    def record(self):
        with self.lock:
            if self.state == "recording":
                return {"ok": False, "error": "A take is already being recorded."}
            if self.state != "ready":
                return {"ok": False, "error": "The recorder is not ready (%s)." % self.state}
        self.set_state("recording")
        return {"ok": True}

    def stop(self):
        with self.lock:
            was_recording = self.state == "recording"
        if was_recording:
            self.set_state("ready")
        return {"ok": True, "stopped": was_recording}


def folder_opener():
    """The desktop's opener for a folder: xdg-open (xdg-utils), which follows the desktop's own
    choice of file manager, else GIO's (libglib2.0-bin). None when neither is installed."""
    for name, arguments in (("xdg-open", []), ("gio", ["open"])):
        program = shutil.which(name)
        if program:
            return name, [program] + arguments
    return None


def open_folder(folder):
    """Opens `folder` with the desktop's opener, detached. A failure that shows within a few
    seconds is reported; an opener still running by then counts as success."""
    opener = folder_opener()
    if opener is None:
        return {"ok": False, "error": "No program to open folders was found: install xdg-utils "
                                      "(or libglib2.0-bin for gio). The recordings are in %s."
                                      % folder}
    name, command = opener
    try:
        os.makedirs(folder, exist_ok=True)
        running = subprocess.Popen(
            command + [folder], stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
            stderr=subprocess.DEVNULL, start_new_session=True)
    except OSError as error:
        return {"ok": False, "error": "Couldn't run %s: %s" % (name, error.strerror or error)}
    try:
        status = running.wait(timeout=OPENER_WAIT_SECONDS)
    except subprocess.TimeoutExpired:
        threading.Thread(target=running.wait, daemon=True).start()  # reaped when it ends
        return {"ok": True}
    if status != 0:
        return {"ok": False, "error": "%s couldn't open %s (status %d)." % (name, folder, status)}
    return {"ok": True}


def run_probe(path):
    """Runs the application's media command line on a video file: argument list, no shell."""
    extractor = os.environ.get("CV_EXTRACTOR")
    if not extractor:
        return {"ok": False, "error": "CV_EXTRACTOR is not set: start the service from the app."}
    try:
        done = subprocess.run(
            [extractor, "--probe-video", path], stdin=subprocess.DEVNULL, capture_output=True,
            timeout=PROBE_TIMEOUT_SECONDS)
    except subprocess.TimeoutExpired:
        return {"ok": False, "error": "The probe took longer than %d s." % PROBE_TIMEOUT_SECONDS}
    except OSError as error:
        return {"ok": False, "error": "Couldn't run %s: %s" % (extractor, error.strerror or error)}
    output = done.stdout.decode("utf-8", "replace").strip()
    message = done.stderr.decode("utf-8", "replace").strip()
    if done.returncode != 0:
        return {"ok": False, "error": message or "The probe failed (status %d)." % done.returncode}
    try:
        report = json.loads(output.splitlines()[-1])
    except (IndexError, ValueError):
        return {"ok": False, "error": "The probe printed no JSON report."}
    return {"ok": True, "path": path, "report": report}


class RequestError(Exception):
    def __init__(self, status, message):
        super().__init__(message)
        self.status = status
        self.message = message


class Handler(BaseHTTPRequestHandler):
    server_version = "CorvaneDemoRecorder/1"
    protocol_version = "HTTP/1.1"

    # ---- plumbing ----

    timeout = CONNECTION_TIMEOUT_SECONDS  # a request still incomplete by then is dropped

    def log_message(self, format, *args):
        log("%s %s" % (self.address_string(), format % args))

    def log_request(self, code="-", size="-"):
        # The requests that change something, and the refused ones; not the polls.
        status = code.value if hasattr(code, "value") else code
        if self.command == "POST" or (isinstance(status, int) and status >= 400):
            super().log_request(code, size)

    def send_json(self, status, payload):
        body = json.dumps(payload).encode("utf-8")
        self.send_response(status)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(body)))
        self.send_header("Cache-Control", "no-store")
        self.end_headers()
        self.wfile.write(body)

    def read_object(self):
        """The request body as a JSON object; an empty body is the empty object."""
        length_text = self.headers.get("Content-Length") or "0"
        try:
            length = int(length_text)
        except ValueError:
            raise RequestError(400, "Content-Length is not a number.")
        if length < 0:
            raise RequestError(400, "Content-Length is negative.")
        if length > MAX_BODY_BYTES:
            self.close_connection = True
            raise RequestError(413, "The request body is larger than %d bytes." % MAX_BODY_BYTES)
        raw = self.rfile.read(length) if length else b""
        if not raw.strip():
            return {}
        try:
            body = json.loads(raw.decode("utf-8"))
        except (UnicodeDecodeError, ValueError):
            raise RequestError(400, "The request body is not JSON.")
        if not isinstance(body, dict):
            raise RequestError(400, "The request body is not a JSON object.")
        return body

    def check_caller(self):
        """Only requests addressed to this service by its own name and port are answered: a web
        site whose name was made to point at 127.0.0.1 sends its own name as Host (DNS rebinding).
        A POST from a page (browsers send its Origin) must come from the service's own page; the
        application's client sends no Origin."""
        port = self.server.server_address[1]
        own = ("localhost:%d" % port, "127.0.0.1:%d" % port)
        closing = self.close_connection
        self.close_connection = True  # until the caller passes: a refused body is not read
        hosts = self.headers.get_all("Host") or []
        if len(hosts) != 1 or hosts[0].strip().lower() not in own:
            raise RequestError(403, "Only requests to localhost:%d or 127.0.0.1:%d are answered."
                               % (port, port))
        origins = self.headers.get_all("Origin") or []
        if self.command == "POST" and origins and (
                len(origins) != 1 or origins[0].strip().lower() not in
                ["http://" + authority for authority in own]):
            raise RequestError(403, "Requests from other web pages are refused.")
        self.close_connection = closing

    def route(self, table):
        path = self.path.split("?", 1)[0]
        action = table.get(path)
        try:
            if self.headers.get_all("Transfer-Encoding"):
                # Only Content-Length bodies are read: a chunked body left unread would be taken
                # for the next request.
                self.close_connection = True
                raise RequestError(501, "Chunked request bodies are not supported.")
            self.check_caller()
            if action is None:
                raise RequestError(404, "Not found: %s" % path)
            action(self)
        except RequestError as error:
            self.send_json(error.status, {"ok": False, "error": error.message})
        except (BrokenPipeError, ConnectionResetError, TimeoutError):
            self.close_connection = True  # gone, or a body still incomplete after the time-out
        except Exception as error:  # a fault here must not end the service
            log("error in %s %s: %r" % (self.command, path, error))
            self.send_json(500, {"ok": False, "error": "Internal error: %s" % error})

    def do_GET(self):
        self.route(GET_ROUTES)

    def do_POST(self):
        self.route(POST_ROUTES)

    # ---- endpoints ----

    def page(self):
        with open(PAGE_PATH, "rb") as source:
            body = source.read()
        self.send_response(200)
        self.send_header("Content-Type", "text/html; charset=utf-8")
        self.send_header("Content-Length", str(len(body)))
        self.send_header("Cache-Control", "no-store")
        self.end_headers()
        self.wfile.write(body)

    def status(self):
        self.send_json(200, RECORDER.status())

    def system(self):
        login = login_item_on()
        self.send_json(200, {"login_item": login,
                             "can_manage_login": login or login_command() is not None,
                             "recordings": recordings_folder(), "videos": videos_folder(),
                             "in_app": bool(os.environ.get("CV_APP_BUNDLE"))})

    def record(self):
        self.read_object()
        self.send_json(200, RECORDER.record())

    def stop(self):
        self.read_object()
        self.send_json(200, RECORDER.stop())

    def reveal(self):
        which = self.read_object().get("which", "main")
        if which != "main":
            raise RequestError(400, "Unknown recordings folder: %s" % json.dumps(which))
        self.send_json(200, open_folder(recordings_folder()))

    def login(self):
        enabled = self.read_object().get("enabled")
        if not isinstance(enabled, bool):
            raise RequestError(400, "enabled must be true or false.")
        with RECORDER.lock:
            failure = set_login_item(enabled)
        if failure:
            log(failure)
            self.send_json(200, {"ok": False, "error": failure, "login_item": login_item_on()})
            return
        log("start at login %s" % ("on" if enabled else "off"))
        self.send_json(200, {"ok": True, "login_item": login_item_on()})

    def quit(self):
        force = self.read_object().get("force") is True
        with RECORDER.lock:
            recording = RECORDER.state == "recording"
        if recording and not force:
            raise RequestError(409, "A take is being recorded; quit with force to stop it.")
        RECORDER.stop()
        self.close_connection = True
        self.send_json(200, {"ok": True})
        self.wfile.flush()
        log("quit requested")
        request_shutdown()

    def demo_state(self):
        state = self.read_object().get("state")
        if not isinstance(state, str) or not state or len(state) > MAX_STATE_LENGTH:
            raise RequestError(400, "state must be a text of 1 to %d characters." % MAX_STATE_LENGTH)
        RECORDER.set_state(state)
        self.send_json(200, {"ok": True, "state": state})

    def demo_probe(self):
        path = self.read_object().get("path")
        # Absolute paths only: nothing that the media command line could read as an option.
        if not isinstance(path, str) or not path.startswith("/") or "\0" in path:
            raise RequestError(400, "path must be an absolute file path.")
        self.send_json(200, run_probe(path))


GET_ROUTES = {
    "/": Handler.page,
    "/index.html": Handler.page,
    "/api/status": Handler.status,
    "/api/system": Handler.system,
}
POST_ROUTES = {
    "/api/record": Handler.record,
    "/api/stop": Handler.stop,
    "/api/system/reveal": Handler.reveal,
    "/api/system/login": Handler.login,
    "/api/system/quit": Handler.quit,
    "/api/demo/state": Handler.demo_state,
    "/api/demo/probe": Handler.demo_probe,
}

RECORDER = Recorder()
SERVER = None


def request_shutdown():
    # shutdown() waits for serve_forever to return, so it must not run on the serving thread.
    threading.Thread(target=SERVER.shutdown, daemon=True).start()


BUSY_REPLY = (b"HTTP/1.1 503 Service Unavailable\r\nContent-Type: application/json\r\n"
              b"Content-Length: 55\r\nConnection: close\r\n\r\n"
              b'{"ok": false, "error": "Too many connections at once."}')


class Server(ThreadingHTTPServer):
    """A thread per connection, at most MAX_CONNECTIONS of them; the connections beyond are
    answered 503 at once and closed, instead of waiting or taking a thread."""
    request_queue_size = LISTEN_BACKLOG

    def __init__(self, address, handler):
        self.slots = threading.BoundedSemaphore(MAX_CONNECTIONS)
        super().__init__(address, handler)

    def process_request(self, request, client_address):
        if not self.slots.acquire(blocking=False):
            try:
                request.settimeout(1)
                request.sendall(BUSY_REPLY)
            except OSError:
                pass
            self.shutdown_request(request)
            return
        try:
            super().process_request(request, client_address)
        except Exception:
            self.slots.release()
            raise

    def process_request_thread(self, request, client_address):
        try:
            super().process_request_thread(request, client_address)
        finally:
            self.slots.release()


def bind(preferred):
    if preferred:
        try:
            return Server(("127.0.0.1", preferred), Handler)
        except OSError as error:
            log("port %d is not free (%s); taking any free port" % (preferred, error.strerror))
    return Server(("127.0.0.1", 0), Handler)


def write_port_file(path, port):
    """A new file of the user's alone, created afresh (never through a link), renamed into
    place."""
    temporary = "%s.%d.tmp" % (path, os.getpid())
    try:
        os.unlink(temporary)
    except FileNotFoundError:
        pass
    fd = os.open(temporary, PRIVATE_FLAGS | os.O_EXCL, 0o600)
    with os.fdopen(fd, "w") as out:
        out.write("%d %d %d\n" % (port, os.getpid(), os.getppid()))
    os.replace(temporary, path)


def main(argv):
    preferred = 0
    port_file = None
    arguments = iter(argv)
    for argument in arguments:
        if argument == "--port":
            try:
                preferred = int(next(arguments, ""))
            except ValueError:
                preferred = 0
        elif argument == "--port-file":
            port_file = next(arguments, None)
        elif argument == "--log-file":
            log_file = next(arguments, None)
            if log_file:
                try:
                    LOG.use_file(log_file)
                except OSError as error:
                    log("cannot write the log file %s: %s" % (log_file, error))
                    return 1
        else:
            log("ignoring argument %r" % argument)
    if not 0 <= preferred <= 65535:
        preferred = 0

    global SERVER
    try:
        SERVER = bind(preferred)
    except OSError as error:
        log("cannot listen on 127.0.0.1: %s" % error)
        return 1
    port = SERVER.server_address[1]
    for number in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
        signal.signal(number, lambda number, frame: request_shutdown())
    if port_file:
        try:
            write_port_file(port_file, port)
        except OSError as error:
            log("cannot write the port file %s: %s" % (port_file, error))
            return 1
    log("listening on http://127.0.0.1:%d/ (pid %d)" % (port, os.getpid()))
    SERVER.serve_forever()
    SERVER.server_close()
    log("stopped")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
