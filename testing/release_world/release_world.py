#!/usr/bin/env python3
"""The local release world: HTTPS servers on loopback that play the control
plane, the diagnostics endpoint, the CDN, the mirror and the DNS-over-HTTPS
service for the tests, each answering from per-test scripts.

  release_world.py start --dir DIR [--host NAME ...] [--key-file PEM --key-id ID]
                                     start it in the background, wait until it answers
  release_world.py stop --dir DIR    stop it
  release_world.py serve --dir DIR [--host NAME ...] [--key-file PEM --key-id ID]
                                     run it in the foreground

--host adds a host name with a valid certificate beside the built-in ones
(the build passes its configured service hosts). --key-file and --key-id
replace the test release key with another Ed25519 key (PEM, PKCS#8) and its id
(the demo signs with a key of its own).

Every host name has its own loopback address and serves HTTPS on port 443
(the launcher refuses other ports for the control plane); DIR/world.json
tells the tests the addresses, the CA file and the control address. See
README.md for the control interface and the scripts.
"""

import argparse
import base64
import datetime
import json
import os
import re
import signal
import socket
import ssl
import subprocess
import sys
import threading
import time
import urllib.parse
import urllib.request
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

from cryptography.hazmat.primitives import serialization
from cryptography.hazmat.primitives.asymmetric import ed25519

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
import world_certs  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
RELEASE_KEY_FILE = os.path.join(HERE, "test-release-key.pem")
RELEASE_KEY_ID = "test-release-key"

# Host name and the certificate it presents. "silent" accepts connections
# and never says a word (a TLS handshake that stalls).
HOSTS = [
    ("api.norva.test", "good"),
    ("api.ferrosk.test", "good"),
    ("cdn.norva.test", "good"),
    ("cdn.ferrosk.test", "good"),
    ("norva.test", "good"),
    ("downloads.codehost.test", "good"),
    ("doh.resolver.test", "good"),
    ("expired.norva.test", "expired"),
    ("wrongname.norva.test", "wrong-name"),
    ("untrusted.norva.test", "unknown-issuer"),
    ("silent.norva.test", "silent"),
]


def log(*parts):
    print(time.strftime("%H:%M:%S"), *parts, file=sys.stderr, flush=True)


def b64url(data):
    return base64.urlsafe_b64encode(data).rstrip(b"=").decode()


def rfc3339(offset_seconds):
    moment = datetime.datetime.now(datetime.timezone.utc) + datetime.timedelta(seconds=offset_seconds)
    return moment.strftime("%Y-%m-%dT%H:%M:%SZ")


