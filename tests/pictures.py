"""Helpers for picture tests: PNG output for looking at a frame, and frame hashes."""

from __future__ import annotations

import hashlib
import struct
import zlib


def png_bytes(picture) -> bytes:
    """An RGB PNG of a (rows, columns, 3) uint8 array."""
    rows, columns, _ = picture.shape
    raw = b"".join(b"\x00" + picture[row].tobytes() for row in range(rows))

    def chunk(kind: bytes, data: bytes) -> bytes:
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    header = struct.pack(">IIBBBBB", columns, rows, 8, 2, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(raw, 9))
            + chunk(b"IEND", b""))


def save_png(picture, path) -> None:
    with open(path, "wb") as file:
        file.write(png_bytes(picture))


def picture_hash(picture) -> str:
    return hashlib.sha256(picture.tobytes()).hexdigest()
