#!/usr/bin/env python3
"""Independent reference for the recording folder fingerprint.

Prints the lowercase hex SHA-256 of a folder tree computed from the byte
stream the client is meant to produce: for each folder, its eligible files
(path relative to the root, NUL, mtime seconds as 8 bytes big-endian, size
as 8 bytes big-endian) in name order, then its eligible sub-folders (relative
path, NUL, the sub-folder's 32-byte digest, NUL) in name order.
"""
import hashlib
import os
import stat
import struct
import sys

SKIPPED_DIRS = {".", "..", ".git", ".svn", ".locks", ".kwindex"}


def utf16_key(name):
    # Qt sorts by UTF-16 code units, case included.
    return name.encode("utf-16-be")


def eligible(folder):
    files, dirs = [], []
    try:
        names = os.listdir(folder)
    except OSError:
        return files, dirs
    for name in names:
        if name.startswith("."):
            continue
        path = os.path.join(folder, name)
        try:
            st = os.lstat(path)
        except OSError:
            continue
        if stat.S_ISLNK(st.st_mode) or not os.access(path, os.R_OK):
            continue
        if stat.S_ISREG(st.st_mode):
            low = name.lower()
            if low.endswith(".json") or low.endswith(".kwnfo"):
                continue
            files.append((name, st))
        elif stat.S_ISDIR(st.st_mode):
            if name in SKIPPED_DIRS:
                continue
            dirs.append(name)
    files.sort(key=lambda e: utf16_key(e[0]))
    dirs.sort(key=utf16_key)
    return files, dirs


def digest(root, folder):
    h = hashlib.sha256()
    files, dirs = eligible(folder)
    for name, st in files:
        rel = os.path.relpath(os.path.join(folder, name), root).replace(os.sep, "/")
        h.update(rel.encode("utf-8") + b"\0")
        h.update(struct.pack(">q", int(st.st_mtime)))
        h.update(struct.pack(">q", st.st_size))
    for name in dirs:
        path = os.path.join(folder, name)
        rel = os.path.relpath(path, root).replace(os.sep, "/")
        h.update(rel.encode("utf-8") + b"\0")
        h.update(digest(root, path))
        h.update(b"\0")
    return h.digest()


def main():
    if len(sys.argv) != 2:
        print("usage: snapshot_digest.py <folder>", file=sys.stderr)
        return 2
    root = os.path.normpath(os.path.abspath(sys.argv[1]))
    print(digest(root, root).hex())
    return 0


if __name__ == "__main__":
    sys.exit(main())
