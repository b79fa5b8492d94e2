"""Recorder service of the desktop tests: keeps the application's side of the HTTP JSON API,
logs every request it receives (and the page's events) to STATE_DIR/requests.jsonl, lets the test
set its replies, and serves a page that reports what the application does to it.

Usage: recorder.py --state-dir DIR   (DIR/config.json holds the initial settings)

Endpoints for the test (never logged): POST /__test/config merges settings; POST /__test/command
queues a command for the page, which long-polls GET /__test/next. The page posts its events to
POST /log. A second listener on 127.0.0.2 (another host, same machine) logs what reaches it as
"foreign" requests; its port is in DIR/foreign_port.
"""
import json
import os
import socket
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

STATE_DIR = sys.argv[sys.argv.index("--state-dir") + 1]
LOG_PATH = os.path.join(STATE_DIR, "requests.jsonl")

log_lock = threading.Lock()
state_lock = threading.Lock()
pending = threading.Condition()
pending_commands = []
page_token = {"latest": None}
settings = {
    "status": None,            # a fixed /api/status reply; None: the simulated recorder state
    "system": {"login_item": False, "can_manage_login": True},
    "replies": {},             # POST path -> reply object (default {"ok": true})
    "page_failures": 0,        # page requests to drop (connection closed, no reply)
    "status_failures": False,  # drop every /api/status request (the service seems offline)
    "reply_delays": {},        # POST path -> seconds before the reply
}
recorder = {"state": "ready", "started": None}

try:
    with open(os.path.join(STATE_DIR, "config.json")) as source:
        settings.update(json.load(source))
except (OSError, ValueError):
    pass


def write_log(entry):
    line = json.dumps(entry) + "\n"
    with log_lock:
        with open(LOG_PATH, "a") as out:
            out.write(line)
            out.flush()


PAGE = """<!doctype html>
<html><head><meta charset="utf-8"><title>Test Recorder</title>
<script>
var QUIET = %(quiet)s;
var flagAtStart = window.CV_MAC_APP;
var TOKEN = Math.random().toString(36).slice(2);
function post(event, data) {
  return fetch('/log', {method: 'POST', headers: {'Content-Type': 'application/json'},
    body: JSON.stringify({event: event, data: data || {}, pageTime: Date.now() / 1000})});
}
post('start', {flag: flagAtStart, flagType: typeof flagAtStart, href: location.href,
               path: location.pathname, token: TOKEN,
               stored: window.localStorage ? localStorage.getItem('cv-test') : 'no storage'});
window.cvNative = {
  picked: function (id, paths) { post('picked', {id: id, paths: paths}); },
  dropped: function (id, paths) { post('dropped', {id: id, paths: paths}); },
  tab: function (name) { post('tab', {tab: name}); }
};
function run(command) {
  switch (command.do) {
    case 'pick': window.webkit.messageHandlers.cv.postMessage(command.message); break;
    case 'post': window.webkit.messageHandlers.cv.postMessage(command.message); break;
    case 'alert': alert(command.text); post('alert-done', {}); break;
    case 'confirm': post('confirm-result', {value: confirm(command.text)}); break;
    case 'link': {
      var a = document.createElement('a'); a.href = command.href; a.textContent = 'link';
      if (command.target) a.target = command.target;
      document.body.appendChild(a); a.click(); post('link-clicked', {href: command.href}); break;
    }
    case 'assign': location.href = command.href; break;
    case 'ping': post('pong', {token: command.token}); break;
    case 'size': post('size', {width: window.innerWidth, height: window.innerHeight}); break;
    case 'store': localStorage.setItem('cv-test', command.value); post('stored', {}); break;
    case 'fileinput': {
      var input = document.createElement('input'); input.type = 'file'; input.id = 'file';
      if (command.multiple) input.multiple = true;
      input.style.cssText = 'position:fixed;left:0;top:0;width:400px;height:200px;z-index:9';
      input.addEventListener('change', function () {
        post('file-change', {count: input.files.length}); });
      input.addEventListener('cancel', function () { post('file-cancel', {}); });
      document.body.appendChild(input); post('fileinput-ready', {}); break;
    }
    case 'iframe': {
      var frame = document.createElement('iframe');
      frame.src = '/frame';
      frame.onload = function () {
        var inner = frame.contentWindow;
        post('iframe-flag', {flag: typeof inner.CV_MAC_APP});
        var link = inner.document.createElement('a'); link.href = command.href;
        inner.document.body.appendChild(link); link.click();
        post('iframe-link-clicked', {});
      };
      document.body.appendChild(frame); break;
    }
    case 'textfield': {
      var field = document.createElement('input'); field.id = 'text'; field.value = command.value;
      field.style.cssText = 'position:fixed;left:0;top:0;width:400px;height:40px;z-index:9';
      document.body.appendChild(field); field.focus(); field.select();
      post('textfield-ready', {}); break;
    }
    case 'fieldvalue': post('fieldvalue', {value: document.getElementById('text').value}); break;
    case 'files': {
      var f = document.getElementById('file');
      post('files', {count: f ? f.files.length : -1}); break;
    }
  }
}
function next() {
  fetch('/__test/next?token=' + TOKEN).then(function (r) { return r.json(); }).then(function (command) {
    if (command && command.do && command.do !== 'none') run(command);
    setTimeout(next, 0);
  }, function () { setTimeout(next, 1000); });
}
document.addEventListener('dragover', function (e) { e.preventDefault(); });
document.addEventListener('drop', function (e) {
  e.preventDefault();
  post('page-drop', {text: e.dataTransfer.getData('text/plain'),
                     files: e.dataTransfer.files.length});
});
window.addEventListener('load', function () {
  var timing = performance.timing;
  post('load', {flag: window.CV_MAC_APP, path: location.pathname,
                navigationStart: timing.navigationStart / 1000, loadTime: Date.now() / 1000});
  if (!QUIET) next();
});
</script>
<style>
body { margin: 0; font: 15px sans-serif; background: #f4f5f7; color: #222; }
header { background: #1f6feb; color: white; padding: 18px 24px; font-size: 22px; }
main { padding: 24px; }
</style></head>
<body><header>Test Recorder</header><main><p>The desktop tests' recorder service page.</p>
</main></body></html>
"""