class World:
    """Scripts, the request log and the signing key, shared by all servers."""

    def __init__(self, key_file=RELEASE_KEY_FILE, key_id=RELEASE_KEY_ID):
        self.lock = threading.Lock()
        self.stop = threading.Event()
        self.scripts = {}  # (host or "*", path) -> script
        self.requests = []
        with open(key_file, "rb") as f:
            pem = f.read()
        self.release_key = serialization.load_pem_private_key(pem[pem.index(b"-----BEGIN"):], None)
        if not isinstance(self.release_key, ed25519.Ed25519PrivateKey):
            raise ValueError("%s is not an Ed25519 private key" % key_file)
        self.release_key_id = key_id

    def public_key(self):
        raw = self.release_key.public_key().public_bytes(serialization.Encoding.Raw, serialization.PublicFormat.Raw)
        return b64url(raw)

    def reset(self):
        with self.lock:
            self.scripts.clear()
            self.requests.clear()

    def add_script(self, script):
        if "path" not in script or not script.get("responses"):
            raise ValueError("a script needs a path and at least one response")
        match = script.get("match")
        if match is not None and (not isinstance(match, dict) or not match):
            raise ValueError("match must be an object with at least one member")
        match_key = json.dumps(match, sort_keys=True) if match else ""
        with self.lock:
            self.scripts[(script.get("host", "*"), script["path"], match_key)] = {
                "method": script.get("method"),
                "match": match or {},
                "responses": list(script["responses"]),
            }

    def next_response(self, host, method, path, body=b""):
        """The next scripted answer (the last one repeats), or None. A script
        with a match (members the JSON body must carry) goes before one
        without; a script for the host before one for any host."""
        try:
            posted = json.loads(body) if body else None
        except ValueError:
            posted = None
        def matches(script):
            return all(isinstance(posted, dict) and posted.get(k) == v for k, v in script["match"].items())
        with self.lock:
            for with_match in (True, False):
                for name in (host, "*"):
                    for (h, p, key), script in self.scripts.items():
                        if h != name or p != path or bool(key) != with_match or not matches(script):
                            continue
                        if script["method"] and script["method"] != method:
                            return None
                        responses = script["responses"]
                        return responses.pop(0) if len(responses) > 1 else responses[0]
            return None

    def record(self, entry):
        with self.lock:
            self.requests.append(entry)

    def expand(self, value, request_json):
        """"$request" is the posted JSON; "$now", "$now+N", "$now-N" an RFC 3339 time N seconds away."""
        if isinstance(value, dict):
            return {k: self.expand(v, request_json) for k, v in value.items()}
        if isinstance(value, list):
            return [self.expand(v, request_json) for v in value]
        if value == "$request":
            return request_json
        if isinstance(value, str):
            match = re.fullmatch(r"\$now(?:([+-])(\d+))?", value)
            if match:
                seconds = int(match.group(2) or 0)
                return rfc3339(-seconds if match.group(1) == "-" else seconds)
        return value

    def envelope(self, plan, request_json):
        """A signed envelope. plan: payload (object, or text signed as it is),
        keyId, schemaVersion, corrupt ("signature" or "payload": changed
        after signing)."""
        payload = plan.get("payload", {})
        if isinstance(payload, str):
            payload_bytes = payload.encode()
        else:
            payload_bytes = json.dumps(self.expand(payload, request_json), separators=(",", ":")).encode()
        signature = self.release_key.sign(payload_bytes)
        corrupt = plan.get("corrupt")
        if corrupt == "signature":
            signature = signature[:-1] + bytes([signature[-1] ^ 1])
        elif corrupt == "payload":
            payload_bytes = payload_bytes[:-1] + bytes([payload_bytes[-1] ^ 1])
        return {
            "schemaVersion": plan.get("schemaVersion", 1),
            "keyId": plan.get("keyId", self.release_key_id),
            "payload": b64url(payload_bytes),
            "signature": b64url(signature),
        }


def doh_answer(plan, query):
    """A DNS JSON answer to the query's name and type: plan["A"] or
    plan["AAAA"] (addresses), with plan["ttl"] (default 60); no "Answer"
    when the plan has no address of the type."""
    params = urllib.parse.parse_qs(query)
    name = params.get("name", [""])[0]
    rtype = int(params.get("type", ["1"])[0])
    addresses = plan.get("AAAA" if rtype == 28 else "A", [])
    answer = {"Status": 0, "TC": False, "RD": True, "RA": True, "AD": False, "CD": False,
              "Question": [{"name": name + ".", "type": rtype}]}
    if addresses:
        answer["Answer"] = [{"name": name + ".", "type": rtype, "TTL": plan.get("ttl", 60), "data": a}
                            for a in addresses]
    return json.dumps(answer, separators=(",", ":")).encode()


