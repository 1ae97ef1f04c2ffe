#!/usr/bin/env python3
"""Builds the ZIP archives the reader and extraction tests open.

Usage: make_fixtures.py OUTPUT_DIR

Ordinary packages come from the zipfile module; the malformed and unusual
ones from the small writer below, which lays out every header byte itself.
Every archive is written anew on each run; nothing here is committed.
"""
import io
import json
import os
import shutil
import struct
import sys
import warnings
import zipfile
import zlib

LOCAL = 0x04034B50
CENTRAL = 0x02014B50
END = 0x06054B50
END64 = 0x06064B50
LOCATOR64 = 0x07064B50
MAX32 = 0xFFFFFFFF

S_IFLNK = 0o120000
S_IFREG = 0o100000
S_IFDIR = 0o040000


def deflate(data):
    c = zlib.compressobj(9, zlib.DEFLATED, -15)
    return c.compress(data) + c.flush()


class Entry:
    """One archive member as the raw writer lays it out."""

    def __init__(self, name, data=b"", method=0, **kw):
        self.name = name.encode("utf-8") if isinstance(name, str) else name
        self.data = data
        self.method = method
        self.flags = kw.get("flags", 0)
        self.crc = kw.get("crc", zlib.crc32(data))
        self.usize = kw.get("usize", len(data))
        if "payload" in kw:
            self.payload = kw["payload"]
        else:
            self.payload = deflate(data) if method == 8 else data
        self.csize = kw.get("csize", len(self.payload))
        self.attr = kw.get("attr", (S_IFREG | 0o644) << 16)
        self.central_extra = kw.get("central_extra", b"")
        self.zip64 = kw.get("zip64", False)
        self.local_of = kw.get("local_of")  # share another entry's local header and data
        self.offset = kw.get("offset")  # force the central record's local header offset
        self.offset_field = None

    def local_header(self):
        return struct.pack("<IHHHHHIIIHH", LOCAL, 20, self.flags, self.method, 0, 0x21, self.crc,
                           min(self.csize, MAX32), min(self.usize, MAX32), len(self.name), 0) + self.name

    def central_header(self, offset):
        extra = self.central_extra
        usize, csize, off = self.usize, self.csize, offset
        if self.zip64:
            extra = struct.pack("<HHQQQ", 0x0001, 24, usize, csize, off) + extra
            usize = csize = off = MAX32
        return struct.pack("<IHHHHHHIIIHHHHHII", CENTRAL, 0x031E, 45 if self.zip64 else 20, self.flags,
                           self.method, 0, 0x21, self.crc, csize, usize, len(self.name), len(extra), 0, 0, 0,
                           self.attr, off) + self.name + extra


def build(entries, zip64_end=False, comment=b""):
    out = io.BytesIO()
    offsets = {}
    for e in entries:
        if e.local_of is not None:
            continue
        offsets[id(e)] = out.tell()
        out.write(e.local_header())
        out.write(e.payload)
    cd_start = out.tell()
    for e in entries:
        if e.offset is not None:
            off = e.offset
        elif e.local_of is not None:
            off = offsets[id(e.local_of)]
        else:
            off = offsets[id(e)]
        out.write(e.central_header(off))
    cd_size = out.tell() - cd_start
    count = len(entries)
    if zip64_end:
        end64 = out.tell()
        out.write(struct.pack("<IQHHIIQQQQ", END64, 44, 0x031E, 45, 0, 0, count, count, cd_size, cd_start))
        out.write(struct.pack("<IIQI", LOCATOR64, 0, end64, 1))
        out.write(struct.pack("<IHHHHIIH", END, 0, 0, 0xFFFF, 0xFFFF, MAX32, MAX32, len(comment)) + comment)
    else:
        out.write(struct.pack("<IHHHHIIH", END, 0, 0, count, count, cd_size, cd_start, len(comment)) + comment)
    return out.getvalue()


def unicode_path_extra(stored_name, unicode_name, crc=None):
    crc = zlib.crc32(stored_name) if crc is None else crc
    body = b"\x01" + struct.pack("<I", crc) + unicode_name.encode("utf-8")
    return struct.pack("<HH", 0x7075, len(body)) + body