class Handler(BaseHTTPRequestHandler):
    server_version = "TestRecorder/1"

    def log_message(self, *args):
        pass

    def reply(self, code, body, content_type="application/json"):
        data = body.encode() if isinstance(body, str) else body
        self.send_response(code)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(data)))
        self.send_header("Cache-Control", "no-store")
        self.end_headers()
        self.wfile.write(data)

    def reply_json(self, value):
        self.reply(200, json.dumps(value))

    def drop(self):
        self.close_connection = True
        try:
            self.request.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, b"\x01\0\0\0\0\0\0\0")
            self.request.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass

    def read_body(self):
        length = int(self.headers.get("Content-Length") or 0)
        raw = self.rfile.read(length) if length else b""
        try:
            return json.loads(raw.decode()) if raw else None
        except ValueError:
            return raw.decode(errors="replace")

    def do_GET(self):
        now = time.time()
        path = self.path.split("?")[0]
        if path == "/__test/next":
            # only the page that started last takes commands: a replaced page's pending request
            # must not swallow one
            token = self.path.partition("token=")[2]
            command = {"do": "none"}
            deadline = time.monotonic() + 20
            with pending:
                while token == page_token["latest"] and time.monotonic() < deadline:
                    if pending_commands:
                        command = pending_commands.pop(0)
                        break
                    pending.wait(0.5)
            self.reply_json(command)
            return
        if self.server.foreign:
            write_log({"kind": "foreign", "t": now, "method": "GET", "path": self.path})
            self.reply(200, PAGE.replace("%(quiet)s", "true"), "text/html; charset=utf-8")
            return
        entry = {"kind": "request", "t": now, "method": "GET", "path": path, "query": self.path,
                 "agent": self.headers.get("User-Agent", "")}
        if path.startswith("/frame"):
            write_log(entry)
            self.reply(200, "<!doctype html><html><body>frame</body></html>",
                       "text/html; charset=utf-8")
            return
        if path in ("/", "/other"):
            with state_lock:
                drop = settings["page_failures"] > 0
                if drop:
                    settings["page_failures"] -= 1
            entry["dropped"] = drop
            write_log(entry)
            if drop:
                self.drop()
            else:
                quiet = "true" if settings.get("quiet_page") else "false"
                self.reply(200, PAGE.replace("%(quiet)s", quiet), "text/html; charset=utf-8")
            return
        write_log(entry)
        if path == "/api/status":
            delay = settings.get("status_delay", 0)
            if delay:
                time.sleep(delay)
            with state_lock:
                if settings["status_failures"]:
                    self.drop()
                    return
                code = settings.get("status_code", 200)
                reply = settings["status"]
                if reply is None:
                    reply = {"state": recorder["state"]}
                    if recorder["state"] == "recording":
                        reply["take"] = {"elapsed": time.time() - recorder["started"]}
            self.reply(code, json.dumps(reply))
        elif path == "/api/system":
            with state_lock:
                self.reply_json(settings["system"])
        else:
            self.reply(404, "{}")

    def do_POST(self):
        now = time.time()
        path = self.path.split("?")[0]
        body = self.read_body()
        if path == "/__test/config":
            with state_lock:
                settings.update(body or {})
            self.reply_json({"ok": True})
            return
        if path == "/__test/command":
            with pending:
                pending_commands.append(body)
                pending.notify_all()
            self.reply_json({"ok": True})
            return
        if path == "/log":
            entry = {"kind": "page", "t": now}
            if isinstance(body, dict):
                entry.update(event=body.get("event"), data=body.get("data"),
                             pageTime=body.get("pageTime"))
                if body.get("event") == "start" and isinstance(body.get("data"), dict):
                    with pending:
                        page_token["latest"] = body["data"].get("token")
                        pending.notify_all()
            write_log(entry)
            self.reply_json({"ok": True})
            return
        write_log({"kind": "request", "t": now, "method": "POST", "path": path, "body": body,
                   "contentType": self.headers.get("Content-Type", "")})
        if settings.get("hang_posts"):
            time.sleep(60)  # takes the request and never answers
            self.drop()
            return
        delay = settings.get("reply_delays", {}).get(path, 0)
        if delay:
            time.sleep(delay)
        with state_lock:
            reply = settings["replies"].get(path, {"ok": True})
            if path == "/api/record" and settings["status"] is None:
                recorder.update(state="recording", started=time.time())
            elif path == "/api/stop" and settings["status"] is None:
                recorder.update(state="ready", started=None)
        self.reply_json(reply)
        if path == "/api/system/quit":
            threading.Thread(target=shutdown, daemon=True).start()


