"""`release_world.py stop` with a world.json left behind whose pid now
belongs to another process: that process is left alone."""
import json
import os
import subprocess
import sys
import tempfile
import unittest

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


if __name__ == "__main__":
    unittest.main()
