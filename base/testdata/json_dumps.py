"""Re-serializes JSON documents with Python's own writer, for comparison.

Each input line is "s <json>" (objects written with sorted keys) or
"r <json>" (objects keep their order). Each output line is
json.dumps(json.loads(<json>), separators=(',', ':'), ensure_ascii=False).
"""
import json
import sys

out = []
for line in sys.stdin.buffer.read().split(b"\n"):
    if not line:
        continue
    mode, text = line[:1], line[2:].decode("utf-8")
    value = json.loads(text)
    dumped = json.dumps(value, separators=(",", ":"), ensure_ascii=False, sort_keys=(mode == b"s"))
    out.append(dumped.encode("utf-8"))
sys.stdout.buffer.write(b"\n".join(out) + b"\n")
