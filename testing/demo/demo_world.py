#!/usr/bin/env python3
"""The demo's side of the local release world: its signing key, the sample
builds of the stand-in client, the control plane's answers for each step and a
short account of the launcher's journal.

  demo_world.py key <folder>                     make the demo's Ed25519 key once; print "<key id> <public key>"
  demo_world.py hosts <world.json> <host>...     print "host=address;..." for the given hosts
  demo_world.py package <client> <out.zip> <version> <build id> [crashes]
                                                 a signed-build package (ZIP with norva-package.json);
                                                 with "crashes" its client crashes as it opens
  demo_world.py serve <world.json> <api host> <cdn host> <current package.zip> [<older package.zip>]
                                                 the control plane offers the current package to
                                                 older builds and allows it as it is
  demo_world.py journal <launcher data folder> [<build id>]
                                                 one line: generation, active build and its folder;
                                                 status 1 when the active build is not the one given
"""

import base64
import hashlib
import json
import os
import sys
import urllib.request
import zipfile

from cryptography.hazmat.primitives import serialization
from cryptography.hazmat.primitives.asymmetric import ed25519

KEY_ID = "demo-release-key"
ENTRYPOINT = "quillet"
EVALUATE = "/v1/client-releases/evaluate"
CLIENT_SCRIPT = "script.txt"


def b64url(data):
    return base64.urlsafe_b64encode(data).rstrip(b"=").decode()


def key(folder):
    path = os.path.join(folder, "demo-release-key.pem")
    if not os.path.exists(path):
        os.makedirs(folder, exist_ok=True)
        pem = ed25519.Ed25519PrivateKey.generate().private_bytes(
            serialization.Encoding.PEM, serialization.PrivateFormat.PKCS8, serialization.NoEncryption())
        fd = os.open(path + ".tmp", os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600)
        with os.fdopen(fd, "wb") as f:
            f.write(pem)
        os.replace(path + ".tmp", path)
    with open(path, "rb") as f:
        private = serialization.load_pem_private_key(f.read(), None)
    raw = private.public_key().public_bytes(serialization.Encoding.Raw, serialization.PublicFormat.Raw)
    print(KEY_ID, b64url(raw))


def hosts(world_json, names):
    with open(world_json) as f:
        addresses = json.load(f)["hosts"]
    print(";".join("%s=%s" % (name, addresses[name]) for name in names))


def package(client, out, version, build_id, crashes=False):
    manifest = {"schemaVersion": 1, "productId": "norva-ambervoltic", "component": "client",
                "version": version, "buildId": build_id, "entrypoint": ENTRYPOINT}
    # The stand-in confirms its boot, stays up a moment as a game would, then ends.
    script = "receipt\nprint Quillet %s is running\nexit 0\n" % version
    if crashes:
        # Its window shows, then it dies before it confirms its boot.
        script = ('stage {"schemaVersion":3,"buildId":"{build}","processId":{pid},"stage":"window_ready"}\n'
                  "print Quillet %s crashed while opening\nexit 3\n" % version)
    with zipfile.ZipFile(out + ".tmp", "w", zipfile.ZIP_DEFLATED) as z:
        z.writestr("norva-package.json", json.dumps(manifest))
        z.writestr(CLIENT_SCRIPT, script)
        entry = zipfile.ZipInfo(ENTRYPOINT, date_time=(2026, 1, 1, 0, 0, 0))
        entry.compress_type = zipfile.ZIP_DEFLATED
        entry.external_attr = 0o100755 << 16
        with open(client, "rb") as f:
            z.writestr(entry, f.read())
        z.writestr("assets/readme.txt", "Quillet %s sample assets\n" % version)
    os.replace(out + ".tmp", out)


def artifact(cdn_host, path):
    with open(path, "rb") as f:
        data = f.read()
    with zipfile.ZipFile(path) as z:
        manifest = json.loads(z.read("norva-package.json"))
    return {"version": manifest["version"], "buildId": manifest["buildId"],
            "url": "https://%s/packages/%s" % (cdn_host, os.path.basename(path)),
            "sha256": hashlib.sha256(data).hexdigest(), "sizeBytes": len(data)}


