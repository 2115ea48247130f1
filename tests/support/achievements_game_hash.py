#!/usr/bin/env python3
# The achievements game hash of a boot executable, computed apart from the emulator:
# MD5 over the executable's name and its first min(2048 + text size, file size, 64 MiB) bytes, where the text size
# is the little-endian word at offset 28 of the 2048-byte header.
# Usage: achievements_game_hash.py NAME EXECUTABLE OUTPUT
import hashlib
import struct
import sys

name, exe_path, out_path = sys.argv[1], sys.argv[2], sys.argv[3]
with open(exe_path, "rb") as f:
    data = f.read()
header = data[:2048].ljust(2048, b"\0")
text_size = struct.unpack_from("<I", header, 28)[0]
size = min(2048 + text_size, len(data), 0x4000000)
digest = hashlib.md5(name.encode() + data[:size]).hexdigest()
with open(out_path, "w") as f:
    f.write(digest)
