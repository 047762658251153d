#!/usr/bin/env python3
"""Writes hostile and damaged backup bundles for the restore's tests.

usage: craft_bundles.py <library.db> <out folder>

Every bundle holds the given library database as "tamberlo.db" and a valid manifest unless its
case says otherwise; one fault each. The file names are the case names with ".qzvk".
"""
import json
import random
import warnings
import stat
import sys
import zipfile
from pathlib import Path

warnings.simplefilter("ignore")
db_bytes = Path(sys.argv[1]).read_bytes()
out = Path(sys.argv[2])
out.mkdir(parents=True, exist_ok=True)


def manifest(has_audio=True, fmt="qzvk"):
    return json.dumps({"format": fmt, "version": 1, "created_at": "2025-03-01T18:04:05.123Z",
                       "app_version": "1.0.0", "has_preferences": True, "has_audio": has_audio})


def info(name, mode=0o644, kind=stat.S_IFREG):
    zi = zipfile.ZipInfo(name, date_time=(2025, 3, 1, 18, 4, 4))
    zi.create_system = 3
    zi.external_attr = (kind | mode) << 16
    zi.compress_type = zipfile.ZIP_DEFLATED
    return zi


def bundle(case, entries, has_audio=True, with_manifest=True, with_db=True, fmt="qzvk"):
    path = out / (case + ".qzvk")
    with zipfile.ZipFile(path, "w") as z:
        if with_manifest:
            z.writestr(info("manifest.json"), manifest(has_audio, fmt))
        z.writestr(info("preferences.json"), json.dumps({"chordNotation": "german"}))
        if with_db:
            z.writestr(info("tamberlo.db"), db_bytes)
        for e in entries:
            name, data = e[0], e[1]
            kind = e[2] if len(e) > 2 else stat.S_IFREG
            z.writestr(info(name, kind=kind), data)
    return path


def patch(path, old, new):
    """Replaces bytes everywhere in the archive (names stand in the local and central headers)."""
    data = path.read_bytes()
    assert old in data, (path, old)
    path.write_bytes(data.replace(old, new))


bundle("no_manifest", [], with_manifest=False)
bundle("wrong_format", [], fmt="zip")
bundle("missing_db", [("song_attachments/a.pdf", b"%PDF-1.4 a")], with_db=False)
bundle("absolute_name", [("/tmp/qzv_escape_abs", b"x")])
bundle("climbing_name", [("song_attachments/../../qzv_escape_up", b"x")])
bundle("backslash_name", [("song_attachments\\..\\qzv_escape_bs", b"x")])
bundle("leaves_folder", [("synced_audio/../tamberlo.db", b"not a database")])
bundle("duplicate_name", [("song_attachments/a.pdf", b"one"), ("song_attachments/a.pdf", b"two")])
bundle("symlink_entry", [("song_attachments/link.pdf", b"/etc/passwd", stat.S_IFLNK)])
bundle("device_entry", [("song_attachments/dev", b"", stat.S_IFCHR)])
p = bundle("nul_name", [("song_attachments/aQb.pdf", b"x")])
patch(p, b"song_attachments/aQb.pdf", b"song_attachments/a\x00b.pdf")
import struct


def patch_member(path, member, fn):
    """Calls fn(data, central_offset, local_offset) for the member's two headers."""
    data = bytearray(path.read_bytes())
    cd = data.find(b"PK\x01\x02")
    while cd != -1:
        name_len = struct.unpack_from("<H", data, cd + 28)[0]
        if bytes(data[cd + 46: cd + 46 + name_len]) == member:
            fn(data, cd, struct.unpack_from("<I", data, cd + 42)[0])
        cd = data.find(b"PK\x01\x02", cd + 4)
    path.write_bytes(bytes(data))


def wrong_crc(data, cd, lh):
    crc = struct.unpack_from("<I", data, cd + 16)[0] ^ 0x5A5A5A5A
    struct.pack_into("<I", data, cd + 16, crc)
    struct.pack_into("<I", data, lh + 14, crc)


def fewer_bytes(data, cd, lh):
    struct.pack_into("<I", data, cd + 24, 4000)
    struct.pack_into("<I", data, lh + 22, 4000)


patch_member(bundle("bad_crc", [("song_attachments/c.pdf", b"%PDF-1.4 " + b"crc" * 4000)]), b"song_attachments/c.pdf",
             wrong_crc)
patch_member(bundle("size_lie", [("song_attachments/s.pdf", b"S" * 5000)]), b"song_attachments/s.pdf", fewer_bytes)
bundle("corrupt_db", [], with_db=False)
with zipfile.ZipFile(out / "corrupt_db.qzvk", "a") as z:
    z.writestr(info("tamberlo.db"), b"SQLite format 3\x00" + b"\x00" * 4096)
bundle("many_entries", [("song_attachments/f%d.pdf" % i, b"x") for i in range(40)])
bundle("big_attachment", [("song_attachments/big.pdf", random.Random(5).randbytes(3 << 20))])
bundle("folds_inside", [("song_attachments/a/../b.pdf", b"folded")], has_audio=False)