def response_body(world, plan, request_body, query=""):
    """The body bytes of a scripted answer and its default content type."""
    if "doh" in plan:
        return doh_answer(plan["doh"], query), "application/dns-json"
    if "envelope" in plan:
        try:
            request_json = json.loads(request_body or b"null")
        except ValueError:
            request_json = None
        answer = {"ok": plan.get("ok", True), "envelope": world.envelope(plan["envelope"], request_json)}
        answer.update(plan.get("extraKeys", {}))
        return json.dumps(answer, separators=(",", ":")).encode(), "application/json"
    if "json" in plan:
        return json.dumps(plan["json"], separators=(",", ":")).encode(), "application/json"
    if "body" in plan:
        return plan["body"].encode(), "text/plain"
    if "bodyBase64" in plan:
        return base64.b64decode(plan["bodyBase64"]), "application/octet-stream"
    if "bodyFile" in plan:
        with open(plan["bodyFile"], "rb") as f:
            return f.read(), "application/octet-stream"
    if "bodySize" in plan:
        pattern = b"0123456789abcdef"
        size = int(plan["bodySize"])
        return (pattern * (size // len(pattern) + 1))[:size], "application/octet-stream"
    return b"", None


class HostHandler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    world = None
    host_name = None

    def setup(self):
        # The handshake runs here, on this connection's own thread.
        self.request.settimeout(60)
        self.request.do_handshake()
        super().setup()

    def log_message(self, fmt, *args):
        log(self.host_name, fmt % args)

    def handle_one_request(self):
        try:
            super().handle_one_request()
        except (ConnectionError, ssl.SSLError, socket.timeout):
            self.close_connection = True

    def do_any(self):
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length) if length else b""
        entry = {"host": self.host_name, "method": self.command, "path": self.path,
                 "headers": [[k, v] for k, v in self.headers.items()], "atMs": int(time.time() * 1000)}
        try:
            entry["body"] = body.decode()
        except UnicodeDecodeError:
            entry["bodyBase64"] = base64.b64encode(body).decode()
        self.world.record(entry)
        plan = self.world.next_response(self.host_name, self.command, self.path.split("?")[0], body)
        if plan is None:
            plan = {"status": 404, "json": {"ok": False, "error": {"code": "not_scripted"}}}
        self.answer(plan, body)

    do_GET = do_POST = do_PUT = do_DELETE = do_HEAD = do_any

    def answer(self, plan, request_body):
        """plan keys: status, reason, headers ({name: value} or [[name, value], ...]), a body
        (json, body, bodyBase64, bodyFile, bodySize, or envelope with ok and
        extraKeys), redirect (a Location; status 302 unless given), delay
        (seconds before the head), contentLength (a number, or null to send
        none), chunked, truncateAfter (close after N body bytes), stallAfter
        (N body bytes, then silence for stallSeconds, default 60)."""
        self.close_connection = True
        if plan.get("delay"):
            self.world.stop.wait(float(plan["delay"]))
        query = self.path.split("?", 1)[1] if "?" in self.path else ""
        body, content_type = response_body(self.world, plan, request_body, query)
        status = int(plan.get("status", 302 if "redirect" in plan else 200))
        self.send_response(status, plan.get("reason"))
        headers = plan.get("headers", [])
        headers = list(headers.items()) if isinstance(headers, dict) else [tuple(h) for h in headers]
        names = {name.lower() for name, _ in headers}
        if "redirect" in plan:
            headers.append(("Location", plan["redirect"]))
        if content_type and "content-type" not in names:
            headers.append(("Content-Type", content_type))
        chunked = bool(plan.get("chunked"))
        if chunked:
            headers.append(("Transfer-Encoding", "chunked"))
        elif "contentLength" not in plan:
            headers.append(("Content-Length", str(len(body))))
        elif plan["contentLength"] is not None:
            headers.append(("Content-Length", str(plan["contentLength"])))
        headers.append(("Connection", "close"))
        for name, value in headers:
            self.send_header(name, value)
        self.end_headers()
        if self.command != "HEAD":
            self.send_body(plan, body, chunked)

    def send_body(self, plan, body, chunked):
        cut = plan.get("truncateAfter", plan.get("stallAfter"))
        part = body if cut is None else body[:int(cut)]
        self.write_body(part, chunked)
        self.wfile.flush()
        if "stallAfter" in plan:
            self.world.stop.wait(float(plan.get("stallSeconds", 60)))
        elif cut is None and chunked:
            self.wfile.write(b"0\r\n\r\n")

    def write_body(self, data, chunked):
        step = 16384
        for i in range(0, len(data), step):
            piece = data[i:i + step]
            if chunked:
                self.wfile.write(b"%x\r\n" % len(piece) + piece + b"\r\n")
            else:
                self.wfile.write(piece)


class TlsServer(ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True

    def __init__(self, address, handler, context):
        super().__init__(address, handler)
        self.context = context

    def get_request(self):
        sock, address = self.socket.accept()
        return self.context.wrap_socket(sock, server_side=True, do_handshake_on_connect=False), address

    def handle_error(self, request, client_address):
        log("connection from", client_address, "ended:", sys.exc_info()[1])


class SilentServer:
    """Accepts connections and holds them open without a word."""

    def __init__(self, address):
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.sock.bind(address)
        self.sock.listen(16)
        self.sock.settimeout(0.2)
        self.held = []
        self.running = True

    def serve_forever(self, poll_interval=0.2):
        self.sock.settimeout(poll_interval)
        while self.running:
            try:
                conn, _ = self.sock.accept()
                self.held.append(conn)
            except (socket.timeout, OSError):
                continue

    def shutdown(self):
        self.running = False

    def server_close(self):
        for conn in self.held:
            conn.close()
        self.sock.close()


def tls_context(cert, key):
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.minimum_version = ssl.TLSVersion.TLSv1_2
    context.load_cert_chain(cert, key)
    return context


def bind_hosts(world, issued, hosts):
    """Binds every host to its own address of the first free block
    127.77.N.2, 127.77.N.3, ... so that two worlds can run side by side."""
    for block in range(1, 250):
        servers, addresses = [], {}
        try:
            for index, (name, kind) in enumerate(hosts):
                address = "127.77.%d.%d" % (block, index + 2)
                if kind == "silent":
                    server = SilentServer((address, 443))
                else:
                    handler = type("Handler_" + name, (HostHandler,), {"world": world, "host_name": name})
                    server = TlsServer((address, 443), handler, tls_context(*issued[name]))
                servers.append(server)
                addresses[name] = address
            return servers, addresses
        except OSError:
            for server in servers:
                server.server_close()
    raise RuntimeError("no free block of loopback addresses for port 443")


class ControlHandler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    world = None

    def log_message(self, fmt, *args):
        log("control", fmt % args)

    def reply(self, status, value):
        body = json.dumps(value).encode()
        self.send_response(status)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def do_GET(self):
        if self.path == "/control/health":
            self.reply(200, {"ok": True})
        elif self.path == "/control/requests":
            with self.world.lock:
                self.reply(200, {"requests": list(self.world.requests)})
        else:
            self.reply(404, {"ok": False})

    def do_POST(self):
        length = int(self.headers.get("Content-Length") or 0)
        try:
            body = json.loads(self.rfile.read(length) or b"{}")
            if self.path == "/control/reset":
                self.world.reset()
                self.reply(200, {"ok": True})
            elif self.path == "/control/script":
                self.world.add_script(body)
                self.reply(200, {"ok": True})
            elif self.path == "/control/sign":
                self.reply(200, self.world.envelope(body, body.get("request")))
            elif self.path == "/control/shutdown":
                self.reply(200, {"ok": True})
                self.world.stop.set()
            else:
                self.reply(404, {"ok": False})
        except (ValueError, KeyError, TypeError, AttributeError) as e:
            self.reply(400, {"ok": False, "error": str(e)})


def host_table(extra_hosts):
    known = {name for name, _ in HOSTS}
    extra = [(name.lower(), "good") for name in extra_hosts if name.lower() not in known]
    return HOSTS + list(dict.fromkeys(extra))


def serve(state_dir, extra_hosts, key):
    os.makedirs(state_dir, exist_ok=True)
    state_file = os.path.join(state_dir, "world.json")
    world = World(*key)
    hosts = host_table(extra_hosts)
    ca_file, issued = world_certs.make_certificates(
        os.path.join(state_dir, "certs"), [h for h in hosts if h[1] != "silent"])
    servers, addresses = bind_hosts(world, issued, hosts)
    control = ThreadingHTTPServer(("127.0.0.1", 0), type("Control", (ControlHandler,), {"world": world}))
    control.daemon_threads = True
    servers.append(control)
    for server in servers:
        threading.Thread(target=server.serve_forever, kwargs={"poll_interval": 0.1}, daemon=True).start()

    state = {
        "pid": os.getpid(),
        "control": "http://127.0.0.1:%d" % control.server_address[1],
        "caFile": ca_file,
        "hosts": addresses,
        "releaseKeyId": world.release_key_id,
        "releasePublicKey": world.public_key(),
    }
    with open(state_file + ".tmp", "w") as f:
        json.dump(state, f, indent=2)
    os.replace(state_file + ".tmp", state_file)
    log("serving", json.dumps(state))

    signal.signal(signal.SIGTERM, lambda *_: world.stop.set())
    world.stop.wait()
    for server in servers:
        server.shutdown()
        server.server_close()
    if os.path.exists(state_file):
        os.remove(state_file)
    log("stopped")


def read_state(state_dir):
    try:
        with open(os.path.join(state_dir, "world.json")) as f:
            return json.load(f)
    except (OSError, ValueError):
        return None


def alive(pid):
    try:
        os.kill(pid, 0)
    except OSError:
        return False
    # An ended process stays a zombie until its adopter reaps it.
    try:
        with open("/proc/%d/stat" % pid) as f:
            return f.read().rsplit(")", 1)[1].split()[0] != "Z"
    except (OSError, IndexError):
        return True


def is_world(pid, state_dir):
    """Whether pid runs the world of state_dir: a world.json left behind may
    name a pid that another process has taken since."""
    try:
        with open("/proc/%d/cmdline" % pid, "rb") as f:
            args = [a.decode("utf-8", "replace") for a in f.read().split(b"\0")]
    except OSError:
        return False
    return (len(args) >= 5 and os.path.basename(args[1]) == os.path.basename(__file__)
            and args[2:5] == ["serve", "--dir", state_dir])


def control_call(state, path, method="GET"):
    # Never through a proxy from the environment.
    opener = urllib.request.build_opener(urllib.request.ProxyHandler({}))
    request = urllib.request.Request(state["control"] + path, method=method, data=b"{}" if method == "POST" else None)
    with opener.open(request, timeout=5) as response:
        return json.load(response)


def stop(state_dir):
    state = read_state(state_dir)
    if state is None:
        return 0
    pid = state.get("pid")
    if not isinstance(pid, int) or not alive(pid) or not is_world(pid, state_dir):
        if isinstance(pid, int) and alive(pid):
            log("world.json names pid %d, which is not this world: left alone" % pid)
        return 0
    try:
        control_call(state, "/control/shutdown", "POST")
    except OSError:
        os.kill(pid, signal.SIGTERM)
    for _ in range(100):
        if not alive(pid):
            return 0
        time.sleep(0.1)
    if is_world(pid, state_dir):
        os.kill(pid, signal.SIGKILL)
    return 0


def start(state_dir, timeout, extra_hosts, key):
    stop(state_dir)
    os.makedirs(state_dir, exist_ok=True)
    state_file = os.path.join(state_dir, "world.json")
    if os.path.exists(state_file):
        os.remove(state_file)
    log_path = os.path.join(state_dir, "world.log")
    # Detached, with no handle on the caller's pipes: CTest waits for those.
    with open(log_path, "w") as log_file:
        command = [sys.executable, os.path.abspath(__file__), "serve", "--dir", state_dir]
        for name in extra_hosts:
            command += ["--host", name]
        if key[0] != RELEASE_KEY_FILE:
            command += ["--key-file", key[0], "--key-id", key[1]]
        child = subprocess.Popen(command,
                                 stdin=subprocess.DEVNULL, stdout=log_file, stderr=log_file,
                                 start_new_session=True, cwd=state_dir)
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if child.poll() is not None:
            break
        state = read_state(state_dir)
        if state is not None:
            try:
                if control_call(state, "/control/health").get("ok"):
                    print("release world up:", json.dumps(state["hosts"]))
                    return 0
            except OSError:
                pass
        time.sleep(0.1)
    with open(log_path) as f:
        sys.stderr.write(f.read()[-4000:])
    print("release world did not start", file=sys.stderr)
    return 1


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("command", choices=["start", "stop", "serve"])
    parser.add_argument("--dir", required=True, help="folder for world.json, the certificates and the log")
    parser.add_argument("--timeout", type=float, default=60, help="seconds start waits for the world")
    parser.add_argument("--host", action="append", default=[], help="one more host name with a valid certificate")
    parser.add_argument("--key-file", help="Ed25519 private key (PEM) to sign with instead of the test key")
    parser.add_argument("--key-id", help="id of the key of --key-file")
    args = parser.parse_args()
    if (args.key_file is None) != (args.key_id is None):
        parser.error("--key-file and --key-id go together")
    key = (os.path.abspath(args.key_file), args.key_id) if args.key_file else (RELEASE_KEY_FILE, RELEASE_KEY_ID)
    state_dir = os.path.abspath(args.dir)
    if args.command == "serve":
        serve(state_dir, args.host, key)
        return 0
    if args.command == "stop":
        return stop(state_dir)
    return start(state_dir, args.timeout, args.host, key)


if __name__ == "__main__":
    sys.exit(main())