def zipfile_archive(members, compression=zipfile.ZIP_DEFLATED):
    """members: (name, bytes or None for a folder, optional Unix mode)."""
    out = io.BytesIO()
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")  # repeated names are wanted in some fixtures
        with zipfile.ZipFile(out, "w", compression) as z:
            for member in members:
                name, data = member[0], member[1]
                info = zipfile.ZipInfo(name, date_time=(2024, 1, 2, 3, 4, 6))
                info.compress_type = compression
                if data is None:
                    info.external_attr = ((S_IFDIR | 0o755) << 16) | 0x10
                    z.writestr(info, b"")
                else:
                    mode = member[2] if len(member) > 2 else S_IFREG | 0o644
                    info.external_attr = mode << 16
                    z.writestr(info, data)
    return out.getvalue()


def touching_ranges():
    """The second entry's data starts exactly where the first entry's ends:
    the first entry's data is the second entry's local header."""
    second = Entry("second.txt", b"second")
    first = Entry("first.txt", second.local_header())
    out = io.BytesIO()
    out.write(first.local_header())
    out.write(first.payload)  # also the second entry's header
    second_header_at = len(first.local_header())
    out.write(second.payload)
    cd_start = out.tell()
    out.write(first.central_header(0))
    out.write(second.central_header(second_header_at))
    cd_size = out.tell() - cd_start
    out.write(struct.pack("<IHHHHIIH", END, 0, 0, 2, 2, cd_size, cd_start, 0))
    return out.getvalue()


def pseudo_random(size, seed):
    out = bytearray()
    state = seed
    while len(out) < size:
        state = (state * 6364136223846793005 + 1442695040888963407) % (1 << 64)
        out += state.to_bytes(8, "little")
    return bytes(out[:size])


def install_package(entrypoint, manifest=True):
    """A client build as the release tooling packs it, naming `entrypoint`."""
    text = ('{"schemaVersion":1,"productId":"norva-ambervoltic","component":"client","version":"1.4.0",'
            '"buildId":"b140","entrypoint":%s}' % json.dumps(entrypoint))
    members = [("norva-package.json", text.encode())] if manifest else []
    return zipfile_archive(members + [
        ("bin/", None),
        ("bin/Quillet.exe", pseudo_random(200_000, 4)),
        ("data/maps/pitch.dat", b"pitch\n" * 5000),
        ("data/empty.txt", b""),
        ("saves/", None),
    ])


def install_packages():
    return {
        "install-plain.zip": install_package("bin/Quillet.exe"),
        "install-backslash.zip": install_package("bin\\Quillet.exe"),
        "install-entry-empty.zip": install_package(""),
        "install-entry-dotdot.zip": install_package("../client.exe"),
        "install-entry-drive.zip": install_package("C:\\client.exe"),
        "install-entry-dir.zip": install_package("bin"),
        "install-entry-absent.zip": install_package("bin/missing.exe"),
        "install-no-manifest.zip": install_package("bin/Quillet.exe", manifest=False),
    }


# Folders python's own zipfile unpacks at build time, for the tests to compare
# installed trees with (also under Wine, where no unzip runs).
REFERENCE_TREES = ("install-plain.zip", "package.zip")


