"""`release_world.py stop` with a world.json left behind whose pid now
belongs to another process: that process is left alone. A world started with
a key of its own signs with that key only."""
import base64
import http.client
import json
import os
import socket
import ssl
import subprocess
import sys
import tempfile
import unittest
import urllib.error
import urllib.request

from cryptography.exceptions import InvalidSignature
from cryptography.hazmat.primitives import serialization
from cryptography.hazmat.primitives.asymmetric import ed25519

SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "release_world.py")


class StopTest(unittest.TestCase):
    def test_leftover_state_naming_another_process_is_not_signalled(self):
        other = subprocess.Popen([sys.executable, "-c", "import time; time.sleep(60)"])
        try:
            with tempfile.TemporaryDirectory() as state_dir:
                with open(os.path.join(state_dir, "world.json"), "w") as f:
                    # The control address of a world is never looked at for a pid that is not one.
                    json.dump({"pid": other.pid, "control": "http://127.0.0.1:9"}, f)
                done = subprocess.run([sys.executable, SCRIPT, "stop", "--dir", state_dir], timeout=60)
                self.assertEqual(done.returncode, 0)
                self.assertIsNone(other.poll(), "the unrelated process was ended")
        finally:
            other.kill()
            other.wait()



def unb64url(text):
    return base64.urlsafe_b64decode(text + "=" * (-len(text) % 4))


class OwnKeyTest(unittest.TestCase):
    def test_world_signs_with_the_given_key_and_names_it(self):
        key = ed25519.Ed25519PrivateKey.generate()
        public = key.public_key()
        with tempfile.TemporaryDirectory() as state_dir:
            key_file = os.path.join(state_dir, "own.pem")
            with open(key_file, "wb") as f:
                f.write(key.private_bytes(serialization.Encoding.PEM, serialization.PrivateFormat.PKCS8,
                                          serialization.NoEncryption()))
            world_dir = os.path.join(state_dir, "world")
            started = subprocess.run([sys.executable, SCRIPT, "start", "--dir", world_dir, "--key-file", key_file,
                                      "--key-id", "own-key"], capture_output=True, timeout=120)
            self.assertEqual(started.returncode, 0, started.stderr.decode())
            try:
                with open(os.path.join(world_dir, "world.json")) as f:
                    state = json.load(f)
                raw = public.public_bytes(serialization.Encoding.Raw, serialization.PublicFormat.Raw)
                self.assertEqual(state["releaseKeyId"], "own-key")
                self.assertEqual(unb64url(state["releasePublicKey"]), raw)
                opener = urllib.request.build_opener(urllib.request.ProxyHandler({}))
                plan = json.dumps({"payload": {"decision": "allow"}}).encode()
                with opener.open(urllib.request.Request(state["control"] + "/control/sign", data=plan),
                                 timeout=10) as response:
                    envelope = json.load(response)
                self.assertEqual(envelope["keyId"], "own-key")
                payload = unb64url(envelope["payload"])
                public.verify(unb64url(envelope["signature"]), payload)  # raises when another key signed
                with open(os.path.join(os.path.dirname(SCRIPT), "test-release-key.pem"), "rb") as f:
                    pem = f.read()
                test_key = serialization.load_pem_private_key(pem[pem.index(b"-----BEGIN"):], None)
                with self.assertRaises(InvalidSignature):
                    test_key.public_key().verify(unb64url(envelope["signature"]), payload)
            finally:
                subprocess.run([sys.executable, SCRIPT, "stop", "--dir", world_dir], timeout=60)

    def test_scripts_chosen_by_body_members(self):
        with tempfile.TemporaryDirectory() as world_dir:
            started = subprocess.run([sys.executable, SCRIPT, "start", "--dir", world_dir],
                                     capture_output=True, timeout=120)
            self.assertEqual(started.returncode, 0, started.stderr.decode())
            try:
                with open(os.path.join(world_dir, "world.json")) as f:
                    state = json.load(f)
                opener = urllib.request.build_opener(urllib.request.ProxyHandler({}))

                def script(plan):
                    request = urllib.request.Request(state["control"] + "/control/script", data=json.dumps(plan).encode())
                    try:
                        with opener.open(request, timeout=10) as response:
                            return response.status
                    except urllib.error.HTTPError as e:
                        return e.code

                self.assertEqual(script({"path": "/p", "responses": [{"body": "any"}]}), 200)
                self.assertEqual(script({"path": "/p", "match": {"component": "launcher"},
                                         "responses": [{"body": "launcher"}]}), 200)
                self.assertEqual(script({"path": "/p", "host": "api.norva.test", "match": {"component": "client", "n": 1},
                                         "responses": [{"body": "client"}]}), 200)
                self.assertEqual(script({"path": "/p", "match": {}, "responses": [{}]}), 400)

                context = ssl.create_default_context(cafile=state["caFile"])
                address = state["hosts"]["api.norva.test"]
                cases = [
                    ({"component": "launcher"}, "launcher"),
                    ({"component": "client", "n": 1}, "client"),
                    ({"component": "client", "n": 2}, "any"),
                    ({"component": "client"}, "any"),
                    ("not json", "any"),
                ]
                for body, expected in cases:
                    # The certificate names the host, not its address.
                    connection = http.client.HTTPSConnection("api.norva.test", 443, context=context, timeout=10)
                    connection.sock = context.wrap_socket(socket.create_connection((address, 443), timeout=10),
                                                          server_hostname="api.norva.test")
                    connection.request("POST", "/p?x=1", body=body if isinstance(body, str) else json.dumps(body))
                    self.assertEqual(connection.getresponse().read().decode(), expected, body)
                    connection.close()
            finally:
                subprocess.run([sys.executable, SCRIPT, "stop", "--dir", world_dir], timeout=60)

    def test_key_file_without_id_is_refused(self):
        with tempfile.TemporaryDirectory() as state_dir:
            done = subprocess.run([sys.executable, SCRIPT, "start", "--dir", state_dir, "--key-file", "x.pem"],
                                  capture_output=True, timeout=60)
            self.assertEqual(done.returncode, 2)
            self.assertIn(b"--key-file and --key-id go together", done.stderr)
            self.assertFalse(os.path.exists(os.path.join(state_dir, "world.json")))


if __name__ == "__main__":
    unittest.main()