servers = []


def shutdown():
    time.sleep(0.2)
    for server in servers:
        server.shutdown()


def serve(host, foreign):
    server = ThreadingHTTPServer((host, 0), Handler)
    server.daemon_threads = True
    server.foreign = foreign
    servers.append(server)
    return server


def write_atomically(name, text):
    path = os.path.join(STATE_DIR, name)
    with open(path + ".tmp", "w") as out:
        out.write(text)
    os.replace(path + ".tmp", path)


def main():
    main_server = serve("127.0.0.1", False)
    foreign = serve("127.0.0.2", True)
    threading.Thread(target=foreign.serve_forever, daemon=True).start()
    write_atomically("foreign_port", str(foreign.server_address[1]))
    write_atomically("port", str(main_server.server_address[1]))
    write_log({"kind": "service", "t": time.time(), "event": "up", "pid": os.getpid(),
               "ppid": os.getppid(), "env": {k: os.environ.get(k) for k in (
                   "CV_APP_BUNDLE", "CV_EXTRACTOR", "PYTHONDONTWRITEBYTECODE",
                   "PYTHONNOUSERSITE", "PYTHONPATH", "PYTHONHOME")}})
    main_server.serve_forever()
    write_log({"kind": "service", "t": time.time(), "event": "down"})


if __name__ == "__main__":
    main()
