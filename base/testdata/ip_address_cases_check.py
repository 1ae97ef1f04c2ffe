#!/usr/bin/env python3
"""Checks ip_address_cases.json against Python's ipaddress module.

Each case holds an input text and the canonical text expected from it, or
null when the text must be refused. Exits 0 when Python agrees on every case.
Python accepts an IPv6 zone index ("fe80::1%eth0"); the list holds none,
since the launcher refuses them by design.
"""
import ipaddress
import json
import pathlib
import sys


def python_view(text):
    try:
        address = ipaddress.ip_address(text)
    except ValueError:
        return None
    if isinstance(address, ipaddress.IPv6Address) and address.ipv4_mapped is not None:
        # Python 3.13 writes mapped addresses with a dotted tail; RFC 5952
        # section 4 (and older Pythons) keep them hexadecimal.
        return _hex_form(address)
    return str(address)


def _hex_form(address):
    groups = [int.from_bytes(address.packed[i:i + 2], "big") for i in range(0, 16, 2)]
    best_start, best_length = -1, 1
    i = 0
    while i < 8:
        if groups[i] != 0:
            i += 1
            continue
        start = i
        while i < 8 and groups[i] == 0:
            i += 1
        if i - start > best_length:
            best_start, best_length = start, i - start
    if best_start < 0:
        return ":".join("%x" % g for g in groups)
    head = ":".join("%x" % g for g in groups[:best_start])
    tail = ":".join("%x" % g for g in groups[best_start + best_length:])
    return head + "::" + tail


def main():
    default = pathlib.Path(__file__).with_name("ip_address_cases.json")
    path = pathlib.Path(sys.argv[1]) if len(sys.argv) > 1 else default
    cases = json.loads(path.read_text(encoding="utf-8"))
    disagreements = 0
    for case in cases:
        seen = python_view(case["input"])
        if seen != case["output"]:
            disagreements += 1
            print("python disagrees on %r: expected %r, python %r" % (case["input"], case["output"], seen))
    print("%d cases, %d disagreements" % (len(cases), disagreements))
    return 1 if disagreements else 0


if __name__ == "__main__":
    sys.exit(main())
