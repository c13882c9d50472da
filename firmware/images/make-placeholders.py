#!/usr/bin/env python3
"""Writes the placeholder firmware images of this folder: for every image that
cmake/FirmwareImages.cmake lists, <Name>.bin of the image's length and
<Name>.checksum. They are not the instruments' firmware, only stand-ins of the
right sizes so that the upgrader builds and its tests run; a release build
points ORVEL_FIRMWARE_DIR at the real images instead.

The bytes are pseudo-random, like enciphered firmware, and the same on every
run (SHA-256 of the image name and a block counter), so the committed files
can be made again and compared. The checksum is the CRC-32 of the bytes,
merely to give each placeholder digits of its own.
"""
import hashlib
import pathlib
import re
import zlib

here = pathlib.Path(__file__).resolve().parent
table = (here.parent.parent / "cmake" / "FirmwareImages.cmake").read_text()
images = re.search(r"set\(ORVEL_FIRMWARE_IMAGES(.*?)\)", table, re.S).group(1).split()

for name, length in zip(images[0::2], images[1::2]):
    length = int(length)
    blocks = (hashlib.sha256(f"{name} {i}".encode()).digest() for i in range((length + 31) // 32))
    data = b"".join(blocks)[:length]
    (here / f"{name}.bin").write_bytes(data)
    (here / f"{name}.checksum").write_text(f"{zlib.crc32(data):08X}\n")
    print(f"{name}.bin: {length} bytes")