def decision(kind, allowed, update):
    return {"envelope": {"keyId": KEY_ID, "payload": {
        "schemaVersion": 1, "issuedAt": "$now", "validUntil": "$now+3600", "offlineValidUntil": "$now+86400",
        "request": "$request", "policy": None, "decision": kind, "reason": "demo", "allowed": allowed,
        "enforced": False, "rolloutBucket": None, "updateArtifact": update, "fallbackArtifact": None}}}


def serve(world_json, api_host, cdn_host, current, older):
    with open(world_json) as f:
        control = json.load(f)["control"]
    opener = urllib.request.build_opener(urllib.request.ProxyHandler({}))

    def call(path, body):
        request = urllib.request.Request(control + path, data=json.dumps(body).encode(), method="POST")
        with opener.open(request, timeout=10) as response:
            if not json.load(response).get("ok"):
                raise SystemExit("the release world refused " + path)

    call("/control/reset", {})
    offered = artifact(cdn_host, current)
    for path in [current] + ([older] if older else []):
        call("/control/script", {"host": cdn_host, "path": "/packages/" + os.path.basename(path),
                                 "responses": [{"bodyFile": os.path.abspath(path)}]})
    # The launcher itself stays as it is.
    call("/control/script", {"host": api_host, "path": EVALUATE, "match": {"component": "launcher"},
                             "responses": [decision("allow", True, None)]})
    # Any other client build is offered the current one; the current one is allowed as it is.
    call("/control/script", {"host": api_host, "path": EVALUATE, "match": {"component": "client"},
                             "responses": [decision("update_available", True, offered)]})
    call("/control/script", {"host": api_host, "path": EVALUATE,
                             "match": {"component": "client", "buildId": offered["buildId"]},
                             "responses": [decision("allow", True, None)]})


def journal(folder, expected=None):
    newest = None
    for letter in "ab":
        try:
            with open(os.path.join(folder, "state-%s.json" % letter)) as f:
                record = json.load(f)
        except (OSError, ValueError):
            continue
        if newest is None or record.get("generation", 0) > newest.get("generation", 0):
            newest = record
    if newest is None:
        print("no journal yet")
        return 1 if expected else 0
    state = newest.get("state", {})
    active = state.get("active")
    home = os.environ.get("HOME", "")

    def short(path):
        return "~" + path[len(home):] if home and path.startswith(home + "/") else path

    where = "none"
    if active:
        where = "Quillet %s in %s" % (active["version"],
                                      short(os.path.join(os.path.dirname(folder), "app", active["relativeDir"])))
    cached = ", signed decision cached" if state.get("cachedDecision") else ""
    rolled_back = state.get("rolledBackBuild")
    remembered = "; remembers the rolled-back build %s" % rolled_back["buildId"] if rolled_back else ""
    print("journal generation %d%s; active build: %s%s" % (newest["generation"], cached, where, remembered))
    if expected and (not active or active["buildId"] != expected):
        print("expected the active build %s" % expected, file=sys.stderr)
        return 1
    return 0


def main(argv):
    command, args = (argv[1], argv[2:]) if len(argv) > 1 else ("", [])
    if command == "key" and len(args) == 1:
        key(*args)
    elif command == "hosts" and len(args) >= 2:
        hosts(args[0], args[1:])
    elif command == "package" and len(args) == 4:
        package(*args)
    elif command == "package" and len(args) == 5 and args[4] == "crashes":
        package(*args[:4], crashes=True)
    elif command == "serve" and len(args) in (4, 5):
        serve(args[0], args[1], args[2], args[3], args[4] if len(args) == 5 else None)
    elif command == "journal" and len(args) in (1, 2):
        return journal(*args)
    else:
        print(__doc__, file=sys.stderr)
        return 2
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
