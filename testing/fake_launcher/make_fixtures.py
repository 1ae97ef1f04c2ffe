#!/usr/bin/env python3
"""Signed fake-launcher fixtures for the launcher verification tests.

  make_fixtures.py make  --fake FAKE.exe --out DIR [--osslsigncode PATH] [--openssl PATH]
  make_fixtures.py check --out DIR [--osslsigncode PATH]

"make" writes three throwaway self-signed code-signing certificates (publisher A, publisher B, and
A's subject with another key) and these copies of the fake launcher:
  reference.exe        the default answer, signed by A (the embedded image in the tests)
  other_build_a.exe    another build, signed by A
  unsigned.exe         another build, unsigned
  tampered.exe         reference.exe with one byte changed after signing
  publisher_b.exe      another build, signed by B
  a_subject_other_key.exe  another build, signed by A's subject with another key
"check" asks `osslsigncode verify -CAfile` about the first, third and fourth and fails unless it
accepts only reference.exe.
"""
import argparse
import os
import shutil
import struct
import subprocess
import sys

MAGIC = b"NORVA-FAKE-BLOCK"
OUTPUT_CAPACITY = 2048
PREFIX = b"norva-ambervoltic-launcher-selfcheck-ok "
OTHER_BUILD = b"windows-x86_64-ambervoltic-beta-launcher-0.2.0-aaaaaaaaaaaa"

CERTS = {
    "a": "/CN=Tovrel Fixture Publisher A/O=Tovrel Fixtures",
    "b": "/CN=Tovrel Fixture Publisher B/O=Tovrel Fixtures",
    "a_other_key": "/CN=Tovrel Fixture Publisher A/O=Tovrel Fixtures",
}


def patch(program: bytes, output: bytes, exit_code: int = 0, hang: bool = False) -> bytes:
    at = program.find(MAGIC)
    if at < 0 or program.find(MAGIC, at + 1) >= 0:
        sys.exit("fake launcher block not found exactly once")
    if len(output) > OUTPUT_CAPACITY:
        sys.exit("output too long for the block")
    block = MAGIC + struct.pack("<III", exit_code, 1 if hang else 0, len(output)) + output.ljust(OUTPUT_CAPACITY, b"\0")
    return program[:at] + block + program[at + len(block):]


def make_certificate(openssl: str, out: str, name: str, subject: str) -> None:
    subprocess.run([openssl, "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "3650",
                    "-keyout", os.path.join(out, name + ".key"), "-out", os.path.join(out, name + ".crt"),
                    "-subj", subject, "-addext", "keyUsage=critical,digitalSignature",
                    "-addext", "extendedKeyUsage=codeSigning"],
                   check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def sign(osslsigncode: str, out: str, cert: str, source: str, target: str) -> None:
    if os.path.exists(target):
        os.remove(target)
    subprocess.run([osslsigncode, "sign", "-certs", os.path.join(out, cert + ".crt"),
                    "-key", os.path.join(out, cert + ".key"), "-h", "sha256", "-n", "Tovrel Launcher",
                    "-in", source, "-out", target], check=True, stdout=subprocess.DEVNULL)


def make(args) -> None:
    out = args.out
    os.makedirs(out, exist_ok=True)
    for name, subject in CERTS.items():
        make_certificate(args.openssl, out, name, subject)
    with open(args.fake, "rb") as f:
        fake = f.read()
    other = os.path.join(out, "other_build.unsigned")
    with open(other, "wb") as f:
        f.write(patch(fake, PREFIX + OTHER_BUILD + b"\n"))
    shutil.copyfile(args.fake, os.path.join(out, "reference.unsigned"))

    sign(args.osslsigncode, out, "a", os.path.join(out, "reference.unsigned"), os.path.join(out, "reference.exe"))
    sign(args.osslsigncode, out, "a", other, os.path.join(out, "other_build_a.exe"))
    shutil.copyfile(other, os.path.join(out, "unsigned.exe"))
    sign(args.osslsigncode, out, "b", other, os.path.join(out, "publisher_b.exe"))
    sign(args.osslsigncode, out, "a_other_key", other, os.path.join(out, "a_subject_other_key.exe"))

    # One byte of the block's unused output space: the digest changes, the behaviour does not.
    with open(os.path.join(out, "reference.exe"), "rb") as f:
        tampered = bytearray(f.read())
    at = tampered.find(MAGIC) + len(MAGIC) + 12 + OUTPUT_CAPACITY - 1
    tampered[at] ^= 0x5A
    with open(os.path.join(out, "tampered.exe"), "wb") as f:
        f.write(tampered)
    for leftover in ("reference.unsigned", "other_build.unsigned"):
        os.remove(os.path.join(out, leftover))


def verifies(osslsigncode: str, out: str, name: str) -> bool:
    result = subprocess.run([osslsigncode, "verify", "-CAfile", os.path.join(out, "a.crt"),
                             "-in", os.path.join(out, name)], stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    return result.returncode == 0


def check(args) -> None:
    verdicts = {name: verifies(args.osslsigncode, args.out, name)
                for name in ("reference.exe", "unsigned.exe", "tampered.exe")}
    print(verdicts)
    if verdicts != {"reference.exe": True, "unsigned.exe": False, "tampered.exe": False}:
        sys.exit("osslsigncode disagrees: " + repr(verdicts))


def main() -> None:
    parser = argparse.ArgumentParser()
    parser.add_argument("command", choices=["make", "check"])
    parser.add_argument("--fake")
    parser.add_argument("--out", required=True)
    parser.add_argument("--osslsigncode", default="osslsigncode")
    parser.add_argument("--openssl", default="openssl")
    args = parser.parse_args()
    make(args) if args.command == "make" else check(args)


if __name__ == "__main__":
    main()