def fixtures():
    f = {}
    mib32 = b"\0" * (32 << 20)

    # A package as the release tooling makes it: folders, nested files without
    # folder entries, Stored and Deflate, a UTF-8 name, empty files and folders.
    f["package.zip"] = zipfile_archive([
        ("norva-package.json", b'{"schemaVersion":1}'),
        ("bin/", None),
        ("bin/client.exe", pseudo_random(300_000, 1)),
        ("data/levels/one.dat", b"level one\n" * 1000),
        ("data/empty.bin", b""),
        ("empty-dir/", None),
        ("Ação/ñandú.txt", "olá".encode("utf-8")),
    ])
    f["package-stored.zip"] = zipfile_archive([("a.txt", b"stored a"), ("b/c.txt", b"stored c")], zipfile.ZIP_STORED)

    f["empty.zip"] = build([])
    f["count-20000.zip"] = build([Entry("d%05d/" % i) for i in range(20000)])
    f["count-20001.zip"] = build([Entry("d%05d/" % i) for i in range(20001)])
    # 20,000 entries by name, but the implied folders make the tree larger.
    f["tree-20001.zip"] = build([Entry("d%05d/" % i) for i in range(19999)] + [Entry("deep/file.txt", b"x")])
    f["depth-32.zip"] = build([Entry("/".join(["p"] * 31 + ["f.txt"]), b"deep")])
    f["depth-33.zip"] = build([Entry("/".join(["p"] * 32 + ["f.txt"]), b"deep")])

    # Budget with a declared package size of 0: 64 MiB.
    f["budget-exact.zip"] = build([Entry("a.bin", mib32, 8), Entry("b.bin", mib32, 8)])
    f["budget-over.zip"] = build([Entry("a.bin", mib32, 8), Entry("b.bin", mib32 + b"\0", 8)])
    f["size-overflow.zip"] = build([Entry("a.txt", b"hello"),
                                    Entry("b.txt", b"abc", usize=0xFFFFFFFFFFFFFFFF, zip64=True)], zip64_end=True)

    for key, name in {
        "dotdot": "../x", "nested-dotdot": "a/../../x", "drive-relative": "C:x", "drive-root": "C:\\x",
        "unc": "\\\\server\\x", "device": "con.txt", "drive-letter-name": "a:b", "stream": "ab:c",
        "inner-drive": "x/C:y", "parent-inside": "a/../b", "absolute": "/abs/x", "current": "a/./b",
        "only-dot": ".", "only-slash": "/", "up-to-top": "a/..", "nul": "a\0b", "trailing-dot": "a.",
        "trailing-blank": "a ", "device-aux": "sub/aux", "backslashes": "sub\\file.txt",
    }.items():
        f["name-%s.zip" % key] = build([Entry(name, b"payload")])

    f["collide-case.zip"] = build([Entry("Readme.txt", b"1"), Entry("README.TXT", b"2")])
    f["collide-separators.zip"] = build([Entry("a/b", b"1"), Entry("a\\b", b"2")])
    f["collide-dot.zip"] = build([Entry("a/./b", b"1"), Entry("a/b", b"2")])
    f["collide-dir-file.zip"] = build([Entry("dir/"), Entry("dir", b"2")])
    f["collide-unicode.zip"] = build([Entry("Ärger.txt", b"1", flags=0x800), Entry("ärger.txt", b"2", flags=0x800)])
    f["collide-sigma.zip"] = build([Entry("ΟΔΟΣ", b"1", flags=0x800), Entry("οδος", b"2", flags=0x800)])
    f["duplicate-name.zip"] = zipfile_archive([("same.txt", b"first"), ("other.txt", b"other"), ("same.txt", b"second")])
    f["file-then-child.zip"] = build([Entry("a", b"file"), Entry("a/b", b"child")])

    # The runtime copy's receipt name is reserved at the top of a package, in any letter case.
    f["reserved-receipt.zip"] = build([Entry("a.txt", b"a"), Entry(".norva-runtime.json", b"{}")])
    f["reserved-receipt-case.zip"] = build([Entry(".Norva-Runtime.JSON", b"{}")])
    f["reserved-receipt-folder.zip"] = build([Entry(".norva-runtime.json/x", b"x")])
    f["reserved-receipt-nested.zip"] = build([Entry("sub/.norva-runtime.json", b"{}")])

    f["symlink.zip"] = build([Entry("link", b"target", attr=(S_IFLNK | 0o777) << 16)])
    f["regular-mode.zip"] = build([Entry("plain.txt", b"regular", attr=(S_IFREG | 0o644) << 16),
                                   Entry("dos.txt", b"dos only", attr=0x20)])

    f["encrypted.zip"] = build([Entry("secret.txt", b"secret", flags=0x1)])
    f["aes.zip"] = build([Entry("aes.txt", b"aes", method=99)])
    bz = io.BytesIO()
    with zipfile.ZipFile(bz, "w", zipfile.ZIP_BZIP2) as z:
        z.writestr("bzip2.txt", b"bzip2 content" * 10)
    f["bzip2.zip"] = bz.getvalue()

    f["zip64.zip"] = build([Entry("big-fields.txt", b"zip64 content" * 100, 8, zip64=True),
                            Entry("plain.txt", b"plain")], zip64_end=True)
    f["touching.zip"] = touching_ranges()
    first = Entry("first.txt", b"shared data")
    f["overlapping.zip"] = build([first, Entry("alias.txt", b"shared data", local_of=first)])
    empty_a = Entry("empty-a.txt")
    f["shared-empty.zip"] = build([empty_a, Entry("empty-b.txt", local_of=empty_a), Entry("dir/")])
    f["bad-local-header.zip"] = build([Entry("a.txt", b"a"), Entry("b.txt", b"b", offset=1)])
    f["end-overflow.zip"] = build([Entry("a.txt", b"a", csize=0xFFFFFFFFFFFFFFF0, zip64=True)], zip64_end=True)

    content = b"checked content\n" * 64
    f["crc-mismatch.zip"] = build([Entry("bad.txt", content, crc=zlib.crc32(content) ^ 1)])
    long_data = pseudo_random(20000, 2)
    f["longer-deflate.zip"] = build([Entry("long.bin", long_data, 8, usize=len(long_data) - 1)])
    f["longer-stored.zip"] = build([Entry("long.bin", long_data, usize=len(long_data) - 1)])
    f["shorter-deflate.zip"] = build([Entry("short.bin", long_data, 8, usize=len(long_data) + 1)])
    f["corrupt-deflate.zip"] = build([Entry("bad.bin", b"data", 8, payload=b"\xff" * 16)])
    f["truncated-deflate.zip"] = build([Entry("cut.bin", long_data, 8, payload=deflate(long_data)[:100])])

    cp437 = b"caf\x82.txt"  # "café" in code page 437
    f["name-cp437.zip"] = build([Entry(cp437, b"cp437")])
    f["name-bad-utf8.zip"] = build([Entry(b"bad\xffname.txt", b"x", flags=0x800)])
    f["unicode-extra.zip"] = build([Entry(cp437, b"u", central_extra=unicode_path_extra(cp437, "naïve-ünïcode.txt"))])
    f["unicode-extra-mismatch.zip"] = build([Entry(cp437, b"u",
                                                   central_extra=unicode_path_extra(cp437, "x.txt", crc=1))])
    f.update(install_packages())
    f["not-a-zip.zip"] = pseudo_random(5000, 3)
    f["commented.zip"] = build([Entry("c.txt", b"c")], comment=b"PK\x05\x06 fake signature in the comment")
    return f


def read_members(data):
    """Every member's name and contents, read by hand from the central directory
    (ZIP64 fields included), each checked against its sizes and CRC. Python's
    own zipfile is no judge here: its releases differ on what they accept (a
    current one refuses touching.zip as a possible zip bomb)."""
    end = data.rindex(struct.pack("<I", END))
    count, cd_size, cd_start = struct.unpack_from("<HII", data, end + 10)
    if cd_start == MAX32:
        locator = end - 20
        assert struct.unpack_from("<I", data, locator)[0] == LOCATOR64
        end64 = struct.unpack_from("<Q", data, locator + 8)[0]
        assert struct.unpack_from("<I", data, end64)[0] == END64
        count, cd_size, cd_start = struct.unpack_from("<QQQ", data, end64 + 32)
    members = []
    pos = cd_start
    for _ in range(count):
        (sig, _, _, flags, method, _, _, crc, csize, usize, name_len, extra_len, comment_len,
         _, _, _, offset) = struct.unpack_from("<IHHHHHHIIIHHHHHII", data, pos)
        assert sig == CENTRAL
        name = data[pos + 46:pos + 46 + name_len]
        extra = data[pos + 46 + name_len:pos + 46 + name_len + extra_len]
        if MAX32 in (usize, csize, offset):
            tag, _, usize, csize, offset = struct.unpack_from("<HHQQQ", extra, 0)
            assert tag == 0x0001
        pos += 46 + name_len + extra_len + comment_len
        assert struct.unpack_from("<I", data, offset)[0] == LOCAL
        local_name_len, local_extra_len = struct.unpack_from("<HH", data, offset + 26)
        start = offset + 30 + local_name_len + local_extra_len
        payload = data[start:start + csize]
        content = zlib.decompress(payload, -15) if method == 8 else payload
        assert method in (0, 8) and flags & 1 == 0
        assert len(content) == usize and zlib.crc32(content) == crc, name
        members.append((name, content))
    return members


def self_check(archives):
    # Archives meant to be well-formed must read back whole and intact.
    for name in ("package.zip", "zip64.zip", "touching.zip", "unicode-extra.zip", "budget-exact.zip"):
        members = read_members(archives[name])
        assert members, name
    first, second = read_members(archives["touching.zip"])
    assert (first[0], second) == (b"first.txt", (b"second.txt", b"second"))


def main():
    out_dir = sys.argv[1]
    os.makedirs(out_dir, exist_ok=True)
    archives = fixtures()
    self_check(archives)
    for name, data in archives.items():
        with open(os.path.join(out_dir, name), "wb") as f:
            f.write(data)
    for name in REFERENCE_TREES:
        tree = os.path.join(out_dir, name[:-4] + ".unpacked")
        shutil.rmtree(tree, ignore_errors=True)
        with zipfile.ZipFile(io.BytesIO(archives[name])) as z:
            z.extractall(tree)
    with open(os.path.join(out_dir, "stamp"), "w") as f:
        f.write("%d archives\n" % len(archives))


if __name__ == "__main__":
    main()
